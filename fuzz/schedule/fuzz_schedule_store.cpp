// The store's files may be damaged or written by another version: reading them never crashes,
// what is read is written back unchanged, a file that does not read whole is kept aside with
// its bytes and what can be read of it is recovered, and a save after a bad read holds exactly
// what was saved.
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

    bool sendsWhole = false, ledgerWhole = false;
    const auto recoveredSends = recoverSends(text, &sendsWhole);
    const auto recoveredRecords = recoverLedger(text, &ledgerWhole);
    if (sendsWhole && recoveredSends != sends) fuzzing::fail("a whole file recovered differently");
    if (ledgerWhole && recoveredRecords != records)
        fuzzing::fail("a whole ledger recovered differently");
    if (recoveredSends.size() < sends.size() || recoveredRecords.size() < records.size())
        fuzzing::fail("recovery found less than reading");
    bool whole = false;
    if (recoverSends(encodeSends(recoveredSends), &whole) != recoveredSends || !whole)
        fuzzing::fail("recovered sends do not read back whole");
    if (recoverLedger(encodeLedger(recoveredRecords), &whole) != recoveredRecords || !whole)
        fuzzing::fail("recovered records do not read back whole");

    // The files on disk are read the same way; going through them costs a synced write, so only
    // inputs that hold something are taken there.
    if (recoveredSends.empty() && recoveredRecords.empty()) return 0;
    const auto folder = fuzzing::workFolder() / "store";
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    ScheduleStore store(folder);
    std::filesystem::create_directories(folder);
    std::ofstream(folder / ScheduleStore::localFileName, std::ios::binary) << text;
    std::ofstream(folder / ScheduleStore::ledgerFileName, std::ios::binary) << text;
    auto held = store.localSends();
    if (held.size() != recoveredSends.size()) fuzzing::fail("localSends differs from recovery");
    size_t aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().find(".damaged-") == std::string::npos) continue;
        ++aside;
        std::ifstream in(entry.path(), std::ios::binary);
        if (std::string(std::istreambuf_iterator<char>(in), {}) != text)
            fuzzing::fail("the damaged file was not kept as it was");
    }
    if (aside != (sendsWhole ? 0u : 1u)) fuzzing::fail("a damaged file was not kept aside");
    if (!store.saveLocal(held)) fuzzing::fail("saving held sends failed");
    if (store.localSends() != held) fuzzing::fail("saved sends do not read back");
    const auto ledger = store.ledger();
    if (ledger.size() != recoveredRecords.size()) fuzzing::fail("ledger differs from recovery");
    if (!ledger.empty()) {
        store.forget(ledger.front().id);
        for (const auto& r : store.ledger()) {
            if (r.id == ledger.front().id) fuzzing::fail("forget kept the record");
        }
    }
    return 0;
}
