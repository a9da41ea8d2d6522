// The scheduler as the application runs it, in a process of its own, for the exactly-once test:
// the held sends and ledger in POSELLA_SCHEDULE_DIR, the gift composed with a painted portrait,
// handed off through the real hand-off with the outgoing account in the settings (an SMTP server
// the test started), and the timers sped up twenty times. "--kill-at STEP" kills the process
// with SIGKILL at one step of the first firing: "before-handoff", "during-handoff" (the server
// has taken the message), "before-ledger" (the hand-off came back) or "after-ledger". Exits 0
// once no send is pending or firing, 1 after a minute.
#include <signal.h>

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <string>

#include "gift/gift_handoff.h"
#include "gift/painted_portrait.h"
#include "platform/settings.h"
#include "schedule/gift_scheduler.h"
#include "schedule/ical_event_store.h"

using namespace posella;
using namespace std::chrono;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::string killAt;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--kill-at") killAt = argv[i + 1];
    const auto killHere = [&](const char* step) {
        if (killAt == step) raise(SIGKILL);
    };

    IcalEventStore events(IcalEventStore::defaultPath(), QTimeZone::utc());
    GiftCalendar calendar(events, QTimeZone::utc());
    ScheduleStore store;
    LaunchAgent::Options options;
    options.unitDirectory = std::filesystem::path(std::getenv("HOME")) / "units";
    options.executable = "/bin/true";
    options.systemctl = "/bin/true";
    LaunchAgent agent(options);

    HandoffPlatform platform = desktopHandoffPlatform();
    // The test machine has no Thunderbird, share route or file manager; the outgoing account
    // and the SMTP send are the real ones.
    platform.mailIsDefault = [] { return true; };
    platform.composeInMail = [](const Draft&, const std::filesystem::path&) {
        return std::optional<int>();
    };
    platform.share = [](const Draft&) { return true; };
    platform.reveal = [](const Draft&) {};
    const auto send = platform.send;
    platform.send = [send, &killHere](const OutgoingAccount& account,
                                      const std::vector<std::string>& recipients,
                                      const std::string& message) {
        const MailSendResult result = send(account, recipients, message);
        killHere("during-handoff");
        return result;
    };
    GiftHandoff handoff(platform);
    posella::testing::PaintedPortrait portrait;
    const GiftComposer composer(portrait.entry());

    SchedulerPorts ports;
    ports.now = [] { return floor<seconds>(system_clock::now()); };
    ports.after = [](milliseconds delay, std::function<void()> work) {
        QTimer::singleShot(delay / 20, std::move(work));
    };
    ports.compose = [&](const PosellaRecipe& recipe, const ScheduledSend& s,
                        std::function<void(ComposeResult)> done) {
        done(composer.compose(recipe, s.note, s.senderName, s.recipient, std::nullopt));
    };
    ports.handoff = [&](const Draft& draft, bool autoSend,
                        std::function<void(HandoffResult)> done) {
        killHere("before-handoff");
        handoff.hand(draft, autoSend, [&killHere, done](HandoffResult result) {
            killHere("before-ledger");
            done(result);
        });
    };
    ports.notify = [&](const std::string&, const std::string&, bool) { killHere("after-ledger"); };

    GiftScheduler scheduler(calendar, store, agent, ports);
    scheduler.start();
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (scheduler.pending().empty() && !scheduler.firing()) app.exit(0);
    });
    check.start(50);
    QTimer::singleShot(60000, [&] { app.exit(1); });
    return app.exec();
}
