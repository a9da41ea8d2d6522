#include "gift/mime_headers.h"

#include <QLocale>
#include <QString>
#include <QTextBoundaryFinder>

#include <algorithm>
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

// Header lines stay within this many characters where they can (RFC 5322's recommendation) and
// never exceed hardLineLimit, which servers may enforce by rejecting or cutting the message.
constexpr size_t headerColumns = 78;
constexpr size_t hardLineLimit = 998;
constexpr size_t recipientPrefixLength = 4;  // "To: "
// The longest address SMTP carries (a reverse or forward path holds 256 octets with its angle
// brackets); anything longer is no address any server would take.
constexpr size_t longestAddress = 254;

// The mailboxes of a typed recipient list: split at commas outside quotes, angle brackets and
// comments, each trimmed, empty ones dropped.
std::vector<std::string_view> mailboxes(std::string_view text) {
    std::vector<std::string_view> list;
    bool quoted = false, escaped = false;
    int angle = 0, comment = 0;
    size_t from = 0;
    const auto take = [&](size_t end) {
        const std::string_view piece = trimmedBlanks(text.substr(from, end - from));
        if (!piece.empty()) list.push_back(piece);
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (escaped) {
            escaped = false;
        } else if (c == '\\' && (quoted || comment > 0)) {
            escaped = true;
        } else if (c == '"' && comment == 0) {
            quoted = !quoted;
        } else if (quoted) {
            continue;
        } else if (c == '(') {
            ++comment;
        } else if (c == ')' && comment > 0) {
            --comment;
        } else if (comment > 0) {
            continue;
        } else if (c == '<') {
            ++angle;
        } else if (c == '>' && angle > 0) {
            --angle;
        } else if (c == ',' && angle == 0) {
            take(i);
            from = i + 1;
        }
    }
    take(text.size());
    return list;
}

// Whether every line of a folded value (the first one after a prefix of the given length) fits.
bool fitsColumns(std::string_view value, size_t prefix, size_t columns) {
    size_t from = 0;
    for (;;) {
        const size_t end = value.find("\r\n", from);
        const size_t length = (end == std::string_view::npos ? value.size() : end) - from;
        if ((from == 0 ? prefix : 0) + length > columns) return false;
        if (end == std::string_view::npos) return true;
        from = end + 2;
    }
}

// One mailbox of the To header. A "Name <address>" whose name is not ASCII, or too long for a
// line, gets the name as encoded words and the address untouched after it; an address too long
// for any server becomes the display name of an empty group ("…:;"), so that no line passes
// the hard limit and no parser takes the text for an address; anything else stays as typed.
std::string mailboxValue(std::string_view mailbox) {
    const size_t open = mailbox.rfind('<');
    if (open != std::string_view::npos && mailbox.back() == '>') {
        const std::string_view address = mailbox.substr(open);
        std::string_view name = trimmedBlanks(mailbox.substr(0, open));
        if (address.size() <= longestAddress + 2) {
            if (name.empty() ||
                (isASCII(name) && recipientPrefixLength + mailbox.size() + 1 <= headerColumns))
                return std::string(mailbox);
            if (isASCII(name) && !isASCII(address) && mailbox.size() + 2 <= hardLineLimit)
                return std::string(mailbox);
            if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
                name = name.substr(1, name.size() - 2);
            const std::string words = encodedWords(name);
            const size_t lastLine = words.size() - std::min(words.rfind("\r\n") + 2, words.size());
            const std::string gap =
                lastLine + 1 + address.size() + 1 <= headerColumns ? " " : "\r\n ";
            return words + gap + std::string(address);
        }
    } else if (mailbox.size() <= longestAddress) {
        return std::string(mailbox);
    }
    return encodedWords(mailbox) + ":;";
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
    if (isASCII(line)) {
        // A word too long to fold (a name without blanks) is encoded instead, which can be cut
        // anywhere.
        std::string folded = foldedASCII(line);
        if (fitsColumns(folded, subjectPrefixLength, headerColumns)) return folded;
    }
    return encodedWords(line);
}

std::string recipientHeaderValue(std::string_view recipient) {
    const std::string line = singleLine(recipient);
    std::string value;
    // "To: " comes first, so the value's first line starts at column 4.
    size_t column = recipientPrefixLength;
    for (const std::string_view mailbox : mailboxes(line)) {
        const std::string piece = mailboxValue(mailbox);
        if (!value.empty()) value += ',';
        const size_t firstLine = std::min(piece.find("\r\n"), piece.size());
        if (value.empty()) {
            value += piece;
        } else if (column + 2 + firstLine <= headerColumns) {
            value += ' ' + piece;
            column += 2;
        } else {
            value += "\r\n " + piece;
            column = 1;
        }
        const size_t lastBreak = piece.rfind("\r\n");
        column =
            lastBreak == std::string::npos ? column + piece.size() : piece.size() - lastBreak - 1;
    }
    return value;
}

std::vector<std::string> recipientAddresses(std::string_view recipient) {
    const std::string line = singleLine(recipient);
    std::vector<std::string> addresses;
    for (const std::string_view mailbox : mailboxes(line)) {
        const size_t open = mailbox.rfind('<');
        if (open != std::string_view::npos && mailbox.back() == '>') {
            const std::string_view address = mailbox.substr(open + 1, mailbox.size() - open - 2);
            if (!address.empty()) addresses.emplace_back(address);
        } else {
            addresses.emplace_back(mailbox);
        }
    }
    return addresses;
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
