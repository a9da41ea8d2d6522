#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QTimeZone>

#include <string>
#include <string_view>

namespace posella {

// Where a recipient without the application is sent to get it. The gift link appends the code
// as the query item "gift".
struct GiftConfig {
    static constexpr std::string_view downloadPage = "https://posella.app/download";
};

// The domain part of every portrait's Content-ID.
inline constexpr std::string_view contentIDDomain = "posella.app";

// The character that marks where the portrait belongs in the mail-application HTML (INVISIBLE
// SEPARATOR); the hand-off searches the composed draft for it.
inline constexpr std::string_view portraitMarker = "\u2063";

// One gift as the recipient reads it: subject, plain text, the full HTML e-mail, the body handed
// to a mail application and the MIME message. A plain value; every operation is pure apart from
// the fresh MIME boundaries. Strings are UTF-8.
struct GiftMessage {
    std::string code;        // the written form "XXXXX-XXXXX"
    std::string note;        // the sender's own line; may be empty and may hold line breaks
    std::string senderName;  // as typed; may be empty
    std::string recipient;   // a bare address or "Name <address>"; may be empty
    QByteArray imageData;    // the PNG portrait
    std::string imageName;   // "posella-{code}.png"

    // posella://gift?code={code}
    std::string appLink() const;
    // The download page with the query item gift={code} after any it already carries.
    std::string downloadLink() const;
    // "posella-{code}@posella.app": the image part's Content-ID and the HTML's cid: reference.
    std::string contentID() const;
    // One line: line breaks in the sender's name become blanks, since a subject is a header.
    std::string subject() const;
    // Unescaped; the HTML bodies escape it.
    std::string headline() const;

    std::string plainText() const;
    // The full HTML e-mail; its picture is cid:{contentID}.
    std::string html() const;
    // The flat body for a mail application's HTML writer, with portrait (markerBlock() or
    // inlineBlock()) where the picture belongs.
    std::string mailHTML(std::string_view portrait) const;
    // The .eml bytes, dated in the given zone (the machine's by default) and with fresh
    // boundaries.
    QByteArray mime(const QDateTime& date,
                    const QTimeZone& zone = QTimeZone::systemTimeZone()) const;

    friend bool operator==(const GiftMessage&, const GiftMessage&) = default;
};

// The portrait blocks for mailHTML: the invisible marker in a paragraph of its own, or the
// picture itself as a data URL.
std::string markerBlock();
std::string inlineBlock(const QByteArray& imageData);

// "data:image/png;base64," and the Base64 text on one line.
std::string pngDataURL(const QByteArray& imageData);

// Replaces "&", "<", ">" and the double quote, in that order; nothing else.
std::string htmlEscaped(std::string_view text);

}  // namespace posella
