#pragma once

#include <QUuid>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

class QJsonObject;

namespace posella {

// One gift that should go out at a later moment. Dates are whole seconds: every file and calendar
// that carries a send keeps whole seconds, so a send read back compares equal to the one written.
struct ScheduledSend {
    QUuid id;
    std::chrono::sys_seconds fireDate{};
    std::string code;        // the gift code's written form
    std::string recipient;   // may be empty
    std::string senderName;  // may be empty
    std::string note;        // may hold line breaks; may be empty
    bool autoSend = false;
    std::chrono::sys_seconds createdAt{};
    // The calendar event that carries the send; absent for a send the application holds alone.
    std::optional<std::string> eventIdentifier;

    friend bool operator==(const ScheduledSend&, const ScheduledSend&) = default;
};

// What reading an event's notes found.
struct Parse {
    enum class Kind { unreadable, ok, notOurs };

    Kind kind = Kind::notOurs;
    std::string reason;                 // for unreadable: why, in words for the schedule list
    std::optional<ScheduledSend> send;  // for ok

    static Parse unreadable(std::string reason) {
        return {Kind::unreadable, std::move(reason), {}};
    }
    static Parse ok(ScheduledSend send) { return {Kind::ok, {}, std::move(send)}; }
    static Parse notOurs() { return {}; }

    friend bool operator==(const Parse&, const Parse&) = default;
};

// A send's text as every stored form keeps it: valid UTF-8 (U+FFFD for malformed bytes) without
// NUL, which C strings, libical and the calendar would cut the text at. Outside text enters a
// send through this (the files' JSON, the payload, a typed send).
std::string sendText(std::string_view text);
// The send with sendText applied to every text field.
ScheduledSend cleanedSend(ScheduledSend send);

// The text that starts the payload line of an event's notes.
inline constexpr std::string_view sendMarker = "posella-send-v1";

// The send as one line of JSON: keys in byte order, "eventIdentifier" left out when absent,
// dates as internet date-times in UTC, the id in upper case, "/" written as "\/". "{}" when the
// send cannot be written (a date outside the years 0000…9999).
std::string payload(const ScheduledSend& send);

// The send a payload names; absent unless it is one JSON object holding every key but
// "eventIdentifier" with values of the right kinds. The gift code is not checked here.
std::optional<ScheduledSend> decodePayload(std::string_view text);

// The JSON object form shared by the payload and the schedule store's files; absent when a date
// cannot be written.
std::optional<QJsonObject> sendObject(const ScheduledSend& send);
std::optional<ScheduledSend> sendFromObject(const QJsonObject& object);

// An event's notes: a few lines of explanation for whoever reads the event in a calendar
// application, then the marker and the payload on the last line. The prose is never read back.
std::string notes(const ScheduledSend& send);

// Reads notes written by notes(), or anybody else's notes (notOurs); absent notes are notOurs.
Parse parse(std::optional<std::string_view> notes);

// Dates in the application's own files: "2027-01-05T09:30:00Z". Writing fails outside the years
// 0000…9999; reading accepts "Z" or a numeric offset and no fractions of a second.
std::optional<std::string> internetDateTime(std::chrono::sys_seconds date);
std::optional<std::chrono::sys_seconds> parseInternetDateTime(std::string_view text);

// The upper-case hyphenated text of a UUID, and its strict reading (36 characters, either case).
std::string uuidText(const QUuid& id);
std::optional<QUuid> parseUuid(std::string_view text);

}  // namespace posella
