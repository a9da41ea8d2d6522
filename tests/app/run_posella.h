#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <string>
#include <vector>

// Runs the real posella executable as a child process with a clean environment: its settings
// and data go to a temporary home so that nothing the user has stored is read or written.
struct PosellaRun {
    int status = -1;
    std::string out;
    std::string err;
};

inline QProcessEnvironment isolatedEnvironment(const QTemporaryDir& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"POSELLA_CODE", "POSELLA_DIAGNOSE", "POSELLA_DETAIL", "POSELLA_LENS"})
        env.remove(name);
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}

inline PosellaRun runPosella(const std::vector<std::string>& arguments,
                             const std::vector<std::pair<std::string, std::string>>& extraEnv = {},
                             const QTemporaryDir* home = nullptr) {
    QTemporaryDir ownHome;
    QProcess process;
    QProcessEnvironment env = isolatedEnvironment(home ? *home : ownHome);
    for (const auto& [k, v] : extraEnv)
        env.insert(QString::fromStdString(k), QString::fromStdString(v));
    process.setProcessEnvironment(env);
    QStringList args;
    for (const auto& a : arguments) args << QString::fromStdString(a);
    process.start(POSELLA_BINARY, args);
    process.waitForFinished(120000);
    PosellaRun run;
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    return run;
}
