// Event notes come from whatever a calendar application left in an event: reading them must never
// crash, and a send read from them must survive being written and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "schedule/scheduled_send.h"

using namespace posella;

namespace {

const std::string& wellFormed() {
    static const std::string text = [] {
        ScheduledSend send;
        send.id = QUuid::fromString(QStringLiteral("6f1e2d3c-4b5a-4978-8a9b-0c1d2e3f4a5b"));
        send.fireDate = std::chrono::sys_days{std::chrono::year{2027} / 1 / 5};
        send.createdAt = send.fireDate - std::chrono::days{30};
        send.code = "70000-0G007";
        send.recipient = "ann@example.com";
        send.senderName = "Bea";
        send.note = "Happy\nbirthday / \"you\"";
        send.autoSend = true;
        send.eventIdentifier = "E1";
        return notes(send);
    }();
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input =
        fuzzing::shaped(std::string_view(reinterpret_cast<const char*>(data), size), wellFormed());
    const std::string_view text(input);
    const Parse read = parse(text);
    if (read.kind == Parse::Kind::ok) {
        if (!read.send) fuzzing::fail("ok without a send");
        if (parse(notes(*read.send)) != read) fuzzing::fail("notes do not read back");
        if (decodePayload(payload(*read.send)) != read.send) fuzzing::fail("payload round trip");
    } else if (read.send) {
        fuzzing::fail("a send outside ok");
    }
    if (auto send = decodePayload(text)) {
        if (decodePayload(payload(*send)) != send) fuzzing::fail("decoded payload round trip");
    }
    return 0;
}
