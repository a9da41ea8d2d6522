#include "cards/characters.h"

#include <QTextBoundaryFinder>

namespace posella {
namespace {

// Qt's boundary finder, given a string that holds a complex script (Telugu, Devanagari, …), can
// report a boundary between the two halves of a surrogate pair elsewhere in the string, while a
// window of the same text without that script does not. No character ends inside a code point,
// so such a boundary is never taken; every function here filters the same way and so agrees.
bool splitsCodePoint(QStringView text, qsizetype at) {
    return at > 0 && at < text.size() && text[at - 1].isHighSurrogate() &&
           text[at].isLowSurrogate();
}

}  // namespace

std::vector<QStringView> characters(QStringView text) {
    std::vector<QStringView> result;
    if (text.isEmpty()) return result;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        if (splitsCodePoint(text, end)) continue;
        if (end > start) result.push_back(text.sliced(start, end - start));
        start = end;
    }
    return result;
}

QStringView leadingCharacters(QStringView text, int count) {
    if (text.isEmpty() || count <= 0) return text.first(0);
    // The boundary finder reads its whole string up front, so it is given a window a few times
    // longer than count characters usually are. A boundary inside the window is decided by what
    // comes before it and the one code point after it, all in the window; only the window's end
    // is not decided, and it is never taken.
    for (qsizetype window = qsizetype(count) * 8;; window *= 4) {
        const bool whole = window >= text.size();
        QStringView part = whole ? text : text.first(window);
        // Whether a boundary falls before a code point depends on that code point, so the window
        // never ends half-way through one.
        if (!whole && part.back().isHighSurrogate()) part.chop(1);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, part.data(), part.size());
        qsizetype end = 0;
        int found = 0;
        for (qsizetype next = finder.toNextBoundary(); next != -1; next = finder.toNextBoundary()) {
            if (next == 0 || splitsCodePoint(part, next)) continue;
            if (!whole && next == part.size()) break;
            end = next;
            if (++found == count) return text.first(end);
        }
        if (whole) return text.first(end);
    }
}

int characterCount(QStringView text) {
    if (text.isEmpty()) return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    int count = 0;
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        if (splitsCodePoint(text, end)) continue;
        if (end > start) ++count;
        start = end;
    }
    return count;
}

int characterCount(std::string_view utf8) {
    return characterCount(QStringView(fromUtf8(utf8)));
}

}  // namespace posella
