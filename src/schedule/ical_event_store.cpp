/*
 * Serves the application's iCalendar file as an event store through libical: every query loads and
 * parses the whole file again, and every change loads it, edits the parsed tree, serialises it and
 * replaces the file atomically. A file is written back only when load judged it fully understood:
 * well nested, holding only VCALENDARs, free of stray control characters and parse errors, and
 * with texts that survive rewriting. A save is kept only after the serialised text reads back with
 * the event's texts intact. Calendars and events without a UID get identifiers derived from path
 * and position, and these are written into the file on the next change. A file watcher with a
 * settle timer compares content hashes to report outside edits, and each own write records its
 * hash first so it is not reported.
 */
#include "schedule/ical_event_store.h"

#include <libical/ical.h>

#include <QDateTime>
#include <QFileSystemWatcher>
#include <QTimeZone>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/settings.h"
#include "platform/trace.h"
#include "schedule/atomic_file.h"

namespace posella {
namespace {

using namespace std::chrono;

// Settings key holding the one-time answer as "granted" or "denied"; any other value reads as not
// determined.
constexpr const char* accessKey = "calendarAccess";
// PRODID written into every calendar that createCalendar makes.
constexpr const char* productId = "-//Posella//Posella scheduled sends//EN";

// Lets ComponentPtr free a parsed component tree with icalcomponent_free when its owner goes away.
struct ComponentDeleter {
    void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using ComponentPtr = std::unique_ptr<icalcomponent, ComponentDeleter>;

// One parsed load of the file; understood false forbids writing it back, and hash (of the raw
// bytes) is what change detection compares against lastKnownHash_.
struct Document {
    ComponentPtr root;  // a VCALENDAR, an XROOT of several, or nothing for an empty file
    bool understood = true;
    std::optional<size_t> hash;  // absent when the file does not exist

    // A single VCALENDAR root is returned alone; an XROOT yields its VCALENDAR children in file
    // order. Derived identifiers use the index in this list, so the order matters.
    std::vector<icalcomponent*> calendars() const {
        std::vector<icalcomponent*> list;
        if (!root) return list;
        if (icalcomponent_isa(root.get()) == ICAL_VCALENDAR_COMPONENT) {
            list.push_back(root.get());
            return list;
        }
        for (auto* c = icalcomponent_get_first_component(root.get(), ICAL_VCALENDAR_COMPONENT); c;
             c = icalcomponent_get_next_component(root.get(), ICAL_VCALENDAR_COMPONENT)) {
            list.push_back(c);
        }
        return list;
    }
};

// ASCII lowercasing; the cast to unsigned char keeps bytes above 0x7f out of tolower's undefined
// range.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Whether every content line of the file lies inside a VCALENDAR and BEGIN and END pair up.
// libical drops lines outside components silently, and a file it only half understood must not
// be written back.
bool wellNested(std::string_view text) {
    // Stack of the lowercased names of the components open at the current line.
    std::vector<std::string> open;
    size_t at = 0;
    // The loop runs while at equals the size, so a last line without a line feed is still checked;
    // the break below ends it after that line. Example: "BEGIN:VCALENDAR\nEND:VCALENDAR" checks
    // both lines, then stops.
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        // A continuation line is only valid inside a component; at the top level it would be a
        // stray line.
        if (line.front() == ' ' || line.front() == '\t') {
            if (open.empty()) return false;
            continue;  // a folded continuation
        }
        // The first six characters, lowercased, are enough to recognise both "begin:" and "end:"
        // in any letter case.
        const std::string head = lower(line.substr(0, std::min<size_t>(line.size(), 6)));
        if (head.rfind("begin:", 0) == 0) {
            // The component name is lowercased so that "BEGIN:VEVENT" may close with "end:vevent";
            // only a VCALENDAR may open at the top level.
            const std::string name = lower(line.substr(6));
            if (open.empty() && name != "vcalendar") return false;
            open.push_back(name);
        } else if (head.rfind("end:", 0) == 0) {
            // An END that names anything but the innermost open component breaks the nesting.
            if (open.empty() || open.back() != lower(line.substr(4))) return false;
            open.pop_back();
        } else if (open.empty()) {
            return false;
        }
        if (end == text.size()) break;
    }
    return open.empty();
}

// True for empty text too; load treats such a file as an empty document with no root.
bool blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// The text with its folded lines joined: a line end followed by a blank or a tab continues the
// line before it.
std::string unfolded(std::string_view bytes) {
    // Both the line end and the single blank or tab after it are dropped: for "AB\r\n C", i
    // reaches the carriage return, skips ahead to the blank, and the loop's increment then lands
    // on C, giving "ABC".
    std::string text;
    text.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Length of the line end at i: 2 for CRLF, 1 for a bare LF, 0 otherwise (a lone carriage
        // return is not a line end here).
        const size_t end = bytes.compare(i, 2, "\r\n") == 0 ? 2 : bytes[i] == '\n' ? 1 : 0;
        if (end > 0 && i + end < bytes.size() &&
            (bytes[i + end] == ' ' || bytes[i + end] == '\t')) {
            i += end;
            continue;
        }
        text.push_back(bytes[i]);
    }
    return text;
}

// Whether every text value reads back as it was read once libical writes it again. Escapes such
// as \b or \f in another application's text decode to control characters that libical drops
// when it writes, and an unknown escape at either end decodes to a blank that the next read
// drops: that event would change behind its owner's back on Posella's next save.
bool textsSurviveWriting(icalcomponent* component) {
    // Only TEXT and X values are checked; other value kinds are written from typed fields rather
    // than free text.
    for (auto* p = icalcomponent_get_first_property(component, ICAL_ANY_PROPERTY); p;
         p = icalcomponent_get_next_property(component, ICAL_ANY_PROPERTY)) {
        icalvalue* value = icalproperty_get_value(p);
        if (!value) continue;
        const icalvalue_kind kind = icalvalue_isa(value);
        if (kind != ICAL_TEXT_VALUE && kind != ICAL_X_VALUE) continue;
        const char* text =
            kind == ICAL_TEXT_VALUE ? icalvalue_get_text(value) : icalvalue_get_x(value);
        if (!text) continue;
        const std::string_view view(text);
        // A blank or tab at either end would be dropped on the next read.
        if (!view.empty() && (view.front() == ' ' || view.front() == '\t' || view.back() == ' ' ||
                              view.back() == '\t'))
            return false;
        for (const char* c = text; *c; ++c) {
            const auto u = static_cast<unsigned char>(*c);
            // Any control character other than line feed and tab, or DEL, would be dropped when
            // libical writes the value.
            if ((u < 0x20 && u != '\n' && u != '\t') || u == 0x7f) return false;
        }
    }
    // Recursion covers every subcomponent, such as events, alarms and time zones.
    for (auto* child = icalcomponent_get_first_component(component, ICAL_ANY_COMPONENT); child;
         child = icalcomponent_get_next_component(component, ICAL_ANY_COMPONENT)) {
        if (!textsSurviveWriting(child)) return false;
    }
    return true;
}

// Never fails outright: every unreadable or unparsable case returns a document marked not
// understood.
Document load(const std::filesystem::path& path) {
    Document document;
    std::error_code error;
    const bool exists = std::filesystem::exists(path, error);
    // An error while checking existence is treated as unreadable, not absent: an absent file is
    // understood and may be created, which would replace this one.
    if (error) {
        document.understood = false;
        return document;
    }
    // No file: understood, with no root and no hash.
    if (!exists) return document;
    const auto bytes = readWholeFile(path);
    if (!bytes) {
        document.understood = false;
        return document;
    }
    // The hash covers the raw bytes, blank files included, exactly as checkForChange hashes them,
    // so the two compare alike.
    document.hash = std::hash<std::string>{}(*bytes);
    if (blank(*bytes)) return document;
    // A text with several top-level components comes back as an XROOT, which the count below
    // inspects.
    document.root.reset(icalparser_parse_string(bytes->c_str()));
    if (!document.root) {
        document.understood = false;
        return document;
    }
    const auto kind = icalcomponent_isa(document.root.get());
    bool onlyCalendars = kind == ICAL_VCALENDAR_COMPONENT;
    // An XROOT holding anything besides VCALENDARs is not understood.
    if (kind == ICAL_XROOT_COMPONENT) {
        const int all = icalcomponent_count_components(document.root.get(), ICAL_ANY_COMPONENT);
        const int calendars =
            icalcomponent_count_components(document.root.get(), ICAL_VCALENDAR_COMPONENT);
        onlyCalendars = all == calendars;
    }
    // iCalendar text holds no control characters but tab and line ends (a carriage return only
    // before a line feed); libical drops or splits at others when it writes, so a file holding
    // them is read but never written back. Lines are unfolded first: libical itself sometimes
    // folds a line between the carriage return and the line feed that end it.
    const std::string text = unfolded(*bytes);
    bool clean = true;
    for (size_t i = 0; i < text.size() && clean; ++i) {
        const auto u = static_cast<unsigned char>(text[i]);
        // A carriage return counts as a line end only when a line feed follows it.
        const bool lineEnd = u == '\n' || (u == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
        clean = lineEnd || u == '\t' || (u >= 0x20 && u != 0x7f);
    }
    // wellNested gets the raw bytes, since it handles folded lines itself.
    document.understood = clean && onlyCalendars && wellNested(*bytes) &&
                          icalcomponent_count_errors(document.root.get()) == 0 &&
                          textsSurviveWriting(document.root.get());
    return document;
}

// Case-insensitive lookup returning the first match; this also reaches names like X-WR-RELCALID
// that have no libical property kind.
icalproperty* findProperty(icalcomponent* component, std::string_view name) {
    for (auto* p = icalcomponent_get_first_property(component, ICAL_ANY_PROPERTY); p;
         p = icalcomponent_get_next_property(component, ICAL_ANY_PROPERTY)) {
        const char* n = icalproperty_get_property_name(p);
        if (n && lower(n) == lower(name)) return p;
    }
    return nullptr;
}

// TEXT and X values give their decoded text; any other kind gives libical's string form of the
// value. A missing property, value or text gives nullopt.
std::optional<std::string> textOf(icalproperty* property) {
    if (!property) return std::nullopt;
    icalvalue* value = icalproperty_get_value(property);
    if (!value) return std::nullopt;
    const char* text = nullptr;
    switch (icalvalue_isa(value)) {
        case ICAL_TEXT_VALUE:
            text = icalvalue_get_text(value);
            break;
        case ICAL_X_VALUE:
            text = icalvalue_get_x(value);
            break;
        default:
            text = icalproperty_get_value_as_string(property);
            break;
    }
    return text ? std::optional<std::string>(text) : std::nullopt;
}

std::optional<std::string> propertyText(icalcomponent* component, std::string_view name) {
    return textOf(findProperty(component, name));
}

// Identifiers for calendars and events that came without a UID: derived from the file and the
// position, so they stay the same from one read to the next, and written into the file with the
// next save.
std::string derivedIdentifier(const std::filesystem::path& path, std::string_view what,
                              size_t index) {
    // A version 5 UUID from a fixed namespace and a name such as ".../Posella.ics#calendar0", so
    // the same file and position always yield the same identifier; renaming the file or reordering
    // its contents yields a different one.
    static const QUuid space = QUuid::fromString(u"{4f1c5a0e-2b7d-4e3a-9a51-7c0d5e9b8a21}");
    const std::string name = path.string() + "#" + std::string(what) + std::to_string(index);
    return QUuid::createUuidV5(space, QByteArray::fromStdString(name))
        .toString(QUuid::WithoutBraces)
        .toUpper()
        .toStdString();
}

// Precedence: UID, then X-WR-RELCALID, then the derived identifier; empty values are passed over.
std::string calendarIdentifier(const std::filesystem::path& path, icalcomponent* calendar,
                               size_t index) {
    if (auto uid = propertyText(calendar, "UID"); uid && !uid->empty()) return *uid;
    if (auto rel = propertyText(calendar, "X-WR-RELCALID"); rel && !rel->empty()) return *rel;
    return derivedIdentifier(path, "calendar", index);
}

// Precedence: NAME, then X-WR-CALNAME, then the file stem, which is "Posella" for Posella.ics.
std::string calendarTitle(const std::filesystem::path& path, icalcomponent* calendar) {
    if (auto name = propertyText(calendar, "NAME"); name && !name->empty()) return *name;
    if (auto name = propertyText(calendar, "X-WR-CALNAME"); name && !name->empty()) return *name;
    // Calendar applications name a file calendar after the file.
    return path.stem().string();
}

// Direct VEVENT children in file order, overridden occurrences included; the index k used by
// derived identifiers counts them all.
std::vector<icalcomponent*> eventsOf(icalcomponent* calendar) {
    std::vector<icalcomponent*> list;
    for (auto* e = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT); e;
         e = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
        list.push_back(e);
    }
    return list;
}

// An event with RECURRENCE-ID overrides one occurrence of a recurring event and shares its UID;
// lookups skip these so an identifier names the main event.
bool isOverride(icalcomponent* event) {
    return icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY) != nullptr;
}

std::string eventIdentifier(const std::filesystem::path& path, icalcomponent* event,
                            const std::string& calendarId, size_t index) {
    if (const char* uid = icalcomponent_get_uid(event); uid && *uid) return uid;
    return derivedIdentifier(path, calendarId + "#event", index);
}

// The TZID parameter of a time property, or nullopt when it has none.
std::optional<std::string> tzidOf(icalproperty* property) {
    icalparameter* parameter = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
    if (!parameter) return std::nullopt;
    const char* tzid = icalparameter_get_tzid(parameter);
    if (!tzid) return std::nullopt;
    return std::string(tzid);
}

// Resolution order: a date-only value is the start of that day in the local zone; a UTC value
// converts directly; a value whose zone libical resolved uses that zone; otherwise the TZID names
// a Qt zone if valid, else the local zone applies.
std::optional<sys_seconds> instantOf(icalcomponent* event, icalproperty* property,
                                     const QTimeZone& local) {
    if (!property) return std::nullopt;
    const icaltimetype time = icalproperty_get_datetime_with_component(property, event);
    // A null or invalid time gives no instant, which readEvent keeps as an empty start or end.
    if (icaltime_is_null_time(time) || !icaltime_is_valid_time(time)) return std::nullopt;
    const QDate date(time.year, time.month, time.day);
    if (!date.isValid()) return std::nullopt;
    if (time.is_date) {
        return sys_seconds{seconds{date.startOfDay(local).toSecsSinceEpoch()}};
    }
    if (icaltime_is_utc(time)) return sys_seconds{seconds{icaltime_as_timet(time)}};
    if (time.zone) {
        return sys_seconds{seconds{icaltime_as_timet_with_zone(time, time.zone)}};
    }
    // A leap second of 60 becomes 59, since QTime rejects 60.
    const QTime clock(time.hour, time.minute, std::min(time.second, 59));
    QTimeZone zone = local;
    if (auto tzid = tzidOf(property)) {
        const QTimeZone named(QByteArray::fromStdString(*tzid));
        if (named.isValid()) zone = named;
    }
    return sys_seconds{seconds{QDateTime(date, clock, zone).toSecsSinceEpoch()}};
}

EventStore::Event readEvent(const std::filesystem::path& path, icalcomponent* event,
                            const std::string& calendarId, size_t index, const QTimeZone& local) {
    // The event's identifier is its UID, or one derived from its calendar and its index among that
    // calendar's events.
    EventStore::Event out;
    out.identifier = eventIdentifier(path, event, calendarId, index);
    out.calendarIdentifier = calendarId;
    out.title = propertyText(event, "SUMMARY").value_or(std::string());
    icalproperty* start = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
    out.start = instantOf(event, start, local);
    if (start) {
        // The zone is the TZID if present, "UTC" for a UTC time, and is left unset for floating
        // and date-only times.
        if (auto tzid = tzidOf(start)) {
            out.timeZone = *tzid;
        } else if (icaltime_is_utc(icalproperty_get_dtstart(start))) {
            out.timeZone = "UTC";
        }
    }
    // DTEND takes precedence; otherwise a DURATION counts from a known start, so 09:00 with PT1H
    // ends at 10:00.
    if (auto* end = icalcomponent_get_first_property(event, ICAL_DTEND_PROPERTY)) {
        out.end = instantOf(event, end, local);
    } else if (auto* duration = icalcomponent_get_first_property(event, ICAL_DURATION_PROPERTY);
               duration && out.start) {
        out.end =
            *out.start + seconds{icaldurationtype_as_int(icalproperty_get_duration(duration))};
    }
    // Notes are set only when DESCRIPTION is present, so an absent description stays distinct from
    // an empty one.
    if (icalcomponent_get_first_property(event, ICAL_DESCRIPTION_PROPERTY)) {
        out.notes = propertyText(event, "DESCRIPTION").value_or(std::string());
    }
    if (auto* url = icalcomponent_get_first_property(event, ICAL_URL_PROPERTY)) {
        if (const char* text = icalproperty_get_url(url)) out.url = text;
    }
    return out;
}

// Zone names that timeProperty writes as plain UTC. The empty name is among them, and setTime
// passes it to force UTC.
bool isUtcZone(std::string_view id) {
    static constexpr std::string_view names[] = {
        "",         "UTC", "Etc/UTC", "Etc/Universal", "Universal", "Zulu",
        "Etc/Zulu", "GMT", "Etc/GMT", "Etc/UCT",       "UCT"};
    return std::find(std::begin(names), std::end(names), id) != std::end(names);
}

// A time property written in a named zone ("DTSTART;TZID=Europe/Berlin:20270105T093000", with a
// VTIMEZONE for it in the calendar) or in UTC when the zone is UTC or unknown to libical.
icalproperty* timeProperty(icalproperty_kind kind, sys_seconds at, const std::string& zoneId,
                           icalcomponent* calendar) {
    const time_t seconds = static_cast<time_t>(at.time_since_epoch().count());
    icaltimezone* zone = nullptr;
    // A UTC name uses no zone at all and ends in a UTC time.
    if (!isUtcZone(zoneId)) {
        // The calendar's own definition of a zone is the one every reader applies to its times.
        zone = icalcomponent_get_timezone(calendar, zoneId.c_str());
        if (!zone) {
            // Without one, libical's built-in definition is cloned into the calendar with its TZID
            // renamed to zoneId, so the TZID parameter written below always matches a VTIMEZONE in
            // the file; if the renamed copy cannot be found, the built-in zone itself is used.
            if (icaltimezone* builtin = icaltimezone_get_builtin_timezone(zoneId.c_str())) {
                if (icalcomponent* definition = icaltimezone_get_component(builtin)) {
                    icalcomponent* copy = icalcomponent_new_clone(definition);
                    if (auto* tzid = icalcomponent_get_first_property(copy, ICAL_TZID_PROPERTY)) {
                        icalproperty_set_tzid(tzid, zoneId.c_str());
                    }
                    icalcomponent_add_component(calendar, copy);
                }
                zone = icalcomponent_get_timezone(calendar, zoneId.c_str());
                if (!zone) zone = builtin;
            }
        }
    }
    // The instant becomes a wall-clock time in the chosen zone, or in UTC when there is none.
    icaltimetype time =
        icaltime_from_timet_with_zone(seconds, 0, zone ? zone : icaltimezone_get_utc_timezone());
    icalproperty* property = icalproperty_new(kind);
    if (zone) {
        time.zone = nullptr;  // written as local time; the TZID parameter names the zone
        icalproperty_add_parameter(property, icalparameter_new_tzid(zoneId.c_str()));
    }
    // Only DTSTART and DTEND reach this function; anything other than DTSTART is written as DTEND.
    if (kind == ICAL_DTSTART_PROPERTY) {
        icalproperty_set_dtstart(property, time);
    } else {
        icalproperty_set_dtend(property, time);
    }
    return property;
}

// Removes every property of the kind before adding the new one, so the component ends with at most
// one; a null property only removes.
void replaceProperty(icalcomponent* component, icalproperty_kind kind, icalproperty* property) {
    while (auto* old = icalcomponent_get_first_property(component, kind)) {
        icalcomponent_remove_property(component, old);
        icalproperty_free(old);
    }
    if (property) icalcomponent_add_property(component, property);
}

// Current UTC time in whole seconds, used for CREATED, DTSTAMP and LAST-MODIFIED.
icaltimetype utcNow() {
    const auto now = floor<seconds>(system_clock::now());
    return icaltime_from_timet_with_zone(static_cast<time_t>(now.time_since_epoch().count()), 0,
                                         icaltimezone_get_utc_timezone());
}

// Sets a time field unless the event already holds the same instant in the same zone.
bool setTime(icalcomponent* event, icalcomponent* calendar, icalproperty_kind kind,
             const std::optional<sys_seconds>& at, const std::string& zoneId,
             const QTimeZone& local) {
    // Returns whether the event changed; an absent instant removes the property, and removing
    // nothing counts as no change.
    icalproperty* current = icalcomponent_get_first_property(event, kind);
    if (!at) {
        if (!current) return false;
        replaceProperty(event, kind, nullptr);
        return true;
    }
    if (current) {
        const auto instant = instantOf(event, current, local);
        // The current zone is the TZID parameter, "UTC" for a UTC time, or empty for a floating
        // time.
        const std::string currentZone = tzidOf(current).value_or(
            icaltime_is_utc(icalproperty_get_datetime_with_component(current, event))
                ? std::string("UTC")
                : std::string());
        // Equal names match. Two UTC-like names match only when the current time has no TZID
        // parameter, so "TZID=Etc/UTC" is rewritten when "UTC" is asked for, while a plain UTC
        // time and an empty zone id match.
        const bool sameZone = currentZone == zoneId ||
                              (isUtcZone(currentZone) && isUtcZone(zoneId) && !tzidOf(current));
        if (instant == at && sameZone) return false;
    }
    replaceProperty(event, kind, timeProperty(kind, *at, zoneId, calendar));
    // A zone whose definition in the file does not lead back to the same instant (a damaged or
    // odd VTIMEZONE, a local time that does not exist) gives way to UTC, which always does.
    if (!isUtcZone(zoneId) &&
        instantOf(event, icalcomponent_get_first_property(event, kind), local) != at) {
        replaceProperty(event, kind, timeProperty(kind, *at, std::string(), calendar));
    }
    return true;
}

// A property's text as it is written: its safe form, or no property for an empty text, since an
// empty value does not survive a read either.
std::optional<std::string> storedText(const std::optional<std::string>& typed) {
    // Absent text, or text that becomes empty once made safe (such as "  "), means no property.
    if (!typed) return std::nullopt;
    std::string safe = calendarText(*typed);
    if (safe.empty()) return std::nullopt;
    return safe;
}

bool setText(icalcomponent* event, icalproperty_kind kind,
             const std::optional<std::string>& typed) {
    // Raw control characters make libical write lines that no reader takes back (and Posella's
    // loader then refuses to write the file again); the safe form reads back as written.
    const std::optional<std::string> text = storedText(typed);
    icalproperty* current = icalcomponent_get_first_property(event, kind);
    const std::optional<std::string> now = current ? textOf(current) : std::nullopt;
    // No change only when the texts match and the property's presence matches; both absent is also
    // no change.
    if (now == text && (current != nullptr) == text.has_value()) return false;
    icalproperty* property = nullptr;
    if (text) {
        property = icalproperty_new(kind);
        // URL keeps its own value type; every other kind is written as TEXT.
        if (kind == ICAL_URL_PROPERTY) {
            icalproperty_set_url(property, text->c_str());
        } else {
            icalproperty_set_value(property, icalvalue_new_text(text->c_str()));
        }
    }
    replaceProperty(event, kind, property);
    return true;
}

// Writes the derived identifiers into the file: a UID for each calendar with neither UID nor
// X-WR-RELCALID, and for each event without a UID. It must run before any event is added, moved or
// removed, because derived identifiers depend on positions that such changes shift.
void ensureIdentifiers(const std::filesystem::path& path, const Document& document) {
    const auto calendars = document.calendars();
    for (size_t i = 0; i < calendars.size(); ++i) {
        icalcomponent* calendar = calendars[i];
        const std::string id = calendarIdentifier(path, calendar, i);
        if (!propertyText(calendar, "UID") && !propertyText(calendar, "X-WR-RELCALID")) {
            icalcomponent_add_property(calendar, icalproperty_new_uid(id.c_str()));
        }
        const auto events = eventsOf(calendar);
        for (size_t k = 0; k < events.size(); ++k) {
            const char* uid = icalcomponent_get_uid(events[k]);
            if (!uid || !*uid) {
                const std::string eventId = eventIdentifier(path, events[k], id, k);
                replaceProperty(events[k], ICAL_UID_PROPERTY,
                                icalproperty_new_uid(eventId.c_str()));
            }
        }
    }
}

// Each VCALENDAR is written on its own and the pieces are concatenated, so an XROOT wrapper never
// reaches the file. The _r call returns a buffer the caller frees with icalmemory_free_buffer.
std::string serialise(const Document& document) {
    std::string text;
    for (icalcomponent* calendar : document.calendars()) {
        char* part = icalcomponent_as_ical_string_r(calendar);
        if (part) {
            text += part;
            icalmemory_free_buffer(part);
        }
    }
    return text;
}

// Where an event sits: its calendar, the event itself, and the calendar's identifier as
// calendarIdentifier computes it.
struct Located {
    icalcomponent* calendar = nullptr;
    icalcomponent* event = nullptr;
    std::string calendarId;
};

// The first event that is not an overridden occurrence and whose UID or derived identifier equals
// the one asked for.
std::optional<Located> locateEvent(const std::filesystem::path& path, const Document& document,
                                   std::string_view identifier) {
    const auto calendars = document.calendars();
    for (size_t i = 0; i < calendars.size(); ++i) {
        const std::string calendarId = calendarIdentifier(path, calendars[i], i);
        const auto events = eventsOf(calendars[i]);
        for (size_t k = 0; k < events.size(); ++k) {
            if (isOverride(events[k])) continue;
            if (eventIdentifier(path, events[k], calendarId, k) == identifier) {
                return Located{calendars[i], events[k], calendarId};
            }
        }
    }
    return std::nullopt;
}

icalcomponent* locateCalendar(const std::filesystem::path& path, const Document& document,
                              std::string_view identifier) {
    const auto calendars = document.calendars();
    for (size_t i = 0; i < calendars.size(); ++i) {
        if (calendarIdentifier(path, calendars[i], i) == identifier) return calendars[i];
    }
    return nullptr;
}

void traceDamaged(const std::filesystem::path& path) {
    trace("[schedule] " + path.string() + " holds lines Posella cannot read; it is left as it is");
}

// The static initialiser makes this run once per process, however many stores are built.
void prepareLibical() {
    // libical must report a bad line as an error property, never abort on it.
    static const bool prepared = [] {
        icalerror_set_errors_are_fatal(0);
        return true;
    }();
    (void)prepared;
}

// Whether the serialised file gives the saved event's texts back exactly as they were set: a
// save that libical could not write whole (a payload cut short, a line split) must fail rather
// than leave a send that silently reads back as something else, or not at all.
bool readsBackWhole(const std::string& text, std::string_view identifier,
                    const std::optional<std::string>& title,
                    const std::optional<std::string>& notes,
                    const std::optional<std::string>& url) {
    // Reparses the text to be written and finds the first event that is not an override whose UID
    // equals the identifier; saveEvent has given the event that UID by then. No such event means
    // false.
    ComponentPtr root(icalparser_parse_string(text.c_str()));
    if (!root) return false;
    Document document;
    document.root = std::move(root);
    for (icalcomponent* calendar : document.calendars()) {
        for (icalcomponent* event : eventsOf(calendar)) {
            const char* uid = icalcomponent_get_uid(event);
            if (!uid || identifier != uid || isOverride(event)) continue;
            const auto same = [&](icalproperty_kind kind, const std::optional<std::string>& want) {
                icalproperty* p = icalcomponent_get_first_property(event, kind);
                const std::optional<std::string> have = p ? textOf(p) : std::nullopt;
                return have == storedText(want);
            };
            return same(ICAL_SUMMARY_PROPERTY, title) && same(ICAL_DESCRIPTION_PROPERTY, notes) &&
                   same(ICAL_URL_PROPERTY, url);
        }
    }
    return false;
}

}  // namespace

// Maps text to a form that libical writes and reads back unchanged: NUL is dropped; CRLF and a
// lone CR both become LF; other C0 controls become their Unicode Control Pictures symbol (0x07
// becomes U+2407); DEL becomes U+2421; C1 controls become U+FFFD. Example: " a\r\nb " gives
// "a\nb".
std::string calendarText(std::string_view text) {
    const QString string = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QString safe;
    safe.reserve(string.size());
    for (qsizetype i = 0; i < string.size(); ++i) {
        const char16_t c = string[i].unicode();
        if (c == 0) continue;
        if (c == u'\r') {
            if (i + 1 < string.size() && string[i + 1] == u'\n') continue;
            safe += u'\n';
        } else if (c == u'\n' || c == u'\t') {
            safe += QChar(c);
        } else if (c < 0x20) {
            safe += QChar(char16_t(0x2400 + c));
        } else if (c == 0x7f) {
            safe += QChar(char16_t(0x2421));
        } else if (c >= 0x80 && c < 0xa0) {
            safe += QChar(char16_t(0xfffd));
        } else {
            safe += QChar(c);
        }
    }
    // libical drops blanks at either end of a value when it reads one back.
    qsizetype first = 0, last = safe.size();
    while (first < last && (safe[first] == u' ' || safe[first] == u'\t')) ++first;
    while (last > first && (safe[last - 1] == u' ' || safe[last - 1] == u'\t')) --last;
    return QStringView(safe).sliced(first, last - first).toUtf8().toStdString();
}

// The watcher and a single-shot timer that gathers a burst of file events into one check.
struct IcalEventStore::Watch {
    QFileSystemWatcher watcher;
    QTimer settle;
};

IcalEventStore::IcalEventStore(std::filesystem::path file, QTimeZone localZone)
    : path_(std::move(file)), localZone_(localZone.isValid() ? localZone : QTimeZone::utc()) {
    prepareLibical();
}

IcalEventStore::~IcalEventStore() = default;

// The file lies in a Posella folder under the data home directory.
std::filesystem::path IcalEventStore::defaultPath() {
    return std::filesystem::path(dataHome()) / "Posella" / "Posella.ics";
}

// One store for the whole process, created at the first call.
IcalEventStore& sharedEventStore() {
    static IcalEventStore store(IcalEventStore::defaultPath());
    return store;
}

void IcalEventStore::setAccessPrompt(std::function<bool()> prompt) {
    prompt_ = std::move(prompt);
}

EventStore::Authorization IcalEventStore::authorization() const {
    const auto value = settings().string(accessKey);
    if (value == "granted") return Authorization::fullAccess;
    if (value == "denied") return Authorization::denied;
    return Authorization::notDetermined;
}

// The completion, if given, runs before this returns. A stored denial gives false without asking.
// With no prompt set, or in a headless run, it gives false and stores nothing, so the question can
// still be asked later.
void IcalEventStore::requestFullAccess(std::function<void(bool granted)> completion) {
    bool granted = false;
    switch (authorization()) {
        case Authorization::fullAccess:
            granted = true;
            break;
        case Authorization::notDetermined:
            // Asked once: the answer is remembered and the question never comes back.
            if (prompt_ && !isHeadlessRun()) {
                granted = prompt_();
                settings().setString(accessKey, granted ? "granted" : "denied");
            }
            break;
        default:
            break;
    }
    if (completion) completion(granted);
}

bool IcalEventStore::writable() const {
    // Loads and parses the whole file on every call.
    return load(path_).understood;
}

std::optional<EventStore::Calendar> IcalEventStore::calendar(std::string_view identifier) const {
    for (auto& c : eventCalendars()) {
        if (c.identifier == identifier) return c;
    }
    return std::nullopt;
}

// Each calendar's identifier and title, in file order.
std::vector<EventStore::Calendar> IcalEventStore::eventCalendars() const {
    const Document document = load(path_);
    std::vector<Calendar> list;
    const auto calendars = document.calendars();
    for (size_t i = 0; i < calendars.size(); ++i) {
        list.push_back(
            {calendarIdentifier(path_, calendars[i], i), calendarTitle(path_, calendars[i])});
    }
    return list;
}

// Refuses files that are not understood, writes derived identifiers for the existing calendars and
// events, and adds a calendar with a random identifier whose title goes into both NAME and
// X-WR-CALNAME.
std::optional<EventStore::Calendar> IcalEventStore::createCalendar(std::string_view title) {
    Document document = load(path_);
    if (!document.understood) {
        traceDamaged(path_);
        return std::nullopt;
    }
    ensureIdentifiers(path_, document);
    const std::string id =
        QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    const std::string name(title);
    icalcomponent* calendar = icalcomponent_vanew(
        ICAL_VCALENDAR_COMPONENT, icalproperty_new_prodid(productId),
        icalproperty_new_version("2.0"), icalproperty_new_calscale("GREGORIAN"),
        icalproperty_new_uid(id.c_str()), icalproperty_new_name(name.c_str()), nullptr);
    icalproperty* calname = icalproperty_new_x(name.c_str());
    icalproperty_set_x_name(calname, "X-WR-CALNAME");
    icalcomponent_add_property(calendar, calname);

    // No root: the new calendar becomes it. An XROOT: appended. A single VCALENDAR: wrapped in a
    // new XROOT after the old one, which keeps index 0.
    if (!document.root) {
        document.root.reset(calendar);
    } else if (icalcomponent_isa(document.root.get()) == ICAL_XROOT_COMPONENT) {
        icalcomponent_add_component(document.root.get(), calendar);
    } else {
        icalcomponent* root = icalcomponent_new(ICAL_XROOT_COMPONENT);
        icalcomponent_add_component(root, document.root.release());
        icalcomponent_add_component(root, calendar);
        document.root.reset(root);
    }
    // A failure to create the directory is left to show up as a failed replacement of the file.
    std::error_code ignored;
    std::filesystem::create_directories(path_.parent_path(), ignored);
    const std::string text = serialise(document);
    if (!replaceFileAtomically(path_, text)) return std::nullopt;
    // The hash of this own write is recorded so the watcher does not report it as an outside
    // change.
    lastKnownHash_ = std::hash<std::string>{}(text);
    return Calendar{id, name};
}

// Only the first calendar with the identifier is read, because of the break below. Events without
// a start are always included, and overridden occurrences never are.
std::vector<EventStore::Event> IcalEventStore::events(std::string_view calendarIdentifierText,
                                                      sys_seconds from, sys_seconds to) const {
    const Document document = load(path_);
    std::vector<Event> list;
    const auto calendars = document.calendars();
    for (size_t i = 0; i < calendars.size(); ++i) {
        const std::string calendarId = calendarIdentifier(path_, calendars[i], i);
        if (calendarId != calendarIdentifierText) continue;
        const auto events = eventsOf(calendars[i]);
        for (size_t k = 0; k < events.size(); ++k) {
            if (isOverride(events[k])) continue;
            Event event = readEvent(path_, events[k], calendarId, k, localZone_);
            if (event.start) {
                // The end is never taken before the start. An event overlaps when it starts before
                // `to` and either ends after `from` or starts at or after it. For 10:00 to 11:00,
                // an event from 09:00 to 10:00 is left out, while one from 10:00 to 10:00 is
                // included.
                const sys_seconds end = std::max(event.end.value_or(*event.start), *event.start);
                const bool overlaps = *event.start < to && (end > from || *event.start >= from);
                if (!overlaps) continue;
            }
            list.push_back(std::move(event));
        }
        break;
    }
    return list;
}

std::optional<EventStore::Event> IcalEventStore::event(std::string_view identifier) const {
    const Document document = load(path_);
    const auto found = locateEvent(path_, document, identifier);
    if (!found) return std::nullopt;
    const auto events = eventsOf(found->calendar);
    // The index counts overrides too, like locateEvent, so a derived identifier reads back the
    // same.
    const size_t index =
        static_cast<size_t>(std::find(events.begin(), events.end(), found->event) - events.begin());
    return readEvent(path_, found->event, found->calendarId, index, localZone_);
}

// Loads, finds the target calendar, updates or creates the event, and writes only when something
// changed and the text reads back whole. Returns the event's identifier, or nullopt when nothing
// could be saved.
std::optional<std::string> IcalEventStore::saveEvent(const Event& event) {
    Document document = load(path_);
    if (!document.understood) {
        traceDamaged(path_);
        return std::nullopt;
    }
    icalcomponent* target = locateCalendar(path_, document, event.calendarIdentifier);
    if (!target) return std::nullopt;

    std::optional<Located> existing;
    // The lookup runs before ensureIdentifiers; derived identifiers and the UIDs that replace them
    // are the same text, so the result stays valid.
    if (!event.identifier.empty()) existing = locateEvent(path_, document, event.identifier);
    ensureIdentifiers(path_, document);

    bool changed = false;
    icalcomponent* vevent = nullptr;
    std::string identifier;
    if (existing) {
        vevent = existing->event;
        // The UID is set by now, ensureIdentifiers having written any derived identifier into the
        // event.
        identifier = icalcomponent_get_uid(vevent);
        // An event saved into another calendar is moved there, and the move is itself a change.
        if (existing->calendar != target) {
            icalcomponent_remove_component(existing->calendar, vevent);
            icalcomponent_add_component(target, vevent);
            changed = true;
        }
    } else {
        // A new event keeps the identifier it was given, even when nothing in the file matched it;
        // with none, a random uppercase UUID is used.
        identifier =
            event.identifier.empty()
                ? QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString()
                : event.identifier;
        vevent = icalcomponent_new(ICAL_VEVENT_COMPONENT);
        icalcomponent_add_property(vevent, icalproperty_new_uid(identifier.c_str()));
        icalcomponent_add_property(vevent, icalproperty_new_created(utcNow()));
        icalcomponent_add_component(target, vevent);
        changed = true;
    }

    changed |= setText(vevent, ICAL_SUMMARY_PROPERTY, event.title);
    changed |=
        setTime(vevent, target, ICAL_DTSTART_PROPERTY, event.start, event.timeZone, localZone_);
    // An end being set replaces any DURATION, so the event never holds both.
    if (event.end && icalcomponent_get_first_property(vevent, ICAL_DURATION_PROPERTY)) {
        replaceProperty(vevent, ICAL_DURATION_PROPERTY, nullptr);
        changed = true;
    }
    changed |= setTime(vevent, target, ICAL_DTEND_PROPERTY, event.end, event.timeZone, localZone_);
    changed |= setText(vevent, ICAL_DESCRIPTION_PROPERTY, event.notes);
    changed |= setText(vevent, ICAL_URL_PROPERTY, event.url);
    // An unchanged event leaves the file alone, so calendar applications watching it see nothing.
    if (!changed) return identifier;

    // DTSTAMP and LAST-MODIFIED are renewed only on a real change, so an unchanged save keeps the
    // file byte for byte.
    replaceProperty(vevent, ICAL_DTSTAMP_PROPERTY, icalproperty_new_dtstamp(utcNow()));
    replaceProperty(vevent, ICAL_LASTMODIFIED_PROPERTY, icalproperty_new_lastmodified(utcNow()));

    const std::string text = serialise(document);
    if (!readsBackWhole(text, identifier, event.title, event.notes, event.url)) {
        trace("[schedule] the event " + identifier + " would not read back as saved; " +
              path_.string() + " is left as it was");
        return std::nullopt;
    }
    std::error_code ignored;
    std::filesystem::create_directories(path_.parent_path(), ignored);
    if (!replaceFileAtomically(path_, text)) return std::nullopt;
    lastKnownHash_ = std::hash<std::string>{}(text);
    return identifier;
}

// Removes the event with its overridden occurrences, matching on UID across every calendar.
// Returns false for a file that is not understood, an unknown identifier, or a failed write.
bool IcalEventStore::removeEvent(std::string_view identifier) {
    Document document = load(path_);
    if (!document.understood) {
        traceDamaged(path_);
        return false;
    }
    const auto found = locateEvent(path_, document, identifier);
    if (!found) return false;
    // Derived identifiers are written before anything is removed, since removal shifts the
    // positions of the remaining events that have none.
    ensureIdentifiers(path_, document);
    const std::string uid = icalcomponent_get_uid(found->event);
    // The event and any of its overridden occurrences.
    for (icalcomponent* calendar : document.calendars()) {
        // The loop walks a list collected beforehand, so removing components does not disturb it.
        for (icalcomponent* event : eventsOf(calendar)) {
            const char* other = icalcomponent_get_uid(event);
            if (other && uid == other) {
                icalcomponent_remove_component(calendar, event);
                icalcomponent_free(event);
            }
        }
    }
    const std::string text = serialise(document);
    if (!replaceFileAtomically(path_, text)) return false;
    lastKnownHash_ = std::hash<std::string>{}(text);
    return true;
}

// Every call replaces the listener, but only the first sets up watching, starting from the file's
// current hash.
void IcalEventStore::setChangeListener(std::function<void()> listener) {
    listener_ = std::move(listener);
    if (watch_) return;
    lastKnownHash_ = load(path_).hash;
    watch_ = std::make_unique<Watch>();
    // Editors replace a file in several steps; one report follows once they have settled.
    watch_->settle.setSingleShot(true);
    // Each file or directory event restarts the timer, so one check runs 100 ms after the last
    // event in a burst.
    watch_->settle.setInterval(100);
    QObject::connect(&watch_->settle, &QTimer::timeout, [this] { checkForChange(); });
    const auto poke = [this] { watch_->settle.start(); };
    QObject::connect(&watch_->watcher, &QFileSystemWatcher::fileChanged, poke);
    QObject::connect(&watch_->watcher, &QFileSystemWatcher::directoryChanged, poke);
    std::error_code ignored;
    std::filesystem::create_directories(path_.parent_path(), ignored);
    // The directory is watched too, so a file created later or replaced by renaming is noticed.
    watch_->watcher.addPath(QString::fromStdString(path_.parent_path().string()));
    if (std::filesystem::exists(path_, ignored)) {
        watch_->watcher.addPath(QString::fromStdString(path_.string()));
    }
}

void IcalEventStore::checkForChange() {
    const QString file = QString::fromStdString(path_.string());
    std::error_code ignored;
    // A file replaced by renaming is a new file: watch it again.
    if (std::filesystem::exists(path_, ignored) && !watch_->watcher.files().contains(file)) {
        watch_->watcher.addPath(file);
    }
    // A missing or unreadable file hashes as nullopt, which matches what load records for a
    // missing file.
    const auto bytes = readWholeFile(path_);
    const std::optional<size_t> hash =
        bytes ? std::optional<size_t>(std::hash<std::string>{}(*bytes)) : std::nullopt;
    // Content equal to the last known content, including the application's own last write, is not
    // reported.
    if (hash == lastKnownHash_) return;
    lastKnownHash_ = hash;
    if (listener_) listener_();
}

}  // namespace posella
