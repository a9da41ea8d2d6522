#include "schedule/schedule_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <system_error>

#include "platform/paths.h"
#include "platform/trace.h"
#include "schedule/atomic_file.h"
#include "schedule/json_form.h"

namespace posella {
namespace {

using Outcome = ScheduleStore::Outcome;
using Record = ScheduleStore::Record;

constexpr std::array<std::pair<Outcome, std::string_view>, 5> outcomeNames{{
    {Outcome::composed, "composed"},
    {Outcome::autoSent, "autoSent"},
    {Outcome::revealed, "revealed"},
    {Outcome::missed, "missed"},
    {Outcome::failed, "failed"},
}};

QString qtext(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

std::optional<QJsonArray> readArray(std::string_view json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray(json.data(), static_cast<qsizetype>(json.size())), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
    return document.array();
}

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

void sortByFireDate(std::vector<ScheduledSend>& sends) {
    std::stable_sort(sends.begin(), sends.end(),
                     [](const auto& a, const auto& b) { return a.fireDate < b.fireDate; });
}

void sortNewestFirst(std::vector<Record>& records) {
    std::stable_sort(records.begin(), records.end(),
                     [](const auto& a, const auto& b) { return a.firedAt > b.firedAt; });
}

}  // namespace

std::string_view outcomeName(Outcome outcome) {
    for (const auto& [value, name] : outcomeNames) {
        if (value == outcome) return name;
    }
    return "failed";
}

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

std::string encodeSends(const std::vector<ScheduledSend>& sends) {
    QJsonArray array;
    for (const auto& send : sends) {
        if (auto object = sendObject(send)) array.append(*object);
    }
    return detail::writeJson(array, true);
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

ScheduleStore::ScheduleStore(std::optional<std::filesystem::path> directory)
    : fixed_(std::move(directory)), useFixed_(true) {}

std::optional<std::filesystem::path> ScheduleStore::directory() const {
    std::optional<std::filesystem::path> folder;
    if (useFixed_) {
        folder = fixed_;
    } else if (const char* env = std::getenv("POSELLA_SCHEDULE_DIR"); env && *env) {
        folder = std::filesystem::path(env);
    } else if (const std::string home = dataHome(); !home.empty()) {
        folder = std::filesystem::path(home) / "Posella";
    }
    if (folder) {
        std::error_code ignored;
        std::filesystem::create_directories(*folder, ignored);
    }
    return folder;
}

std::vector<ScheduledSend> ScheduleStore::localSends() const {
    const auto folder = directory();
    if (!folder) return {};
    const auto bytes = readWholeFile(*folder / localFileName);
    if (!bytes) return {};
    auto sends = decodeSends(*bytes);
    sortByFireDate(sends);
    return sends;
}

bool ScheduleStore::saveLocal(std::vector<ScheduledSend> sends) {
    const auto folder = directory();
    if (!folder) return false;
    sortByFireDate(sends);
    const auto path = *folder / localFileName;
    if (replaceFileAtomically(path, encodeSends(sends))) return true;
    trace("[schedule] " + path.string() + " could not be written; the held sends are unchanged");
    return false;
}

std::vector<Record> ScheduleStore::ledger() const {
    const auto folder = directory();
    if (!folder) return {};
    const auto bytes = readWholeFile(*folder / ledgerFileName);
    if (!bytes) return {};
    auto records = decodeLedger(*bytes);
    sortNewestFirst(records);
    return records;
}

bool ScheduleStore::record(const Record& record) {
    auto records = ledger();
    std::erase_if(records, [&](const Record& r) { return r.id == record.id; });
    records.insert(records.begin(), record);
    // The ledger reads newest first, so cutting the end drops the oldest.
    if (records.size() > ledgerLimit) records.resize(ledgerLimit);
    return writeLedger(std::move(records));
}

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

}  // namespace posella
