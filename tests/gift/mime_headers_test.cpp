#include "gift/mime_headers.h"

#include <QByteArray>
#include <QLocale>
#include <QRegularExpression>
#include <QString>
#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace posella {
namespace {

struct Word {
    std::string raw;
    QByteArray payload;
};

// Splits a folded run of encoded words and decodes each, failing the test on anything that is
// not exactly "=?UTF-8?B?…?=" joined by CR LF and a blank.
std::vector<Word> decodeWords(const std::string& folded) {
    std::vector<Word> words;
    size_t from = 0;
    for (;;) {
        const size_t fold = folded.find("\r\n ", from);
        const std::string raw = folded.substr(from, fold == std::string::npos ? fold : fold - from);
        static const QRegularExpression shape(
            QStringLiteral("^=\\?UTF-8\\?B\\?([A-Za-z0-9+/=]+)\\?=$"));
        const auto match = shape.match(QString::fromStdString(raw));
        EXPECT_TRUE(match.hasMatch()) << "not an encoded word: " << raw;
        words.push_back({raw, QByteArray::fromBase64(match.captured(1).toLatin1())});
        if (fold == std::string::npos) break;
        from = fold + 3;
    }
    return words;
}

std::string joined(const std::vector<Word>& words) {
    std::string text;
    for (const auto& w : words) text += w.payload.toStdString();
    return text;
}

// Offsets in UTF-16 units of every grapheme boundary of text.
std::set<qsizetype> graphemeBoundaries(const QString& text) {
    std::set<qsizetype> boundaries{0};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary())
        boundaries.insert(at);
    return boundaries;
}

TEST(SingleLine, TurnsEveryRunOfLineBreaksIntoOneBlank) {
    struct Case {
        std::string text, expected;
    } cases[] = {
        {"plain text", "plain text"},
        {"Eve\r\nBcc: victim@example.com", "Eve Bcc: victim@example.com"},
        {"a\n\n\r\nb", "a b"},
        {"a\rb\nc", "a b c"},
        {"trailing\n", "trailing "},
        {"vt\vff\fend", "vt ff end"},
        {"nel\u0085ls\u2028ps\u2029end", "nel ls ps end"},
        {"Zoë\u2028\u2029", "Zoë "},
        {"tab\tstays", "tab\tstays"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(singleLine(c.text), c.expected) << c.text;
}

TEST(EncodedWords, KnownValues) {
    EXPECT_EQ(encodedWords("Zoë"), "=?UTF-8?B?Wm/Dqw==?=");
    EXPECT_EQ(encodedWords(""), "");
}

TEST(EncodedWords, ChunksStayBelowFortyBytes) {
    struct Case {
        std::string text;
        std::vector<size_t> chunkBytes;
    } cases[] = {
        {std::string(39, 'a'), {39}},          {std::string(40, 'a'), {39, 1}},
        {std::string(38, 'a') + "é", {38, 2}}, {std::string(37, 'a') + "é", {39}},
        {std::string(36, 'a') + "🌷", {36, 4}},
    };
    for (const auto& c : cases) {
        std::vector<size_t> sizes;
        for (const auto& w : decodeWords(encodedWords(c.text)))
            sizes.push_back(static_cast<size_t>(w.payload.size()));
        EXPECT_EQ(sizes, c.chunkBytes) << c.text;
    }
}

TEST(EncodedWords, NeverSplitACharacterAndSpellTheTextExactly) {
    const auto repeated = [](const std::string& piece, int times) {
        std::string text;
        for (int i = 0; i < times; ++i) text += piece;
        return text;
    };
    // One cluster of 61 bytes, more than any word can hold.
    const std::string zalgo = "Z" + repeated("\u0301", 30) + "oë";
    const std::string texts[] = {
        "Zoë Ångström-Ødegård sent you a posella, with love from Kraków",
        "日本語のテキストはとても長くなることがありますのでご注意ください",
        repeated("👩‍👩‍👧‍👦", 3) + "🇩🇪🇫🇷🇯🇵",
        repeated("e\u0301", 20),
        zalgo,
    };
    for (const std::string& text : texts) {
        const std::vector<Word> words = decodeWords(encodedWords(text));
        EXPECT_GT(words.size(), 1u) << text;
        EXPECT_EQ(joined(words), text);
        const QString whole = QString::fromStdString(text);
        const std::set<qsizetype> boundaries = graphemeBoundaries(whole);
        qsizetype offset = 0;
        for (const auto& w : words) {
            EXPECT_LT(w.payload.size(), 40) << text;
            // Valid UTF-8 on its own: no sequence is cut between two words.
            const QString piece = QString::fromUtf8(w.payload);
            EXPECT_EQ(piece.toUtf8(), w.payload) << text;
            EXPECT_FALSE(piece.contains(QChar::ReplacementCharacter)) << text;
            offset += piece.size();
            // Only the over-long cluster of the Zalgo text may be cut, and only between code
            // points.
            if (text != zalgo) {
                EXPECT_TRUE(boundaries.count(offset)) << text << " cut inside a character";
            }
        }
        // Each word fits on a header line of its own after "Subject: ".
        for (const auto& w : words) EXPECT_LE(w.raw.size() + 9, 76u);
    }
}

TEST(SubjectHeader, ShortASCIIStaysOnOneLine) {
    EXPECT_EQ(subjectHeaderValue("Bea sent you a posella"), "Bea sent you a posella");
    EXPECT_EQ(subjectHeaderValue(""), "");
    EXPECT_EQ(subjectHeaderValue("two  blanks"), "two  blanks");
}

TEST(SubjectHeader, LongASCIIFoldsBeforeColumn79) {
    // "Subject: " and 60 + 1 + 8 characters make 78, below 79: the y's stay on the first line
    // and the z, which would make 80, starts a continuation line. Nine y's would make 79.
    const std::string x(60, 'x');
    EXPECT_EQ(subjectHeaderValue(x + " yyyyyyyy z"), x + " yyyyyyyy\r\n z");
    EXPECT_EQ(subjectHeaderValue(x + " yyyyyyyyy z"), x + "\r\n yyyyyyyyy z");
    // The count restarts at the word's length plus one on a continuation line.
    EXPECT_EQ(subjectHeaderValue(x + " " + std::string(76, 'w') + " v"),
              x + "\r\n " + std::string(76, 'w') + "\r\n v");

    std::string longer;
    for (int i = 0; i < 40; ++i) longer += (i ? " " : "") + std::string("word") + std::to_string(i);
    const std::string value = subjectHeaderValue(longer);
    const std::string header = "Subject: " + value;
    size_t from = 0, lines = 0;
    for (;;) {
        const size_t end = header.find("\r\n", from);
        const std::string line = header.substr(from, end == std::string::npos ? end : end - from);
        EXPECT_LT(line.size(), 79u) << line;
        ++lines;
        if (end == std::string::npos) break;
        EXPECT_EQ(header[end + 2], ' ');
        from = end + 2;
    }
    EXPECT_GT(lines, 3u);
    // Unfolding gives the subject back.
    std::string unfolded = value;
    for (size_t at; (at = unfolded.find("\r\n")) != std::string::npos;) unfolded.erase(at, 2);
    EXPECT_EQ(unfolded, longer);
}

TEST(SubjectHeader, NonASCIIBecomesEncodedWords) {
    const std::string subject = "Zoë Ångström-Ødegård sent you a posella";
    const std::string value = subjectHeaderValue(subject);
    EXPECT_EQ(value.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=?-_\r\n "),
              std::string::npos);
    EXPECT_EQ(joined(decodeWords(value)), subject);
}

TEST(SubjectHeader, LineBreaksCannotStartAHeader) {
    for (const std::string subject :
         {"Eve\r\nBcc: victim@example.com sent you a posella", "Eve\nBcc: victim@example.com",
          "Zoë\r\nBcc: x@example.com"}) {
        const std::string value = subjectHeaderValue(subject);
        for (size_t at = value.find_first_of("\r\n"); at != std::string::npos;
             at = value.find_first_of("\r\n", at + 3)) {
            EXPECT_EQ(value.substr(at, 3), "\r\n ") << "a line break that is not a fold";
        }
    }
}

TEST(RecipientHeader, FollowsTheTypedForm) {
    struct Case {
        std::string typed, expected;
    } cases[] = {
        {"ann@example.com", "ann@example.com"},
        {"  ann@example.com \t", "ann@example.com"},
        {"Ann Lee <ann@example.com>", "Ann Lee <ann@example.com>"},
        {"Zoë <zoe@example.com>", "=?UTF-8?B?Wm/Dqw==?= <zoe@example.com>"},
        {"  \"Zoë\"   <zoe@example.com>  ", "=?UTF-8?B?Wm/Dqw==?= <zoe@example.com>"},
        // An ASCII name before a non-ASCII address: the text as typed.
        {"Ann <änn@example.com>", "Ann <änn@example.com>"},
        // Non-ASCII without the angle-bracket form, or not ending in ">": unchanged.
        {"zoë@example.com", "zoë@example.com"},
        {"Zoë <zoe@example.com> x", "Zoë <zoe@example.com> x"},
        {"", ""},
        // Typed line breaks become blanks: the text stays in the To header.
        {"ann@example.com\r\nBcc: victim@example.com", "ann@example.com Bcc: victim@example.com"},
        {"ann@example.com\n", "ann@example.com"},
    };
    for (const auto& c : cases) EXPECT_EQ(recipientHeaderValue(c.typed), c.expected) << c.typed;
}

TEST(RecipientHeader, LongNonASCIINameFoldsAndKeepsTheAddressWhole) {
    const std::string name = "Zoë Ångström-Ødegård de la Fuente y Montalbán";
    const std::string value = recipientHeaderValue(name + " <zoe@example.com>");
    ASSERT_TRUE(value.ends_with(" <zoe@example.com>"));
    const auto words = decodeWords(value.substr(0, value.size() - 18));
    EXPECT_GT(words.size(), 1u);
    EXPECT_EQ(joined(words), name);
}

// The lines of a header that starts with prefix and has this folded value.
std::vector<std::string> headerLines(const std::string& prefix, const std::string& value) {
    std::vector<std::string> lines;
    const std::string header = prefix + value;
    size_t from = 0;
    for (;;) {
        const size_t end = header.find("\r\n", from);
        lines.push_back(header.substr(from, end == std::string::npos ? end : end - from));
        if (end == std::string::npos) break;
        EXPECT_EQ(header.substr(end, 3), "\r\n ") << "a line break that is not a fold";
        from = end + 2;
    }
    return lines;
}

// Every mailbox of a typed list keeps its address as an address, whether or not its name needs
// encoding: an encoded name must never swallow the mailboxes before it.
TEST(RecipientHeader, EveryAddressOfAListStaysAnAddress) {
    struct Case {
        std::string typed, expected;
    } cases[] = {
        {"Zoë <zoe@a.example>, Bob <bob@b.example>",
         "=?UTF-8?B?Wm/Dqw==?= <zoe@a.example>, Bob <bob@b.example>"},
        {"Bob <bob@b.example>, Zoë <zoe@a.example>",
         "Bob <bob@b.example>, =?UTF-8?B?Wm/Dqw==?= <zoe@a.example>"},
        {"zoe@a.example,Zoë <z@a.example> ,, bob@b.example",
         "zoe@a.example, =?UTF-8?B?Wm/Dqw==?= <z@a.example>, bob@b.example"},
        // A comma inside quotes or angle brackets does not end a mailbox.
        {"\"Lee, Zoë\" <zoe@a.example>, Bob <bob@b.example>",
         "=?UTF-8?B?TGVlLCBab8Or?= <zoe@a.example>, Bob <bob@b.example>"},
        {"Ann Lee <ann@example.com>, Bob <bob@b.example>",
         "Ann Lee <ann@example.com>, Bob <bob@b.example>"},
    };
    for (const auto& c : cases) EXPECT_EQ(recipientHeaderValue(c.typed), c.expected) << c.typed;
}

// RFC 5322 allows 998 characters a line and asks for 78: long names are folded or encoded, long
// lists folded between mailboxes, and a text too long to be any address becomes an empty
// group's name rather than a line no server takes.
TEST(HeaderLines, StayWithin78ColumnsWherePossibleAnd998Always) {
    const std::string blankless(3000, 'n');
    std::string list;
    for (int i = 0; i < 60; ++i) list += (i ? ", " : "") + ("p" + std::to_string(i) + "@x.example");
    const struct {
        const char* what;
        std::string prefix, value;
        size_t limit;
    } cases[] = {
        {"subject of a blankless name", "Subject: ", subjectHeaderValue(blankless + " sent you"),
         78},
        {"subject of a long ASCII word first",
         "Subject: ", subjectHeaderValue(std::string(90, 'w') + " x"), 78},
        {"long ASCII display name",
         "To: ", recipientHeaderValue(std::string(120, 'a') + " <ann@example.com>"), 78},
        {"long non-ASCII display name",
         "To: ", recipientHeaderValue("Zoë " + std::string(300, 'z') + " <zoe@example.com>"), 78},
        {"sixty mailboxes", "To: ", recipientHeaderValue(list), 78},
        {"a blankless recipient", "To: ", recipientHeaderValue(blankless), 78},
        {"a blankless non-ASCII recipient", "To: ", recipientHeaderValue("ë" + blankless), 78},
        {"an address no server takes", "To: ", recipientHeaderValue("<" + blankless + ">"), 78},
        {"a long address that is still one",
         "To: ", recipientHeaderValue("Zoë <" + std::string(240, 'z') + "@example.com>"), 998},
    };
    for (const auto& c : cases) {
        for (const std::string& line : headerLines(c.prefix, c.value))
            EXPECT_LE(line.size(), c.limit) << c.what << ": " << line.substr(0, 100);
    }
    // The sixty addresses are all there, unencoded.
    const std::string folded = recipientHeaderValue(list);
    for (int i = 0; i < 60; ++i)
        EXPECT_NE(folded.find("p" + std::to_string(i) + "@x.example"), std::string::npos) << i;
    // The long name reads back whole.
    const std::string name = std::string(120, 'a');
    const std::string value = recipientHeaderValue(name + " <ann@example.com>");
    ASSERT_TRUE(value.ends_with(" <ann@example.com>"));
    const std::string words = value.substr(0, value.size() - 18);
    EXPECT_EQ(
        joined(decodeWords(words.ends_with("\r\n") ? words.substr(0, words.size() - 2) : words)),
        name);
    EXPECT_EQ(joined(decodeWords(subjectHeaderValue(blankless + " sent you"))),
              blankless + " sent you");
    EXPECT_TRUE(recipientHeaderValue("<" + blankless + ">").ends_with("?=:;"));
}

TEST(Base64Lines, SeventySixColumnsEachEndedByCRLF) {
    struct Case {
        int bytes;
        std::vector<int> lineLengths;
    } cases[] = {{0, {}},       {1, {4}},        {57, {76}},
                 {58, {76, 4}}, {114, {76, 76}}, {200, {76, 76, 76, 40}}};
    for (const auto& c : cases) {
        QByteArray data;
        for (int i = 0; i < c.bytes; ++i) data.append(static_cast<char>(i * 37));
        const QByteArray lines = base64Lines(data);
        std::vector<int> lengths;
        QByteArray joinedText;
        for (const QByteArray& line : lines.split('\n')) {
            if (line.isEmpty()) continue;
            EXPECT_TRUE(line.endsWith('\r'));
            lengths.push_back(static_cast<int>(line.size() - 1));
            joinedText += line.chopped(1);
        }
        EXPECT_EQ(lengths, c.lineLengths) << c.bytes;
        EXPECT_EQ(QByteArray::fromBase64(joinedText), data);
        EXPECT_TRUE(lines.isEmpty() || lines.endsWith("\r\n"));
    }
}

TEST(MailDate, EnglishNamesAndTheZoneOffset) {
    const QDateTime instant(QDate(2026, 12, 5), QTime(18, 42, 51), Qt::UTC);
    struct Case {
        QByteArray zone;
        std::string expected;
    } cases[] = {
        {"UTC", "Sat, 05 Dec 2026 18:42:51 +0000"},
        {"America/New_York", "Sat, 05 Dec 2026 13:42:51 -0500"},
        {"America/St_Johns", "Sat, 05 Dec 2026 15:12:51 -0330"},
        {"Asia/Kolkata", "Sun, 06 Dec 2026 00:12:51 +0530"},
        {"Pacific/Kiritimati", "Sun, 06 Dec 2026 08:42:51 +1400"},
    };
    // The user's own language must not leak into the header.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    for (const auto& c : cases) {
        const QTimeZone zone(c.zone);
        ASSERT_TRUE(zone.isValid()) << c.zone.toStdString();
        EXPECT_EQ(mailDate(instant, zone), c.expected);
    }
    EXPECT_EQ(
        mailDate(QDateTime(QDate(2027, 7, 1), QTime(9, 5, 7), Qt::UTC), QTimeZone("Europe/Berlin")),
        "Thu, 01 Jul 2027 11:05:07 +0200");
    QLocale::setDefault(before);
}

TEST(IsASCII, EveryByteBelow128) {
    EXPECT_TRUE(isASCII("ann@example.com \r\n~"));
    EXPECT_TRUE(isASCII(""));
    EXPECT_FALSE(isASCII("zoë"));
    EXPECT_FALSE(isASCII("\x80"));
}

}  // namespace
}  // namespace posella
