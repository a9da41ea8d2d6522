// Exactly once: the scheduler in a process of its own is killed at each step of firing an
// unattended send, then started again; the real SMTP server the test runs counts the messages.
// Never two, and the send is never dropped without a record that the user is told about.
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "gift/smtp_server.h"
#include "schedule/schedule_store.h"
#include "schedule_test_support.h"

namespace posella {
namespace {

namespace fs = std::filesystem;
using namespace posella::testing;

struct DriverRun {
    int status = -1;
    bool killed = false;
    std::string err;
};

DriverRun runDriver(const fs::path& home, const std::string& killAt) {
    QProcess driver;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(home.string()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((home / "config").string()));
    env.insert("XDG_DATA_HOME", QString::fromStdString((home / "data").string()));
    env.insert("POSELLA_SCHEDULE_DIR", QString::fromStdString((home / "schedule").string()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("POSELLA_GIFT_HANDOFF");
    driver.setProcessEnvironment(env);
    QStringList arguments;
    if (!killAt.empty()) arguments << "--kill-at" << QString::fromStdString(killAt);
    driver.start(QStringLiteral(SCHEDULER_DRIVER), arguments);
    driver.waitForFinished(120000);
    DriverRun run;
    run.killed = driver.exitStatus() == QProcess::CrashExit;
    run.status = driver.exitCode();
    run.err = driver.readAllStandardError().toStdString();
    return run;
}

TEST(SchedulerExactlyOnce, AKillAtAnyStepNeverSendsTwiceNorDropsTheSend) {
    const struct {
        const char* step;
        size_t messages;  // at the server after the restart
        ScheduleStore::Outcome outcome;
    } cases[] = {
        // Marked in flight, nothing on the wire yet: it may have gone as far as a restart can
        // tell, so it is recorded and the user told, not sent.
        {"before-handoff", 0, ScheduleStore::Outcome::mayHaveGone},
        {"during-handoff", 1, ScheduleStore::Outcome::mayHaveGone},
        {"before-ledger", 1, ScheduleStore::Outcome::mayHaveGone},
        {"after-ledger", 1, ScheduleStore::Outcome::autoSent},
        {"", 1, ScheduleStore::Outcome::autoSent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const fs::path home(dir.path().toStdString());
        SmtpServer server(home / "smtp");
        ASSERT_GT(server.port, 0);
        // The settings: no calendar access (the store holds the send) and the outgoing account.
        fs::create_directories(home / "config" / "Posella");
        std::ofstream(home / "config" / "Posella" / "Posella.conf")
            << "[General]\ncalendarAccess=denied\nsmtpServer=127.0.0.1\nsmtpPort=" << server.port
            << "\nsmtpFrom=posella@example.com\nsmtpCAFile=" << server.certificate << "\n";
        ScheduleStore store(home / "schedule");
        ScheduledSend send = sampleSend(floor<seconds>(system_clock::now()) - seconds{30});
        ASSERT_TRUE(store.saveLocal({send}));

        if (*c.step) {
            const DriverRun killed = runDriver(home, c.step);
            EXPECT_TRUE(killed.killed) << killed.err;
        }
        const DriverRun restarted = runDriver(home, "");
        EXPECT_EQ(restarted.status, 0) << restarted.err;
        EXPECT_EQ(server.messages().size(), c.messages);
        const auto ledger = store.ledger();
        ASSERT_EQ(ledger.size(), 1u) << "the send is recorded once, never dropped";
        EXPECT_EQ(ledger.front().id, send.id);
        EXPECT_EQ(ledger.front().outcome, c.outcome);
        EXPECT_TRUE(store.localSends().empty());
        EXPECT_FALSE(fs::exists(home / "schedule" / "schedule-in-flight.json"));
    }
}

}  // namespace
}  // namespace posella
