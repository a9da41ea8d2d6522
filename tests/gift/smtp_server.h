#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace posella::testing {

// The SMTP server of the tests (smtp_peer.py, aiosmtpd with STARTTLS and a throwaway
// certificate): a child process that keeps each accepted message as a file.
class SmtpServer {
  public:
    explicit SmtpServer(const std::filesystem::path& folder) : folder_(folder) {
        process_.start(QStringLiteral("/usr/bin/python3"),
                       {QStringLiteral(POSELLA_SOURCE_DIR "/tests/gift/smtp_peer.py"),
                        QString::fromStdString(folder.string())});
        QByteArray line;
        while (!line.endsWith('\n') && process_.waitForReadyRead(30000))
            line += process_.readLine();
        const QStringList words = QString::fromUtf8(line).trimmed().split(QLatin1Char(' '));
        if (words.size() != 2) problem = process_.readAllStandardError().toStdString();
        if (words.size() == 2) {
            port = words[0].toInt();
            certificate = words[1].toStdString();
        }
    }
    ~SmtpServer() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(10000)) process_.kill();
        process_.waitForFinished(5000);
    }
    std::vector<std::filesystem::path> messages() const {
        std::vector<std::filesystem::path> found;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(folder_ / "mailbox", ignored))
            if (entry.path().extension() == ".eml") found.push_back(entry.path());
        std::sort(found.begin(), found.end());
        return found;
    }

    int port = 0;
    std::string certificate;
    std::string problem;  // what the server said when it did not start

  private:
    std::filesystem::path folder_;
    QProcess process_;
};

}  // namespace posella::testing
