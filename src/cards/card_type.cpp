#include "cards/card_type.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QStringList>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>

#include "cards/card_messages.h"
#include "cards/card_type_internal.h"
#include "cards/characters.h"
#include "platform/check.h"

namespace posella::CardType {
namespace {

// Qt sets fonts at whole pixel sizes. Text is measured and laid out once at this size,
// unhinted, and scaled linearly, which is how an outline face measures at any fractional size.
// Advances come in 1/64 pixel, so the error on the card stays below a hundredth of a pixel per
// character; above about 300 pixels Qt stops caching glyph metrics and measuring becomes ten
// times slower. At 250 the kern, 3 pixels, is exact in Qt's fixed-point letter spacing.
constexpr int referencePixels = 250;

// How tall the printed card may stand within the box, relative to its leading, when the set
// size is chosen: a little air above the card's own 1.2.
constexpr double setSizeLeading = 1.24;

void requireApplication(const char* function) {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    programmingError(
        "%s: measuring card text needs a QGuiApplication; call posella::ensureGuiApplication() "
        "first",
        function);
}

// fontconfig may append the foundry ("P052 [UKWN]") when it names a resolved family.
QString plainFamily(QString family) {
    if (qsizetype bracket = family.indexOf(QLatin1String(" [")); bracket > 0)
        family.truncate(bracket);
    return family;
}

QFont makeFont(const Face& f, int pixelSize) {
    QFont font(QString::fromStdString(f.family));
    font.setFamilies({QString::fromStdString(f.family)});
    font.setStyle(f.italic ? QFont::StyleItalic : QFont::StyleNormal);
    font.setWeight(static_cast<QFont::Weight>(f.weight));
    font.setPixelSize(pixelSize);
    // Unhinted outlines scale linearly, so a width measured at one size holds at every size.
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(true);
    return font;
}

Face chooseFace() {
    requireApplication("CardType::face");
    static const char* const italicFamilies[] = {"Didot",    "Georgia",          "Baskerville",
                                                 "Palatino", "TeX Gyre Pagella", "P052"};
    for (const char* name : italicFamilies) {
        if (detail::hasItalicFace(QString::fromLatin1(name)))
            return Face{name, true, QFont::Normal};
    }
    const QFont system = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    return Face{plainFamily(QFontInfo(system).family()).toStdString(), false, QFont::Medium};
}

// The card attributes at the reference size. The kern is Qt's letter spacing, added after each
// character (each cluster the shaper makes, which for text is each user-perceived character);
// measuring and drawing both use this font, so a line is drawn exactly as wide as it measured.
// Letter spacing also switches off ligatures, which would otherwise make a measured "fi"
// narrower than the drawn one.
QFont referenceFont() {
    QFont font = makeFont(face(), referencePixels);
    font.setLetterSpacing(QFont::AbsoluteSpacing, kernPerPoint * referencePixels);
    return font;
}

// Per thread: Qt's font caches are per thread, and a QFontMetricsF is not to be shared. Made
// without a paint device, whose resolution would round the size and drop the letter spacing.
const QFontMetricsF& referenceMetrics() {
    thread_local const QFontMetricsF metrics(referenceFont());
    return metrics;
}

}  // namespace

const Face& face() {
    static const Face chosen = chooseFace();
    return chosen;
}

QFont font(int pixelSize) {
    requireApplication("CardType::font");
    POSELLA_CHECK(pixelSize >= 1, "CardType::font: pixel size %d is below 1", pixelSize);
    return makeFont(face(), pixelSize);
}

namespace detail {

bool hasItalicFace(const QString& family) {
    requireApplication("CardType::face");
    // By exact name only: fontconfig would answer "Palatino" with a substitute, and the chain
    // names the substitutes itself. The same family installed twice is listed once per foundry
    // ("P052 [urw]", "P052 [UKWN]").
    const QStringList known = QFontDatabase::families();
    const auto entry = std::find_if(known.begin(), known.end(),
                                    [&](const QString& k) { return plainFamily(k) == family; });
    if (entry == known.end() || !QFontDatabase::isScalable(*entry)) return false;
    const QStringList styles = QFontDatabase::styles(*entry);
    const bool listsItalic = std::any_of(styles.begin(), styles.end(), [&](const QString& style) {
        return QFontDatabase::italic(*entry, style);
    });
    if (!listsItalic) return false;
    const QFontInfo info(
        makeFont(Face{family.toStdString(), true, QFont::Normal}, referencePixels));
    return plainFamily(info.family()) == family && info.italic();
}

double Measurer::width(QStringView text, double p) {
    if (text.isEmpty()) return 0;
    auto found = unitWidths_.constFind(text.toString());
    double unit;
    if (found != unitWidths_.constEnd()) {
        unit = *found;
    } else {
        unit = unitWidth(text);
        unitWidths_.insert(text.toString(), unit);
    }
    return unit * p;
}

double Measurer::unitWidth(QStringView text) {
    requireApplication("CardType::measure");
    return referenceMetrics().horizontalAdvance(text.toString()) / referencePixels;
}

double lineHeight(double p) {
    requireApplication("CardType::lineBoxes");
    const QFontMetricsF& metrics = referenceMetrics();
    return (metrics.ascent() + metrics.descent()) * p / referencePixels;
}

namespace {

// How many characters of a long word are looked at before the rest: far more than a line holds.
constexpr int sliceCharacters = 160;

// The pieces of a paragraph between spaces, without the empty ones. Spaces are found among
// whole characters, so a space carrying a combining mark stays part of its word.
std::vector<QString> wordsOf(QStringView paragraph) {
    std::vector<QString> words;
    QString word;
    for (QStringView c : characters(paragraph)) {
        if (c == u" ") {
            if (!word.isEmpty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.isEmpty()) words.push_back(std::move(word));
    return words;
}

}  // namespace

// The length of the longest leading part of word that, followed by a hyphen, fits the box,
// adding one character at a time and stopping at the first that does not fit; never the whole
// word. The part is narrower than the box, so only a leading slice of the word is read, widened
// only for characters so narrow that a whole slice fits.
qsizetype hyphenablePart(QStringView word, double p, Measurer& measurer) {
    for (int count = sliceCharacters;; count *= 4) {
        const QStringView slice = leadingCharacters(word, count);
        const bool whole = slice.size() == word.size();
        const std::vector<QStringView> chars = characters(slice);
        qsizetype part = 0;
        for (size_t i = 0; i < chars.size(); ++i) {
            if (whole && i + 1 == chars.size()) return part;
            const qsizetype longer = part + chars[i].size();
            if (measurer.width(word.left(longer).toString() + u'-', p) > typeBoxWidth) return part;
            part = longer;
        }
        if (whole) return part;
    }
}

TypesetLines typeset(QStringView text, double p, Measurer& measurer) {
    const double box = typeBoxWidth;
    TypesetLines result;
    auto pushLine = [&](QString line, bool hyphenated) {
        result.lines.push_back(std::move(line));
        result.hyphenated.push_back(hyphenated);
    };
    // A word is tested on a leading slice first: a slice wider than the box settles it without
    // measuring the rest, which keeps text that bypassed the gate (tens of thousands of
    // letters) from turning quadratic.
    auto wider = [&](const QString& word) {
        const QStringView slice = leadingCharacters(word, sliceCharacters);
        if (slice.size() < word.size() && measurer.width(slice, p) > box) return true;
        return measurer.width(word, p) > box;
    };
    for (QStringView paragraph : text.tokenize(u'\n')) {
        const std::vector<QString> words = wordsOf(paragraph);
        if (words.empty()) {
            pushLine(QString(), false);
            continue;
        }
        QString current;
        for (const QString& word : words) {
            const QString candidate = current.isEmpty() ? word : current + u' ' + word;
            if (measurer.width(candidate, p) <= box) {
                current = candidate;
                continue;
            }
            if (!current.isEmpty()) pushLine(std::exchange(current, QString()), false);
            QString rest = word;
            while (wider(rest)) {
                qsizetype part = hyphenablePart(rest, p, measurer);
                if (part > 0) {
                    pushLine(rest.left(part) + u'-', true);
                } else {
                    part = leadingCharacters(rest, 1).size();
                    pushLine(rest.left(part), false);
                }
                rest.remove(0, part);
                result.cut = true;
            }
            current = rest;
        }
        if (!current.isEmpty()) pushLine(std::move(current), false);
    }
    repairOrphans(result);
    return result;
}

void repairOrphans(TypesetLines& set) {
    for (size_t i = 1; i < set.lines.size(); ++i) {
        if (!set.hyphenated[i - 1] || characterCount(set.lines[i]) != 1) continue;
        const std::vector<QStringView> before = characters(set.lines[i - 1]);
        if (before.size() < 4) continue;
        // before ends in the inserted hyphen; the letter ahead of it moves down.
        const QString moved = before[before.size() - 2].toString();
        QString shortened;
        for (size_t k = 0; k + 2 < before.size(); ++k) shortened += before[k];
        shortened += u'-';
        set.lines[i - 1] = shortened;
        set.lines[i] = moved + set.lines[i];
    }
}

}  // namespace detail

double measure(std::string_view text, double p) {
    detail::Measurer measurer;
    return measurer.width(fromUtf8(text), p);
}

double setSize() {
    static const double size = [] {
        detail::Measurer measurer;
        double smallest = std::numeric_limits<double>::max();
        for (Occasion occasion : allOccasions) {
            if (occasion == Occasion::none) continue;
            const std::vector<std::string>& lines = printedLines(occasion);
            double widest = 0;
            for (const std::string& line : lines)
                widest = std::max(widest, measurer.width(fromUtf8(line), 100));
            const double widthBound = widest > 1 ? typeBoxWidth * 100 / widest : typeBoxWidth * 100;
            const double heightBound =
                typeBoxHeight / (static_cast<double>(lines.size()) * setSizeLeading);
            smallest = std::min({smallest, widthBound, heightBound});
        }
        return smallest;
    }();
    return size;
}

const std::array<double, 7>& ladder() {
    static const std::array<double, 7> sizes{setSize(), 68, 60, 54, 48, 44, floorSize};
    return sizes;
}

int linesAt(double p) {
    POSELLA_CHECK(p > 0 && std::isfinite(p), "CardType::linesAt: size %g is not a positive size",
                  p);
    return std::max(1, static_cast<int>(std::floor(typeBoxHeight / (leading * p))));
}

Typesetting typeset(std::string_view text, double p) {
    detail::Measurer measurer;
    detail::TypesetLines set = detail::typeset(fromUtf8(text), p, measurer);
    Typesetting result;
    result.cut = set.cut;
    for (const QString& line : set.lines) result.lines.push_back(line.toStdString());
    return result;
}

Setting setting(std::string_view text) {
    const QString normalised = normalise(QStringView(fromUtf8(text)));
    if (normalised.isEmpty()) return Setting{{}, setSize()};
    auto toSetting = [](const detail::TypesetLines& set, double p) {
        Setting s{{}, p};
        for (const QString& line : set.lines) s.lines.push_back(line.toStdString());
        return s;
    };
    // One measurer for the whole walk: unit widths do not depend on the size.
    detail::Measurer measurer;
    std::optional<Setting> firstWithCut;
    for (double p : ladder()) {
        const detail::TypesetLines set = detail::typeset(normalised, p, measurer);
        if (static_cast<int>(set.lines.size()) > linesAt(p)) continue;
        if (!set.cut) return toSetting(set, p);
        if (!firstWithCut) firstWithCut = toSetting(set, p);
    }
    if (firstWithCut) return *firstWithCut;
    // Only text that bypassed the gate gets here: it prints at the floor and overflows.
    return toSetting(detail::typeset(normalised, floorSize, measurer), floorSize);
}

bool accepts(std::string_view text, int limit) {
    const QString normalised = normalise(QStringView(fromUtf8(text)));
    if (characterCount(normalised) > limit) return false;
    detail::Measurer measurer;
    const detail::TypesetLines set = detail::typeset(normalised, floorSize, measurer);
    if (static_cast<int>(set.lines.size()) > linesAt(floorSize)) return false;
    return std::all_of(set.lines.begin(), set.lines.end(), [&](const QString& line) {
        return measurer.width(line, floorSize) <= typeBoxWidth;
    });
}

bool fitsWidth(std::string_view line) {
    return measure(line, floorSize) <= typeBoxWidth;
}

std::string refusalReason(std::string_view text) {
    if (characterCount(normalise(QStringView(fromUtf8(text)))) <= characterLimit)
        return "That needs more lines than the card has.";
    return "That is as much as the card holds.";
}

std::vector<LineBox> lineBoxes(const std::vector<std::string>& lines, double p) {
    const double step = leading * p;
    const double n = static_cast<double>(lines.size());
    const double height = detail::lineHeight(p);
    detail::Measurer measurer;
    std::vector<LineBox> boxes;
    boxes.reserve(lines.size());
    double y = 0.1 * p + (step * n * 0.5 + faceHeight / 2 - step);
    for (const std::string& line : lines) {
        const double width = measurer.width(fromUtf8(line), p);
        boxes.push_back(LineBox{line, faceWidth / 2 - width / 2, y, width, height});
        y -= step;
    }
    return boxes;
}

void drawLine(QPainter& painter, QPointF baselineOrigin, std::string_view line, double p) {
    requireApplication("CardType::drawLine");
    if (line.empty()) return;
    // Laid out as measured, at the reference size without a paint device, and scaled onto the
    // painter.
    QTextLayout layout(fromUtf8(line), referenceFont());
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine textLine = layout.createLine();
    textLine.setPosition(QPointF(0, 0));
    layout.endLayout();
    painter.save();
    painter.translate(baselineOrigin);
    painter.scale(p / referencePixels, p / referencePixels);
    layout.draw(&painter, QPointF(0, -textLine.ascent()));
    painter.restore();
}

void drawLines(QPainter& painter, const std::vector<LineBox>& boxes, double p) {
    for (const LineBox& box : boxes)
        drawLine(painter, QPointF(box.x, faceHeight - box.y), box.line, p);
}

std::string linesSummary(const std::vector<std::string>& lines) {
    return "Prints on " + std::to_string(lines.size()) + " of " +
           std::to_string(linesAt(floorSize)) + " lines.";
}

int charactersLeft(std::string_view text) {
    return characterLimit - characterCount(normalise(QStringView(fromUtf8(text))));
}

std::string charactersLeftLabel(int left) {
    return std::to_string(left) + " characters left";
}

}  // namespace posella::CardType
