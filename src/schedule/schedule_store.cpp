/*
 * Keeps the scheduler's two JSON files in one folder: the held sends, sorted by fire date, and a
 * ledger of fired sends, read newest first. Each read parses its file as an array. When the file
 * does not read whole, the read recovers the objects it can, keeps the damaged bytes under a dated
 * name beside the file and writes the recovered entries back. Each write replaces its file through
 * replaceFileAtomically. The ledger answers whether a send may already have fired: by its own
 * record, or by a fire date no later than the last-write time of a set-aside ledger copy, a time
 * setAside preserves.
 */
#include "schedule/schedule_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/trace.h"
#include "schedule/atomic_file.h"
#include "schedule/json_form.h"

namespace posella {
namespace {

using Outcome = ScheduleStore::Outcome;
using Record = ScheduleStore::Record;

// The one mapping between outcomes and their stored names, read in both directions by outcomeName
// and outcomeNamed.
constexpr std::array<std::pair<Outcome, std::string_view>, 6> outcomeNames{{
    {Outcome::composed, "composed"},
    {Outcome::autoSent, "autoSent"},
    {Outcome::revealed, "revealed"},
    {Outcome::missed, "missed"},
    {Outcome::failed, "failed"},
    {Outcome::mayHaveGone, "mayHaveGone"},
}};

QString qtext(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Anything but a well-formed JSON array, a valid lone object included, gives nullopt, which
// recover treats as a damaged file.
std::optional<QJsonArray> readArray(std::string_view json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray(json.data(), static_cast<qsizetype>(json.size())), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
    return document.array();
}

// Fails when either time cannot be formatted; encodeLedger then leaves the record out of the
// written text.
std::optional<QJsonObject> recordObject(const Record& record) {
    const auto scheduled = internetDateTime(record.scheduledFor);
    const auto fired = internetDateTime(record.firedAt);
    if (!scheduled || !fired) return std::nullopt;
    QJsonObject object;
    object.insert(QLatin1String("code"), qtext(record.code));
    object.insert(QLatin1String("detail"), qtext(record.detail));
    object.insert(QLatin1String("firedAt"), qtext(*fired));
    object.insert(QLatin1String("id"), qtext(uuidText(record.id)));
    object.insert(QLatin1String("outcome"), qtext(outcomeName(record.outcome)));
    object.insert(QLatin1String("recipient"), qtext(record.recipient));
    object.insert(QLatin1String("scheduledFor"), qtext(*scheduled));
    return object;
}

std::optional<Record> recordFromObject(const QJsonObject& object) {
    const auto text = [&](const char* key) -> std::optional<std::string> {
        const QJsonValue v = object.value(QLatin1String(key));
        if (!v.isString()) return std::nullopt;
        return v.toString().toStdString();
    };
    const auto id = text("id");
    const auto scheduled = text("scheduledFor");
    const auto fired = text("firedAt");
    auto code = text("code");
    auto recipient = text("recipient");
    const auto outcome = text("outcome");
    auto detail = text("detail");
    // All seven keys must be present as strings, and the id, both times and the outcome must
    // parse, or the whole record is rejected. An unknown outcome name, for one, drops the record.
    if (!id || !scheduled || !fired || !code || !recipient || !outcome || !detail) {
        return std::nullopt;
    }
    Record record;
    const auto uuid = parseUuid(*id);
    const auto scheduledFor = parseInternetDateTime(*scheduled);
    const auto firedAt = parseInternetDateTime(*fired);
    const auto kind = outcomeNamed(*outcome);
    if (!uuid || !scheduledFor || !firedAt || !kind) return std::nullopt;
    record.id = *uuid;
    record.scheduledFor = *scheduledFor;
    record.firedAt = *firedAt;
    record.code = std::move(*code);
    record.recipient = std::move(*recipient);
    record.outcome = *kind;
    record.detail = std::move(*detail);
    return record;
}

// Every JSON object in text, outermost first, read on its own: what is left of a file that was
// cut short, overwritten in part or wrapped in something else.
std::vector<QJsonObject> objectsIn(std::string_view text) {
    std::vector<QJsonObject> objects;
    size_t at = 0;
    // Each scan starts at the next '{'. When that brace does not open a complete, parsable object,
    // the scan moves on by one character, so an inner object of a broken outer one is still found.
    // For example, in [{"a":1},{"b": the first object parses and the scan resumes after it, while
    // the unclosed second one is skipped.
    while ((at = text.find('{', at)) != std::string_view::npos) {
        // The matching brace, outside strings.
        int depth = 0;
        bool inString = false, escaped = false;
        size_t end = at;
        for (; end < text.size(); ++end) {
            const char c = text[end];
            if (inString) {
                if (escaped) {
                    escaped = false;
                } else if (c == '\\') {
                    escaped = true;
                } else if (c == '"') {
                    inString = false;
                }
            } else if (c == '"') {
                inString = true;
            } else if (c == '{') {
                ++depth;
            } else if (c == '}' && --depth == 0) {
                break;
            }
        }
        // end reaches the text's size only when the object never closes. After a successful parse,
        // the scan resumes past the object, so objects nested inside it are not returned on their
        // own.
        if (end < text.size()) {
            QJsonParseError error{};
            const QJsonDocument document = QJsonDocument::fromJson(
                QByteArray(text.data() + at, static_cast<qsizetype>(end + 1 - at)), &error);
            if (error.error == QJsonParseError::NoError && document.isObject()) {
                objects.push_back(document.object());
                at = end + 1;
                continue;
            }
        }
        ++at;
    }
    return objects;
}

// Reads the text as an array first; whole is set true only when it is one and every element is an
// object that decodes. An empty array reads whole with no entries. Any other text sets whole false
// and falls back to the objects objectsIn finds, keeping those that decode.
template <typename Entry, typename Decode>
std::vector<Entry> recover(std::string_view text, bool* whole, Decode decode) {
    std::vector<Entry> entries;
    if (const auto array = readArray(text)) {
        bool all = true;
        for (const QJsonValue& value : *array) {
            std::optional<Entry> entry;
            if (value.isObject()) entry = decode(value.toObject());
            if (entry) {
                entries.push_back(std::move(*entry));
            } else {
                all = false;
            }
        }
        if (whole) *whole = all;
        return entries;
    }
    if (whole) *whole = false;
    for (const QJsonObject& object : objectsIn(text)) {
        if (auto entry = decode(object)) entries.push_back(std::move(*entry));
    }
    return entries;
}

// A UTC stamp to the second in compact form: 09:05:07 on a day gives the year, month and day
// digits followed by "T090507Z".
std::string stamp(std::chrono::system_clock::time_point when) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(when);
    const auto day = std::chrono::floor<std::chrono::days>(seconds);
    const std::chrono::year_month_day ymd{day};
    const std::chrono::hh_mm_ss time{seconds - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

constexpr std::string_view damagedInfix = ".damaged-";

// Keeps a file that did not read whole under a new name beside it, never over another file, so
// that the next write cannot destroy what a person may still recover by hand. A second name (a
// hard link) keeps the bytes and the last-write time without copying; the file at the old name
// is then replaced by an atomic write, so a crash at any moment leaves the damaged bytes under
// one name or both.
bool setAside(const std::filesystem::path& path, std::string_view bytes) {
    // The name is the path, ".damaged-" and the current stamp; taken names get "-1" up to "-999"
    // appended. Every attempt goes through link or an O_EXCL open, so an existing file is never
    // replaced.
    const std::string base =
        path.string() + std::string(damagedInfix) + stamp(std::chrono::system_clock::now());
    struct stat original {};
    // The original's times are read first; without them, a copy keeps its own dates.
    const bool dated = ::stat(path.c_str(), &original) == 0;
    for (int n = 0; n < 1000; ++n) {
        const std::string target = n == 0 ? base : base + "-" + std::to_string(n);
        // EEXIST means the name is taken and tries the next suffix; any other link failure falls
        // through to a copy under the same name.
        if (::link(path.c_str(), target.c_str()) == 0) {
            trace("[schedule] " + path.string() + " did not read whole; kept as " + target);
            return true;
        }
        if (errno == EEXIST) continue;
        // A file system without hard links gets a copy that carries the original's date.
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            break;
        }
        // The copy holds the bytes already read, not a fresh read of the file. It counts only
        // after a complete write followed by fsync.
        const bool written =
            ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
            ::fsync(fd) == 0;
        if (written && dated) {
            // Access and modification times are set to the original's, so the copy's last-write
            // time is the damaged file's own, the time ledgerDoubt reads.
            const timespec times[2] = {original.st_atim, original.st_mtim};
            ::futimens(fd, times);
        }
        ::close(fd);
        if (written) {
            trace("[schedule] " + path.string() + " did not read whole; copied to " + target);
            return true;
        }
        ::unlink(target.c_str());
        break;
    }
    trace("[schedule] " + path.string() + " did not read whole and could not be kept aside");
    return false;
}

// The entries of one of the store's files; a file that does not read whole is set aside and
// what could be read is written back in its place.
template <typename Entry, typename Decode, typename Encode>
std::vector<Entry> readKeepingDamage(const std::filesystem::path& path, Decode decode,
                                     Encode encode) {
    // A file that cannot be read yields no entries, and nothing is set aside.
    const auto bytes = readWholeFile(path);
    if (!bytes) return {};
    bool whole = true;
    std::vector<Entry> entries = recover<Entry>(*bytes, &whole, decode);
    if (whole) return entries;
    // The recovered entries replace the file only once the damaged bytes are kept. If setting
    // aside fails, the damaged file stays as it is and is met again on the next read. Either way,
    // the caller gets the recovered entries.
    if (setAside(path, *bytes) && !replaceFileAtomically(path, encode(entries))) {
        trace("[schedule] " + path.string() + " could not be written with the recovered entries");
    }
    return entries;
}

// Stable, so sends with the same fire date keep their stored order.
void sortByFireDate(std::vector<ScheduledSend>& sends) {
    std::stable_sort(sends.begin(), sends.end(),
                     [](const auto& a, const auto& b) { return a.fireDate < b.fireDate; });
}

void sortNewestFirst(std::vector<Record>& records) {
    std::stable_sort(records.begin(), records.end(),
                     [](const auto& a, const auto& b) { return a.firedAt > b.firedAt; });
}

}  // namespace

// An outcome missing from the table is named "failed".
std::string_view outcomeName(Outcome outcome) {
    for (const auto& [value, name] : outcomeNames) {
        if (value == outcome) return name;
    }
    return "failed";
}

// An unknown name gives nullopt, which makes recordFromObject reject the record.
std::optional<Outcome> outcomeNamed(std::string_view name) {
    for (const auto& [value, text] : outcomeNames) {
        if (text == name) return value;
    }
    return std::nullopt;
}

// One entry that cannot be decoded (written by a later version, or damaged) costs only itself:
// dropping the whole file for it would lose every other held send and let fired sends run again.
std::vector<ScheduledSend> decodeSends(std::string_view json) {
    std::vector<ScheduledSend> sends;
    const auto array = readArray(json);
    if (!array) return sends;
    for (const QJsonValue& value : *array) {
        if (!value.isObject()) continue;
        if (auto send = sendFromObject(value.toObject())) sends.push_back(std::move(*send));
    }
    return sends;
}

// A send that sendObject cannot encode is left out of the written text.
std::string encodeSends(const std::vector<ScheduledSend>& sends) {
    QJsonArray array;
    for (const auto& send : sends) {
        if (auto object = sendObject(send)) array.append(*object);
    }
    return detail::writeJson(array, true);
}

std::vector<ScheduledSend> recoverSends(std::string_view text, bool* whole) {
    return recover<ScheduledSend>(text, whole, sendFromObject);
}

std::vector<Record> recoverLedger(std::string_view text, bool* whole) {
    return recover<Record>(text, whole, recordFromObject);
}

std::vector<Record> decodeLedger(std::string_view json) {
    std::vector<Record> records;
    const auto array = readArray(json);
    if (!array) return records;
    for (const QJsonValue& value : *array) {
        if (!value.isObject()) continue;
        if (auto record = recordFromObject(value.toObject())) records.push_back(std::move(*record));
    }
    return records;
}

std::string encodeLedger(const std::vector<Record>& records) {
    QJsonArray array;
    for (const auto& record : records) {
        if (auto object = recordObject(record)) array.append(*object);
    }
    return detail::writeJson(array, true);
}

// This constructor always uses the given folder, even a nullopt one, which leaves every read empty
// and every write failing. The environment and data-home branches of directory() apply only when
// useFixed_ is false.
ScheduleStore::ScheduleStore(std::optional<std::filesystem::path> directory)
    : fixed_(std::move(directory)), useFixed_(true) {}

std::optional<std::filesystem::path> ScheduleStore::directory() const {
    std::optional<std::filesystem::path> folder;
    if (useFixed_) {
        folder = fixed_;
    } else if (const char* env = environment::scheduleDirectory(); env && *env) {
        folder = std::filesystem::path(env);
    } else if (const std::string home = dataHome(); !home.empty()) {
        folder = std::filesystem::path(home) / "Posella";
    }
    // Creation errors are ignored: the folder is returned anyway, and a later write into it fails.
    if (folder) {
        std::error_code ignored;
        std::filesystem::create_directories(*folder, ignored);
    }
    return folder;
}

std::vector<ScheduledSend> ScheduleStore::localSends() const {
    const auto folder = directory();
    if (!folder) return {};
    auto sends =
        readKeepingDamage<ScheduledSend>(*folder / localFileName, sendFromObject, encodeSends);
    sortByFireDate(sends);
    return sends;
}

bool ScheduleStore::saveLocal(std::vector<ScheduledSend> sends) {
    const auto folder = directory();
    if (!folder) return false;
    // A damaged file is kept aside before it is replaced.
    (void)localSends();
    // Sorted before writing, so the file itself lists sends by fire date.
    sortByFireDate(sends);
    const auto path = *folder / localFileName;
    if (replaceFileAtomically(path, encodeSends(sends))) return true;
    trace("[schedule] " + path.string() + " could not be written; the held sends are unchanged");
    return false;
}

std::vector<Record> ScheduleStore::ledger() const {
    const auto folder = directory();
    if (!folder) return {};
    auto records =
        readKeepingDamage<Record>(*folder / ledgerFileName, recordFromObject,
                                  [](const std::vector<Record>& r) { return encodeLedger(r); });
    sortNewestFirst(records);
    return records;
}

// An earlier record with the same id is replaced, so the record call never leaves that id twice.
// The new record goes in front whatever its time; the next read re-sorts.
bool ScheduleStore::record(const Record& record, const std::vector<QUuid>& stillScheduled) {
    auto records = ledger();
    std::erase_if(records, [&](const Record& r) { return r.id == record.id; });
    records.insert(records.begin(), record);
    if (records.size() > ledgerLimit) {
        // The ids to keep are those the caller still schedules plus every held send.
        std::vector<QUuid> keep = stillScheduled;
        for (const auto& send : localSends()) keep.push_back(send.id);
        const auto kept = [&](const Record& r) {
            return std::find(keep.begin(), keep.end(), r.id) != keep.end();
        };
        // The ledger reads newest first: the oldest records go first, but never one whose send
        // is still there to fire again.
        size_t excess = records.size() - ledgerLimit;
        // Walks from the oldest end down to index 1, so the new record at index 0 is never
        // trimmed, and an erase at i leaves the indices below it valid. With two records over
        // ledgerLimit and the oldest still held, the second and third oldest go. When every
        // candidate is kept, the ledger stays over the limit.
        for (size_t i = records.size(); i-- > 1 && excess > 0;) {
            if (kept(records[i])) continue;
            records.erase(records.begin() + static_cast<std::ptrdiff_t>(i));
            --excess;
        }
    }
    return writeLedger(std::move(records));
}

// Rewrites the ledger even when no record has the id.
bool ScheduleStore::forget(const QUuid& id) {
    auto records = ledger();
    std::erase_if(records, [&](const Record& r) { return r.id == id; });
    return writeLedger(std::move(records));
}

bool ScheduleStore::writeLedger(std::vector<Record> records) {
    const auto folder = directory();
    if (!folder) return false;
    const auto path = *folder / ledgerFileName;
    if (replaceFileAtomically(path, encodeLedger(records))) return true;
    trace("[schedule] " + path.string() + " could not be written; the ledger is unchanged");
    return false;
}

// The newest last-write time among set-aside ledger copies in the folder. A listing error ends the
// scan with what was found so far, and no copy gives nullopt.
std::optional<std::chrono::sys_seconds> ScheduleStore::ledgerDoubt() const {
    const auto folder = directory();
    if (!folder) return std::nullopt;
    const std::string prefix = std::string(ledgerFileName) + std::string(damagedInfix);
    std::optional<std::chrono::sys_seconds> doubt;
    std::error_code error;
    for (std::filesystem::directory_iterator it(*folder, error), end; !error && it != end;
         it.increment(error)) {
        if (!it->path().filename().string().starts_with(prefix)) continue;
        struct stat info {};
        if (::stat(it->path().c_str(), &info) != 0) continue;
        const std::chrono::sys_seconds written{std::chrono::seconds{info.st_mtime}};
        if (!doubt || written > *doubt) doubt = written;
    }
    return doubt;
}

// A record with the send's id settles it. Otherwise, a send due no later than the newest damaged
// ledger's time may have been recorded in what was lost. ledger() runs first, so damage found by
// that very read is already set aside and counted by ledgerDoubt.
bool ScheduleStore::mayHaveFired(const ScheduledSend& send) const {
    for (const auto& r : ledger())
        if (r.id == send.id) return true;
    const auto doubt = ledgerDoubt();
    return doubt && send.fireDate <= *doubt;
}

}  // namespace posella
