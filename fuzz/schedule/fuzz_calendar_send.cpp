// Whatever bytes a user types into a send's recipient, sender name, note or code, the send goes
// into the real calendar file through libical and comes back: the same send (its texts in the
// stored form of sendText), or one problem line when its code does not decode; the file stays
// one Posella writes again, and saving the loaded send again leaves the file's bytes alone.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <libical/ical.h>

#include "fuzz_support.h"
#include "platform/settings.h"
#include "recipe/gift_code.h"
#include "schedule/gift_calendar.h"
#include "schedule/ical_event_store.h"
#include "schedule/scheduled_send.h"

using namespace posella;
using namespace std::chrono;

namespace {

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The input's bytes after the first, cut into four fields at 0xFE bytes (a byte that never
// occurs in UTF-8, so the fields themselves may still hold any valid text).
std::vector<std::string> fields(std::string_view input) {
    std::vector<std::string> out(4);
    size_t field = 0;
    for (char c : input) {
        if (static_cast<unsigned char>(c) == 0xFE && field + 1 < out.size()) {
            ++field;
            continue;
        }
        out[field].push_back(c);
    }
    return out;
}

}  // namespace

namespace {

int oneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    // One calendar for the whole run (making one per input would write the settings each time);
    // every input removes the events it added.
    const auto file = fuzzing::workFolder() / "Posella.ics";
    static const bool granted = [] {
        settings().setString("calendarAccess", "granted");
        return true;
    }();
    (void)granted;
    IcalEventStore store(file, QTimeZone::utc());
    GiftCalendar calendar(store, QTimeZone::utc());

    const auto typed = fields(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    ScheduledSend send;
    send.id = QUuid::fromString(QStringLiteral("6f1e2d3c-4b5a-4978-8a9b-0c1d2e3f4a5b"));
    send.fireDate = sys_days{year{2027} / 1 / 5} + hours{8};
    send.createdAt = sys_days{year{2026} / 12 / 1};
    // Half the inputs carry a code that decodes, so the round trip is reached often.
    send.code = (data[0] & 1) ? encodeGiftCode(PosellaRecipe{}) : typed[3];
    send.recipient = typed[0];
    send.senderName = typed[1];
    send.note = typed[2];
    send.autoSend = (data[0] & 2) != 0;

    const auto saved = calendar.save(send);
    if (!saved) fuzzing::fail("a typed send could not be saved");
    if (!store.writable()) fuzzing::fail("a typed send made the calendar file unwritable");
    ScheduledSend expected = cleanedSend(send);
    expected.eventIdentifier = saved->eventIdentifier;
    if (*saved != expected) fuzzing::fail("the saved send is not the typed one");

    const sys_seconds now = sys_days{year{2026} / 12 / 12};
    const auto loaded = calendar.loadSends(now);
    if (decodeGiftCode(expected.code)) {
        if (loaded.sends.size() != 1 || !loaded.problems.empty())
            fuzzing::fail("the send did not load back");
        if (loaded.sends.front() != expected) fuzzing::fail("the send loads back changed");
        // The first save of a saved send writes its event identifier into the payload; from then
        // on a save of the loaded send leaves the file alone.
        if (calendar.save(loaded.sends.front()) != loaded.sends.front())
            fuzzing::fail("the loaded send did not save again");
        const std::string before = slurp(file);
        const auto again = calendar.loadSends(now);
        if (again.sends.size() != 1 || calendar.save(again.sends.front()) != loaded.sends.front())
            fuzzing::fail("the loaded send did not save again");
        if (slurp(file) != before) fuzzing::fail("saving the loaded send rewrote the file");
    } else if (!loaded.sends.empty() || loaded.problems.size() != 1) {
        fuzzing::fail("a send whose code does not decode is not one problem line");
    }
    // A later send can still be added and removed.
    ScheduledSend later = expected;
    later.id = QUuid::fromString(QStringLiteral("7f1e2d3c-4b5a-4978-8a9b-0c1d2e3f4a5b"));
    later.code = encodeGiftCode(PosellaRecipe{});
    later.eventIdentifier.reset();
    const auto added = calendar.save(later);
    if (!added || !calendar.remove(*added)) fuzzing::fail("the file took no further send");
    if (!calendar.remove(*saved)) fuzzing::fail("the typed send could not be removed");
    if (!calendar.loadSends(now).sends.empty()) fuzzing::fail("a removed send still loads");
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
