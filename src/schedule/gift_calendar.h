#pragma once

#include <QTimeZone>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "schedule/event_store.h"
#include "schedule/scheduled_send.h"

namespace posella {

// Scheduled sends as events in a calendar of the application's own, titled "Posella": the user
// sees each send in a calendar application, moves it by moving the event and cancels it by
// deleting the event. Every failure is an empty result; the scheduler words the messages.
// Events of other calendars are never read; events without the marker are never changed.
// Thread safety: main thread only (the store's access completion excepted).
class GiftCalendar {
  public:
    enum class Access { granted, denied, notAsked };

    struct Loaded {
        std::vector<ScheduledSend> sends;   // earliest fireDate first
        std::vector<std::string> problems;  // one line per event whose payload cannot be read
        friend bool operator==(const Loaded&, const Loaded&) = default;
    };

    static constexpr std::string_view calendarTitle = "Posella";
    static constexpr std::string_view identifierKey = "scheduleCalendarIdentifier";
    static constexpr std::chrono::seconds eventLength{900};
    static constexpr std::chrono::seconds loadBefore{7'776'000};  // 90 days
    static constexpr std::chrono::seconds loadAfter{94'608'000};  // 1095 days

    // The store outlives the calendar. The zone is the machine's: events are written in it and
    // problem lines show dates in it.
    explicit GiftCalendar(EventStore& store, QTimeZone zone = QTimeZone::systemTimeZone());
    // The calendar over the process's shared event store.
    GiftCalendar();

    Access access() const;
    void requestAccess(std::function<void(bool granted)> completion);

    // The "Posella" calendar: the remembered one, else the first titled "Posella", else (only when
    // create is set) a new one.
    std::optional<EventStore::Calendar> calendar(bool create);

    // The send with its eventIdentifier filled in, or absent when the event cannot be saved.
    std::optional<ScheduledSend> save(const ScheduledSend& send);
    // True when the send's event was found and deleted.
    bool remove(const ScheduledSend& send);
    Loaded loadSends(std::chrono::sys_seconds now);
    Loaded loadSends();

    // Called on the main thread when the calendar changes behind the application's back.
    void setChangeListener(std::function<void()> listener);

    static std::string eventTitle(const ScheduledSend& send);
    static std::optional<std::string> giftURL(const std::string& code);

  private:
    EventStore& store_;
    QTimeZone zone_;

    std::string problemDate(const std::optional<std::chrono::sys_seconds>& start) const;
};

}  // namespace posella
