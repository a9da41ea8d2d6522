/*
 * Checks the text form of a held send. `payload` writes it as one line of JSON, `notes` wraps that
 * line in readable prose under the posella-send-v1 marker, and `parse` reads notes back as ok,
 * notOurs or unreadable. The tests require round trips, where notes followed by parse and payload
 * followed by decodePayload give back an equal send, and require that writing twice gives
 * identical bytes. They also pin the JSON object mapping, internet date-time text and UUID text.
 */
#include "schedule/scheduled_send.h"

#include <QJsonObject>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recipe/gift_code.h"
#include "schedule_test_support.h"

namespace posella {
namespace {

using namespace posella::testing;

// Keys come out in byte order. "/" is escaped as "\/", a newline as "\n", quotes as \". The id is
// upper-case and both dates take the seconds-and-Z form.
TEST(ScheduledSendPayload, IsOneLineWithKeysInByteOrderAndEscapes) {
    ScheduledSend send = sampleSend();
    send.note = "Line one\nline two / and \"quoted\"";
    send.eventIdentifier = "cal/event-1";
    EXPECT_EQ(
        payload(send),
        "{\"autoSend\":true,\"code\":\"" + send.code +
            "\",\"createdAt\":\"2026-12-01T08:00:00Z\",\"eventIdentifier\":\"cal\\/event-1\","
            "\"fireDate\":\"2027-01-05T08:30:00Z\",\"id\":\"6F1E2D3C-4B5A-4978-8A9B-0C1D2E3F4A5B\","
            "\"note\":\"Line one\\nline two \\/ and \\\"quoted\\\"\",\"recipient\":"
            "\"ann@example.com\",\"senderName\":\"Bea\"}");
}

// An unset event identifier drops the key entirely, so createdAt is followed directly by fireDate.
TEST(ScheduledSendPayload, LeavesOutAnAbsentEventIdentifier) {
    const std::string text = payload(sampleSend());
    EXPECT_EQ(text.find("eventIdentifier"), std::string::npos);
    EXPECT_NE(text.find("\"createdAt\":\"2026-12-01T08:00:00Z\",\"fireDate\""), std::string::npos);
}

// Year 10000 and year -1 cannot be written as four-digit years, so payload gives "{}" rather than
// a partial object. A marker followed by "{}" then parses as unreadable.
TEST(ScheduledSendPayload, IsEmptyObjectWhenADateCannotBeWritten) {
    ScheduledSend send = sampleSend();
    send.fireDate = at(10000, 1, 1);
    EXPECT_EQ(payload(send), "{}");
    send.fireDate = at(2027, 1, 1);
    send.createdAt = at(-1, 12, 31);
    EXPECT_EQ(payload(send), "{}");
    EXPECT_EQ(parse(std::string(sendMarker) + " " + payload(send)).kind, Parse::Kind::unreadable);
}

// Four sends cover a full send, a bare one with empty strings and no auto-send, one with non-ASCII
// text, control characters and marker text inside its fields, and one at the last writable second.
TEST(ScheduledSendNotes, ReadsBackEveryKindOfSend) {
    std::vector<ScheduledSend> sends;
    sends.push_back(sampleSend());
    ScheduledSend bare = sampleSend();
    bare.recipient.clear();
    bare.senderName.clear();
    bare.note.clear();
    bare.autoSend = false;
    sends.push_back(bare);
    ScheduledSend odd = sampleSend(at(1970, 1, 1));
    odd.note =
        "Für dich 🌷\r\nzweite Zeile\n\ttab \\ back\\slash \"q\" / \u0001 posella-send-v1 {x}";
    odd.recipient = "Zoë <zoe@example.com>, posella-send-v1";
    odd.senderName = "O'Brien\nJr";
    // An empty identifier is distinct from an absent one; equality after parse shows that the
    // empty string survives.
    odd.eventIdentifier = "";
    sends.push_back(odd);
    ScheduledSend late = sampleSend(at(9999, 12, 31, 23, 59, 59));
    late.eventIdentifier = "B3A1/with slash";
    sends.push_back(late);

    for (const auto& send : sends) {
        // Puts the payload into any failure message from this iteration.
        SCOPED_TRACE(payload(send));
        const std::string text = notes(send);
        EXPECT_EQ(parse(text), Parse::ok(send));
        EXPECT_EQ(notes(send), text) << "writing twice gives the same bytes";
        EXPECT_EQ(decodePayload(payload(send)), send);
    }
}

// Labels are padded to one column, 15 characters wide: "When it fires" is 13 characters plus two
// spaces. A newline in the note is shown as " / " in the prose. The payload line follows a blank
// line.
TEST(ScheduledSendNotes, LinesUpTheLabels) {
    ScheduledSend send = sampleSend();
    send.note = "Happy birthday!\nSee you soon";
    EXPECT_EQ(notes(send),
              "Posella opens this gift's email when this event starts.\n"
              "Move the event to change when it goes. Delete the event to cancel it.\n"
              "\n"
              "  Posella code   " +
                  send.code +
                  "\n"
                  "  To             ann@example.com\n"
                  "  From           Bea\n"
                  "  Note           Happy birthday! / See you soon\n"
                  "  When it fires  sends it to ann@example.com for you\n"
                  "\n"
                  "posella-send-v1 " +
                  payload(send));
}

// Only autoSend with a recipient sends unattended; the other three combinations open a draft. An
// empty sender or note drops its line, and the To line appears only when there is a recipient.
TEST(ScheduledSendNotes, LeavesOutEmptyLinesAndOpensADraftWithoutARecipient) {
    const struct {
        bool autoSend;
        std::string recipient;
        std::string fires;
    } cases[] = {
        {true, "", "opens the draft in your mail app, for you to press Send"},
        {false, "", "opens the draft in your mail app, for you to press Send"},
        {false, "ann@example.com", "opens the draft in your mail app, for you to press Send"},
        {true, "ann@example.com", "sends it to ann@example.com for you"},
    };
    for (const auto& c : cases) {
        ScheduledSend send = sampleSend();
        send.autoSend = c.autoSend;
        send.recipient = c.recipient;
        send.senderName.clear();
        send.note.clear();
        const std::string text = notes(send);
        EXPECT_NE(text.find("\n  When it fires  " + c.fires + "\n\n"), std::string::npos) << text;
        EXPECT_EQ(text.find("  From "), std::string::npos);
        EXPECT_EQ(text.find("  Note "), std::string::npos);
        EXPECT_EQ(text.find("  To ") != std::string::npos, !c.recipient.empty());
    }
}

// The note holds marker text, yet the first occurrence of the marker in the whole text is the one
// that opens the payload line, so prose can never be mistaken for it.
TEST(ScheduledSendNotes, KeepsTheMarkerOutOfTheProse) {
    ScheduledSend send = sampleSend();
    send.note = "see posella-send-v1 {broken";
    const std::string text = notes(send);
    EXPECT_EQ(text.find(sendMarker), text.rfind("\nposella-send-v1 ") + 1);
    EXPECT_EQ(parse(text), Parse::ok(send));
}

// Anything typed below the payload line is ignored, including a second marker line. Spaces, tabs
// and a CR around the marker and the payload are accepted.
TEST(ScheduledSendNotes, IgnoresWhatTheUserTypesUnderThePayload) {
    const ScheduledSend send = sampleSend();
    const std::string text =
        notes(send) + "\nBring flowers too.\n{\"not\": \"json\"\nposella-send-v1 {nonsense\n";
    EXPECT_EQ(parse(text), Parse::ok(send));
    EXPECT_EQ(parse("  posella-send-v1 \t" + payload(send) + " \t\r\nmore"), Parse::ok(send));
}

// A missing note, an empty note, unrelated prose and a near-miss marker all count as notOurs, so
// other calendar events never produce an error.
TEST(ScheduledSendNotes, ReadsOtherPeoplesNotesAsNotOurs) {
    EXPECT_EQ(parse(std::nullopt), Parse::notOurs());
    EXPECT_EQ(parse(""), Parse::notOurs());
    EXPECT_EQ(parse("Dentist at 9. Bring the card."), Parse::notOurs());
    EXPECT_EQ(parse("posella-send v1 {}"), Parse::notOurs());
}

// The reason is the text after the marker, trimmed and cut to 60 user-perceived characters. For
// example, 59 'a' followed by "éé" keeps one é, making 60. An invalid byte becomes U+FFFD and
// counts as one character. A payload that reads but carries an undecodable code names that code in
// the reason.
TEST(ScheduledSendNotes, ReportsUnreadablePayloads) {
    const std::string longText(80, 'x');
    const std::string code = validCode();
    std::string bad = code;
    // Flips the last character between '0' and '1'; the assertion confirms that the change really
    // breaks decoding.
    bad.back() = bad.back() == '0' ? '1' : '0';
    ASSERT_FALSE(decodeGiftCode(bad).has_value());
    ScheduledSend undecodable = sampleSend();
    undecodable.code = bad;
    ScheduledSend gibberish = sampleSend();
    gibberish.code = "not a code";

    const struct {
        std::string notes;
        std::string reason;
    } cases[] = {
        {"posella-send-v1 {nonsense", "{nonsense"},
        {"Title\nposella-send-v1 \t {nonsense \t\nnext", "{nonsense"},
        {"posella-send-v1", ""},
        {"posella-send-v1 " + longText, std::string(60, 'x')},
        {"posella-send-v1 " + std::string(59, 'a') + "éé", std::string(59, 'a') + "é"},
        // The cut counts what a person sees as one character: an accent written as a combining
        // mark, a flag and a joined emoji stay whole.
        {"posella-send-v1 " + std::string(59, 'a') + "e\u0301\u0301z",
         std::string(59, 'a') + "e\u0301\u0301"},
        {"posella-send-v1 " + std::string(59, 'a') + "\U0001F1E9\U0001F1EAz",
         std::string(59, 'a') + "\U0001F1E9\U0001F1EA"},
        {"posella-send-v1 " + std::string(59, 'a') + "\U0001F469\u200D\U0001F4BBz",
         std::string(59, 'a') + "\U0001F469\u200D\U0001F4BB"},
        {"posella-send-v1 \xff" + std::string(70, 'b'), "\uFFFD" + std::string(59, 'b')},
        {"posella-send-v1 []", "[]"},
        {"posella-send-v1 " + payload(sampleSend()) + " trailing",
         (payload(sampleSend()) + " trailing").substr(0, 60)},
        {notes(undecodable), "the gift code " + bad + " does not decode"},
        {notes(gibberish), "the gift code not a code does not decode"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse(c.notes), Parse::unreadable(c.reason)) << c.notes;
    }
}

// Each of the eight keys, when missing or given a number, rejects the object. The event identifier
// may be null, which reads as absent, but not a number. Unknown keys are ignored, and a lower-case
// id is accepted.
TEST(ScheduledSendPayload, RequiresEveryKeyButTheEventIdentifier) {
    const QJsonObject good = *sendObject(sampleSend());
    for (const char* key :
         {"autoSend", "code", "createdAt", "fireDate", "id", "note", "recipient", "senderName"}) {
        QJsonObject missing = good;
        missing.remove(QLatin1String(key));
        EXPECT_FALSE(sendFromObject(missing).has_value()) << key;
        QJsonObject wrongKind = good;
        wrongKind.insert(QLatin1String(key), 12);
        EXPECT_FALSE(sendFromObject(wrongKind).has_value()) << key;
    }
    QJsonObject nullEvent = good;
    nullEvent.insert(QLatin1String("eventIdentifier"), QJsonValue::Null);
    EXPECT_EQ(sendFromObject(nullEvent), sampleSend());
    QJsonObject numberEvent = good;
    numberEvent.insert(QLatin1String("eventIdentifier"), 3);
    EXPECT_FALSE(sendFromObject(numberEvent).has_value());
    QJsonObject extra = good;
    extra.insert(QLatin1String("later"), QLatin1String("kept out"));
    EXPECT_EQ(sendFromObject(extra), sampleSend());
    QJsonObject lowerId = good;
    lowerId.insert(QLatin1String("id"), QLatin1String("6f1e2d3c-4b5a-4978-8a9b-0c1d2e3f4a5b"));
    EXPECT_EQ(sendFromObject(lowerId), sampleSend());
}

// Accepts T and Z in either case and converts offsets to UTC: 09:30+01:00 and 03:00-05:30 both
// give 08:30Z. Rejected are impossible dates, hour 24, second 60, fractions, a missing zone, a
// space separator, a signed year, an offset without a colon, and empty text.
TEST(ScheduledSendDates, ReadsInternetDateTimes) {
    const struct {
        const char* text;
        std::optional<sys_seconds> date;
    } cases[] = {
        {"2027-01-05T08:30:00Z", at(2027, 1, 5, 8, 30)},
        {"2027-01-05t08:30:00z", at(2027, 1, 5, 8, 30)},
        {"2027-01-05T09:30:00+01:00", at(2027, 1, 5, 8, 30)},
        {"2027-01-05T03:00:00-05:30", at(2027, 1, 5, 8, 30)},
        {"2024-02-29T00:00:00Z", at(2024, 2, 29)},
        {"0000-01-01T00:00:00Z", at(0, 1, 1)},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2027-13-01T00:00:00Z", std::nullopt},
        {"2027-01-05T24:00:00Z", std::nullopt},
        {"2027-01-05T08:30:60Z", std::nullopt},
        {"2027-01-05T08:30:00.5Z", std::nullopt},
        {"2027-01-05T08:30:00", std::nullopt},
        {"2027-01-05 08:30:00Z", std::nullopt},
        {"+027-01-05T08:30:00Z", std::nullopt},
        {"2027-01-05T08:30:00+0100", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseInternetDateTime(c.text), c.date) << c.text;
    // Output always ends in Z with whole seconds, including times before 1970.
    EXPECT_EQ(internetDateTime(at(2027, 1, 5, 8, 30, 9)), "2027-01-05T08:30:09Z");
    EXPECT_EQ(internetDateTime(at(1969, 12, 31, 23, 59, 59)), "1969-12-31T23:59:59Z");
}

// uuidText writes upper-case hyphenated text without braces. parseUuid accepts the nil UUID but
// rejects braces, missing hyphens, non-hex digits and empty text.
TEST(ScheduledSendIds, AreUpperCaseAndReadStrictly) {
    const QUuid id = sampleSend().id;
    EXPECT_EQ(uuidText(id), "6F1E2D3C-4B5A-4978-8A9B-0C1D2E3F4A5B");
    EXPECT_EQ(parseUuid("6F1E2D3C-4B5A-4978-8A9B-0C1D2E3F4A5B"), id);
    EXPECT_EQ(parseUuid("00000000-0000-0000-0000-000000000000"), QUuid());
    for (const char* bad :
         {"{6F1E2D3C-4B5A-4978-8A9B-0C1D2E3F4A5B}", "6F1E2D3C4B5A49788A9B0C1D2E3F4A5B",
          "6F1E2D3C-4B5A-4978-8A9B-0C1D2E3F4A5G", ""}) {
        EXPECT_FALSE(parseUuid(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace posella
