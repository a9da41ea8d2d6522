// Any typed sender name, recipient or note: the MIME message keeps exactly its own seven header
// fields, every line break in a header value is a fold, and the encoded words spell the text
// back without cutting a UTF-8 sequence or going over 39 bytes.
#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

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
    return 0;
}
