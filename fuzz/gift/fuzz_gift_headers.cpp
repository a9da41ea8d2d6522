// Any typed sender name, recipient or note: the MIME message keeps exactly its own seven header
// fields, every line break in a header value is a fold, no header line passes 998 octets, and
// the encoded words spell the text back without cutting a UTF-8 sequence or going over 39 bytes.
// A typed list of "name <address>" mailboxes with arbitrary names keeps every address as an
// address: literally, between angle brackets, outside any encoded word.
#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "gift/gift_message.h"
#include "gift/mime_headers.h"

namespace {

void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// CR and LF may only appear as the CR LF and blank of a fold.
void checkFolds(const std::string& value) {
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\n') fail("a bare LF in a header value");
        if (value[i] != '\r') continue;
        if (value.compare(i, 3, "\r\n ") != 0) fail("a line break that is not a fold");
        i += 2;
    }
}

void checkEncodedWords(std::string_view text) {
    const std::string words = posella::encodedWords(text);
    checkFolds(words);
    QByteArray spelled;
    size_t from = 0;
    while (from < words.size()) {
        size_t end = words.find("\r\n ", from);
        if (end == std::string::npos) end = words.size();
        const std::string word = words.substr(from, end - from);
        if (!word.starts_with("=?UTF-8?B?") || !word.ends_with("?=")) fail("not an encoded word");
        const QByteArray payload =
            QByteArray::fromBase64(QByteArray::fromStdString(word.substr(10, word.size() - 12)));
        if (payload.isEmpty() || payload.size() >= 40) fail("a word of the wrong size");
        if (QString::fromUtf8(payload).toUtf8() != payload) fail("a word cuts a UTF-8 sequence");
        spelled += payload;
        from = end + 3;
    }
    const QByteArray utf8 = QString::fromUtf8(text.data(), qsizetype(text.size())).toUtf8();
    if (spelled != utf8) fail("the words do not spell the text");
}

// No line of the header section is longer than RFC 5322 allows.
void checkLineLengths(const QByteArray& mime, qsizetype headerEnd) {
    for (qsizetype at = 0; at <= headerEnd;) {
        const qsizetype end = mime.indexOf("\r\n", at);
        if (end - at > 998) fail("a header line over 998 octets");
        at = end + 2;
    }
}

// A recipient list built from the input: up to four mailboxes whose names are any bytes but the
// list's own punctuation and whose addresses are plain.
void checkRecipientList(std::string_view text) {
    std::string typed;
    std::vector<std::string> addresses;
    size_t from = 0;
    for (int n = 0; n < 4 && from <= text.size(); ++n) {
        size_t end = text.find('\x01', from);
        if (end == std::string_view::npos) end = text.size();
        std::string name;
        for (char c : text.substr(from, end - from)) {
            if (std::string_view("<>,\"()\\\r\n\v\f").find(c) == std::string_view::npos) name += c;
        }
        const std::string address = "p" + std::to_string(n) + "." + std::to_string(name.size()) +
                                    "@x" + std::to_string(n) + ".example";
        addresses.push_back(address);
        if (!typed.empty()) typed += ", ";
        typed += name + " <" + address + ">";
        from = end + 1;
    }
    const std::string value = posella::recipientHeaderValue(typed);
    checkFolds(value);
    for (const std::string& address : addresses) {
        if (value.find("<" + address + ">") == std::string::npos) fail("an address was lost");
    }
    const posella::GiftMessage message{"0JR30-GPT8Y", "",           "",
                                       typed,         QByteArray(), "posella-0JR30-GPT8Y.png"};
    const QByteArray mime =
        message.mime(QDateTime::fromSecsSinceEpoch(1'800'000'000), QTimeZone::utc());
    checkLineLengths(mime, mime.indexOf("\r\n\r\n"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    checkEncodedWords(text);
    checkFolds(posella::subjectHeaderValue(text));
    checkFolds(posella::recipientHeaderValue(text));

    const posella::GiftMessage message{"0JR30-GPT8Y", text,         text,
                                       text,          QByteArray(), "posella-0JR30-GPT8Y.png"};
    const QByteArray mime =
        message.mime(QDateTime::fromSecsSinceEpoch(1'800'000'000), QTimeZone::utc());
    const qsizetype headerEnd = mime.indexOf("\r\n\r\n");
    if (headerEnd < 0) fail("no end of the headers");
    int fields = 0;
    for (qsizetype at = 0; at <= headerEnd;) {
        if (mime[at] != ' ') ++fields;
        const qsizetype end = mime.indexOf("\r\n", at);
        at = end + 2;
    }
    if (fields != (message.recipient.empty() ? 6 : 7)) fail("a typed text added a header");
    checkLineLengths(mime, headerEnd);
    checkRecipientList(text);
    return 0;
}
