/*
 * Runs scheduled gift sends. refresh rebuilds the pending list from calendar sends, or from
 * locally held sends without access, leaving out any id already in the ledger. tick fires the
 * earliest due send, and fire sorts it into undecodable, missed or deliver. deliver composes and
 * hands off through the ports, then finish records the outcome, removes the send, notifies and
 * refreshes. firing_ lets only one send run at a time. Timer and listener callbacks hold a weak
 * reference to alive_ and do nothing once it is gone with the scheduler. An in-flight file written
 * before each hand-off lets settleInFlight, at start, report an interrupted unattended send rather
 * than send it again.
 */
#include "schedule/gift_scheduler.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cctype>
#include <set>

#include "platform/process.h"
#include "platform/sleep_watch.h"
#include "platform/trace.h"
#include "recipe/gift_code.h"
#include "schedule/atomic_file.h"

namespace posella {
namespace {

using namespace std::chrono;
using Outcome = ScheduleStore::Outcome;

std::string capitalised(std::string text) {
    // Only the first byte is uppercased; the cast to unsigned char keeps toupper defined for bytes
    // above 127.
    if (!text.empty())
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

// The send being handed off, written before the hand-off and removed once its record is in the
// ledger: what a restart needs to know so that an unattended send never goes out twice.
struct InFlight {
    ScheduledSend send;
    bool autoSend = false;
};

std::string inFlightText(const InFlight& flight) {
    QJsonObject object;
    object.insert(QLatin1String("autoSend"), flight.autoSend);
    // If sendObject yields nothing, an empty object is stored in its place.
    object.insert(QLatin1String("send"), sendObject(flight.send).value_or(QJsonObject()));
    return QJsonDocument(object).toJson(QJsonDocument::Indented).toStdString();
}

std::optional<InFlight> readInFlight(std::string_view text) {
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    if (!document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    auto send = sendFromObject(object.value(QLatin1String("send")).toObject());
    const QJsonValue autoSend = object.value(QLatin1String("autoSend"));
    // Both a readable send and a Boolean autoSend are required; anything else counts as
    // unreadable.
    if (!send || !autoSend.isBool()) return std::nullopt;
    return InFlight{std::move(*send), autoSend.toBool()};
}

}  // namespace

GiftScheduler::GiftScheduler(GiftCalendar& calendar, ScheduleStore& store, LaunchAgent& agent,
                             SchedulerPorts ports)
    : calendar_(calendar), store_(store), agent_(agent), ports_(std::move(ports)) {}

GiftScheduler::~GiftScheduler() {
    *alive_ = false;
}

GiftScheduler::Intent GiftScheduler::decide(const ScheduledSend& send, sys_seconds now) {
    Intent intent;
    const auto recipe = decodeGiftCode(send.code);
    // An undecodable code returns the intent as default-constructed.
    if (!recipe) return intent;
    // Lateness is now minus fireDate and is negative for a send not yet due. Only lateness beyond
    // staleWindow marks the send missed.
    const seconds late = now - send.fireDate;
    if (late > staleWindow) {
        intent.kind = Intent::Kind::missed;
        intent.late = late;
        return intent;
    }
    intent.kind = Intent::Kind::deliver;
    intent.recipe = *recipe;
    // Auto-send survives only with a recipient and within autoSendWindow of the due time. A later
    // send still delivers, but as a draft, and is flagged downgraded so the notice can say why.
    if (send.autoSend && !send.recipient.empty()) {
        intent.autoSend = late <= autoSendWindow;
        intent.downgraded = !intent.autoSend;
    }
    return intent;
}

// Under 90 minutes gives minutes, under 2880 minutes gives hours, and anything longer gives whole
// days. For example, 5400 s is 90 minutes and reads "1 hour"; 100000 s is 1666 minutes and reads
// "27 hours"; 200000 s reads "2 days". The days branch always has at least 2, so "days" is always
// plural.
std::string GiftScheduler::duration(seconds late) {
    const long long m = late.count() / 60;
    if (m < 90) return std::to_string(m) + " minute" + (m == 1 ? "" : "s");
    if (m < 2880) {
        const long long h = m / 60;
        return std::to_string(h) + " hour" + (h == 1 ? "" : "s");
    }
    return std::to_string(m / 1440) + " days";
}

GiftScheduler::Notice GiftScheduler::notice(Outcome outcome, const std::string& recipient,
                                            const std::string& detail, seconds sinceDue) {
    // The capitalised form opens sentences and the lower-case form sits mid-sentence. Only an
    // automatic send asks for a sound.
    const std::string name = recipient.empty() ? "your posella" : "your posella for " + recipient;
    const std::string Name = capitalised(name);
    switch (outcome) {
        case Outcome::autoSent:
            return {"Posella sent", Name + " went out just now.", true};
        case Outcome::composed: {
            std::string body = "The draft for " + name + " is open in Mail \u2014 press Send.";
            if (!detail.empty()) body += " (" + detail + ")";
            return {"Your posella is ready to send", body, false};
        }
        case Outcome::revealed:
            return {"Your posella is ready",
                    "No mail app took the draft for " + name + ". The files are in the Finder.",
                    false};
        case Outcome::missed:
            return {"A scheduled posella was missed",
                    Name + " was due " + duration(sinceDue) + " ago. " +
                        "It is in Scheduled Sends if you still want it.",
                    false};
        case Outcome::failed:
            return {"A scheduled posella could not be made", detail, false};
        case Outcome::mayHaveGone:
            return {"A scheduled posella may have gone out",
                    Name +
                        " was being sent when Posella stopped, so it may already have gone. "
                        "It was not sent again \u2014 check your sent mail.",
                    false};
    }
    return {};
}

std::string GiftScheduler::logLine(Outcome outcome, const std::string& code,
                                   const std::string& recipient, const std::string& detail) {
    return "[schedule] " + std::string(outcomeName(outcome)) + " " + code + " -> " +
           (recipient.empty() ? "(no address)" : recipient) + " " + detail;
}

std::string GiftScheduler::outcomeLabel(Outcome outcome) {
    switch (outcome) {
        case Outcome::composed:
            return "Draft opened";
        case Outcome::autoSent:
            return "Sent";
        case Outcome::revealed:
            return "Left in the Finder";
        case Outcome::missed:
            return "Missed";
        case Outcome::failed:
            return "Could not be made";
        case Outcome::mayHaveGone:
            return "May have gone";
    }
    return {};
}

void GiftScheduler::changed() {
    if (observer_) observer_();
}

void GiftScheduler::start() {
    // Runs at most once, and never in a headless run.
    if (started_ || isHeadlessRun()) return;
    started_ = true;
    access_ = calendar_.access();
    const std::weak_ptr<bool> alive = alive_;
    // Listeners capture this together with a weak reference to alive_, and skip the call once
    // alive_ can no longer be locked.
    calendar_.setChangeListener([this, alive] {
        if (alive.lock()) storeChanged();
    });
    wakeWatch_ = std::make_shared<SleepWatch>([this, alive] {
        if (alive.lock()) woke();
    });
    // The interrupted hand-off is settled before the first refresh. A send it records in the
    // ledger is then already left out of pending.
    settleInFlight();
    refresh();
    // The catch-up for sends that fell due while the application was not running.
    ports_.after(catchUpDelay, [this, alive] {
        if (alive.lock()) tick();
    });
    // The self-rescheduling tick and refresh chains start only after the one-off catch-up has been
    // queued.
    everyTick();
    everyRefresh();
}

void GiftScheduler::everyTick() {
    const std::weak_ptr<bool> alive = alive_;
    // The next tick is scheduled only after this one runs, so ticks never overlap and the chain
    // ends with the scheduler.
    ports_.after(tickInterval, [this, alive] {
        if (!alive.lock()) return;
        tick();
        everyTick();
    });
}

void GiftScheduler::everyRefresh() {
    const std::weak_ptr<bool> alive = alive_;
    ports_.after(refreshInterval, [this, alive] {
        if (!alive.lock()) return;
        refresh();
        everyRefresh();
    });
}

void GiftScheduler::woke() {
    // Refreshing first lets the tick see calendar changes made during sleep.
    refresh();
    tick();
}

void GiftScheduler::refresh() {
    access_ = calendar_.access();
    // The ledger is the authority on what has fired. Any candidate whose id it holds is dropped,
    // whatever its source.
    history_ = store_.ledger();
    std::set<QUuid> recorded;
    for (const auto& r : history_) recorded.insert(r.id);

    std::vector<ScheduledSend> candidates;
    if (access_ == GiftCalendar::Access::granted) {
        auto loaded = calendar_.loadSends(ports_.now());
        unreadable_ = std::move(loaded.problems);
        for (const auto& send : loaded.sends) {
            // Fired, but its event is still there: removing it again is all that is left.
            if (recorded.contains(send.id)) (void)calendar_.remove(send);
        }
        candidates = std::move(loaded.sends);
    } else {
        unreadable_.clear();
        candidates = store_.localSends();
    }
    pending_.clear();
    for (auto& send : candidates) {
        if (!recorded.contains(send.id)) pending_.push_back(std::move(send));
    }
    std::stable_sort(pending_.begin(), pending_.end(),
                     [](const auto& a, const auto& b) { return a.fireDate < b.fireDate; });
    // The agent is given the new pending list only when it is installed.
    agentInstalled_ = agent_.installed();
    if (agentInstalled_) agent_.update(pending_);
    changed();
}

void GiftScheduler::tick() {
    // While one send is in progress no other starts; finish clears firing_ and queues the next
    // tick.
    if (firing_) return;
    const sys_seconds now = ports_.now();
    // pending_ is sorted, so the first due entry is the earliest. Later ones wait for the tick
    // that finish queues.
    for (const auto& send : pending_) {
        if (send.fireDate <= now) {
            fire(send);
            return;
        }
    }
}

void GiftScheduler::fire(const ScheduledSend& send) {
    firing_ = true;
    // Observers are told at once so the send can be shown as in progress during the slow compose.
    changed();
    const sys_seconds now = ports_.now();
    const Intent intent = decide(send, now);
    switch (intent.kind) {
        case Intent::Kind::undecodable:
            finish(send, Outcome::failed, "the gift code " + send.code + " no longer decodes");
            return;
        case Intent::Kind::missed:
            finish(send, Outcome::missed,
                   "this Mac was not running when it was due, and by the time it was, the send "
                   "was " +
                       duration(intent.late) + " late");
            return;
        case Intent::Kind::deliver:
            break;
    }
    // A ledger that was lost may have held this send's record: an unattended send due before
    // it was last written is never sent again (a draft may open twice; nothing goes out).
    const auto doubt = store_.ledgerDoubt();
    if (intent.autoSend && doubt && send.fireDate <= *doubt) {
        finish(send, Outcome::mayHaveGone,
               "the record of sent gifts was damaged, so Posella cannot tell whether it went");
        return;
    }
    deliver(send, intent);
}

void GiftScheduler::deliver(const ScheduledSend& send, const Intent& intent) {
    const std::weak_ptr<bool> alive = alive_;
    // Both completions capture copies of send and intent, because refresh may rebuild pending_
    // before they run.
    ports_.compose(intent.recipe, send, [this, alive, send, intent](ComposeResult result) {
        if (!alive.lock()) return;
        const Draft* draft = std::get_if<Draft>(&result);
        if (!draft) {
            finish(send, Outcome::failed, errorDescription(result));
            return;
        }
        bool autoSend = intent.autoSend;
        // Without the in-flight mark a crash during the hand-off could send it twice; a draft
        // is the safe way out.
        if (!markInFlight(send, autoSend)) autoSend = false;
        // autoSend may differ from intent.autoSend by now; the detail below looks at both.
        ports_.handoff(*draft, autoSend, [this, alive, send, intent, autoSend](HandoffResult done) {
            if (!alive.lock()) return;
            switch (done.outcome) {
                case HandoffResult::Outcome::sent:
                    finish(send, Outcome::autoSent, "");
                    return;
                case HandoffResult::Outcome::revealed:
                    finish(send, Outcome::revealed, "no mail app took the draft");
                    return;
                case HandoffResult::Outcome::composed:
                    break;
            }
            // The detail says why a draft opened, checked in this order: a lateness downgrade, a
            // missing address, nothing when auto-send was not in effect, the hand-off's last
            // problem, or a generic line.
            std::string detail;
            if (intent.downgraded) {
                detail = "it was " + duration(ports_.now() - send.fireDate) +
                         " late, so the draft was opened for you to read before sending";
            } else if (send.autoSend && send.recipient.empty()) {
                detail = "auto-send was asked for, but the schedule had no address";
            } else if (!autoSend) {
                detail.clear();
            } else if (done.lastProblem) {
                detail = *done.lastProblem + ", so the draft is waiting";
            } else {
                detail = "Mail did not report a send, so the draft is waiting";
            }
            finish(send, Outcome::composed, detail);
        });
    });
}

// The ledger record is written before the send is removed. A crash between the two steps leaves a
// recorded send, which refresh filters out and removes from the calendar.
void GiftScheduler::finish(const ScheduledSend& send, Outcome outcome, const std::string& detail) {
    const sys_seconds now = ports_.now();
    // Sends still in the calendar keep their records however long the ledger grows.
    std::vector<QUuid> present{send.id};
    for (const auto& p : pending_) present.push_back(p.id);
    (void)store_.record(
        Record{send.id, send.fireDate, now, send.code, send.recipient, outcome, detail}, present);
    // A send with an event is removed through the calendar. Any other send, including one held
    // while access was granted, is removed from the local list by id.
    if (access_ == GiftCalendar::Access::granted && send.eventIdentifier) {
        (void)calendar_.remove(send);
    } else {
        auto held = store_.localSends();
        std::erase_if(held, [&](const ScheduledSend& s) { return s.id == send.id; });
        (void)store_.saveLocal(held);
    }
    clearInFlight();
    const Notice n = notice(outcome, send.recipient, detail, now - send.fireDate);
    if (ports_.notify) ports_.notify(n.title, n.body, n.sound);
    trace(logLine(outcome, send.code, send.recipient, detail));
    // firing_ is cleared before refresh, so observers notified by it see no send in progress.
    firing_ = false;
    refresh();
    const std::weak_ptr<bool> alive = alive_;
    // The next due send waits nextSendDelay instead of firing straight away.
    ports_.after(nextSendDelay, [this, alive] {
        if (alive.lock()) tick();
    });
}

bool GiftScheduler::markInFlight(const ScheduledSend& send, bool autoSend) {
    const auto folder = store_.directory();
    // False without a store directory or when the write fails; deliver then falls back to a draft.
    if (!folder) return false;
    return replaceFileAtomically(*folder / inFlightFileName, inFlightText({send, autoSend}));
}

void GiftScheduler::clearInFlight() {
    const auto folder = store_.directory();
    if (!folder) return;
    // A missing file is not treated as a failure; the error code is discarded.
    std::error_code ignored;
    std::filesystem::remove(*folder / inFlightFileName, ignored);
}

void GiftScheduler::settleInFlight() {
    const auto folder = store_.directory();
    if (!folder) return;
    const auto text = readWholeFile(*folder / inFlightFileName);
    if (!text) return;
    const auto flight = readInFlight(*text);
    // An unreadable mark cannot be acted on, so it is simply removed.
    if (!flight) {
        clearInFlight();
        return;
    }
    // A send already in the ledger finished before the stop, so only its mark is left to clear.
    for (const auto& r : store_.ledger()) {
        if (r.id == flight->send.id) {
            clearInFlight();
            return;
        }
    }
    if (!flight->autoSend) {
        // A draft that may have opened opens again; nothing goes out without the user.
        clearInFlight();
        return;
    }
    // finish reads access_ to choose where to remove the send from.
    access_ = calendar_.access();
    finish(flight->send, Outcome::mayHaveGone,
           "Posella stopped while handing it off, so it may already have gone");
}

void GiftScheduler::requestAccess(std::function<void(bool granted)> completion) {
    calendar_.requestAccess([this, completion = std::move(completion)](bool granted) {
        access_ = calendar_.access();
        // Once access is granted, locally held sends move into the calendar before refresh
        // rebuilds the list.
        if (granted) moveHeldSends();
        refresh();
        if (completion) completion(granted);
    });
}

std::string GiftScheduler::schedule(const std::string& code, const std::string& recipient,
                                    const std::string& senderName, const std::string& note,
                                    sys_seconds date, bool autoSend) {
    ScheduledSend send;
    send.id = QUuid::createUuid();
    // Flooring to whole seconds matches the clock the ports give and the fire-date comparison in
    // tick.
    send.fireDate = floor<seconds>(date);
    send.createdAt = ports_.now();
    send.code = code;
    send.recipient = recipient;
    send.senderName = senderName;
    send.note = note;
    send = cleanedSend(std::move(send));
    // autoSend is dropped whenever cleaning leaves no recipient.
    send.autoSend = autoSend && !send.recipient.empty();
    std::string text;
    // With access the send becomes an event; without it the send joins the locally held list,
    // which refresh reads instead.
    if (calendar_.access() == GiftCalendar::Access::granted) {
        text = calendar_.save(send)
                   ? "It's in your Posella calendar."
                   : "The Posella calendar would not take that event. Check that Calendar is not "
                     "read-only for this account.";
    } else {
        auto held = store_.localSends();
        held.push_back(send);
        (void)store_.saveLocal(held);
        text = "Calendar is off, so Posella is holding it \u2014 it will still fire.";
    }
    refresh();
    return text;
}

void GiftScheduler::cancel(const ScheduledSend& send) {
    if (calendar_.access() == GiftCalendar::Access::granted && send.eventIdentifier) {
        (void)calendar_.remove(send);
    } else {
        auto held = store_.localSends();
        std::erase_if(held, [&](const ScheduledSend& s) { return s.id == send.id; });
        (void)store_.saveLocal(held);
    }
    refresh();
}

void GiftScheduler::move(const ScheduledSend& send, sys_seconds date) {
    ScheduledSend moved = send;
    moved.fireDate = floor<seconds>(date);
    // With an event, save reuses the send's eventIdentifier and updates that event's start in
    // place.
    if (calendar_.access() == GiftCalendar::Access::granted && send.eventIdentifier) {
        (void)calendar_.save(moved);
    } else {
        auto held = store_.localSends();
        for (auto& s : held)
            if (s.id == send.id) s = moved;
        (void)store_.saveLocal(held);
    }
    refresh();
}

// Forgetting the record lets refresh stop filtering this id. The new send reuses the id, carries
// no note, falls due now and is ticked at once.
void GiftScheduler::tryAgain(const Record& record, const std::string& senderName) {
    (void)store_.forget(record.id);
    ScheduledSend send;
    send.id = record.id;
    send.code = record.code;
    send.recipient = record.recipient;
    send.senderName = senderName;
    send.fireDate = ports_.now();
    send.createdAt = send.fireDate;
    if (calendar_.access() == GiftCalendar::Access::granted) {
        (void)calendar_.save(send);
    } else {
        auto held = store_.localSends();
        // Any held copy with the same id is erased first, so the list never holds the id twice.
        std::erase_if(held, [&](const ScheduledSend& s) { return s.id == send.id; });
        held.push_back(send);
        (void)store_.saveLocal(held);
    }
    refresh();
    tick();
}

void GiftScheduler::setAgent(bool enabled) {
    if (enabled) {
        // Install problem text goes to problem_. The installed state is read back from the agent
        // in both branches.
        if (auto text = agent_.install(pending_)) problem_ = *text;
    } else {
        agent_.uninstall();
    }
    agentInstalled_ = agent_.installed();
    changed();
}

void GiftScheduler::moveHeldSends() {
    auto held = store_.localSends();
    if (held.empty()) return;
    std::vector<ScheduledSend> left;
    for (const auto& send : held) {
        // Each held send is saved on its own; only those the calendar refuses stay local, and
        // their count is reported.
        if (!calendar_.save(send)) left.push_back(send);
    }
    (void)store_.saveLocal(left);
    if (!left.empty()) {
        problem_ = std::to_string(left.size()) +
                   " scheduled send(s) could not be written to the Posella calendar and are "
                   "still held by the app alone.";
    }
    changed();
}

}  // namespace posella
