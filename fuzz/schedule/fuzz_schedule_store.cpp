// The store's files may be damaged or written by another version: reading them never crashes,
// what is read is written back unchanged, and a save after a bad read holds exactly what was
// saved.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "schedule/schedule_store.h"

using namespace posella;

namespace {

// One held send and one ledger record in the files' own form; the fuzzer splices into them.
const std::string& wellFormed() {
    static const std::string text =
        "[\n    {\n        \"autoSend\": false,\n        \"code\": \"70000-0G007\",\n"
        "        \"createdAt\": \"2026-12-01T08:00:00Z\",\n        \"eventIdentifier\": "
        "\"E\\/1\",\n"
        "        \"fireDate\": \"2027-01-05T08:30:00+01:00\",\n"
        "        \"id\": \"6F1E2D3C-4B5A-4978-8A9B-0C1D2E3F4A5B\",\n        \"note\": \"a\\nb\",\n"
        "        \"recipient\": \"\",\n        \"senderName\": \"Bea\"\n    },\n"
        "    {\n        \"code\": \"70000-0G007\",\n        \"detail\": \"no mail app took it\",\n"
        "        \"firedAt\": \"2027-01-05T08:31:00Z\",\n"
        "        \"id\": \"6f1e2d3c-4b5a-4978-8a9b-0c1d2e3f4a5c\",\n        \"outcome\": "
        "\"revealed\",\n"
        "        \"recipient\": \"ann@example.com\",\n"
        "        \"scheduledFor\": \"2027-01-05T08:30:00Z\"\n    }\n]\n";
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input =
        fuzzing::shaped(std::string_view(reinterpret_cast<const char*>(data), size), wellFormed());
    const std::string_view text(input);

    const auto sends = decodeSends(text);
    if (decodeSends(encodeSends(sends)) != sends) fuzzing::fail("sends round trip");
    const auto records = decodeLedger(text);
    if (decodeLedger(encodeLedger(records)) != records) fuzzing::fail("ledger round trip");

    // The files on disk are read the same way; going through them costs a synced write, so only
    // inputs that hold something are taken there.
    if (sends.empty() && records.empty()) return 0;
    const auto folder = fuzzing::workFolder() / "store";
    ScheduleStore store(folder);
    std::filesystem::create_directories(folder);
    std::ofstream(folder / ScheduleStore::localFileName, std::ios::binary) << text;
    std::ofstream(folder / ScheduleStore::ledgerFileName, std::ios::binary) << text;
    auto held = store.localSends();
    if (held.size() != sends.size()) fuzzing::fail("localSends differs from decodeSends");
    store.saveLocal(held);
    if (store.localSends() != held) fuzzing::fail("saved sends do not read back");
    const auto ledger = store.ledger();
    if (ledger.size() != records.size()) fuzzing::fail("ledger differs from decodeLedger");
    if (!ledger.empty()) {
        store.forget(ledger.front().id);
        for (const auto& r : store.ledger()) {
            if (r.id == ledger.front().id) fuzzing::fail("forget kept the record");
        }
    }
    return 0;
}
