#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace posella {

// The calendar database as the gift calendar needs it: authorisation, calendars found by
// identifier or listed, a calendar made in the local source, and events fetched by date, saved
// and removed. The real one is a calendar file of Posella's own (IcalEventStore); others may
// stand behind the same interface later.
// Thread safety: main thread only, except that an access request's completion may run anywhere.
class EventStore {
  public:
    enum class Authorization { notDetermined, fullAccess, writeOnly, restricted, denied };

    struct Calendar {
        std::string identifier;
        std::string title;
        friend bool operator==(const Calendar&, const Calendar&) = default;
    };

    struct Event {
        std::string identifier;  // empty for an event not saved yet
        std::string calendarIdentifier;
        std::string title;
        std::optional<std::chrono::sys_seconds> start;
        std::optional<std::chrono::sys_seconds> end;
        // The zone the event's times are shown in (an IANA name); empty for floating times.
        std::string timeZone;
        std::optional<std::string> notes;
        std::optional<std::string> url;
        friend bool operator==(const Event&, const Event&) = default;
    };

    virtual ~EventStore() = default;

    virtual Authorization authorization() const = 0;
    // Asks for full access to events; the completion receives whether it was granted.
    virtual void requestFullAccess(std::function<void(bool granted)> completion) = 0;

    virtual std::optional<Calendar> calendar(std::string_view identifier) const = 0;
    virtual std::vector<Calendar> eventCalendars() const = 0;
    // A new calendar in the store's local source, saved at once; absent when there is no source
    // or the save fails.
    virtual std::optional<Calendar> createCalendar(std::string_view title) = 0;

    // The events of one calendar that overlap [from, to), and events without a start.
    virtual std::vector<Event> events(std::string_view calendarIdentifier,
                                      std::chrono::sys_seconds from,
                                      std::chrono::sys_seconds to) const = 0;
    virtual std::optional<Event> event(std::string_view identifier) const = 0;
    // Saves a new event (empty identifier) or changes the one with its identifier, touching only
    // the fields that differ; gives the event's identifier, or absent on failure.
    virtual std::optional<std::string> saveEvent(const Event& event) = 0;
    virtual bool removeEvent(std::string_view identifier) = 0;

    // Called on the main thread whenever the store changes behind the application's back.
    virtual void setChangeListener(std::function<void()> listener) = 0;
};

}  // namespace posella
