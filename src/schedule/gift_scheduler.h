#pragma once

#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gift/gift_composer.h"
#include "gift/gift_handoff.h"
#include "recipe/recipe.h"
#include "schedule/gift_calendar.h"
#include "schedule/launch_agent.h"
#include "schedule/schedule_store.h"
#include "schedule/scheduled_send.h"

namespace posella {

// The scheduler's ports to the rest of the application, each replaceable: the gift composer
// (the engine plugs its in-process portrait renderer in here), the hand-off, the desktop's
// notifications, the clock and the timers. Every callback given to a port must be called on the
// main thread, once.
struct SchedulerPorts {
    // Composes the gift for a send; slow, so it runs off the main thread.
    std::function<void(const PosellaRecipe& recipe, const ScheduledSend& send,
                       std::function<void(ComposeResult)> done)>
        compose;
    // Hands a draft off, sending it unattended when autoSend is set.
    std::function<void(const Draft& draft, bool autoSend, std::function<void(HandoffResult)> done)>
        handoff;
    // Posts a desktop notification at once; sound only for a gift that went out.
    std::function<void(const std::string& title, const std::string& body, bool sound)> notify;
    // The current time in whole seconds.
    std::function<std::chrono::sys_seconds()> now;
    // Runs work on the main thread after the delay.
    std::function<void(std::chrono::milliseconds delay, std::function<void()> work)> after;
};

// The one long-lived object that makes scheduled gifts happen: it keeps the pending sends (from
// the calendar, or held by the store without calendar access), fires each when due (deliver,
// missed or undecodable), records it in the ledger, removes its event or held entry, notifies,
// and keeps the launch agent in step.
//
// Exactly once: before a gift is handed off, the send is written down as in flight (a file of
// its own beside the ledger); at start an in-flight unattended send that has no ledger record
// is recorded as mayHaveGone and the user told, never sent again; an in-flight draft is simply
// fired again (opening a draft twice sends nothing).
// Thread safety: main thread only. The compose port's worker returns through the main thread.
class GiftScheduler {
  public:
    using Outcome = ScheduleStore::Outcome;
    using Record = ScheduleStore::Record;

    struct Intent {
        enum class Kind { missed, deliver, undecodable };
        Kind kind = Kind::undecodable;
        std::chrono::seconds late{0};  // missed: how late
        PosellaRecipe recipe;          // deliver
        bool autoSend = false;         // deliver
        bool downgraded = false;       // deliver: auto-send switched off for lateness
        friend bool operator==(const Intent&, const Intent&) = default;
    };

    struct Notice {
        std::string title;
        std::string body;
        bool sound = false;
        friend bool operator==(const Notice&, const Notice&) = default;
    };

    static constexpr std::chrono::seconds autoSendWindow{86'400};
    static constexpr std::chrono::seconds staleWindow{1'209'600};
    static constexpr std::chrono::milliseconds catchUpDelay{3000};
    static constexpr std::chrono::milliseconds nextSendDelay{2000};
    static constexpr std::chrono::milliseconds tickInterval{30'000};
    static constexpr std::chrono::milliseconds refreshInterval{300'000};
    static constexpr std::string_view inFlightFileName = "schedule-in-flight.json";

    // The calendar, store and agent outlive the scheduler.
    GiftScheduler(GiftCalendar& calendar, ScheduleStore& store, LaunchAgent& agent,
                  SchedulerPorts ports);

    // Published state.
    const std::vector<ScheduledSend>& pending() const { return pending_; }
    const std::vector<Record>& history() const { return history_; }
    const std::vector<std::string>& unreadable() const { return unreadable_; }
    GiftCalendar::Access access() const { return access_; }
    const std::optional<std::string>& problem() const { return problem_; }
    bool agentInstalled() const { return agentInstalled_; }
    bool firing() const { return firing_; }
    bool started() const { return started_; }
    // Called on the main thread after every change of the published state.
    void setObserver(std::function<void()> observer) { observer_ = std::move(observer); }

    // Settles sends left in flight, watches the calendar file and the machine's wake from
    // sleep, refreshes, ticks after the catch-up delay and then every tickInterval, refreshes
    // every refreshInterval. Runs once; never in a headless run.
    void start();
    // Settles a send left in flight by a process that stopped during its hand-off (start does
    // this first).
    void settleInFlight();
    void refresh();
    void tick();
    // The store changed behind the application's back (the calendar file was edited).
    void storeChanged() { refresh(); }
    // The machine woke from sleep.
    void woke();

    void requestAccess(std::function<void(bool granted)> completion);
    // Makes a send and returns the confirmation text.
    std::string schedule(const std::string& code, const std::string& recipient,
                         const std::string& senderName, const std::string& note,
                         std::chrono::sys_seconds date, bool autoSend);
    void cancel(const ScheduledSend& send);
    void move(const ScheduledSend& send, std::chrono::sys_seconds date);
    void tryAgain(const Record& record, const std::string& senderName);
    void setAgent(bool enabled);
    // Moves held sends into the calendar once access is granted.
    void moveHeldSends();

    static Intent decide(const ScheduledSend& send, std::chrono::sys_seconds now);
    static std::string duration(std::chrono::seconds late);
    static Notice notice(Outcome outcome, const std::string& recipient, const std::string& detail,
                         std::chrono::seconds sinceDue);
    static std::string logLine(Outcome outcome, const std::string& code,
                               const std::string& recipient, const std::string& detail);
    // The label of an outcome in the list of gone sends.
    static std::string outcomeLabel(Outcome outcome);

  private:
    GiftCalendar& calendar_;
    ScheduleStore& store_;
    LaunchAgent& agent_;
    SchedulerPorts ports_;
    std::function<void()> observer_;
    std::vector<ScheduledSend> pending_;
    std::vector<Record> history_;
    std::vector<std::string> unreadable_;
    GiftCalendar::Access access_ = GiftCalendar::Access::notAsked;
    std::optional<std::string> problem_;
    bool agentInstalled_ = false;
    bool firing_ = false;
    bool started_ = false;
    // Guards callbacks that arrive after the scheduler is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // logind's wake-up signal, watched once started.
    std::shared_ptr<void> wakeWatch_;

    void fire(const ScheduledSend& send);
    void deliver(const ScheduledSend& send, const Intent& intent);
    void finish(const ScheduledSend& send, Outcome outcome, const std::string& detail);
    bool markInFlight(const ScheduledSend& send, bool autoSend);
    void clearInFlight();
    void changed();
    void everyTick();
    void everyRefresh();

  public:
    ~GiftScheduler();
};

}  // namespace posella
