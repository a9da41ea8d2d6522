#include "cards/characters.h"

#include <QTextBoundaryFinder>

namespace posella {

std::vector<QStringView> characters(QStringView text) {
    std::vector<QStringView> result;
    if (text.isEmpty()) return result;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        if (end > start) result.push_back(text.sliced(start, end - start));
        start = end;
    }
    return result;
}

int characterCount(QStringView text) {
    if (text.isEmpty()) return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    int count = 0;
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        if (end > start) ++count;
        start = end;
    }
    return count;
}

int characterCount(std::string_view utf8) {
    return characterCount(QStringView(fromUtf8(utf8)));
}

}  // namespace posella
