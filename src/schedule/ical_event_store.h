#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QTimeZone>

#include "schedule/event_store.h"

namespace posella {

// The calendar database on Linux: an iCalendar file of Posella's own ("Posella/Posella.ics" under
// the XDG data home), read and written with libical. Each VCALENDAR in the file is one calendar
// (identifier: its UID, title: its NAME or X-WR-CALNAME, else the file's name) and each VEVENT one
// event (identifier: its UID). Desktop calendar applications can add the file as a calendar on
// this computer and write moved or deleted events back; every operation reads the file afresh.
//
// Other applications' events, properties Posella does not write and time zones all survive a
// save: a save changes only the properties that differ. A file that libical cannot read without
// errors, or that holds lines outside any calendar, is still read as well as it can be but never
// written, so that nothing in it is lost.
//
// Access is the "calendarAccess" setting: "granted", "denied", or absent when never asked.
// Thread safety: main thread only; the change listener needs that thread's Qt event loop.
class IcalEventStore final : public EventStore {
  public:
    // Floating times and all-day dates written by other applications are read in the local zone.
    explicit IcalEventStore(std::filesystem::path file,
                            QTimeZone localZone = QTimeZone::systemTimeZone());
    ~IcalEventStore() override;

    // dataHome()/Posella/Posella.ics
    static std::filesystem::path defaultPath();

    const std::filesystem::path& path() const { return path_; }

    // Asks the user once whether Posella may keep its sends in the calendar (true: yes). Without
    // a prompt, or in a headless run, a request is refused and nothing is remembered.
    void setAccessPrompt(std::function<bool()> prompt);

    Authorization authorization() const override;
    void requestFullAccess(std::function<void(bool granted)> completion) override;

    std::optional<Calendar> calendar(std::string_view identifier) const override;
    std::vector<Calendar> eventCalendars() const override;
    std::optional<Calendar> createCalendar(std::string_view title) override;

    std::vector<Event> events(std::string_view calendarIdentifier, std::chrono::sys_seconds from,
                              std::chrono::sys_seconds to) const override;
    std::optional<Event> event(std::string_view identifier) const override;
    std::optional<std::string> saveEvent(const Event& event) override;
    bool removeEvent(std::string_view identifier) override;

    // Reports changes of the file made by anybody but this store.
    void setChangeListener(std::function<void()> listener) override;

    // Whether the file as it stands may be written (see above); true when it does not exist.
    bool writable() const;

  private:
    struct Watch;

    std::filesystem::path path_;
    QTimeZone localZone_;
    std::function<bool()> prompt_;
    std::function<void()> listener_;
    std::unique_ptr<Watch> watch_;
    // The content this store last wrote or reported, so its own writes are not reported.
    std::optional<size_t> lastKnownHash_;

    void checkForChange();
};

// The form in which a text goes into the calendar file, so that every calendar application
// (Posella's own reader among them) reads the file and the text back unchanged: valid UTF-8
// (U+FFFD for malformed bytes), no NUL, CR LF and a lone CR as LF, any other C0 control but tab
// as its visible Control Pictures symbol (ESC as U+241B), DEL as U+2421 and C1 controls as
// U+FFFD, and no blanks (spaces, tabs) at either end, which libical drops on reading; an empty
// text is written as no property at all. Applying it twice changes nothing more.
std::string calendarText(std::string_view text);

// The process's one event store on the default file, made on first use.
IcalEventStore& sharedEventStore();

}  // namespace posella
