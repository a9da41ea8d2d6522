#include "gift/mime_headers.h"

#include <QLocale>
#include <QString>
#include <QTextBoundaryFinder>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace posella {
namespace {

// Bytes of an encoded word's text, kept below this so that "Subject: " and one word stay well
// inside the 76 columns RFC 2047 allows.
constexpr qsizetype encodedWordBytes = 40;

// Where the subject's lines must end: a folded line stays below this column.
constexpr size_t subjectColumns = 79;
constexpr size_t subjectPrefixLength = 9;  // "Subject: "

// The length in bytes of a line break starting at i, or 0.
size_t lineBreakAt(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) {
        return k < text.size() ? static_cast<unsigned char>(text[k]) : 0;
    };
    const unsigned char c = byte(i);
    if (c == '\r' || c == '\n' || c == '\v' || c == '\f') return 1;
    if (c == 0xC2 && byte(i + 1) == 0x85) return 2;  // NEL
    if (c == 0xE2 && byte(i + 1) == 0x80 && (byte(i + 2) == 0xA8 || byte(i + 2) == 0xA9))
        return 3;  // LINE SEPARATOR, PARAGRAPH SEPARATOR
    return 0;
}

std::string_view trimmedBlanks(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// The pieces no encoded word may split: grapheme clusters, or the code points of a cluster too
// long to share a word with anything.
std::vector<QByteArray> unbreakablePieces(std::string_view text) {
    const QString string = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    std::vector<QByteArray> pieces;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, string);
    qsizetype start = 0;
    while (start < string.size()) {
        qsizetype end = finder.toNextBoundary();
        if (end <= start) end = string.size();
        const QStringView cluster = QStringView(string).mid(start, end - start);
        QByteArray bytes = cluster.toUtf8();
        if (bytes.size() < encodedWordBytes) {
            pieces.push_back(std::move(bytes));
        } else {
            for (char32_t codePoint : cluster.toUcs4())
                pieces.push_back(QString::fromUcs4(&codePoint, 1).toUtf8());
        }
        start = end;
    }
    return pieces;
}

std::string encodedWord(const QByteArray& bytes) {
    return "=?UTF-8?B?" + bytes.toBase64().toStdString() + "?=";
}

std::string foldedASCII(std::string_view subject) {
    std::vector<std::string_view> words;
    size_t from = 0;
    for (;;) {
        const size_t blank = subject.find(' ', from);
        words.push_back(
            subject.substr(from, blank == std::string_view::npos ? blank : blank - from));
        if (blank == std::string_view::npos) break;
        from = blank + 1;
    }
    std::string folded(words.front());
    size_t column = subjectPrefixLength + words.front().size();
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string_view word = words[i];
        if (column + 1 + word.size() < subjectColumns) {
            folded += ' ';
            column += 1 + word.size();
        } else {
            folded += "\r\n ";
            column = word.size() + 1;
        }
        folded += word;
    }
    return folded;
}

}  // namespace

std::string singleLine(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t length = lineBreakAt(text, i);
        if (length == 0) {
            line.push_back(text[i++]);
            continue;
        }
        while (length != 0) {
            i += length;
            length = lineBreakAt(text, i);
        }
        line.push_back(' ');
    }
    return line;
}

bool isASCII(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

std::string encodedWords(std::string_view text) {
    std::string words;
    QByteArray chunk;
    const auto close = [&] {
        if (!words.empty()) words += "\r\n ";
        words += encodedWord(chunk);
        chunk.clear();
    };
    for (const QByteArray& piece : unbreakablePieces(text)) {
        if (!chunk.isEmpty() && chunk.size() + piece.size() >= encodedWordBytes) close();
        chunk += piece;
    }
    if (!chunk.isEmpty()) close();
    return words;
}

std::string subjectHeaderValue(std::string_view subject) {
    const std::string line = singleLine(subject);
    if (line.empty()) return line;
    return isASCII(line) ? foldedASCII(line) : encodedWords(line);
}

std::string recipientHeaderValue(std::string_view recipient) {
    const std::string line = singleLine(recipient);
    const std::string_view text = trimmedBlanks(line);
    if (isASCII(text)) return std::string(text);
    const size_t open = text.rfind('<');
    if (open == std::string_view::npos || text.back() != '>') return std::string(text);
    std::string_view name = trimmedBlanks(text.substr(0, open));
    if (isASCII(name)) return std::string(text);
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
        name = name.substr(1, name.size() - 2);
    return encodedWords(name) + " " + std::string(text.substr(open));
}

QByteArray base64Lines(const QByteArray& bytes) {
    constexpr qsizetype lineLength = 76;
    const QByteArray text = bytes.toBase64();
    QByteArray lines;
    lines.reserve(text.size() + text.size() / lineLength * 2 + 2);
    for (qsizetype at = 0; at < text.size(); at += lineLength) {
        lines += text.mid(at, lineLength);
        lines += "\r\n";
    }
    return lines;
}

std::string mailDate(const QDateTime& date, const QTimeZone& zone) {
    const QDateTime local = date.toTimeZone(zone);
    // The C locale's names are the English ones every mail reader expects, whatever the user's
    // language.
    const std::string stamp =
        QLocale::c().toString(local, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss")).toStdString();
    const int offsetMinutes = local.offsetFromUtc() / 60;
    char offset[16];
    std::snprintf(offset, sizeof offset, "%c%02d%02d", offsetMinutes < 0 ? '-' : '+',
                  std::abs(offsetMinutes) / 60, std::abs(offsetMinutes) % 60);
    return stamp + " " + offset;
}

}  // namespace posella
