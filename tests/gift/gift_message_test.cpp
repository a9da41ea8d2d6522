/*
 * Tests GiftMessage, the text of one gift in every form that gets written: links and content ID,
 * subject and headline, plain text, the full HTML e-mail, the mail-client body built around a
 * portrait block, and the MIME message. Helpers build a message from one fixed code and the
 * painted PNG, count substrings, turn CR LF into LF, and split MIME text on CR LF while failing on
 * any bare line end. The MIME tests fix the instant and the zone so the Date line is predictable.
 * They treat the two UUID boundaries as the only other parts that vary between two messages of one
 * gift.
 */
#include "gift/gift_message.h"

#include <QRegularExpression>
#include <QString>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gift/mime_headers.h"
#include "gift_test_support.h"
#include "recipe/gift_code.h"

namespace posella {
namespace {

using testing::paintedPNG;

// Every message here carries this code, so links, content IDs and file names can be written out
// literally.
const std::string code = "0JR30-GPT8Y";

// Defaults are a named sender, a one-line note and a bare address. The image name is "posella-" +
// code + ".png", the same pattern the gift writer uses for its PNG.
GiftMessage message(std::string senderName = "Bea", std::string note = "Happy birthday!",
                    std::string recipient = "ann@example.com") {
    return GiftMessage{
        code,         std::move(note),           std::move(senderName), std::move(recipient),
        paintedPNG(), "posella-" + code + ".png"};
}

// Counts overlapping matches, because each search resumes one character after the previous match's
// start; "aa" in "aaa" counts 2.
size_t occurrences(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// Drops each CR that is directly followed by LF, so "a\r\nb\rc" becomes "a\nb\rc". A lone CR
// stays, so MIME text can then be searched for "\n" patterns.
std::string lf(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
}

// The app link must read back through giftCodeFromURL to the same code, and the configured
// download page must be the base of the download link.
TEST(GiftMessageLinks, AppLinkDownloadLinkAndContentID) {
    const GiftMessage m = message();
    EXPECT_EQ(m.appLink(), "posella://gift?code=0JR30-GPT8Y");
    EXPECT_EQ(m.downloadLink(), "https://posella.app/download?gift=0JR30-GPT8Y");
    EXPECT_EQ(m.contentID(), "posella-0JR30-GPT8Y@posella.app");
    // The link the recipient opens names the same gift when the application reads it back.
    EXPECT_EQ(giftCodeFromURL(m.appLink()), code);
    EXPECT_EQ(GiftConfig::downloadPage, "https://posella.app/download");
}

// An empty name gives "A posella for you" as the subject and "Someone" in the headline; the
// headline ends with a period and the subject does not. In the last case the subject turns CR LF
// into one space, while the headline, which goes into bodies, keeps the line break.
TEST(GiftMessageText, SubjectAndHeadline) {
    struct Case {
        std::string senderName, subject, headline;
    } cases[] = {
        {"", "A posella for you", "Someone sent you a posella."},
        {"Bea", "Bea sent you a posella", "Bea sent you a posella."},
        {"Zoë", "Zoë sent you a posella", "Zoë sent you a posella."},
        // A subject is a header: a typed line break cannot survive into it.
        {"Eve\r\nBcc: victim@example.com", "Eve Bcc: victim@example.com sent you a posella",
         "Eve\r\nBcc: victim@example.com sent you a posella."},
    };
    for (const auto& c : cases) {
        const GiftMessage m = message(c.senderName);
        EXPECT_EQ(m.subject(), c.subject);
        EXPECT_EQ(m.headline(), c.headline);
    }
}

// The note and the blank line after it appear only when the note is non-empty. The code line has
// two spaces after its colon.
TEST(GiftMessageText, PlainTextWithAndWithoutANote) {
    EXPECT_EQ(message("Bea", "Happy birthday!\nLove, B.").plainText(),
              "Bea sent you a posella.\n"
              "\n"
              "Happy birthday!\nLove, B.\n"
              "\n"
              "It lives on your desktop, turns slowly, and never wilts.\n"
              "\n"
              "Your posella code:  0JR30-GPT8Y\n"
              "\n"
              "Download Posella for Mac:\n"
              "https://posella.app/download?gift=0JR30-GPT8Y\n"
              "\n"
              "Already have it? Open this posella:\n"
              "posella://gift?code=0JR30-GPT8Y\n"
              "\n"
              "The code is the posella. Type it in under Gift and the same\n"
              "flowers, the same vase and the same arrangement bloom on your Mac.\n");
    // With neither name nor note, the text starts at "Someone" and goes straight to the lead-in.
    EXPECT_EQ(message("", "").plainText(),
              "Someone sent you a posella.\n"
              "\n"
              "It lives on your desktop, turns slowly, and never wilts.\n"
              "\n"
              "Your posella code:  0JR30-GPT8Y\n"
              "\n"
              "Download Posella for Mac:\n"
              "https://posella.app/download?gift=0JR30-GPT8Y\n"
              "\n"
              "Already have it? Open this posella:\n"
              "posella://gift?code=0JR30-GPT8Y\n"
              "\n"
              "The code is the posella. Type it in under Gift and the same\n"
              "flowers, the same vase and the same arrangement bloom on your Mac.\n");
}

// &, ", < and > are each escaped once and ' is left alone. An existing "&amp;" becomes
// "&amp;amp;", so the input is never taken as already escaped. Empty input stays empty.
TEST(GiftMessageText, HTMLEscapingIsFourCharactersInOrder) {
    EXPECT_EQ(htmlEscaped(R"(Tom & "Jerry" <tj@x> &amp; 'single')"),
              R"(Tom &amp; &quot;Jerry&quot; &lt;tj@x&gt; &amp;amp; 'single')");
    EXPECT_EQ(htmlEscaped(""), "");
}

// Both HTML bodies must hold the escaped name and note and never the raw forms, and the HTML title
// is escaped the same way. The plain text keeps the name and note exactly as typed.
TEST(GiftMessageText, NameAndNoteEscapedInBothHTMLBodiesRawInPlainText) {
    const std::string name = R"(Tom & "Jerry" <tj>)";
    const std::string note = "Fish & chips > salad <3\n\"quoted\" line two";
    const GiftMessage m = message(name, note);
    const std::string escapedName = R"(Tom &amp; &quot;Jerry&quot; &lt;tj&gt;)";
    const std::string escapedNote =
        "Fish &amp; chips &gt; salad &lt;3\n&quot;quoted&quot; line two";
    for (const std::string& body : {m.html(), m.mailHTML(markerBlock())}) {
        EXPECT_NE(body.find(escapedName + " sent you a posella."), std::string::npos);
        EXPECT_NE(body.find(escapedNote), std::string::npos) << "line breaks stay as they are";
        EXPECT_EQ(body.find(name), std::string::npos);
        EXPECT_EQ(body.find("Fish & chips"), std::string::npos);
    }
    EXPECT_NE(m.html().find("<title>" + escapedName + " sent you a posella</title>"),
              std::string::npos);
    EXPECT_NE(m.plainText().find(name + " sent you a posella.\n\n" + note + "\n"),
              std::string::npos);
}

// An empty name must fall back to "Someone" in all three bodies and to the generic subject in the
// HTML title.
TEST(GiftMessageText, EmptySenderNameInEveryBody) {
    const GiftMessage m = message("");
    for (const std::string& body : {m.plainText(), m.html(), m.mailHTML(markerBlock())})
        EXPECT_NE(body.find("Someone sent you a posella."), std::string::npos);
    EXPECT_NE(m.html().find("<title>A posella for you</title>"), std::string::npos);
}

// Checks that each fragment appears in html(), searching from the end of the previous match. A
// missing fragment and an out-of-order fragment fail the same way, naming the fragment.
TEST(GiftMessageHTML, FullEmailCarriesEveryRowInOrder) {
    const GiftMessage m = message("Bea", "Happy birthday!");
    const std::string html = m.html();
    EXPECT_TRUE(html.starts_with("<!DOCTYPE html>"));
    const std::vector<std::string> inOrder = {
        "<meta charset=\"utf-8\">",
        "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">",
        "<title>Bea sent you a posella</title>",
        "margin:0;padding:0;background:#EFEAE0;",
        "padding:32px 12px;",
        "width:600px;max-width:100%;background:#FBF8F2;border:1px solid #E0D8C8;"
        "border-radius:14px;overflow:hidden;",
        "padding:38px 40px 6px 40px;font:600 15px/1.2 Georgia,'Times New Roman',serif;"
        "color:#9A8F7C;letter-spacing:.14em;text-transform:uppercase;\">A posella that never wilts",
        "padding:0 40px 22px 40px;font:600 30px/1.25 Georgia,'Times New Roman',serif;"
        "color:#2E2A24;\">Bea sent you a posella.",
        "padding:0 40px 26px 40px;font:italic 17px/1.55 Georgia,'Times New Roman',serif;"
        "color:#4A443B;\">Happy birthday!",
        "<img src=\"cid:posella-0JR30-GPT8Y@posella.app\" width=\"600\" alt=\"The posella\" "
        "style=\"display:block;width:600px;max-width:100%;height:auto;border:0;"
        "background:#1A1713;\">",
        "padding:30px 40px 8px 40px;font:400 17px/1.6 Georgia,'Times New Roman',serif;"
        "color:#4A443B;\">It lives on your desktop, turns slowly, and stays exactly like this. "
        "This one is yours — its code is",
        "padding:14px 40px 4px 40px;",
        "border:1px dashed #C9BFA8;border-radius:10px;background:#F3EEE2;",
        "padding:16px 30px;font:600 26px/1 'SF Mono',Menlo,Consolas,monospace;color:#2E2A24;"
        "letter-spacing:.16em;\">0JR30-GPT8Y<",
        "padding:26px 40px 6px 40px;",
        "bgcolor=\"#1C1A17\"",
        "border-radius:999px;",
        "<a href=\"https://posella.app/download?gift=0JR30-GPT8Y\" style=\"display:inline-block;"
        "padding:15px 34px;font:600 16px/1 -apple-system,'Helvetica Neue',Arial,sans-serif;"
        "color:#FFFFFF;text-decoration:none;border-radius:999px;\">Download Posella for Mac</a>",
        "padding:14px 40px 2px 40px;",
        "font:400 15px/1.5 -apple-system,'Helvetica Neue',Arial,sans-serif;color:#6B6356;\">"
        "Already have Posella? <a href=\"posella://gift?code=0JR30-GPT8Y\" "
        "style=\"color:#8A5A2B;text-decoration:underline;\">Open this posella&nbsp;&rarr;</a>",
        "padding:26px 40px 34px 40px;font:400 13px/1.6 -apple-system,'Helvetica Neue',Arial,"
        "sans-serif;color:#8B8375;border-top:1px solid #EBE4D6;\">The code is the posella — all of "
        "it. Type it into Posella under Gift and the same flowers, the same vase and the same "
        "arrangement bloom on your Mac.",
        "</html>",
    };
    // at moves past each whole match, so the next fragment cannot overlap the one just found.
    size_t at = 0;
    for (const std::string& piece : inOrder) {
        const size_t found = html.find(piece, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << piece;
        at = found + piece.size();
    }
    // Every table is a presentation table without padding, spacing or border of its own.
    const auto tables = occurrences(html, "<table ");
    // There are exactly four tables, and every one opens with the presentation role and zero
    // cellpadding, cellspacing and border.
    EXPECT_EQ(tables, 4u);
    EXPECT_EQ(occurrences(html,
                          "<table role=\"presentation\" cellpadding=\"0\" cellspacing=\"0\" "
                          "border=\"0\""),
              tables);
    // Exactly one cid: reference exists, the portrait's image, which matches the content ID
    // checked in the links test.
    EXPECT_EQ(occurrences(html, "cid:"), 1u);
}

// The italic style belongs only to the note row, so an empty note leaves no trace of it, and a
// one-character note adds exactly one <tr>.
TEST(GiftMessageHTML, EmptyNoteLeavesNoNoteRow) {
    const std::string html = message("Bea", "").html();
    EXPECT_EQ(html.find("italic 17px/1.55"), std::string::npos);
    const std::string withNote = message("Bea", "x").html();
    EXPECT_EQ(occurrences(withNote, "<tr>"), occurrences(html, "<tr>") + 1);
}

// The mail-application body, piece by piece as the hand-off's mail writer expects it. The
// comment's wording is free, so it is checked apart and then left out.
std::string expectedMailHTML(const std::string& headline, const std::string& note,
                             const std::string& portrait) {
    // A spacer is a body-coloured div holding only a non-breaking space, its height set by the n
    // px font.
    const auto spacer = [](int n) {
        return "<div style=\"background:#FBF8F2;font:400 " + std::to_string(n) +
               "px Helvetica,sans-serif;\">&nbsp;</div>";
    };
    std::string t = "<meta charset=\"utf-8\">\n" + spacer(14) + "\n";
    t += "<div style=\"background:#FBF8F2;font:600 15px Georgia,serif;color:#9A8F7C;\">"
         "A POSELLA THAT NEVER WILTS</div>\n";
    t += "<div style=\"background:#FBF8F2;font:600 30px Georgia,serif;color:#2E2A24;\">" +
         headline + "</div>\n" + spacer(14) + "\n";
    // The note div and its 10 px spacer appear only for a non-empty note. No newline follows that
    // spacer, so the portrait block follows it directly. Without a note, the portrait follows the
    // headline's 14 px spacer and its newline.
    if (!note.empty()) {
        t += "<div style=\"background:#FBF8F2;font:italic 17px Georgia,serif;color:#4A443B;\">" +
             note + "</div>\n" + spacer(10);
    }
    t += portrait + "\n" + spacer(14) + "\n";
    t += "<div style=\"background:#FBF8F2;font:400 17px Georgia,serif;color:#4A443B;\">It lives "
         "on your desktop, turns slowly, and stays exactly like this. This one is yours — its "
         "code is</div>\n" +
         spacer(10) + "\n";
    t += "<div style=\"background:#F3EEE2;text-align:center;font:600 26px Menlo,monospace;"
         "color:#2E2A24;\">0JR30-GPT8Y</div>\n" +
         spacer(14);
    // Placeholder for the body's HTML comment, which withoutComment replaces the same way in the
    // real body.
    t += "\n<!--COMMENT-->\n";
    // In the download band the div's text colour equals its background. A U+2064 in that same
    // colour stands on each side of the link, and only the link itself is white.
    t += "<div style=\"background:#1C1A17;text-align:center;font:600 17px Helvetica,sans-serif;"
         "color:#1C1A17;\"><span style=\"color:#1C1A17;\">\u2064</span><a "
         "href=\"https://posella.app/download?gift=0JR30-GPT8Y\" style=\"color:#FFFFFF;\">"
         "Download Posella for Mac</a><span style=\"color:#1C1A17;\">\u2064</span></div>\n" +
         spacer(10) + "\n";
    t += "<div style=\"background:#FBF8F2;text-align:center;font:400 15px Helvetica,sans-serif;"
         "color:#6B6356;\">Already have Posella? <a href=\"posella://gift?code=0JR30-GPT8Y\" "
         "style=\"color:#8A5A2B;\">Open this posella →</a></div>\n" +
         spacer(14) + "\n";
    t += "<div style=\"background:#FBF8F2;font:400 13px Helvetica,sans-serif;color:#8B8375;\">The "
         "code is the posella — all of it. Type it into Posella under Gift and the same flowers, "
         "the same vase and the same arrangement bloom on your Mac.</div>\n" +
         spacer(14);
    return t;
}

// Replaces the first "<!--…-->" with "<!--COMMENT-->" and returns its inner text through comment.
// Without a complete comment the body comes back unchanged and comment is left as it was.
std::string withoutComment(const std::string& body, std::string* comment) {
    const size_t open = body.find("<!--");
    const size_t close = body.find("-->", open);
    if (open == std::string::npos || close == std::string::npos) return body;
    *comment = body.substr(open + 4, close - open - 4);
    return body.substr(0, open) + "<!--COMMENT-->" + body.substr(close + 3);
}

// Each case is checked with both portrait blocks, and the body must equal the expected text
// exactly once its comment is taken out. The comment itself must name U+2064 and the word "colour"
// and must hold no "--".
TEST(GiftMessageMailHTML, PiecesInOrderWithAndWithoutANote) {
    struct Case {
        std::string name, note, headline, escapedNote;
    } cases[] = {
        {"Bea", "Fish & chips\nfor two", "Bea sent you a posella.", "Fish &amp; chips\nfor two"},
        {"", "", "Someone sent you a posella.", ""},
    };
    for (const auto& c : cases) {
        const GiftMessage m = message(c.name, c.note);
        for (const std::string& portrait : {markerBlock(), inlineBlock(m.imageData)}) {
            std::string comment;
            EXPECT_EQ(withoutComment(m.mailHTML(portrait), &comment),
                      expectedMailHTML(c.headline, c.escapedNote, portrait));
            // The comment says why the band holds the two invisible characters.
            EXPECT_NE(comment.find("U+2064"), std::string::npos);
            EXPECT_NE(comment.find("colour"), std::string::npos);
            EXPECT_EQ(comment.find("--"), std::string::npos);
        }
    }
}

// markerBlock is a div whose text colour matches its background and holds a single U+2063.
// inlineBlock embeds the PNG as a base64 data URI at 600 px wide.
TEST(GiftMessageMailHTML, PortraitBlocks) {
    EXPECT_EQ(markerBlock(),
              "<div style=\"background:#FBF8F2;font:400 12px Helvetica,sans-serif;"
              "color:#FBF8F2;\">\u2063</div>");
    const QByteArray png = paintedPNG();
    EXPECT_EQ(inlineBlock(png),
              "<div style=\"background:#FBF8F2;\"><img src=\"data:image/png;base64," +
                  png.toBase64().toStdString() +
                  "\" width=\"600\" alt=\"The posella\" style=\"display:block;width:600px;"
                  "max-width:100%;height:auto;border:0;\"></div>");
    // The marker is only ever where the picture belongs, never on the button.
    const GiftMessage m = message();
    // The marker body holds one U+2063 and the inline body none. U+2064 appears twice, so the
    // band's characters are never mistaken for the marker.
    EXPECT_EQ(occurrences(m.mailHTML(markerBlock()), "\u2063"), 1u);
    EXPECT_EQ(occurrences(m.mailHTML(inlineBlock(png)), "\u2063"), 0u);
    EXPECT_EQ(occurrences(m.mailHTML(markerBlock()), "\u2064"), 2u);
}

// The marker is the hand-off's only landmark, so typed text never carries one, wherever it is
// typed and however many times.
TEST(GiftMessageMailHTML, TypedMarkersNeverReachAnyBody) {
    // Cases put U+2063 inside the name, around and inside the note, as the whole of both, and
    // repeated at the start. Each one is stripped from every output, so only the marker block
    // carries one.
    const struct {
        std::string name, note;
    } cases[] = {
        {"Be\u2063a", "Happy birthday!"},
        {"Bea", "\u2063Happy\u2063 birthday!\u2063"},
        {"\u2063", "\u2063"},
        {"\u2063\u2063Bea", "line one\n\u2063\nline two"},
    };
    for (const auto& c : cases) {
        const GiftMessage m = message(c.name, c.note);
        EXPECT_EQ(occurrences(m.mailHTML(markerBlock()), "\u2063"), 1u) << c.name << c.note;
        EXPECT_EQ(occurrences(m.mailHTML(inlineBlock(m.imageData)), "\u2063"), 0u);
        EXPECT_EQ(occurrences(m.html(), "\u2063"), 0u);
        EXPECT_EQ(occurrences(m.plainText(), "\u2063"), 0u);
        EXPECT_EQ(occurrences(m.subject(), "\u2063"), 0u);
        EXPECT_EQ(occurrences(lf(m.mime(QDateTime::currentDateTime()).toStdString()), "\u2063"),
                  0u);
    }
    // What is left of the typed text reads as typed.
    EXPECT_EQ(message("Be\u2063a").headline(), "Bea sent you a posella.");
    EXPECT_EQ(message("\u2063").subject(), "A posella for you");
}

// Splits a MIME message into lines, failing on any line end other than CR LF.
std::vector<std::string> crlfLines(const QByteArray& bytes) {
    // The lines are split on CR LF only. Any CR or LF left inside a line afterwards is reported as
    // a bare line end.
    const std::string text = bytes.toStdString();
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < text.size()) {
        const size_t end = text.find("\r\n", from);
        // No CR LF in the remaining text means the message does not end with one; the leftover is
        // not added as a line.
        if (end == std::string::npos) {
            ADD_FAILURE() << "the message does not end with CR LF";
            break;
        }
        lines.push_back(text.substr(from, end - from));
        from = end + 2;
    }
    for (const auto& line : lines) {
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "a bare line end: " << line;
    }
    return lines;
}

// A fixed instant in UTC. In Paris, one hour ahead at this time of year, it is shown as 19:42:51
// +0100.
const QDateTime fixedDate(QDate(2026, 12, 12), QTime(18, 42, 51), Qt::UTC);

TEST(GiftMessageMIME, LineByLine) {
    const GiftMessage m = message("Bea", "Happy birthday!", "ann@example.com");
    const std::vector<std::string> lines = crlfLines(m.mime(fixedDate, QTimeZone("Europe/Paris")));
    ASSERT_GT(lines.size(), 30u);
    const QRegularExpression uuid(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    const std::string relatedLine = lines[7];
    ASSERT_TRUE(relatedLine.starts_with(" boundary=\"related-")) << relatedLine;
    const std::string related = relatedLine.substr(11, relatedLine.size() - 12);
    EXPECT_TRUE(uuid.match(QString::fromStdString(related.substr(8))).hasMatch()) << related;

    // The header block holds To, Subject and Date (18:42:51 UTC shown as 19:42:51 +0100), then
    // X-Unsent, X-Mailer and MIME-Version, then a Content-Type folded over two lines. A blank
    // line, the preamble, a blank line and the first related boundary follow.
    const std::vector<std::string> head = {
        "To: ann@example.com",
        "Subject: Bea sent you a posella",
        "Date: Sat, 12 Dec 2026 19:42:51 +0100",
        "X-Unsent: 1",
        "X-Mailer: Posella",
        "MIME-Version: 1.0",
        "Content-Type: multipart/related; type=\"multipart/alternative\";",
        " boundary=\"" + related + "\"",
        "",
        "This is a message in MIME format.",
        "",
        "--" + related,
    };
    ASSERT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 12), head);
    const std::string typeLine = lines[12];
    ASSERT_TRUE(
        typeLine.starts_with("Content-Type: multipart/alternative; boundary=\"alternative-"))
        << typeLine;
    // The prefix 'Content-Type: multipart/alternative; boundary="' is 47 characters, and
    // "alternative-" is 12 more before the UUID.
    const std::string alternative = typeLine.substr(47, typeLine.size() - 48);
    EXPECT_TRUE(uuid.match(QString::fromStdString(alternative.substr(12))).hasMatch());
    EXPECT_NE(related.substr(8), alternative.substr(12)) << "each boundary is a fresh UUID";

    // Reassemble the parts from the lines and compare their decoded bodies.
    size_t i = 13;
    // Checks the next line and moves i on by one, so the calls below must follow the message's
    // exact order.
    const auto expectLine = [&](const std::string& line) {
        ASSERT_LT(i, lines.size());
        EXPECT_EQ(lines[i], line);
        ++i;
    };
    // Collects lines up to the next one starting with "--", a boundary. Each line must be
    // non-empty and at most 76 characters, and the joined text is decoded as one base64 block.
    const auto base64Body = [&] {
        QByteArray text;
        while (i < lines.size() && !lines[i].starts_with("--")) {
            EXPECT_LE(lines[i].size(), 76u);
            EXPECT_FALSE(lines[i].empty());
            text += QByteArray::fromStdString(lines[i]);
            ++i;
        }
        return QByteArray::fromBase64(text);
    };
    // The layout is a related part wrapping an alternative (plain text, then HTML) followed by the
    // inline PNG. The PNG's Content-ID is the content ID that the HTML's cid: points at.
    expectLine("");
    expectLine("--" + alternative);
    expectLine("Content-Type: text/plain; charset=utf-8");
    expectLine("Content-Transfer-Encoding: base64");
    expectLine("");
    EXPECT_EQ(base64Body().toStdString(), m.plainText());
    expectLine("--" + alternative);
    expectLine("Content-Type: text/html; charset=utf-8");
    expectLine("Content-Transfer-Encoding: base64");
    expectLine("");
    EXPECT_EQ(base64Body().toStdString(), m.html());
    expectLine("--" + alternative + "--");
    expectLine("");
    expectLine("--" + related);
    expectLine("Content-Type: image/png; name=\"posella-0JR30-GPT8Y.png\"");
    expectLine("Content-Transfer-Encoding: base64");
    expectLine("Content-ID: <posella-0JR30-GPT8Y@posella.app>");
    expectLine("Content-Disposition: inline; filename=\"posella-0JR30-GPT8Y.png\"");
    expectLine("");
    EXPECT_EQ(base64Body(), m.imageData);
    expectLine("--" + related + "--");
    // Nothing may follow the closing related boundary.
    EXPECT_EQ(i, lines.size());
}

// With an empty recipient the To header is left out entirely, not written empty.
TEST(GiftMessageMIME, EmptyRecipientStartsWithTheSubject) {
    const QByteArray mime = message("Bea", "", "").mime(fixedDate, QTimeZone::utc());
    EXPECT_TRUE(mime.startsWith("Subject: Bea sent you a posella\r\nDate: "));
    EXPECT_FALSE(mime.contains("To:"));
}

// Only the display name becomes a UTF-8 B encoded word; the angle-bracketed address stays literal.
// The subject must match encodedWords' output for the full subject text.
TEST(GiftMessageMIME, EncodedHeaders) {
    const GiftMessage m = message("Zoë Ångström", "", "\"Zoë Smith\" <zoe@example.com>");
    const std::vector<std::string> lines = crlfLines(m.mime(fixedDate, QTimeZone::utc()));
    EXPECT_EQ(lines[0], "To: =?UTF-8?B?" + QByteArray("Zoë Smith").toBase64().toStdString() +
                            "?= <zoe@example.com>");
    EXPECT_EQ(lines[1], "Subject: " + encodedWords("Zoë Ångström sent you a posella"));
}

// Without a zone argument, the Date line uses the machine's zone.
TEST(GiftMessageMIME, TheMachinesZoneByDefault) {
    const QByteArray mime = message().mime(fixedDate);
    EXPECT_TRUE(mime.contains(QByteArray::fromStdString(
        "\r\nDate: " + mailDate(fixedDate, QTimeZone::systemTimeZone()) + "\r\n")));
}

// Everything but the boundaries and the Date line is a function of the gift.
std::string normalised(const QByteArray& mime) {
    QString text = QString::fromUtf8(mime);
    text.replace(QRegularExpression(QStringLiteral("(related|alternative)-[0-9A-F-]{36}")),
                 QStringLiteral("\\1-B"));
    text.replace(QRegularExpression(QStringLiteral("\r\nDate: [^\r]*\r\n")),
                 QStringLiteral("\r\nDate: D\r\n"));
    return text.toStdString();
}

// The second message is 30 hours later and in another zone, so the raw bytes differ while the
// normalised text matches. A different sender name still changes the normalised text, so
// normalising hides only boundaries and dates.
TEST(GiftMessageMIME, TwoMessagesOfOneGiftDifferOnlyInBoundariesAndDate) {
    const GiftMessage m = message("Zoë", "Line one\nline two", "Zoë <zoe@example.com>");
    const QByteArray first = m.mime(fixedDate, QTimeZone::utc());
    const QByteArray second = m.mime(fixedDate.addSecs(3600 * 30), QTimeZone("Asia/Tokyo"));
    EXPECT_NE(first, second);
    EXPECT_EQ(normalised(first), normalised(second));
    EXPECT_NE(normalised(first), normalised(message("Zoe").mime(fixedDate, QTimeZone::utc())));
}

// A LF or CR LF typed into the name or recipient must not start a header. After lf() the headers
// end at the first blank line, and exactly seven lines there may start a field.
TEST(GiftMessageMIME, TypedLineBreaksAddNoHeader) {
    const std::vector<GiftMessage> messages = {
        message("Eve\r\nBcc: victim@example.com", "", "ann@example.com\r\nBcc: victim@example.com"),
        message("Eve\nBcc: victim@example.com", "",
                "Zoë <zoe@example.com>\nBcc: victim@example.com"),
        message("Zoë\r\nBcc: victim@example.com", "", "\r\nBcc: victim@example.com"),
    };
    for (const GiftMessage& m : messages) {
        const std::string text = lf(m.mime(fixedDate, QTimeZone::utc()).toStdString());
        const std::string headers = text.substr(0, text.find("\n\n"));
        // To, Subject, Date, X-Unsent, X-Mailer, MIME-Version and Content-Type; every other line
        // continues one of them.
        size_t fields = 0;
        // A line that begins with a space is a folded continuation and counts with the field above
        // it.
        for (size_t start = 0; start < headers.size();) {
            if (headers[start] != ' ') ++fields;
            const size_t end = headers.find('\n', start);
            start = end == std::string::npos ? headers.size() : end + 1;
        }
        EXPECT_EQ(fields, 7u) << headers;
        EXPECT_EQ(text.find("\nBcc:"), std::string::npos);
    }
}

}  // namespace
}  // namespace posella
