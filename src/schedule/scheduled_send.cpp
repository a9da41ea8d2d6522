/*
 * Converts scheduled sends to and from their stored text forms. The first form is a JSON object
 * (sendObject and sendFromObject), shared by the event payload and the schedule store's files. The
 * second is a one-line payload written through writeJson. The third is the notes text, which puts
 * readable prose above a marker line. parse finds the first marker in the notes, takes the rest of
 * that line, decodes it with decodePayload and only then checks the gift code. Every string read
 * from JSON goes through sendText, dates travel as internet date-times in whole seconds, and ids
 * as upper-case hyphenated UUIDs.
 */
#include "schedule/scheduled_send.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QTextBoundaryFinder>

#include <array>
#include <cctype>
#include <cstdio>

#include "recipe/gift_code.h"
#include "schedule/json_form.h"

namespace posella {
namespace detail {

// An array value becomes an array document and anything else an object document, so a value that
// is neither is written as "{}".
std::string writeJson(const QJsonValue& value, bool indented) {
    const auto format = indented ? QJsonDocument::Indented : QJsonDocument::Compact;
    QByteArray bytes;
    if (value.isArray()) {
        bytes = QJsonDocument(value.toArray()).toJson(format);
    } else {
        bytes = QJsonDocument(value.toObject()).toJson(format);
    }
    // Outside strings JSON has no solidus, DEL or C1 control, so escaping every one only touches
    // string contents. Qt writes DEL and C1 controls raw; escaped, the payload line holds no
    // control character a calendar file could lose.
    std::string text;
    // The reserve is only a hint: each "/" grows the text by one byte and each escaped control by
    // several more.
    text.reserve(static_cast<size_t>(bytes.size()) + 8);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '/') {
            text += "\\/";
        } else if (c == 0x7f) {
            text += "\\u007f";
        } else if (c == 0xc2 && i + 1 < bytes.size() &&
                   static_cast<unsigned char>(bytes[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(bytes[i + 1]) < 0xa0) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x",
                          static_cast<unsigned char>(bytes[i + 1]));
            text += escape;
            ++i;
        } else {
            text.push_back(static_cast<char>(c));
        }
    }
    return text;
}

}  // namespace detail

namespace {

using namespace std::chrono;

QString qtext(const std::string& s) {
    return QString::fromStdString(s);
}

// Reads exactly count ASCII digits starting at at, or -1 at the first non-digit. The caller must
// keep the range inside text, as parseInternetDateTime does by checking the length first. With at
// most four digits the value cannot overflow.
int digits(std::string_view text, size_t at, size_t count) {
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The first n user-perceived characters (grapheme clusters) of UTF-8 text, so that a letter
// keeps its accents and a flag or a joined emoji stays whole; malformed bytes read as U+FFFD.
std::string firstCharacters(std::string_view text, int n) {
    const QString string = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, string);
    qsizetype end = 0;
    int count = 0;
    // The loop stops after n accepted boundaries or at the end of the text. A skipped mid-pair
    // boundary is not counted, so end always marks a whole cluster.
    for (qsizetype next = finder.toNextBoundary(); next != -1 && count < n;
         next = finder.toNextBoundary()) {
        // Qt's finder can report a boundary inside a surrogate pair; no character ends there.
        if (next < string.size() && string[next - 1].isHighSurrogate() &&
            string[next].isLowSurrogate())
            continue;
        end = next;
        ++count;
    }
    // end counts UTF-16 units, so the cut is made in the QString and only then turned back into
    // UTF-8. An n of 0 or an empty text gives "".
    return QStringView(string).first(end).toUtf8().toStdString();
}

// Prose values sit on one line each and must never carry the marker, or reading would find it
// in the prose before the payload line: line breaks become " / " and the marker's hyphens become
// non-breaking hyphens, which read the same.
std::string proseValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // A CR directly before LF is dropped, so a CRLF pair yields a single separator: "a\r\nb"
        // becomes "a / b", as do "a\nb" and "a\rb".
        if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') continue;
        if (c == '\n' || c == '\r') {
            out += " / ";
        } else {
            out.push_back(c);
        }
    }
    // The search resumes after the replacement, and the defused text never holds the marker, so
    // the loop always ends.
    for (size_t at = out.find(sendMarker); at != std::string::npos; at = out.find(sendMarker, at)) {
        // Each U+2011 takes three bytes in UTF-8, so the 15-byte marker becomes 19 bytes; that is
        // why at advances by defused.size() and not by the marker's size.
        std::string defused = "posella\u2011send\u2011v1";
        out.replace(at, sendMarker.size(), defused);
        at += defused.size();
    }
    return out;
}

// Absent for a missing key and for a value of any other kind, so callers treat a wrong kind as a
// missing field.
std::optional<std::string> stringValue(const QJsonObject& object, const char* key) {
    const QJsonValue v = object.value(QLatin1String(key));
    if (!v.isString()) return std::nullopt;
    // "\u0000" in a file's JSON would reach the calendar as a NUL, which cuts the event's text.
    return sendText(v.toString().toStdString());
}

// Absent when the value is not a string or does not parse as an internet date-time.
std::optional<sys_seconds> dateValue(const QJsonObject& object, const char* key) {
    auto text = stringValue(object, key);
    if (!text) return std::nullopt;
    return parseInternetDateTime(*text);
}

}  // namespace

std::string sendText(std::string_view text) {
    std::string clean =
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdString();
    // NUL bytes survive the QString round trip unchanged, so they are removed separately after the
    // malformed sequences have been replaced.
    std::erase(clean, '\0');
    return clean;
}

// Only text fields are cleaned; the id, both dates and autoSend pass through as they are.
ScheduledSend cleanedSend(ScheduledSend send) {
    send.code = sendText(send.code);
    send.recipient = sendText(send.recipient);
    send.senderName = sendText(send.senderName);
    send.note = sendText(send.note);
    if (send.eventIdentifier) send.eventIdentifier = sendText(*send.eventIdentifier);
    return send;
}

std::optional<std::string> internetDateTime(sys_seconds date) {
    // floor keeps the time of day non-negative for dates before 1970, so hh_mm_ss always gets a
    // value within one day.
    const auto day = floor<days>(date);
    const year_month_day ymd{day};
    const int y = static_cast<int>(ymd.year());
    // Limiting the year to four digits keeps every field at the fixed position that
    // parseInternetDateTime reads. For example, 2027-01-05 09:30:00 is written as
    // "2027-01-05T09:30:00Z".
    if (y < 0 || y > 9999) return std::nullopt;
    const hh_mm_ss time{date - day};
    std::array<char, 32> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%04d-%02u-%02uT%02d:%02d:%02dZ", y,
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return std::string(buffer.data());
}

std::optional<sys_seconds> parseInternetDateTime(std::string_view text) {
    // 2027-01-05T09:30:00Z or 2027-01-05T09:30:00+01:00
    if (text.size() != 20 && text.size() != 25) return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') ||
        text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    const int y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
    const int h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
    if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || s < 0) return std::nullopt;
    // A leap second (:60) and hour 24 are rejected.
    if (h > 23 || mi > 59 || s > 59) return std::nullopt;
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)},
                             day{static_cast<unsigned>(d)}};
    // ok() rejects impossible days such as 2027-02-30 or 2027-02-29.
    if (!ymd.ok()) return std::nullopt;
    seconds offset{0};
    if (text.size() == 20) {
        if (text[19] != 'Z' && text[19] != 'z') return std::nullopt;
    } else {
        const char sign = text[19];
        if ((sign != '+' && sign != '-') || text[22] != ':') return std::nullopt;
        const int oh = digits(text, 20, 2), om = digits(text, 23, 2);
        if (oh < 0 || om < 0 || oh > 23 || om > 59) return std::nullopt;
        offset = hours{oh} + minutes{om};
        if (sign == '-') offset = -offset;
    }
    // The offset is subtracted to reach UTC: "2027-01-05T09:30:00+01:00" gives 08:30:00Z, while
    // "-01:00" would give 10:30:00Z.
    return sys_days{ymd} + hours{h} + minutes{mi} + seconds{s} - offset;
}

std::string uuidText(const QUuid& id) {
    // WithoutBraces gives the bare 36-character form, upper-cased to match what the payload and
    // files store.
    return id.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

std::optional<QUuid> parseUuid(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    // Only the bare form passes, with hyphens at indexes 8, 13, 18 and 23 and hex digits
    // elsewhere, in either case.
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen != (c == '-')) return std::nullopt;
        if (!hyphen && !std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    }
    return QUuid::fromString(QLatin1String(text.data(), static_cast<qsizetype>(text.size())));
}

// QJsonObject keeps its keys sorted, so the written object lists them in byte order whatever the
// insertion order. eventIdentifier is inserted only when present.
std::optional<QJsonObject> sendObject(const ScheduledSend& send) {
    const auto fire = internetDateTime(send.fireDate);
    const auto created = internetDateTime(send.createdAt);
    if (!fire || !created) return std::nullopt;
    QJsonObject object;
    object.insert(QLatin1String("autoSend"), send.autoSend);
    object.insert(QLatin1String("code"), qtext(send.code));
    object.insert(QLatin1String("createdAt"), qtext(*created));
    if (send.eventIdentifier) {
        object.insert(QLatin1String("eventIdentifier"), qtext(*send.eventIdentifier));
    }
    object.insert(QLatin1String("fireDate"), qtext(*fire));
    object.insert(QLatin1String("id"), qtext(uuidText(send.id)));
    object.insert(QLatin1String("note"), qtext(send.note));
    object.insert(QLatin1String("recipient"), qtext(send.recipient));
    object.insert(QLatin1String("senderName"), qtext(send.senderName));
    return object;
}

std::optional<ScheduledSend> sendFromObject(const QJsonObject& object) {
    ScheduledSend send;
    // Every required field is read before any is checked, and one test rejects the object if any
    // is missing or of the wrong kind. The id also passes through sendText before parseUuid.
    const auto id = stringValue(object, "id");
    if (!id) return std::nullopt;
    const auto uuid = parseUuid(*id);
    const auto fire = dateValue(object, "fireDate");
    const auto created = dateValue(object, "createdAt");
    auto code = stringValue(object, "code");
    auto recipient = stringValue(object, "recipient");
    auto senderName = stringValue(object, "senderName");
    auto note = stringValue(object, "note");
    const QJsonValue autoSend = object.value(QLatin1String("autoSend"));
    if (!uuid || !fire || !created || !code || !recipient || !senderName || !note ||
        !autoSend.isBool()) {
        return std::nullopt;
    }
    // A null identifier reads as absent, as a missing one does.
    const QJsonValue event = object.value(QLatin1String("eventIdentifier"));
    if (event.isString()) {
        // A present identifier is cleaned like every other text field.
        send.eventIdentifier = sendText(event.toString().toStdString());
    } else if (!event.isUndefined() && !event.isNull()) {
        return std::nullopt;
    }
    send.id = *uuid;
    send.fireDate = *fire;
    send.createdAt = *created;
    send.code = std::move(*code);
    send.recipient = std::move(*recipient);
    send.senderName = std::move(*senderName);
    send.note = std::move(*note);
    send.autoSend = autoSend.toBool();
    return send;
}

std::string payload(const ScheduledSend& send) {
    const auto object = sendObject(send);
    // "{}" has no "id", so decodePayload rejects it and parse reports such notes as unreadable.
    if (!object) return "{}";
    return detail::writeJson(*object, false);
}

std::optional<ScheduledSend> decodePayload(std::string_view text) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray(text.data(), static_cast<qsizetype>(text.size())), &error);
    // The whole text must be exactly one JSON object; trailing text or an array yields absent.
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return sendFromObject(document.object());
}

std::string notes(const ScheduledSend& send) {
    std::string text;
    text += "Posella opens this gift's email when this event starts.\n";
    text += "Move the event to change when it goes. Delete the event to cancel it.\n";
    text += "\n";
    text += "  Posella code   " + proseValue(send.code) + "\n";
    // The To, From and Note lines appear only for non-empty values, and every value goes through
    // proseValue so it stays on one line without the marker.
    if (!send.recipient.empty()) text += "  To             " + proseValue(send.recipient) + "\n";
    if (!send.senderName.empty()) text += "  From           " + proseValue(send.senderName) + "\n";
    if (!send.note.empty()) text += "  Note           " + proseValue(send.note) + "\n";
    text += "  When it fires  ";
    // Automatic sending is described only when there is a recipient to send to; otherwise the line
    // describes opening a draft.
    if (send.autoSend && !send.recipient.empty()) {
        text += "sends it to " + proseValue(send.recipient) + " for you";
    } else {
        text += "opens the draft in your mail app, for you to press Send";
    }
    text += "\n\n";
    // The marker and payload come last, with no newline after them.
    text += std::string(sendMarker) + " " + payload(send);
    return text;
}

Parse parse(std::optional<std::string_view> text) {
    if (!text) return Parse::notOurs();
    const std::string_view notes = *text;
    // Only the first marker counts, which is why proseValue must keep the marker out of the prose
    // lines above.
    const size_t marker = notes.find(sendMarker);
    if (marker == std::string_view::npos) return Parse::notOurs();
    std::string_view rest = notes.substr(marker + sendMarker.size());
    // Compact JSON escapes line breaks inside strings, so a payload never spans more than this one
    // line.
    rest = rest.substr(0, rest.find('\n'));
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!rest.empty() && blank(rest.front())) rest.remove_prefix(1);
    while (!rest.empty() && blank(rest.back())) rest.remove_suffix(1);

    auto send = decodePayload(rest);
    // The reason quotes up to 60 whole characters of the payload that failed to decode.
    if (!send) return Parse::unreadable(firstCharacters(rest, 60));
    // The JSON is checked first; a readable payload with a gift code that does not decode is still
    // reported as unreadable, naming the code.
    if (!decodeGiftCode(send->code)) {
        return Parse::unreadable("the gift code " + send->code + " does not decode");
    }
    return Parse::ok(std::move(*send));
}

}  // namespace posella
