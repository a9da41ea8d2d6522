// The application as a process on Qt's offscreen platform: the launch rules of the recipe, one
// instance per user with links handed to the running one, and the self-checks that run inside
// the application (--reset-loop) or its windows (--ax-windows).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <functional>

#include "run_posella.h"

namespace {

// Calls done every 50 ms until ms have passed, then once more after the deadline, so a condition
// that turns true during the last sleep still counts; with ms of zero or less, done runs exactly
// once.
bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        if (done()) return true;
        QThread::msleep(50);
    }
    return done();
}

// A home of its own, a trace log, and the application running in it.
class RunningApp : public ::testing::Test {
  protected:
    // Each child gets the isolated home plus a trace log inside it; the two removed variables are
    // dropped so the launch does not depend on whatever the test runner's own environment holds
    // for them.
    QProcessEnvironment environment() const {
        QProcessEnvironment env = isolatedEnvironment(home_);
        env.insert("POSELLA_DIAGNOSE", home_.filePath("trace.log"));
        env.remove("POSELLA_BACKGROUND");
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        return env;
    }

    void start(const QStringList& arguments = {}) {
        app_.setProcessEnvironment(environment());
        app_.start(POSELLA_BINARY, arguments);
        // An ASSERT inside a void helper ends only this helper, not the test that called it.
        ASSERT_TRUE(app_.waitForStarted());
    }

    // Asks politely first and kills only after five seconds; the last wait reaps the process
    // either way. TearDown calls this even when the test already stopped the application.
    void stop() {
        app_.terminate();
        if (!app_.waitForFinished(5000)) app_.kill();
        app_.waitForFinished(2000);
    }

    void TearDown() override { stop(); }

    // Reads the whole log on every call; a log not yet written reads as empty, so traced keeps
    // polling instead of failing.
    QString trace() const {
        QFile f(home_.filePath("trace.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    bool traced(const QString& text, int ms = 60000) const {
        return waitFor([&] { return trace().contains(text); }, ms);
    }

    // Reads the recipe key straight from the INI file in the isolated home; empty when the key or
    // the file is absent.
    QString storedRecipe() const {
        QSettings conf(home_.filePath("config/Posella/Posella.conf"), QSettings::IniFormat);
        return conf.value("recipe").toString();
    }

    // A later launch: runs to its end.
    PosellaRun launchAgain(const std::vector<std::string>& arguments) {
        QProcess p;
        p.setProcessEnvironment(environment());
        QStringList args;
        for (const auto& a : arguments) args << QString::fromStdString(a);
        p.start(POSELLA_BINARY, args);
        p.waitForFinished(60000);
        // A crash reports -1, so it cannot pass for a real exit code such as 0.
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                p.readAllStandardOutput().toStdString(), p.readAllStandardError().toStdString()};
    }

    QTemporaryDir home_;
    // Declared after home_, so the process object is destroyed before the temporary home is
    // removed.
    QProcess app_;
};

TEST_F(RunningApp, FirstLaunchStoresItsRandomRecipeAndTheNextLaunchShowsItAgain) {
    start();
    ASSERT_TRUE(traced("[lifecycle] launch recipe ")) << trace().toStdString();
    // A recipe code is two groups of five digits or capital letters joined by a hyphen.
    const auto match =
        QRegularExpression("launch recipe ([0-9A-Z]{5}-[0-9A-Z]{5}) from random").match(trace());
    ASSERT_TRUE(match.hasMatch()) << trace().toStdString();
    const QString code = match.captured(1);
    EXPECT_EQ(storedRecipe(), code);
    stop();

    // The same home and trace log carry over, so only "from settings" tells this launch from the
    // first one.
    start();
    EXPECT_TRUE(traced("[lifecycle] launch recipe " + code + " from settings"))
        << trace().toStdString();
}

TEST_F(RunningApp, LinksGoToTheRunningInstance) {
    start();
    ASSERT_TRUE(traced("[lifecycle] launch recipe "));
    // Waits for the first recipe to be stored, so the link's store below is not racing it.
    ASSERT_TRUE(waitFor([&] { return !storedRecipe().isEmpty(); }, 10000));

    const PosellaRun link = launchAgain({"posella://gift?code=0JR30-GPT8Y"});
    EXPECT_EQ(link.status, 0) << link.err;
    EXPECT_TRUE(traced("[gift] accepted 0JR30-GPT8Y onDesktop=false")) << trace().toStdString();
    EXPECT_TRUE(waitFor([&] { return storedRecipe() == "0JR30-GPT8Y"; }, 10000));
    EXPECT_EQ(app_.state(), QProcess::Running);

    // Several at once: the first alone.
    const PosellaRun two =
        launchAgain({"posella://gift?code=00000-0000D", "posella://gift?code=ZZZZZ-73ZQB"});
    EXPECT_EQ(two.status, 0);
    EXPECT_TRUE(traced("[gift] accepted 00000-0000D onDesktop=false"));
    // Only the first link is used; the second code must not appear in the trace at all.
    EXPECT_FALSE(trace().contains("ZZZZZ-73ZQB"));

    // A link that lost a character on the way: said in the trace, the arrangement kept.
    const PosellaRun broken = launchAgain({"posella://gift?code=0JR30-GPT8"});
    EXPECT_EQ(broken.status, 0);
    EXPECT_TRUE(traced("[gift] no usable code in posella://gift?code=0JR30-GPT8"));
    // Still the last accepted code, not the broken one.
    EXPECT_EQ(storedRecipe(), "00000-0000D");

    // A plain second launch leaves the first one running and ends.
    const PosellaRun plain = launchAgain({});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(app_.state(), QProcess::Running);
    // A second "launch recipe" line would mean the plain launch started its own application.
    EXPECT_EQ(trace().count("[lifecycle] launch recipe "), 1) << "no second application started";
}

TEST_F(RunningApp, AStoredCodeThatNoLongerDecodesIsReplaced) {
    QDir().mkpath(home_.filePath("config/Posella"));
    {
        QSettings conf(home_.filePath("config/Posella/Posella.conf"), QSettings::IniFormat);
        // A code with the right shape that does not decode, stored before the first launch.
        conf.setValue("recipe", "0JR30-GPT8Z");
    }
    start();
    ASSERT_TRUE(traced(" from random")) << trace().toStdString();
    EXPECT_NE(storedRecipe(), "0JR30-GPT8Z");
    // Eleven characters: five, the hyphen, five.
    EXPECT_EQ(storedRecipe().size(), 11);
}

TEST(Application, AnInvalidCodeInTheEnvironmentEndsTheLaunch) {
    const PosellaRun run = runPosella({}, {{"POSELLA_CODE", "0JR30-GPT8Z"}});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "POSELLA_CODE=0JR30-GPT8Z is not a valid gift code\n");
}

TEST(Application, TheMemorySelfCheck) {
    // Three rebuilds must leave the process idle and under its peak; the second run sets a 1 MB
    // budget that any run exceeds, so it must fail with status 1.
    const PosellaRun run = runPosella({"--reset-loop", "3"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("ok    idle after 3 rebuilds: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("ok    peak: "), std::string::npos) << run.out;

    const PosellaRun tight = runPosella({"--reset-loop", "1"}, {{"POSELLA_PEAK_BUDGET_MB", "1"}});
    EXPECT_EQ(tight.status, 1) << tight.out << tight.err;
    EXPECT_NE(tight.out.find("FAIL  peak: "), std::string::npos) << tight.out;
}

TEST(Application, TheWindowsAreReachableForAScreenReader) {
    const PosellaRun run = runPosella({"--ax-windows"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // No self-check in the window run may report FAIL.
    EXPECT_EQ(run.out.find("FAIL"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("ok    the panel's content has the panel's help text"),
              std::string::npos)
        << run.out;
}

}  // namespace
