/*
 * Runs the scheduler's self-check as a series of check functions that each build their inputs
 * around one fixed instant and report through a shared Checker, which prints a line per
 * expectation and remembers whether any failed. The fire-once check wires a real store, calendar
 * and launch agent to SchedulerPorts whose clock is frozen, whose composer and hand-off answer at
 * once, and whose delayed work is only collected. The scheduler therefore advances only through
 * the explicit refresh, tick and settleInFlight calls. Every file lives under one temporary
 * folder, which QTemporaryDir removes when runScheduleCheck returns.
 */
#include "schedule/schedule_check.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <map>
#include <string>

#include "platform/settings.h"
#include "recipe/gift_code.h"
#include "schedule/atomic_file.h"
#include "schedule/gift_scheduler.h"
#include "schedule/ical_event_store.h"

namespace posella {
namespace {

using namespace std::chrono;

class Checker {
  public:
    Checker(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}
    // A held expectation goes to out marked "ok", a broken one to err marked "WRONG". Either way
    // the check goes on, so one run lists every finding.
    void expect(bool held, const std::string& what) {
        (held ? out_ : err_) << (held ? "ok    " : "WRONG ") << what << "\n";
        // The flag only ever turns on, so a later success cannot hide an earlier failure.
        if (!held) failed_ = true;
    }
    bool failed() const { return failed_; }

  private:
    std::ostream& out_;
    std::ostream& err_;
    bool failed_ = false;
};

// A send with fixed sample fields and a fresh random id, created a day before it fires. Its code
// encodes a default recipe, so it decodes. The sender name carries an escape character and the
// note a line break, so the payload round trip covers text that must be escaped.
ScheduledSend sampleSend(sys_seconds fire, bool autoSend) {
    ScheduledSend send;
    send.id = QUuid::createUuid();
    send.fireDate = fire;
    send.createdAt = fire - hours{24};
    send.code = encodeGiftCode(PosellaRecipe{});
    send.recipient = "ann@example.com";
    send.senderName = "Bea \x1b[1m";
    send.note = "Happy birthday!\nsee you";
    send.autoSend = autoSend;
    return send;
}

// The notes round trip compares whole sends, so every field, the random id included, must survive
// parse(notes()) unchanged.
void checkPayload(Checker& check) {
    const ScheduledSend send = sampleSend(sys_days{year{2027} / 1 / 5} + hours{8}, true);
    const Parse read = parse(notes(send));
    check.expect(read.kind == Parse::Kind::ok && read.send == send,
                 "payload: a send's event notes read back as the same send");
    check.expect(decodePayload(payload(send)) == send, "payload: the payload line reads back");
    check.expect(parse("no marker here").kind == Parse::Kind::notOurs,
                 "payload: other notes are not ours");
    check.expect(parse("posella-send-v1 {broken").kind == Parse::Kind::unreadable,
                 "payload: a broken payload is reported unreadable");
}

void checkFireTimes(Checker& check) {
    const sys_seconds due = sys_days{year{2027} / 1 / 5} + hours{8};
    const ScheduledSend send = sampleSend(due, true);
    using Kind = GiftScheduler::Intent::Kind;
    // Each row is a lateness in seconds and the intent decide must give. 86'400 s (one day) is the
    // last second that still sends on its own, and one second more opens a draft instead.
    // 1'209'600 s (fourteen days) is the last second before the send counts as missed.
    const struct {
        long long late;
        Kind kind;
        bool autoSend;
    } table[] = {{0, Kind::deliver, true},
                 {86'400, Kind::deliver, true},
                 {86'401, Kind::deliver, false},
                 {1'209'600, Kind::deliver, false},
                 {1'209'601, Kind::missed, false}};
    for (const auto& row : table) {
        const auto intent = GiftScheduler::decide(send, due + seconds{row.late});
        check.expect(intent.kind == row.kind && intent.autoSend == row.autoSend,
                     "fire time: " + std::to_string(row.late) + " s late " +
                         (row.kind == Kind::missed ? "is missed"
                          : row.autoSend           ? "still sends"
                                                   : "opens a draft"));
    }
    // A copy that differs only in its code must be undecodable even at zero lateness, where the
    // intact send delivers.
    ScheduledSend broken = send;
    broken.code = "ABCDE-FGHIJ";
    check.expect(GiftScheduler::decide(broken, due).kind == Kind::undecodable,
                 "fire time: a code that does not decode is never opened");
}

void checkFireOnce(Checker& check, const std::filesystem::path& folder) {
    const sys_seconds now = sys_days{year{2027} / 1 / 5} + hours{9};
    ScheduleStore store(folder / "store");
    // The check's calendar has no access: the store holds the sends.
    IcalEventStore events(folder / "Posella.ics", QTimeZone::utc());
    GiftCalendar calendar(events, QTimeZone::utc());
    // Units go under the temporary folder, and both the executable and systemctl are /bin/true.
    LaunchAgent::Options options;
    options.unitDirectory = folder / "units";
    options.executable = "/bin/true";
    options.systemctl = "/bin/true";
    LaunchAgent agent(options);

    // Counts hand-offs across both scheduler instances below; the in-flight expectation relies on
    // it still being 1 afterwards.
    int handoffs = 0;
    std::multimap<sys_seconds, std::function<void()>> timers;
    SchedulerPorts ports;
    ports.now = [&] { return now; };
    // Delayed work is only stored by its due time and never run, so no timer fires during the
    // check.
    ports.after = [&](milliseconds delay, std::function<void()> work) {
        timers.emplace(now + duration_cast<seconds>(delay), std::move(work));
    };
    // Composing always succeeds at once with a draft that copies the send's code and recipient.
    ports.compose = [&](const PosellaRecipe&, const ScheduledSend& send,
                        std::function<void(ComposeResult)> done) {
        Draft draft;
        draft.code = send.code;
        draft.recipient = send.recipient;
        done(draft);
    };
    // Answers at once: sent for an unattended hand-off, composed otherwise.
    ports.handoff = [&](const Draft&, bool autoSend, std::function<void(HandoffResult)> done) {
        ++handoffs;
        done({autoSend ? HandoffResult::Outcome::sent : HandoffResult::Outcome::composed, {}});
    };
    ports.notify = [](const std::string&, const std::string&, bool) {};

    // With calendar access already granted, the due send goes through the temporary calendar file;
    // otherwise it is written to the store as a held send. The rest runs the same either way.
    const bool granted = calendar.access() == GiftCalendar::Access::granted;
    // Five minutes before the frozen now, well inside the day in which a late send still goes out
    // on its own.
    const ScheduledSend due = sampleSend(now - minutes{5}, true);
    if (granted) {
        check.expect(calendar.save(due).has_value(), "calendar: a send becomes an event");
    } else {
        check.expect(store.saveLocal({due}), "ledger: a held send is written");
    }
    {
        // The block ends this scheduler before a second one is built over the same store, calendar
        // and agent.
        GiftScheduler scheduler(calendar, store, agent, ports);
        scheduler.refresh();
        check.expect(scheduler.pending().size() == 1, "ledger: the due send is pending");
        // Repeated ticks, with a refresh in between, must not hand the fired send off again.
        scheduler.tick();
        scheduler.tick();
        scheduler.refresh();
        scheduler.tick();
        check.expect(handoffs == 1, "ledger: the due send is handed off exactly once");
        check.expect(!scheduler.history().empty() &&
                         scheduler.history().front().outcome == ScheduleStore::Outcome::autoSent,
                     "ledger: it is recorded as sent");
        check.expect(scheduler.pending().empty(), "ledger: it is no longer pending");
    }
    // An unattended send left in flight by a crash is never handed off again.
    const ScheduledSend inFlight = sampleSend(now - minutes{1}, true);
    (void)store.saveLocal({inFlight});
    QJsonObject object;
    object.insert(QLatin1String("autoSend"), true);
    object.insert(QLatin1String("send"), *sendObject(inFlight));
    (void)replaceFileAtomically(folder / "store" / GiftScheduler::inFlightFileName,
                                QJsonDocument(object).toJson().toStdString());
    {
        GiftScheduler scheduler(calendar, store, agent, ports);
        // The check expects settleInFlight, called before refresh and tick, to settle the left
        // send so that the tick hands nothing off.
        scheduler.settleInFlight();
        scheduler.refresh();
        scheduler.tick();
        const auto ledger = store.ledger();
        check.expect(handoffs == 1,
                     "in flight: an unattended send left in flight is not sent again");
        // The newest-first ledger must then hold two records: the first send's and, in front, this
        // one as possibly gone.
        check.expect(
            ledger.size() == 2 && ledger.front().outcome == ScheduleStore::Outcome::mayHaveGone,
            "in flight: it is recorded as possibly gone");
    }
    (void)timers;
}

// The zone is UTC, so the plan does not depend on the machine's time zone. Only the send an hour
// after now is upcoming, since the other lies an hour in the past, so a single wake-up is
// expected.
void checkAgent(Checker& check, const std::filesystem::path& folder) {
    LaunchAgent::Options options;
    options.unitDirectory = folder / "units";
    options.executable = "/usr/bin/posella";
    options.systemctl = "/bin/true";
    options.zone = QTimeZone::utc();
    LaunchAgent agent(options);
    const sys_seconds now = sys_days{year{2027} / 1 / 5} + hours{9};
    const std::vector<ScheduledSend> sends = {sampleSend(now + hours{1}, true),
                                              sampleSend(now - hours{1}, false)};
    const auto plan = agent.plan(sends, now);
    check.expect(plan.wakeUps.size() == 1 && plan.upcoming == 1,
                 "launch agent: one wake-up for the one future send");
    const auto units = agent.units(sends, now);
    check.expect(units.timer.find("OnCalendar=") != std::string::npos,
                 "launch agent: the timer carries an OnCalendar= line");
    check.expect(units.service.find("/usr/bin/posella") != std::string::npos,
                 "launch agent: the service starts the program");
    // units() only builds the texts; with no install call, the timer file must not exist.
    check.expect(!agent.installed(), "launch agent: nothing is installed by the check");
}

}  // namespace

int runScheduleCheck(std::ostream& out, std::ostream& err) {
    // A folder that cannot be created ends the check with status 1 before any check runs.
    QTemporaryDir dir;
    if (!dir.isValid()) {
        err << "--schedule-check: no temporary folder\n";
        return 1;
    }
    const std::filesystem::path folder(dir.path().toStdString());
    Checker check(out, err);
    checkPayload(check);
    checkFireTimes(check);
    checkFireOnce(check, folder);
    checkAgent(check, folder);
    out << (check.failed() ? "schedule-check: something is wrong\n" : "schedule-check: all held\n")
        << std::flush;
    return check.failed() ? 1 : 0;
}

}  // namespace posella
