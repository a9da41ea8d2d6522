/*
 * Builds every text form of one gift: subject, headline, plain text, the full table-based HTML
 * e-mail, the flat body for a mail application's HTML writer, and the MIME .eml. Each body reads
 * the note and sender name through typed(), so any portrait marker the sender typed is gone before
 * the text is placed. Links come from QUrl so the code is percent-encoded where needed. mime()
 * puts a multipart/alternative (plain, then HTML) inside a multipart/related whose second part is
 * the PNG. That PNG's Content-ID is the one html() points at with cid:, and the header values come
 * from the mime_headers helpers.
 */
#include "gift/gift_message.h"

#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

#include <initializer_list>

#include "gift/mime_headers.h"

namespace posella {
namespace {

// Every line written by mime() ends with this pair, including the blank separator lines.
constexpr std::string_view crlf = "\r\n";
// Given to the spacers, the marker block and most flat divs, so the separate blocks of the
// mail-application body read as one sheet of paper.
constexpr std::string_view paper = "background:#FBF8F2;";
// Used only in invisibleRun around the download button; it is a different code point from
// portraitMarker.
constexpr std::string_view invisiblePlus = "\u2064";

// html() shows this with text-transform:uppercase, while mailHTML() writes the uppercase words out
// literally because its flat divs carry no such property.
constexpr std::string_view kicker = "A posella that never wilts";
constexpr std::string_view leadIn =
    "It lives on your desktop, turns slowly, and stays exactly like this.";
constexpr std::string_view yoursLine = "This one is yours — its code is";
constexpr std::string_view downloadLabel = "Download Posella for Mac";
constexpr std::string_view footer =
    "The code is the posella — all of it. Type it into Posella under Gift and the same flowers, "
    "the same vase and the same arrangement bloom on your Mac.";

// The font stacks of the full HTML e-mail.
constexpr std::string_view serif = "Georgia,'Times New Roman',serif";
constexpr std::string_view sans = "-apple-system,'Helvetica Neue',Arial,sans-serif";

// Attributes shared by every layout table, so the tables add no padding, spacing or border of
// their own.
constexpr std::string_view presentation =
    R"(role="presentation" cellpadding="0" cellspacing="0" border="0")";

// The link's text forms: QUrl keeps the characters a query value may hold and encodes the rest.
std::string encoded(const QUrl& url) {
    // FullyEncoded percent-encodes whatever a query value may not hold. For example, a space in
    // the code would come out as %20.
    return url.toString(QUrl::FullyEncoded).toStdString();
}

// Converts using data and size, because a string_view need not end in a NUL.
QString qtext(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Vertical gap: a non-breaking space in a font of the given pixel size. For example, spacer(14)
// yields "font:400 14px", a line about 14 pixels high on the paper colour.
std::string spacer(int heightPixels) {
    return "<div style=\"" + std::string(paper) + "font:400 " + std::to_string(heightPixels) +
           "px Helvetica,sans-serif;\">&nbsp;</div>";
}

// A div of the mail-application body: its style properties are already in order.
std::string flatDiv(std::string_view style, std::string_view content) {
    return "<div style=\"" + std::string(style) + "\">" + std::string(content) + "</div>";
}

// One single-cell row. The content is inserted as given, so callers escape text themselves.
// Centred adds the old align attribute for clients that ignore CSS centring.
std::string row(std::string_view cellStyle, std::string_view content, bool centred = false) {
    std::string cell = "<tr><td";
    if (centred) cell += " align=\"center\"";
    cell += " style=\"" + std::string(cellStyle) + "\">" + std::string(content) + "</td></tr>\n";
    return cell;
}

// Concatenates pieces, letting literals, constants and built strings mix without std::string
// conversions.
std::string join(std::initializer_list<std::string_view> pieces) {
    std::string text;
    for (std::string_view piece : pieces) text += piece;
    return text;
}

// The sender's typed name and note with every portrait marker taken out: the marker says where
// the picture goes, so typed text carrying one would give the hand-off several places to choose.
std::string typed(std::string_view text) {
    std::string clean(text);
    // After an erase, the search restarts at the same index because the following bytes have
    // shifted into it. For "A" + marker + marker + "B", both markers go and "AB" remains.
    for (size_t at = clean.find(portraitMarker); at != std::string::npos;
         at = clean.find(portraitMarker, at)) {
        clean.erase(at, portraitMarker.size());
    }
    return clean;
}

}  // namespace

// Single pass over the input, so the "&" of an entity just written is never escaped again. Single
// quotes and non-ASCII bytes pass through unchanged.
std::string htmlEscaped(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

std::string pngDataURL(const QByteArray& imageData) {
    return "data:image/png;base64," + imageData.toBase64().toStdString();
}

// The marker sits in its own div with text coloured like the paper, so even a client that draws
// the character shows nothing.
std::string markerBlock() {
    return join({"<div style=\"", paper, "font:400 12px Helvetica,sans-serif;color:#FBF8F2;\">",
                 portraitMarker, "</div>"});
}

// The picture is carried inside the body as a data URL, 600 pixels wide and scaling down on narrow
// screens.
std::string inlineBlock(const QByteArray& imageData) {
    return join(
        {"<div style=\"", paper, "\"><img src=\"", pngDataURL(imageData),
         "\" width=\"600\" alt=\"The posella\" "
         "style=\"display:block;width:600px;max-width:100%;height:auto;border:0;\"></div>"});
}

std::string GiftMessage::appLink() const {
    QUrl url;
    url.setScheme(QStringLiteral("posella"));
    url.setHost(QStringLiteral("gift"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("code"), qtext(code));
    url.setQuery(query);
    return encoded(url);
}

std::string GiftMessage::downloadLink() const {
    QUrl url(qtext(GiftConfig::downloadPage));
    // The query starts from the page URL's own query, so gift= is added after any items the page
    // already carries.
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("gift"), qtext(code));
    url.setQuery(query);
    return encoded(url);
}

std::string GiftMessage::contentID() const {
    // The same string appears in mime() inside angle brackets and in html() after "cid:". The two
    // must match for the picture to show.
    return "posella-" + code + "@" + std::string(contentIDDomain);
}

std::string GiftMessage::subject() const {
    // A name made only of markers becomes empty here, so it gets the generic subject. singleLine
    // turns the name's line breaks into blanks.
    const std::string name = typed(senderName);
    if (name.empty()) return "A posella for you";
    return singleLine(name) + " sent you a posella";
}

std::string GiftMessage::headline() const {
    // Line breaks in the name stay; only the HTML bodies escape the result.
    const std::string name = typed(senderName);
    if (name.empty()) return "Someone sent you a posella.";
    return name + " sent you a posella.";
}

std::string GiftMessage::plainText() const {
    const std::string note = typed(this->note);
    std::string text = headline() + "\n";
    // The note gets its own paragraph only when something remains after the markers are stripped.
    if (!note.empty()) text += "\n" + note + "\n";
    text += "\nIt lives on your desktop, turns slowly, and never wilts.\n\n";
    text += "Your posella code:  " + code + "\n\n";
    text += "Download Posella for Mac:\n" + downloadLink() + "\n\n";
    text += "Already have it? Open this posella:\n" + appLink() + "\n\n";
    text += "The code is the posella. Type it in under Gift and the same\n";
    text += "flowers, the same vase and the same arrangement bloom on your Mac.\n";
    return text;
}

// An outer full-width table centres a 600-pixel card table, and each row() call adds one band of
// the card in order.
std::string GiftMessage::html() const {
    const std::string note = typed(this->note);
    const std::string serifFont = std::string(serif);
    const std::string sansFont = std::string(sans);
    std::string page;
    page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    page += "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n";
    // The subject is already single-line, but it still needs escaping for the title element.
    page += "<title>" + htmlEscaped(subject()) + "</title>\n</head>\n";
    page += "<body style=\"margin:0;padding:0;background:#EFEAE0;\">\n";
    page += join({"<table ", presentation,
                  " width=\"100%\" bgcolor=\"#EFEAE0\" style=\"width:100%;background:#EFEAE0;\">\n",
                  "<tr><td align=\"center\" style=\"padding:32px 12px;\">\n"});
    page += join({"<table ", presentation,
                  " width=\"600\" style=\"width:600px;max-width:100%;background:#FBF8F2;"
                  "border:1px solid #E0D8C8;border-radius:14px;overflow:hidden;\">\n"});

    page += row("padding:38px 40px 6px 40px;font:600 15px/1.2 " + serifFont +
                    ";color:#9A8F7C;letter-spacing:.14em;text-transform:uppercase;",
                kicker);
    page += row("padding:0 40px 22px 40px;font:600 30px/1.25 " + serifFont + ";color:#2E2A24;",
                htmlEscaped(headline()));
    // An empty or marker-only note leaves out its row entirely.
    if (!note.empty()) {
        page +=
            row("padding:0 40px 26px 40px;font:italic 17px/1.55 " + serifFont + ";color:#4A443B;",
                htmlEscaped(note));
    }
    // This picture resolves only when the HTML travels inside mime()'s related part, next to the
    // image part with the same Content-ID.
    page += row("padding:0;background:#1A1713;",
                "<img src=\"cid:" + contentID() +
                    "\" width=\"600\" alt=\"The posella\" style=\"display:block;width:600px;"
                    "max-width:100%;height:auto;border:0;background:#1A1713;\">");
    page += row("padding:30px 40px 8px 40px;font:400 17px/1.6 " + serifFont + ";color:#4A443B;",
                join({leadIn, " ", yoursLine}));
    // The code box is a nested table so that its dashed border hugs the code, and the outer cell
    // centres it.
    page += row("padding:14px 40px 4px 40px;",
                join({"<table ", presentation,
                      " style=\"border:1px dashed #C9BFA8;border-radius:10px;"
                      "background:#F3EEE2;\">\n<tr><td style=\"padding:16px 30px;"
                      "font:600 26px/1 'SF Mono',Menlo,Consolas,monospace;color:#2E2A24;"
                      "letter-spacing:.16em;\">",
                      code, "</td></tr>\n</table>"}),
                true);
    // The button colour is set both as bgcolor and as CSS, so clients honouring either one draw
    // the dark pill.
    page += row(
        "padding:26px 40px 6px 40px;",
        join({"<table ", presentation,
              ">\n<tr><td bgcolor=\"#1C1A17\" style=\"background:#1C1A17;"
              "border-radius:999px;\"><a href=\"",
              downloadLink(), "\" style=\"display:inline-block;padding:15px 34px;font:600 16px/1 ",
              sans, ";color:#FFFFFF;text-decoration:none;border-radius:999px;\">", downloadLabel,
              "</a></td></tr>\n</table>"}),
        true);
    page += row("padding:14px 40px 2px 40px;text-align:center;font:400 15px/1.5 " + sansFont +
                    ";color:#6B6356;",
                "Already have Posella? <a href=\"" + appLink() +
                    "\" style=\"color:#8A5A2B;text-decoration:underline;\">"
                    "Open this posella&nbsp;&rarr;</a>",
                true);
    page += row("padding:26px 40px 34px 40px;font:400 13px/1.6 " + sansFont +
                    ";color:#8B8375;border-top:1px solid #EBE4D6;",
                footer);

    page += "</table>\n</td></tr>\n</table>\n</body>\n</html>\n";
    return page;
}

// The layout is divs only, with no tables, each carrying its full style. The portrait string is
// placed verbatim between the note and the lead-in.
std::string GiftMessage::mailHTML(std::string_view portrait) const {
    const std::string note = typed(this->note);
    const std::string paperStyle(paper);
    std::string body;
    // The charset declaration comes first so that the mail application reads the following text as
    // UTF-8.
    body += "<meta charset=\"utf-8\">\n" + spacer(14) + "\n";
    body += flatDiv(paperStyle + "font:600 15px Georgia,serif;color:#9A8F7C;",
                    "A POSELLA THAT NEVER WILTS") +
            "\n";
    body += flatDiv(paperStyle + "font:600 30px Georgia,serif;color:#2E2A24;",
                    htmlEscaped(headline())) +
            "\n" + spacer(14) + "\n";
    if (!note.empty()) {
        body += flatDiv(paperStyle + "font:italic 17px Georgia,serif;color:#4A443B;",
                        htmlEscaped(note)) +
                "\n" + spacer(10);
    }
    body += std::string(portrait) + "\n" + spacer(14) + "\n";
    body += flatDiv(paperStyle + "font:400 17px Georgia,serif;color:#4A443B;",
                    join({leadIn, " ", yoursLine})) +
            "\n" + spacer(10) + "\n";
    body += flatDiv(
                "background:#F3EEE2;text-align:center;font:600 26px Menlo,monospace;"
                "color:#2E2A24;",
                code) +
            "\n" + spacer(14);
    // Mail's HTML writer keeps a colour inside a link only when another run of the same
    // paragraph has a different one; the comment travels with the body so that nobody tidies the
    // two invisible characters away.
    body +=
        "\n<!-- The two invisible plus signs (U+2064) around the button keep its label white: a "
        "mail application's HTML writer keeps a colour inside a link only when another run in the "
        "same paragraph has a different colour. With the link alone it moved the white outside the "
        "anchor and the client's default link colour won, a blue link on the dark band. They are "
        "U+2064, not the portrait marker U+2063, so the search for the marker paragraph never "
        "lands on the button. -->\n";
    // The run's colour matches the dark band, so the plus signs stay unseen while giving the
    // paragraph a colour that differs from the link's white.
    const std::string invisibleRun =
        join({"<span style=\"color:#1C1A17;\">", invisiblePlus, "</span>"});
    // The band's own text colour is the band colour; only the link inside it carries white.
    body += flatDiv(
                "background:#1C1A17;text-align:center;font:600 17px Helvetica,sans-serif;"
                "color:#1C1A17;",
                invisibleRun + "<a href=\"" + downloadLink() + "\" style=\"color:#FFFFFF;\">" +
                    std::string(downloadLabel) + "</a>" + invisibleRun) +
            "\n" + spacer(10) + "\n";
    body +=
        flatDiv(paperStyle + "text-align:center;font:400 15px Helvetica,sans-serif;color:#6B6356;",
                "Already have Posella? <a href=\"" + appLink() +
                    "\" style=\"color:#8A5A2B;\">Open this posella →</a>") +
        "\n" + spacer(14) + "\n";
    body += flatDiv(paperStyle + "font:400 13px Helvetica,sans-serif;color:#8B8375;", footer) +
            "\n" + spacer(14);
    return body;
}

QByteArray GiftMessage::mime(const QDateTime& date, const QTimeZone& zone) const {
    // Each boundary is a kind prefix plus an uppercase UUID, so the related and alternative
    // boundaries differ and two calls never give the same bytes.
    const auto boundary = [](std::string_view kind) {
        return std::string(kind) +
               QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    };
    const std::string related = boundary("related-");
    const std::string alternative = boundary("alternative-");
    const auto line = [](QByteArray& bytes, std::string_view text) {
        bytes.append(text.data(), static_cast<qsizetype>(text.size()));
        bytes.append(crlf.data(), static_cast<qsizetype>(crlf.size()));
    };
    // Writes one alternative part: the boundary, its headers, a blank line, then the content as
    // Base64 in 76-character CRLF-ended lines.
    const auto base64Part = [&](QByteArray& bytes, std::string_view contentType,
                                const QByteArray& content) {
        line(bytes, "--" + alternative);
        line(bytes, contentType);
        line(bytes, "Content-Transfer-Encoding: base64");
        line(bytes, "");
        bytes += base64Lines(content);
    };
    const auto utf8 = [](const std::string& text) {
        return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
    };

    QByteArray bytes;
    // Without a recipient the draft has no To header at all.
    if (!recipient.empty()) line(bytes, "To: " + recipientHeaderValue(recipient));
    line(bytes, "Subject: " + subjectHeaderValue(subject()));
    line(bytes, "Date: " + mailDate(date, zone));
    // Marks the .eml as an unsent draft. outgoingMessage() removes it before an unattended send.
    line(bytes, "X-Unsent: 1");
    line(bytes, "X-Mailer: Posella");
    line(bytes, "MIME-Version: 1.0");
    // The Content-Type header is folded: the next line starts with a blank, so it continues this
    // header.
    line(bytes, R"(Content-Type: multipart/related; type="multipart/alternative";)");
    line(bytes, " boundary=\"" + related + "\"");
    line(bytes, "");
    line(bytes, "This is a message in MIME format.");
    line(bytes, "");
    line(bytes, "--" + related);
    line(bytes, "Content-Type: multipart/alternative; boundary=\"" + alternative + "\"");
    line(bytes, "");
    // Plain text comes first and HTML last, because readers of multipart/alternative prefer the
    // last part they can show.
    base64Part(bytes, "Content-Type: text/plain; charset=utf-8", utf8(plainText()));
    base64Part(bytes, "Content-Type: text/html; charset=utf-8", utf8(html()));
    // The alternative part closes before the image part, so the picture is a sibling of the bodies
    // within the related part.
    line(bytes, "--" + alternative + "--");
    line(bytes, "");
    line(bytes, "--" + related);
    line(bytes, "Content-Type: image/png; name=\"" + imageName + "\"");
    line(bytes, "Content-Transfer-Encoding: base64");
    line(bytes, "Content-ID: <" + contentID() + ">");
    line(bytes, "Content-Disposition: inline; filename=\"" + imageName + "\"");
    line(bytes, "");
    bytes += base64Lines(imageData);
    line(bytes, "--" + related + "--");
    return bytes;
}

}  // namespace posella
