/*
 * Tests the gift scheduler across its pure decisions, its user-facing text and its full firing
 * cycle against a real calendar file, schedule store and composer. The fixture replaces the clock,
 * timers, mail hand-off and notifications with ports that record every call. Tests move time
 * either through advance(), which runs queued timers in due order, or by setting the clock
 * directly. A send then travels from the calendar or the local store, through decide() and
 * compose, to a hand-off whose result ends up in the ledger, history and notices. make() can be
 * called again over the same files to act as a restart, which the in-flight and lost-ledger cases
 * depend on.
 */
#include "schedule/gift_scheduler.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <fstream>

#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "gift/painted_portrait.h"
#include "platform/process.h"
#include "schedule/atomic_file.h"
#include "schedule/ical_event_store.h"
#include "schedule_test_support.h"

namespace posella {
namespace {

using namespace posella::testing;
using Outcome = ScheduleStore::Outcome;
using Intent = GiftScheduler::Intent;

// Builds a due send from sampleSend with the given fire time, recipient, auto-send flag and code.
// The code defaults to one that decodes, so only tests that pass their own code reach the
// undecodable path.
ScheduledSend sendDue(sys_seconds fire, std::string recipient, bool autoSend,
                      std::string code = validCode()) {
    ScheduledSend send = sampleSend(fire);
    // A fresh id for each call lets several sends share a calendar and a ledger, and lets tests
    // match history records back to the send they saved.
    send.id = QUuid::createUuid();
    send.recipient = std::move(recipient);
    send.autoSend = autoSend;
    send.code = std::move(code);
    return send;
}

// The lateness table at its exact boundaries, with and without auto-send and an address.
TEST(GiftSchedulerDecision, FollowsTheLatenessTable) {
    // Every row measures its lateness from this single due time, so decide() sees now = due +
    // lateSeconds.
    const sys_seconds due = at(2027, 1, 5, 8, 30);
    // The sends column is the expected intent.autoSend, meaning whether it goes out unattended;
    // downgraded marks an auto-send that was asked for but turned into a draft because it was
    // late.
    const struct {
        long long lateSeconds;
        bool autoSend;
        std::string recipient;
        Intent::Kind kind;
        bool sends, downgraded;
    } cases[] = {
        {0, true, "ann@example.com", Intent::Kind::deliver, true, false},
        {3600, true, "ann@example.com", Intent::Kind::deliver, true, false},
        {86'400, true, "ann@example.com", Intent::Kind::deliver, true, false},
        {86'401, true, "ann@example.com", Intent::Kind::deliver, false, true},
        {3 * 86'400, true, "ann@example.com", Intent::Kind::deliver, false, true},
        {0, true, "", Intent::Kind::deliver, false, false},
        {0, false, "ann@example.com", Intent::Kind::deliver, false, false},
        {2 * 86'400, false, "ann@example.com", Intent::Kind::deliver, false, false},
        {1'209'600, false, "ann@example.com", Intent::Kind::deliver, false, false},
        {1'209'600, true, "ann@example.com", Intent::Kind::deliver, false, true},
        {1'209'601, false, "ann@example.com", Intent::Kind::missed, false, false},
        {1'209'601, true, "ann@example.com", Intent::Kind::missed, false, false},
    };
    for (const auto& c : cases) {
        const ScheduledSend send = sendDue(due, c.recipient, c.autoSend);
        // The rows show where the boundaries fall: 86,400 s (one day) still sends, and 86,401 is
        // downgraded. 1,209,600 s (14 days) still delivers, and 1,209,601 becomes missed. An empty
        // recipient stops sending without counting as downgraded.
        const Intent intent = GiftScheduler::decide(send, due + seconds{c.lateSeconds});
        SCOPED_TRACE(std::to_string(c.lateSeconds) + (c.autoSend ? " auto " : " ") + c.recipient);
        EXPECT_EQ(intent.kind, c.kind);
        EXPECT_EQ(intent.autoSend, c.sends);
        EXPECT_EQ(intent.downgraded, c.downgraded);
        // A missed intent carries how late it was, while a deliver intent carries the recipe
        // decoded from the send's code.
        if (c.kind == Intent::Kind::missed) {
            EXPECT_EQ(intent.late, seconds{c.lateSeconds});
        } else {
            EXPECT_EQ(intent.recipe, *decodeGiftCode(send.code));
        }
    }
    // A code the decoder rejects is undecodable both on time and at 2,000,000 s late, which is
    // past the 14-day limit, so the decode check comes before the missed check.
    ScheduledSend broken = sendDue(due, "ann@example.com", true, "ABCDE-FGHIJ");
    EXPECT_EQ(GiftScheduler::decide(broken, due).kind, Intent::Kind::undecodable);
    EXPECT_EQ(GiftScheduler::decide(broken, due + seconds{2'000'000}).kind,
              Intent::Kind::undecodable);
}

// Durations are floored to whole units. 5,399 s is 89 minutes. At 90 minutes the text switches to
// hours, so 119 minutes reads "1 hour". 2,879 minutes is 47 h 59 min and reads "47 hours". 2,880
// minutes is the first to read in days, and 1,209,601 s reads "14 days".
TEST(GiftSchedulerText, DurationsAndNotices) {
    const struct {
        long long seconds;
        std::string text;
    } durations[] = {
        {0, "0 minutes"},        {59, "0 minutes"},     {60, "1 minute"},
        {119, "1 minute"},       {120, "2 minutes"},    {89 * 60 + 59, "89 minutes"},
        {90 * 60, "1 hour"},     {119 * 60, "1 hour"},  {120 * 60, "2 hours"},
        {2879 * 60, "47 hours"}, {2880 * 60, "2 days"}, {1'209'601, "14 days"},
    };
    for (const auto& d : durations)
        EXPECT_EQ(GiftScheduler::duration(seconds{d.seconds}), d.text) << d.seconds;

    using Notice = GiftScheduler::Notice;
    // Only the missed notice uses this lateness, and it prints it as "3 days ago".
    const seconds ago{3 * 86'400};
    // Only the auto-sent notice asks for a sound; every other outcome checked here passes false.
    EXPECT_EQ(
        GiftScheduler::notice(Outcome::autoSent, "ann@example.com", "", ago),
        (Notice{"Posella sent", "Your posella for ann@example.com went out just now.", true}));
    EXPECT_EQ(GiftScheduler::notice(Outcome::composed, "", "", ago),
              (Notice{"Your posella is ready to send",
                      "The draft for your posella is open in Mail \u2014 press Send.", false}));
    // A recipient adds "for <address>" to the body, and a non-empty detail is appended in
    // parentheses.
    EXPECT_EQ(GiftScheduler::notice(Outcome::composed, "ann@example.com", "why", ago).body,
              "The draft for your posella for ann@example.com is open in Mail \u2014 press Send. "
              "(why)");
    EXPECT_EQ(GiftScheduler::notice(Outcome::revealed, "", "", ago),
              (Notice{"Your posella is ready",
                      "No mail app took the draft for your posella. The files are in the Finder.",
                      false}));
    EXPECT_EQ(GiftScheduler::notice(Outcome::missed, "ann@example.com", "", ago),
              (Notice{"A scheduled posella was missed",
                      "Your posella for ann@example.com was due 3 days ago. It is in Scheduled "
                      "Sends if you still want it.",
                      false}));
    // For a failure, the detail becomes the whole body.
    EXPECT_EQ(GiftScheduler::notice(Outcome::failed, "", "the detail", ago),
              (Notice{"A scheduled posella could not be made", "the detail", false}));
    const Notice gone = GiftScheduler::notice(Outcome::mayHaveGone, "ann@example.com", "", ago);
    EXPECT_EQ(gone.title, "A scheduled posella may have gone out");
    EXPECT_FALSE(gone.sound);
    // The label is display text, while outcomeName gives the camel-case identifier.
    EXPECT_EQ(GiftScheduler::outcomeLabel(Outcome::mayHaveGone), "May have gone");
    EXPECT_EQ(outcomeName(Outcome::mayHaveGone), "mayHaveGone");
    // An empty recipient is written as "(no address)" in the log line.
    EXPECT_EQ(GiftScheduler::logLine(Outcome::missed, "CODE", "", "late"),
              "[schedule] missed CODE -> (no address) late");
}

// A scheduler over a real calendar file, store and gift composer (with a painted portrait), an
// injected clock and timers, and a hand-off that records what it was given: the desktop's mail
// client and file manager cannot run here.
class GiftSchedulerTest : public TemporaryHome {
  protected:
    // Each test starts with calendar access granted, a UTC calendar file and store under the
    // temporary home, and a launch agent whose commands point at /bin/true so installing it
    // succeeds without side effects.
    void SetUp() override {
        TemporaryHome::SetUp();
        setHeadlessRun(false);
        settings().setString("calendarAccess", "granted");
        storeFolder = root / "schedule";
        ical = std::make_unique<IcalEventStore>(root / "Posella.ics", QTimeZone::utc());
        calendar = std::make_unique<GiftCalendar>(*ical, QTimeZone::utc());
        store = std::make_unique<ScheduleStore>(storeFolder);
        LaunchAgent::Options options;
        options.unitDirectory = root / "units";
        options.executable = "/bin/true";
        options.systemctl = "/bin/true";
        agent = std::make_unique<LaunchAgent>(options);
        make();
    }

    // Builds the scheduler with recording ports. Calling it again gives a fresh scheduler over the
    // same calendar, store and folder, as a restart would.
    void make() {
        SchedulerPorts ports;
        ports.now = [this] { return clock; };
        // Timers are keyed by the clock plus the delay truncated to whole seconds. The multimap
        // keeps timers with equal times in the order they were added.
        ports.after = [this](std::chrono::milliseconds delay, std::function<void()> work) {
            timers.emplace(clock + duration_cast<seconds>(delay), std::move(work));
        };
        // Composing is real and synchronous, so the hand-off receives an actual draft; composes
        // counts how often the scheduler asked.
        ports.compose = [this](const PosellaRecipe& recipe, const ScheduledSend& send,
                               std::function<void(ComposeResult)> done) {
            ++composes;
            done(
                composer.compose(recipe, send.note, send.senderName, send.recipient, std::nullopt));
        };
        // Records who was handed off, whether unattended, and when. Only an unattended hand-off
        // reports the configurable sendResult; a draft always comes back composed.
        ports.handoff = [this](const Draft& draft, bool autoSend,
                               std::function<void(HandoffResult)> done) {
            handed.push_back({draft.recipient, autoSend, clock});
            done(autoSend ? sendResult : HandoffResult{HandoffResult::Outcome::composed, {}});
        };
        ports.notify = [this](const std::string& title, const std::string& body, bool sound) {
            notices.push_back({title, body, sound});
        };
        scheduler = std::make_unique<GiftScheduler>(*calendar, *store, *agent, ports);
    }

    // Moves the clock on, running every timer that falls due on the way, in order.
    void advance(seconds by) {
        const sys_seconds end = clock + by;
        while (!timers.empty() && timers.begin()->first <= end) {
            auto next = timers.begin();
            clock = std::max(clock, next->first);
            auto work = std::move(next->second);
            timers.erase(next);
            work();
        }
        clock = end;
    }

    struct Handed {
        std::string recipient;
        bool autoSend;
        sys_seconds at;
    };

    // Shared starting instant; each fixture test measures due times and firing times from it.
    sys_seconds clock = at(2027, 1, 5, 8, 30);
    std::multimap<sys_seconds, std::function<void()>> timers;
    std::filesystem::path storeFolder;
    std::unique_ptr<IcalEventStore> ical;
    std::unique_ptr<GiftCalendar> calendar;
    std::unique_ptr<ScheduleStore> store;
    std::unique_ptr<LaunchAgent> agent;
    // Declared before composer, so the portrait exists when composer is built from its entry.
    PaintedPortrait portrait;
    GiftComposer composer{portrait.entry()};
    std::unique_ptr<GiftScheduler> scheduler;
    int composes = 0;
    std::vector<Handed> handed;
    std::vector<GiftScheduler::Notice> notices;
    // By default an unattended hand-off reports a completed send; the table test overrides this
    // per row.
    HandoffResult sendResult{HandoffResult::Outcome::sent, {}};
};

// Each row: a send due some time ago fires once at the next tick and ends in the ledger with the
// outcome and detail the table gives, its event gone and the user told.
TEST_F(GiftSchedulerTest, FiresEachDueSendByTheTable) {
    // handedOff says whether a hand-off should happen at all; sentUnattended is the auto-send flag
    // the hand-off should receive.
    const struct {
        const char* what;
        long long lateSeconds;
        bool autoSend;
        std::string recipient;
        HandoffResult::Outcome handoff;
        const char* problem;  // the hand-off's last problem; null for none
        Outcome outcome;
        std::string detail;
        bool handedOff, sentUnattended;
    } cases[] = {
        {"on time, auto-send", 0, true, "ann@example.com", HandoffResult::Outcome::sent, nullptr,
         Outcome::autoSent, "", true, true},
        {"on time, a draft", 0, false, "ann@example.com", HandoffResult::Outcome::composed, nullptr,
         Outcome::composed, "", true, false},
        {"auto-send without an address", 0, true, "", HandoffResult::Outcome::composed, nullptr,
         Outcome::composed, "auto-send was asked for, but the schedule had no address", true,
         false},
        {"an hour late, auto-send", 3600, true, "ann@example.com", HandoffResult::Outcome::sent,
         nullptr, Outcome::autoSent, "", true, true},
        {"a day late exactly", 86'400, true, "ann@example.com", HandoffResult::Outcome::sent,
         nullptr, Outcome::autoSent, "", true, true},
        {"a day and a second late", 86'401, true, "ann@example.com",
         HandoffResult::Outcome::composed, nullptr, Outcome::composed,
         "it was 24 hours late, so the draft was opened for you to read before sending", true,
         false},
        {"three days late, auto-send", 3 * 86'400, true, "ann@example.com",
         HandoffResult::Outcome::composed, nullptr, Outcome::composed,
         "it was 3 days late, so the draft was opened for you to read before sending", true, false},
        {"two days late, a draft", 2 * 86'400, false, "ann@example.com",
         HandoffResult::Outcome::composed, nullptr, Outcome::composed, "", true, false},
        {"fourteen days late exactly", 1'209'600, false, "ann@example.com",
         HandoffResult::Outcome::composed, nullptr, Outcome::composed, "", true, false},
        {"a second more", 1'209'601, false, "ann@example.com", HandoffResult::Outcome::composed,
         nullptr, Outcome::missed,
         "this Mac was not running when it was due, and by the time it was, the send was 14 "
         "days late",
         false, false},
        {"the server refused it", 0, true, "ann@example.com", HandoffResult::Outcome::composed,
         "Mail would not send it \u2014 550 no such user", Outcome::composed,
         "Mail would not send it \u2014 550 no such user, so the draft is waiting", true, true},
        {"no report of a send", 0, true, "ann@example.com", HandoffResult::Outcome::composed,
         nullptr, Outcome::composed, "Mail did not report a send, so the draft is waiting", true,
         true},
        {"nobody took it", 0, true, "ann@example.com", HandoffResult::Outcome::revealed, nullptr,
         Outcome::revealed, "no mail app took the draft", true, true},
    };
    // Cases such as a refused send or no reported send show the outcome follows the hand-off
    // result, not the request. The request was unattended, but a composed result gives composed,
    // and any problem text goes into the detail before ", so the draft is waiting".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row sets what the hand-off will report and clears the recordings, while the clock
        // stays the same across rows.
        sendResult = {c.handoff, c.problem ? std::optional<std::string>(c.problem) : std::nullopt};
        handed.clear();
        notices.clear();
        const ScheduledSend send =
            *calendar->save(sendDue(clock - seconds{c.lateSeconds}, c.recipient, c.autoSend));
        scheduler->refresh();
        ASSERT_EQ(scheduler->pending().size(), 1u);
        scheduler->tick();
        // The ports complete synchronously, so once tick returns nothing is still firing.
        EXPECT_FALSE(scheduler->firing());
        ASSERT_EQ(handed.size(), c.handedOff ? 1u : 0u);
        if (c.handedOff) {
            EXPECT_EQ(handed.front().autoSend, c.sentUnattended);
        }
        ASSERT_FALSE(scheduler->history().empty());
        const auto& record = scheduler->history().front();
        EXPECT_EQ(record.id, send.id);
        EXPECT_EQ(record.outcome, c.outcome);
        EXPECT_EQ(record.detail, c.detail);
        EXPECT_EQ(record.scheduledFor, send.fireDate);
        EXPECT_EQ(record.firedAt, clock);
        EXPECT_TRUE(scheduler->pending().empty());
        // A fired send must leave the calendar whatever its outcome; otherwise the next refresh
        // would bring it back as pending.
        EXPECT_TRUE(calendar->loadSends(clock).sends.empty()) << "the event is removed";
        ASSERT_EQ(notices.size(), 1u);
        // The notice must equal what notice() builds from the same outcome, recipient, detail and
        // lateness, which ties the firing path to the text tested above.
        EXPECT_EQ(notices.front(),
                  GiftScheduler::notice(c.outcome, c.recipient, c.detail, seconds{c.lateSeconds}));
        EXPECT_EQ(notices.front().sound, c.outcome == Outcome::autoSent);
        // A second tick must not hand off again, because the event is gone and the send is
        // recorded.
        scheduler->tick();
        EXPECT_EQ(handed.size(), c.handedOff ? 1u : 0u) << "fired once";
    }
}

TEST_F(GiftSchedulerTest, AnUndecodableCodeIsRecordedFailedAndNeverOpened) {
    // The calendar refuses to load a send with a bad code and reports it as a problem, so this
    // path never reaches the scheduler.
    ASSERT_TRUE(calendar->save(sendDue(clock, "ann@example.com", true, "ABCDE-FGHIJ")));
    const auto loaded = calendar->loadSends(clock);
    ASSERT_TRUE(loaded.sends.empty());
    ASSERT_EQ(loaded.problems.size(), 1u) << "the calendar reports it as unreadable";
    // Held locally, the same send reaches the scheduler's decision.
    settings().setString("calendarAccess", "denied");
    ASSERT_TRUE(store->saveLocal({sendDue(clock, "ann@example.com", true, "ABCDE-FGHIJ")}));
    scheduler->refresh();
    scheduler->tick();
    // An undecodable send fails before composing, so neither compose nor hand-off runs.
    EXPECT_EQ(composes, 0);
    EXPECT_TRUE(handed.empty());
    ASSERT_EQ(scheduler->history().size(), 1u);
    EXPECT_EQ(scheduler->history().front().outcome, Outcome::failed);
    EXPECT_EQ(scheduler->history().front().detail, "the gift code ABCDE-FGHIJ no longer decodes");
    // The failed send is still removed from the local store, so it is not retried.
    EXPECT_TRUE(store->localSends().empty());
}

// Started, the scheduler catches up after three seconds; two sends due at once go one after the
// other, two seconds apart; a later one waits for its time.
TEST_F(GiftSchedulerTest, TwoSendsDueAtOnceFireTwoSecondsApart) {
    ASSERT_TRUE(calendar->save(sendDue(clock - seconds{60}, "a@example.com", true)));
    ASSERT_TRUE(calendar->save(sendDue(clock - seconds{60}, "b@example.com", true)));
    ASSERT_TRUE(calendar->save(sendDue(clock + seconds{600}, "c@example.com", true)));
    const sys_seconds started = clock;
    // start() loads all three sends at once, but nothing fires yet; the first catch-up is queued a
    // few seconds ahead.
    scheduler->start();
    EXPECT_TRUE(scheduler->started());
    EXPECT_EQ(scheduler->pending().size(), 3u);
    advance(seconds{2});
    EXPECT_TRUE(handed.empty());
    // The two overdue sends go at +3 s and +5 s. The later one fires no more than 30 s after its
    // time, which bounds the tick interval.
    advance(seconds{700});
    ASSERT_EQ(handed.size(), 3u);
    EXPECT_EQ(handed[0].at, started + seconds{3});
    EXPECT_EQ(handed[1].at, started + seconds{5});
    EXPECT_GE(handed[2].at, started + seconds{600});
    EXPECT_LE(handed[2].at, started + seconds{630}) << "within one tick of its time";
    EXPECT_EQ(scheduler->history().size(), 3u);
    EXPECT_TRUE(scheduler->pending().empty());
}

// Waking from sleep, or a change of the calendar made elsewhere, shows the real state at once;
// the wake also fires what fell due meanwhile.
TEST_F(GiftSchedulerTest, WakeAndStoreChangesRefresh) {
    scheduler->refresh();
    EXPECT_TRUE(scheduler->pending().empty());
    ASSERT_TRUE(calendar->save(sendDue(clock + seconds{60}, "a@example.com", false)));
    scheduler->storeChanged();
    EXPECT_EQ(scheduler->pending().size(), 1u);
    EXPECT_TRUE(handed.empty());
    // Assigning to the clock jumps eight hours without running any queued timer, as a sleeping
    // machine would.
    clock += hours{8};  // asleep overnight
    // woke() refreshes and fires at once what fell due during the jump, without waiting for a
    // timer.
    scheduler->woke();
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_TRUE(scheduler->pending().empty());
}

TEST_F(GiftSchedulerTest, TryingAMissedSendAgainFiresItAtOnceAsADraft) {
    // 1,300,000 s late is beyond the 1,209,600 s limit, so the first tick records the send as
    // missed and hands nothing off.
    ASSERT_TRUE(calendar->save(sendDue(clock - seconds{1'300'000}, "ann@example.com", true)));
    scheduler->refresh();
    scheduler->tick();
    ASSERT_EQ(scheduler->history().front().outcome, Outcome::missed);
    EXPECT_TRUE(handed.empty());
    // Moving the clock on shows that the retry fires at the time of tryAgain itself, not at the
    // first firing time.
    advance(seconds{5});
    const auto missed = scheduler->history().front();
    // The retry is a draft even though auto-send was asked for. Its new outcome replaces the
    // missed record under the same id rather than adding a second record.
    scheduler->tryAgain(missed, "Bea");
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_FALSE(handed.front().autoSend);
    EXPECT_EQ(handed.front().at, clock);
    ASSERT_EQ(scheduler->history().size(), 1u);
    EXPECT_EQ(scheduler->history().front().outcome, Outcome::composed);
    EXPECT_EQ(scheduler->history().front().id, missed.id);
}

// Killed between writing the in-flight mark and the ledger, an unattended send is recorded as
// possibly gone at the next start and never handed off again; a draft simply opens again; a
// send already in the ledger is left alone.
TEST_F(GiftSchedulerTest, ASendLeftInFlightIsNeverSentTwice) {
    const ScheduledSend unattended = *calendar->save(sendDue(clock, "ann@example.com", true));
    const ScheduledSend draft = *calendar->save(sendDue(clock, "bob@example.com", false));
    std::filesystem::create_directories(storeFolder);
    // Writes the in-flight mark the scheduler keeps while a send is out: the auto-send flag plus
    // the serialized send, replaced atomically at the file name the scheduler reads.
    const auto mark = [&](const ScheduledSend& send, bool autoSend) {
        QJsonObject object;
        object.insert(QLatin1String("autoSend"), autoSend);
        object.insert(QLatin1String("send"), *sendObject(send));
        ASSERT_TRUE(replaceFileAtomically(storeFolder / GiftScheduler::inFlightFileName,
                                          QJsonDocument(object).toJson().toStdString()));
    };
    mark(unattended, true);
    // At start, an unattended send found in flight with no ledger record becomes mayHaveGone with
    // a notice. The mark is deleted, and that send is never handed off, although its calendar
    // event remains due.
    scheduler->start();
    ASSERT_EQ(scheduler->history().size(), 1u);
    EXPECT_EQ(scheduler->history().front().outcome, Outcome::mayHaveGone);
    EXPECT_EQ(scheduler->history().front().id, unattended.id);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices.front().title, "A scheduled posella may have gone out");
    EXPECT_FALSE(std::filesystem::exists(storeFolder / GiftScheduler::inFlightFileName));
    advance(seconds{10});
    ASSERT_EQ(handed.size(), 1u) << "only the draft is handed off";
    EXPECT_EQ(handed.front().recipient, "bob@example.com");

    // A draft in flight opens again; a recorded send in flight is only cleared.
    make();
    handed.clear();
    const ScheduledSend again = *calendar->save(sendDue(clock, "cy@example.com", false));
    mark(again, false);
    scheduler->start();
    advance(seconds{5});
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed.front().recipient, "cy@example.com");
    make();
    handed.clear();
    // The unattended send is already in the ledger from the first start, so the mark is only
    // cleared.
    mark(unattended, true);
    scheduler->start();
    advance(seconds{5});
    EXPECT_TRUE(handed.empty());
    EXPECT_FALSE(std::filesystem::exists(storeFolder / GiftScheduler::inFlightFileName));
    (void)draft;
}

// A ledger lost to damage may have held an unattended send's record: it is never sent again.
TEST_F(GiftSchedulerTest, ALostLedgerNeverSendsAgain) {
    const ScheduledSend early =
        *calendar->save(sendDue(clock - seconds{3600}, "a@example.com", true));
    std::filesystem::create_directories(storeFolder);
    const auto ledgerFile = storeFolder / "schedule-ledger.json";
    // A ledger that cannot be parsed stands for one lost to damage.
    std::ofstream(ledgerFile) << "garbage";
    // Last written after the send fell due.
    const timespec times[2] = {{clock.time_since_epoch().count(), 0},
                               {clock.time_since_epoch().count(), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, ledgerFile.c_str(), times, 0), 0);
    scheduler->refresh();
    // The tick records mayHaveGone without any hand-off, because sending again could deliver
    // twice.
    scheduler->tick();
    EXPECT_TRUE(handed.empty());
    ASSERT_EQ(scheduler->history().size(), 1u);
    EXPECT_EQ(scheduler->history().front().outcome, Outcome::mayHaveGone);
    EXPECT_EQ(scheduler->history().front().id, early.id);
}

TEST_F(GiftSchedulerTest, WithoutAccessSendsAreHeldAndMovedInOnceGranted) {
    settings().setString("calendarAccess", "denied");
    // With access denied, scheduling holds the send locally and still reports that it will fire.
    EXPECT_EQ(
        scheduler->schedule(validCode(), "ann@example.com", "Bea", "hi", clock + hours{1}, true),
        "Calendar is off, so Posella is holding it \u2014 it will still fire.");
    EXPECT_EQ(scheduler->schedule(validCode(), "", "Bea", "", clock + hours{2}, true),
              "Calendar is off, so Posella is holding it \u2014 it will still fire.");
    ASSERT_EQ(scheduler->pending().size(), 2u);
    EXPECT_TRUE(scheduler->pending()[0].autoSend);
    // Asking for auto-send with no address stores the send as a draft.
    EXPECT_FALSE(scheduler->pending()[1].autoSend) << "no auto-send without an address";
    // move and cancel work on held sends as they do on calendar events.
    scheduler->move(scheduler->pending()[1], clock + hours{3});
    EXPECT_EQ(scheduler->pending()[1].fireDate, clock + hours{3});
    scheduler->cancel(scheduler->pending()[0]);
    ASSERT_EQ(scheduler->pending().size(), 1u);

    settings().setString("calendarAccess", "granted");
    // After access is granted, held sends move into the calendar, get event identifiers and leave
    // the local store empty. New schedules then report that they are in the calendar.
    scheduler->moveHeldSends();
    EXPECT_TRUE(store->localSends().empty());
    scheduler->refresh();
    ASSERT_EQ(scheduler->pending().size(), 1u);
    EXPECT_TRUE(scheduler->pending()[0].eventIdentifier.has_value());
    EXPECT_EQ(
        scheduler->schedule(validCode(), "ann@example.com", "Bea", "hi", clock + hours{1}, false),
        "It's in your Posella calendar.");
    EXPECT_EQ(scheduler->pending().size(), 2u);
}

}  // namespace
}  // namespace posella
