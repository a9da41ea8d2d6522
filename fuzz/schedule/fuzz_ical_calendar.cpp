// Posella's calendar file is shared with other calendar applications, so it may hold anything.
// Reading it never crashes; a save either leaves the file exactly as it was (when the file could
// not be fully read) or keeps every other event as it was read.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <string_view>

#include <libical/ical.h>

#include "fuzz_support.h"
#include "schedule/ical_event_store.h"
#include "schedule/scheduled_send.h"

using namespace posella;
using namespace std::chrono;

namespace {

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A calendar as other applications leave one: time zones, a stranger's event with alarms and
// properties Posella never writes, a send, and a second calendar.
const std::string& wellFormed() {
    static const std::string text =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other//EN\r\nUID:posella-cal\r\n"
        "X-WR-CALNAME:Posella\r\n"
        "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nBEGIN:STANDARD\r\nTZNAME:CET\r\n"
        "TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nDTSTART:19701025T030000\r\n"
        "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10\r\nEND:STANDARD\r\nBEGIN:DAYLIGHT\r\n"
        "TZNAME:CEST\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nDTSTART:19700329T020000\r\n"
        "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n"
        "BEGIN:VEVENT\r\nUID:send\r\nDTSTAMP:20261201T000000Z\r\n"
        "DTSTART;TZID=Europe/Berlin:20270105T093000\r\nDTEND;TZID=Europe/Berlin:20270105T094500\r\n"
        "SUMMARY:Posella for Ann\r\nURL:posella://gift?code=70000-0G007\r\n"
        "DESCRIPTION:Hello\\n\\nposella-send-v1 {\"autoSend\":false\\,\"code\":\"70000-0G007\"\\,"
        "\"createdAt\":\"2026-12-01T08:00:00Z\"\\,\"fireDate\":\"2027-01-05T08:30:00Z\"\\,"
        "\"id\":\"6F1E2D3C-4B5A-4978-8A9B-0C1D2E3F4A5B\"\\,\"note\":\"\"\\,\"recipient\":\"\"\\,"
        "\"senderName\":\"\"}\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:stranger\r\nDTSTAMP:20261201T000000Z\r\n"
        "DTSTART;TZID=America/New_York:20270110T090000\r\nDURATION:PT1H\r\nSUMMARY:Dentist\r\n"
        "RRULE:FREQ=WEEKLY;COUNT=3\r\nCATEGORIES:Health,Family\r\n"
        "ATTENDEE;CN=Dr Who:mailto:dr@example.com\r\nX-OTHER-APP;X-FLAVOUR=mint:keep me\r\n"
        "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Soon\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"
        "END:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:allday\r\nDTSTART;VALUE=DATE:20270201\r\nSUMMARY:Holiday\r\n"
        "END:VEVENT\r\nEND:VCALENDAR\r\n"
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other//EN\r\nX-WR-CALNAME:Home\r\n"
        "BEGIN:VEVENT\r\nDTSTART:20270105T083000Z\r\nSUMMARY:No uid\r\nEND:VEVENT\r\n"
        "END:VCALENDAR\r\n";
    return text;
}

}  // namespace

namespace {

int oneInput(const uint8_t* data, size_t size) {
    const std::string text =
        fuzzing::shaped(std::string_view(reinterpret_cast<const char*>(data), size), wellFormed());
    const auto file = fuzzing::workFolder() / "Posella.ics";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    IcalEventStore store(file, QTimeZone::utc());

    const sys_seconds from{seconds{std::numeric_limits<int32_t>::min()}};
    const sys_seconds to{seconds{std::numeric_limits<int64_t>::max() / 4}};
    std::map<std::string, EventStore::Event> before;
    const auto calendars = store.eventCalendars();
    for (const auto& calendar : calendars) {
        for (auto& event : store.events(calendar.identifier, from, to)) {
            (void)parse(event.notes);
            before.emplace(event.identifier, std::move(event));
        }
    }
    const bool writable = store.writable();

    std::string calendarId;
    if (!calendars.empty()) {
        calendarId = calendars.front().identifier;
    } else if (auto made = store.createCalendar("Posella")) {
        calendarId = made->identifier;
    }
    EventStore::Event ours;
    ours.calendarIdentifier = calendarId;
    ours.title = "Posella for fuzz";
    ours.start = sys_days{year{2027} / 1 / 5} + hours{8};
    ours.end = *ours.start + seconds{900};
    ours.timeZone = "Europe/Berlin";
    ours.notes = "posella-send-v1 {}";
    ours.url = "posella://gift?code=00000-00000";
    const auto saved = calendarId.empty() ? std::nullopt : store.saveEvent(ours);

    if (!writable) {
        if (saved) fuzzing::fail("a file that was not fully read was written");
        if (slurp(file) != text) fuzzing::fail("a file that was not fully read changed");
        return 0;
    }
    if (!saved) return 0;
    for (const auto& [id, event] : before) {
        const auto after = store.event(id);
        if (!after) fuzzing::fail("an event was lost on save");
        if (after->title != event.title || after->notes != event.notes ||
            after->start != event.start || after->url != event.url) {
            fuzzing::fail("an event changed on save");
        }
    }
    const auto back = store.event(*saved);
    if (!back || back->start != ours.start || back->notes != ours.notes) {
        fuzzing::fail("the saved event does not read back");
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int result = oneInput(data, size);
    // libical's ring of temporary buffers outlives the call; emptied, the input frees all it
    // allocated, and libFuzzer's leak check (a scan of the whole heap) stays for real leaks.
    icalmemory_free_ring();
    return result;
}
