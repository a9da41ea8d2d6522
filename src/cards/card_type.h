#pragma once

#include <QFont>
#include <QPointF>
#include <QString>

#include <array>
#include <string>
#include <string_view>
#include <vector>

class QPainter;

namespace posella::CardType {

// How a card message is printed: one italic face, centred on a card face of fixed size. The
// rules here are pure functions of the text and of text measurement and hold no state beyond
// caches computed once.
//
// Sizes are points of the card face, where one point is one card-face pixel at scale 1.
// Measurement needs a QGuiApplication (see cards/gui_session.h); without one the first
// measuring call stops the program. Thread safety: every function may be called from any
// thread once the application object exists.

// A printed card: its lines, top to bottom, exactly as printed, and the size they are set at.
struct Setting {
    std::vector<std::string> lines;
    double pointSize = 0;

    friend bool operator==(const Setting&, const Setting&) = default;
};

// Card face geometry in card-face pixels at scale 1, origin at the bottom left, y up.
inline constexpr double faceWidth = 768;
inline constexpr double faceHeight = 480;
inline constexpr double panelX = 55.296;
inline constexpr double panelY = 50.4;
inline constexpr double panelWidth = 657.408;
inline constexpr double panelHeight = 379.2;
// The type box is 84 % of the panel's width and 86 % of its height, centred on the panel.
inline constexpr double typeBoxX = 107.88864;
inline constexpr double typeBoxY = 76.944;
inline constexpr double typeBoxWidth = 552.22272;
inline constexpr double typeBoxHeight = 326.112;

// Extra advance after each character, per point of size.
inline constexpr double kernPerPoint = 0.012;
// The height a line takes, per point of size.
inline constexpr double leading = 1.2;
// The smallest size a card prints at, and the number of lines it holds there.
inline constexpr double floorSize = 40;
// The gate's character limit; every caller passes it to accepts.
inline constexpr int characterLimit = 54;

// The face the card is printed in: the first of Didot, Georgia, Baskerville and Palatino in
// italic that fontconfig knows by exactly that family name, then the Palatino-metric clones
// TeX Gyre Pagella and P052 in italic, then the system font at medium weight.
struct Face {
    std::string family;
    bool italic = false;
    int weight = QFont::Normal;

    friend bool operator==(const Face&, const Face&) = default;
};
const Face& face();

// The card face as a QFont at a whole pixel size (Qt rounds font sizes to whole pixels; the
// measurement here scales from a large reference size instead, so fractional point sizes
// measure exactly). Carries no letter spacing: the kern is added per character by measure and
// by whoever draws.
QFont font(int pixelSize);

// The width of text set on one line at size p with the card attributes: the face's advances,
// kerned, plus the kern after each character (each cluster the shaper makes: a user-perceived
// character, or a ligature's letters one by one, since the kern switches ligatures off).
double measure(std::string_view text, double p);

// The set size: the largest size at which every occasion's printed card fits the type box with
// a little extra leading. Computed once, on first use.
double setSize();

// The sizes a message is tried at, largest first: the set size, then 68, 60, 54, 48, 44 and the
// floor, 40.
const std::array<double, 7>& ladder();

// Lines available at size p: max(1, floor(326.112 / (1.2 p))).
int linesAt(double p);

// Greedy line breaking at size p. cut is true when a word too wide for the box had to be broken
// with hyphens.
struct Typesetting {
    std::vector<std::string> lines;
    bool cut = false;

    friend bool operator==(const Typesetting&, const Typesetting&) = default;
};
Typesetting typeset(std::string_view text, double p);

// The lines and size a message prints at: the first ladder size that holds it without cutting
// a word, else the first that holds it with a cut, else the floor (overflowing). An empty or
// blank message has no lines and the set size.
Setting setting(std::string_view text);

// The card gate: the normalised text has at most limit characters, needs at most linesAt(40)
// lines at the floor size, and every one of those lines fits the box.
bool accepts(std::string_view text, int limit);

// Whether one line, measured at the floor size, is no wider than the type box.
bool fitsWidth(std::string_view line);

// Why the gate refused text: the line rule while the text is within the character limit,
// otherwise the character rule.
std::string refusalReason(std::string_view text);

// Where each line of a setting is printed: its baseline origin (y up, as the card face) and its
// measured width and height at size p. The block is centred on the panel.
struct LineBox {
    std::string line;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    friend bool operator==(const LineBox&, const LineBox&) = default;
};
std::vector<LineBox> lineBoxes(const std::vector<std::string>& lines, double p);

// Draws one line with the card attributes at size p, in the painter's pen, its baseline starting
// at baselineOrigin in the painter's coordinates (y down, as in a QImage). The glyphs stand
// where measure places them, at any fractional size.
void drawLine(QPainter& painter, QPointF baselineOrigin, std::string_view line, double p);

// Draws line boxes made for size p onto a painter whose coordinates are the card face's pixels
// at scale 1 with y down (scale the painter for larger images); lineBoxes' y-up origins are
// turned over here.
void drawLines(QPainter& painter, const std::vector<LineBox>& boxes, double p);

// "Prints on {n} of {m} lines." with m the lines held at the floor size.
std::string linesSummary(const std::vector<std::string>& lines);

// 54 less the characters of the normalised text; negative past the limit.
int charactersLeft(std::string_view text);

// The counter an editor shows under a card message: "{n} characters left", in a quieter style
// while more than 8 remain.
std::string charactersLeftLabel(int left);
inline bool charactersLeftIsQuiet(int left) {
    return left > 8;
}

}  // namespace posella::CardType
