#pragma once

#include <QUuid>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "schedule/scheduled_send.h"

namespace posella {

// The application's own small persistence beside the calendar: the sends the calendar could not
// take ("schedule-local.json") and the ledger of fired sends ("schedule-ledger.json"). Every
// write replaces its file atomically; a failed write leaves the old file, returns false and
// leaves a trace line. A file that does not read whole (damaged, or written by a later version)
// is never overwritten: it is renamed aside with a timestamp ("schedule-ledger.json.damaged-
// 20270105T083000Z") and kept, and the entries that can still be read are recovered from it.
// The ledger is the fire-once record, so a damaged ledger leaves a doubt (ledgerDoubt): a send
// due before it was last written may have fired although no record says so.
// Thread safety: none; the scheduler calls it from the main thread.
class ScheduleStore {
  public:
    // mayHaveGone: an unattended send was being handed off when the application stopped; it may
    // have gone out, so it is never sent again.
    enum class Outcome { composed, autoSent, revealed, missed, failed, mayHaveGone };

    // One fired send.
    struct Record {
        QUuid id;                                 // the send's id
        std::chrono::sys_seconds scheduledFor{};  // the send's fireDate
        std::chrono::sys_seconds firedAt{};       // when the scheduler dealt with it
        std::string code;
        std::string recipient;
        Outcome outcome = Outcome::composed;
        std::string detail;  // one human sentence about it

        friend bool operator==(const Record&, const Record&) = default;
    };

    static constexpr size_t ledgerLimit = 200;
    static constexpr std::string_view localFileName = "schedule-local.json";
    static constexpr std::string_view ledgerFileName = "schedule-ledger.json";

    // The directory follows POSELLA_SCHEDULE_DIR (when set and non-empty), else "Posella" under
    // the XDG data home, looked up afresh on every call.
    ScheduleStore() = default;
    // A store kept in a fixed directory, or nowhere at all.
    explicit ScheduleStore(std::optional<std::filesystem::path> directory);

    // The store's directory, created with its parents when missing (a failure to create it is
    // ignored: the following read or write fails instead). Absent when there is nowhere to keep
    // the files: reads then give empty lists and writes do nothing.
    std::optional<std::filesystem::path> directory() const;

    // The held sends, earliest fireDate first.
    std::vector<ScheduledSend> localSends() const;
    bool saveLocal(std::vector<ScheduledSend> sends);

    // The ledger, newest firedAt first.
    std::vector<Record> ledger() const;
    // Replaces any record with the same id by this one, first in the ledger, and keeps the newest
    // ledgerLimit records, except that a record whose send still exists (held here, or named in
    // stillScheduled: the calendar's sends) is never dropped, since only its record keeps that
    // send from firing again.
    bool record(const Record& record, const std::vector<QUuid>& stillScheduled = {});
    // Removes every record of the send, so that it may run once more.
    bool forget(const QUuid& id);

    // The last write of the newest damaged ledger kept aside; absent when none was ever found.
    std::optional<std::chrono::sys_seconds> ledgerDoubt() const;
    // Whether the send has fired or may have: recorded in the ledger, or due at or before the
    // ledger's doubt. The scheduler never fires such a send again.
    bool mayHaveFired(const ScheduledSend& send) const;

  private:
    std::optional<std::filesystem::path> fixed_;
    bool useFixed_ = false;

    bool writeLedger(std::vector<Record> records);
};

std::string_view outcomeName(ScheduleStore::Outcome outcome);
std::optional<ScheduleStore::Outcome> outcomeNamed(std::string_view name);

// The JSON texts of the two files, exposed for the fuzz targets and tests: the readers skip
// entries they cannot decode and give an empty list for anything that is not a JSON array.
// The recovering readers also take every entry object they find in text that is not JSON at
// all (a cut or overwritten file), and say whether the text read whole.
std::string encodeSends(const std::vector<ScheduledSend>& sends);
std::vector<ScheduledSend> decodeSends(std::string_view json);
std::string encodeLedger(const std::vector<ScheduleStore::Record>& records);
std::vector<ScheduleStore::Record> decodeLedger(std::string_view json);
std::vector<ScheduledSend> recoverSends(std::string_view text, bool* whole = nullptr);
std::vector<ScheduleStore::Record> recoverLedger(std::string_view text, bool* whole = nullptr);

}  // namespace posella
