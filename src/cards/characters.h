#pragma once

#include <QString>
#include <QStringView>

#include <string>
#include <string_view>
#include <vector>

namespace posella {

// Card texts are measured in user-perceived characters (extended grapheme clusters): a family
// emoji, a flag, a letter with its combining accents and a CR LF pair are one character each.
// Text arriving as bytes is read as UTF-8; malformed sequences become U+FFFD.

// The characters of text, in order; together they spell text exactly. They view text, which
// must outlive them (hence no temporaries).
std::vector<QStringView> characters(QStringView text);
std::vector<QStringView> characters(QString&& text) = delete;

// The first count characters of text (all of it when it holds fewer).
QStringView leadingCharacters(QStringView text, int count);

// How many characters text holds.
int characterCount(QStringView text);
int characterCount(std::string_view utf8);

inline QString fromUtf8(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}
inline std::string toUtf8(QStringView text) {
    return text.toUtf8().toStdString();
}

}  // namespace posella
