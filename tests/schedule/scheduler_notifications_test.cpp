// The scheduler's notifications as a desktop's notification server receives them: a private
// session bus (dbus-daemon started by the test) and a small org.freedesktop.Notifications server
// written for the test on its own connection.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/notifications.h"
#include "platform/sleep_watch.h"
#include "schedule/application_ports.h"
#include "schedule/gift_scheduler.h"

namespace posella {
namespace {

using Outcome = ScheduleStore::Outcome;

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "scheduler_notifications_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app =
        QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    return app ? *app : *QCoreApplication::instance();
}

struct Received {
    QString appName, title, body;
    QVariantMap hints;
    int expire = 0;
};

// The notification server: answers Notify with increasing ids and keeps what it was sent.
class NotificationServer : public QDBusVirtualObject {
  public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QLatin1String("Notify")) return false;
        const QList<QVariant> a = message.arguments();
        if (a.size() != 8) return false;
        received.push_back({a[0].toString(), a[3].toString(), a[4].toString(),
                            qdbus_cast<QVariantMap>(a[6]), a[7].toInt()});
        connection.send(message.createReply(QVariant::fromValue(++lastId)));
        return true;
    }
    std::vector<Received> received;
    unsigned lastId = 40;
};

class PrivateBus : public ::testing::Test {
  protected:
    void SetUp() override {
        (void)application();
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"),
                      QStringLiteral("--nopidfile"), QStringLiteral("--print-address")});
        ASSERT_TRUE(daemon.waitForStarted(10000));
        QByteArray line;
        while (!line.endsWith('\n') && daemon.waitForReadyRead(10000)) line += daemon.readLine();
        address = QString::fromUtf8(line).trimmed();
        ASSERT_FALSE(address.isEmpty());
        QDBusConnection serverBus =
            QDBusConnection::connectToBus(address, QStringLiteral("server"));
        ASSERT_TRUE(serverBus.isConnected());
        ASSERT_TRUE(serverBus.registerService(QStringLiteral("org.freedesktop.Notifications")));
        ASSERT_TRUE(serverBus.registerVirtualObject(
            QStringLiteral("/org/freedesktop/Notifications"), &server));
    }
    void TearDown() override {
        QDBusConnection::disconnectFromBus(QStringLiteral("server"));
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        daemon.kill();
        daemon.waitForFinished(5000);
    }
    // Runs the event loop until the server holds count notifications (or a minute passes).
    void awaitNotifications(size_t count) {
        QElapsedTimer waited;
        waited.start();
        while (server.received.size() < count && waited.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }

    QProcess daemon;
    QString address;
    NotificationServer server;
};

// Every outcome's title and body reach the server exactly; only "Posella sent" asks for the
// sound, every other one asks for none; the server's id is kept beside Posella's UUID text.
TEST_F(PrivateBus, EachOutcomeReachesTheNotificationServerExactly) {
    DesktopNotifier notifier(QDBusConnection::connectToBus(address, QStringLiteral("client")));
    const std::string detail =
        "it was 3 days late, so the draft was opened for you to read "
        "before sending";
    const Outcome outcomes[] = {Outcome::autoSent, Outcome::composed, Outcome::revealed,
                                Outcome::missed,   Outcome::failed,   Outcome::mayHaveGone};
    std::vector<std::string> identifiers;
    for (Outcome outcome : outcomes) {
        const auto notice = GiftScheduler::notice(outcome, "ann@example.com", detail,
                                                  std::chrono::seconds{3 * 86'400});
        identifiers.push_back(notifier.post(notice.title, notice.body, notice.sound));
    }
    awaitNotifications(std::size(outcomes));
    ASSERT_EQ(server.received.size(), std::size(outcomes));
    for (size_t i = 0; i < std::size(outcomes); ++i) {
        const auto notice = GiftScheduler::notice(outcomes[i], "ann@example.com", detail,
                                                  std::chrono::seconds{3 * 86'400});
        const Received& r = server.received[i];
        SCOPED_TRACE(notice.title);
        EXPECT_EQ(r.appName, QStringLiteral("Posella"));
        EXPECT_EQ(r.title.toStdString(), notice.title);
        EXPECT_EQ(r.body.toStdString(), notice.body);
        EXPECT_EQ(r.hints.contains(QStringLiteral("sound-name")), outcomes[i] == Outcome::autoSent);
        EXPECT_EQ(r.hints.contains(QStringLiteral("suppress-sound")),
                  outcomes[i] != Outcome::autoSent);
        if (outcomes[i] == Outcome::autoSent) {
            EXPECT_EQ(r.hints.value(QStringLiteral("sound-name")).toString(),
                      QStringLiteral("message-new-instant"));
        }
    }
    EXPECT_EQ(server.received[0].title, QStringLiteral("Posella sent"));
    EXPECT_EQ(server.received[0].body,
              QStringLiteral("Your posella for ann@example.com went out just now."));
    QElapsedTimer waited;
    waited.start();
    while (!notifier.serverId(identifiers.back()) && waited.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(notifier.serverId(identifiers.front()), 41u);
    EXPECT_EQ(notifier.serverId(identifiers.back()), 46u);
    EXPECT_NE(identifiers.front(), identifiers.back());
}

// logind says PrepareForSleep(true) before the machine sleeps and PrepareForSleep(false) once it
// is back; only the second is a wake-up.
TEST_F(PrivateBus, AWakeFromSleepIsReportedOnce) {
    int wakes = 0;
    SleepWatch watch([&] { ++wakes; },
                     QDBusConnection::connectToBus(address, QStringLiteral("client")));
    ASSERT_TRUE(watch.watching());
    QDBusConnection login = QDBusConnection::connectToBus(address, QStringLiteral("server"));
    for (bool sleeping : {true, false}) {
        QDBusMessage signal = QDBusMessage::createSignal(
            QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"));
        signal << sleeping;
        ASSERT_TRUE(login.send(signal));
    }
    QElapsedTimer waited;
    waited.start();
    while (wakes == 0 && waited.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Both signals were sent before the loop ran, so a second wake would have arrived with them.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_EQ(wakes, 1);
}

// In the application the gift is composed on a worker thread and its result handed back on the
// main thread, where the scheduler goes on.
TEST_F(PrivateBus, TheApplicationComposesOffTheMainThread) {
    const std::thread::id main = std::this_thread::get_id();
    std::thread::id composedOn, finishedOn;
    GiftHandoff handoff(desktopHandoffPlatform());
    DesktopNotifier notifier(QDBusConnection::connectToBus(address, QStringLiteral("client")));
    const SchedulerPorts ports = applicationPorts(
        [&](const PosellaRecipe&, const ScheduledSend&) -> ComposeResult {
            composedOn = std::this_thread::get_id();
            return Failure::renderFailed();
        },
        handoff, notifier);
    bool finished = false;
    ports.compose(PosellaRecipe{}, ScheduledSend{}, [&](ComposeResult result) {
        finishedOn = std::this_thread::get_id();
        finished = std::holds_alternative<Failure>(result);
    });
    QElapsedTimer waited;
    waited.start();
    while (!finished && waited.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(finished);
    EXPECT_NE(composedOn, main);
    EXPECT_EQ(finishedOn, main);
    const auto now = ports.now();
    EXPECT_EQ(now, std::chrono::floor<std::chrono::seconds>(now));
}

}  // namespace
}  // namespace posella
