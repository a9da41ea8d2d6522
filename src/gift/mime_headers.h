#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QTimeZone>

#include <string>
#include <string_view>
#include <vector>

// The pieces of a MIME message that other programs parse: header values, encoded words, Base64
// bodies and the date. Strings are UTF-8; text that is not valid UTF-8 is read with U+FFFD in
// place of the broken bytes.
namespace posella {

// Every run of line-break characters (CR, LF, vertical tab, form feed, NEL, U+2028, U+2029)
// becomes one blank. Header values pass through here first, so no typed text can end a header
// line and start a header of its own.
std::string singleLine(std::string_view text);

// Whether every byte is ASCII.
bool isASCII(std::string_view text);

// RFC 2047 words "=?UTF-8?B?…?=" over chunks of whole characters, each chunk below 40 bytes,
// joined by CR LF and a blank. A character is a user-perceived one (a grapheme cluster), so an
// accent never lands in another word than its letter; a cluster of 40 bytes or more, which no
// single word could hold, is cut between code points instead.
std::string encodedWords(std::string_view text);

// The value of the Subject header: ASCII folded at blanks before column 79, anything else as
// encoded words.
std::string subjectHeaderValue(std::string_view subject);

// The value of the To header: trimmed; ASCII or an ASCII display name as typed; otherwise a
// "Name <address>" form gets an encoded display name (outer quotes dropped) before the untouched
// address part.
std::string recipientHeaderValue(std::string_view recipient);

// The addresses of a typed recipient list, in order: each mailbox's "<address>" part, or the
// mailbox itself when it has none; empty mailboxes are skipped.
std::vector<std::string> recipientAddresses(std::string_view recipient);

// Base64 in lines of 76 characters, each ended by CR LF; nothing for no bytes.
QByteArray base64Lines(const QByteArray& bytes);

// "Sat, 12 Dec 2026 18:42:51 +0000": English names whatever the user's locale, the offset of the
// given zone at that moment.
std::string mailDate(const QDateTime& date, const QTimeZone& zone);

}  // namespace posella
