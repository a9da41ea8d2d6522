// Type-setting and the card gate, measured with the fonts the install script installs.

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "cards/card_messages.h"
#include "cards/card_type.h"
#include "cards/card_type_internal.h"
#include "cards/characters.h"

namespace posella {
namespace {

using CardType::Setting;

std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

std::string joined(const std::vector<std::string>& lines, const std::string& separator) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) out += (i ? separator : "") + lines[i];
    return out;
}

TEST(CardFace, IsTheFirstOfTheChainThatIsInstalled) {
    const std::vector<std::string> chain{"Didot",    "Georgia",          "Baskerville",
                                         "Palatino", "TeX Gyre Pagella", "P052"};
    // fontconfig lists a family once per foundry when it is installed twice.
    std::set<std::string> installed;
    for (QString family : QFontDatabase::families()) {
        if (qsizetype bracket = family.indexOf(QLatin1String(" [")); bracket > 0)
            family.truncate(bracket);
        installed.insert(family.toStdString());
    }
    auto first = std::find_if(chain.begin(), chain.end(),
                              [&](const std::string& family) { return installed.count(family); });
    ASSERT_NE(first, chain.end()) << "the install script installs TeX Gyre Pagella and P052";
    EXPECT_EQ(CardType::face().family, *first);
    EXPECT_TRUE(CardType::face().italic);
    const QFontInfo info(CardType::font(40));
    EXPECT_TRUE(info.family().startsWith(QString::fromStdString(*first)));
    EXPECT_TRUE(info.italic());
}

// Both Palatino-metric clones the install script installs are usable on their own, and a name
// fontconfig would only substitute is not taken for the real face.
TEST(CardFace, ClonesAreFoundByExactNameAndSubstitutesAreNot) {
    EXPECT_TRUE(CardType::detail::hasItalicFace("TeX Gyre Pagella"));
    EXPECT_TRUE(CardType::detail::hasItalicFace("P052"));
    EXPECT_FALSE(CardType::detail::hasItalicFace("Palatino"));
    EXPECT_FALSE(CardType::detail::hasItalicFace("Posella No Such Face"));
}

TEST(CardFace, SetSizeWithTheInstalledFonts) {
    std::cout << "card face: " << CardType::face().family << " italic, set size "
              << CardType::setSize() << " pt (" << CardType::linesAt(CardType::setSize())
              << " lines)\n";
    testing::Test::RecordProperty("cardFace", CardType::face().family);
    testing::Test::RecordProperty("setSize", std::to_string(CardType::setSize()));
}

TEST(SetSize, EveryPrintedCardFitsAndOneFitsExactly) {
    const double p = CardType::setSize();
    ASSERT_GT(p, CardType::floorSize);
    double tightest = 0;
    for (Occasion occasion : allOccasions) {
        if (occasion == Occasion::none) continue;
        const std::vector<std::string>& lines = printedLines(occasion);
        EXPECT_LE(static_cast<double>(lines.size()) * 1.24 * p, CardType::typeBoxHeight + 1e-9)
            << cardName(occasion);
        tightest = std::max(tightest,
                            static_cast<double>(lines.size()) * 1.24 * p / CardType::typeBoxHeight);
        for (const std::string& line : lines) {
            const double width = CardType::measure(line, p);
            EXPECT_LE(width, CardType::typeBoxWidth + 1e-9) << line;
            tightest = std::max(tightest, width / CardType::typeBoxWidth);
        }
        // The printed card sets as printed at the set size.
        EXPECT_EQ(CardType::setting(joined(lines, "\n")), (Setting{lines, p}))
            << cardName(occasion);
    }
    // The largest such size: some printed card meets the box.
    EXPECT_NEAR(tightest, 1.0, 1e-9);
}

TEST(SetSize, LadderFallsFromTheSetSizeToTheFloor) {
    const std::array<double, 7> expected{CardType::setSize(), 68, 60, 54, 48, 44, 40};
    EXPECT_EQ(CardType::ladder(), expected);
}

TEST(LinesAt, FollowsTheLeading) {
    const std::vector<std::pair<double, int>> cases{{68, 3}, {60, 4},  {54, 5},  {48, 5},  {44, 6},
                                                    {40, 6}, {20, 13}, {272, 1}, {1000, 1}};
    for (const auto& [p, lines] : cases) EXPECT_EQ(CardType::linesAt(p), lines) << p;
    EXPECT_EQ(CardType::linesAt(CardType::setSize()),
              static_cast<int>(std::floor(326.112 / (1.2 * CardType::setSize()))));
}

TEST(Measure, ScalesWithTheSizeAndAddsTheKernPerCharacter) {
    EXPECT_EQ(CardType::measure("", 40), 0);
    const double at40 = CardType::measure("Happy birthday", 40);
    EXPECT_NEAR(CardType::measure("Happy birthday", 80), 2 * at40, 1e-9);
    // The kern is 0.012 of the size after every character, however many code points make it.
    const QString decomposed = QString::fromUtf8("e\u0301");
    for (const QString& text : {QStringLiteral("Happy"), decomposed}) {
        QFont plain = CardType::font(250);
        const double advance = QFontMetricsF(plain).horizontalAdvance(text) / 250;
        EXPECT_NEAR(CardType::measure(text.toStdString(), 100),
                    100 * advance + 1.2 * characterCount(QStringView(text)), 1e-6)
            << text.toStdString();
    }
}

// Every setting must respect the box, and must not cut a word while a smaller ladder size holds
// the message whole.
void expectSoundSetting(const std::string& text) {
    SCOPED_TRACE(text);
    const Setting s = CardType::setting(text);
    ASSERT_FALSE(s.lines.empty());
    EXPECT_LE(static_cast<int>(s.lines.size()), CardType::linesAt(s.pointSize));
    for (const std::string& line : s.lines)
        EXPECT_LE(CardType::measure(line, s.pointSize), CardType::typeBoxWidth) << line;
    const std::string normalised = normalise(text);
    double firstWhole = 0;
    double firstAny = 0;
    for (double p : CardType::ladder()) {
        const CardType::Typesetting t = CardType::typeset(normalised, p);
        if (static_cast<int>(t.lines.size()) > CardType::linesAt(p)) continue;
        if (!firstAny) firstAny = p;
        if (!t.cut && !firstWhole) firstWhole = p;
    }
    EXPECT_EQ(s.pointSize, firstWhole ? firstWhole : firstAny);
    if (firstWhole) {
        EXPECT_FALSE(CardType::typeset(normalised, s.pointSize).cut);
    }
    // No broken word leaves one letter alone on a line.
    for (size_t i = 1; i < s.lines.size(); ++i) {
        if (!s.lines[i - 1].empty() && s.lines[i - 1].back() == '-') {
            EXPECT_GT(characterCount(s.lines[i]), 1) << s.lines[i - 1] << " / " << s.lines[i];
        }
    }
}

struct LongWordCase {
    const char* name;
    friend void PrintTo(const LongWordCase& c, std::ostream* os) { *os << c.name; }
    std::string word;
    bool fitsWholeSomewhere;
};

class LongWords : public testing::TestWithParam<LongWordCase> {};

TEST_P(LongWords, AreCutOnlyWhenNoSizeHoldsThemWhole) {
    const std::string& word = GetParam().word;
    expectSoundSetting(word);
    const Setting s = CardType::setting(word);
    if (GetParam().fitsWholeSomewhere) {
        EXPECT_EQ(s.lines, std::vector<std::string>{word});
    } else {
        // Broken with hyphens, and nothing lost: the pieces spell the word again.
        ASSERT_GT(s.lines.size(), 1u);
        std::string rebuilt;
        for (size_t i = 0; i < s.lines.size(); ++i) {
            std::string line = s.lines[i];
            if (i + 1 < s.lines.size()) {
                ASSERT_EQ(line.back(), '-') << line;
                line.pop_back();
            }
            rebuilt += line;
        }
        EXPECT_EQ(rebuilt, word);
    }
    EXPECT_TRUE(CardType::accepts(word, CardType::characterLimit));
}

INSTANTIATE_TEST_SUITE_P(
    Words, LongWords,
    testing::Values(
        LongWordCase{"twentyEightLetters", "antidisestablishmentarianism", true},
        LongWordCase{"fortyFiveLetters", "pneumonoultramicroscopicsilicovolcanoconiosis", false},
        LongWordCase{"germanCompound", "Donaudampfschifffahrtsgesellschaftskapitän", false},
        LongWordCase{"dutchCompound", "kindercarnavalsoptochtvoorbereidingswerkzaamheden", false},
        LongWordCase{"congratulations", "Congratulations!!!", true},
        LongWordCase{"shortGermanCompound", "Geburtstagsüberraschung", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Setting, OrdinaryMessagesPrintAtTheLargestSizeThatHoldsThemWhole) {
    for (const char* text :
         {"Happy birthday, Mum", "Thinking of you and your family", "With love from all of us",
          "Dear Sam\n\nHappy birthday!\nLove, Gran", "I could not have done it without you",
          "So proud of you — Congratulations!!! From everyone at the office, x"})
        expectSoundSetting(text);
    const Setting mum = CardType::setting("Happy birthday, Mum");
    EXPECT_EQ(mum.pointSize, CardType::setSize());
    EXPECT_EQ(mum.lines, (std::vector<std::string>{"Happy birthday,", "Mum"}));
}

TEST(Setting, EmptyAndBlankMessagesHaveNoLinesAtTheSetSize) {
    for (const char* text : {"", " ", "      ", "\n", "\n \n\n", " \r\n "})
        EXPECT_EQ(CardType::setting(text), (Setting{{}, CardType::setSize()}))
            << '"' << text << '"';
}

TEST(Setting, TextPastTheGatePrintsAtTheFloorAndOverflows) {
    const std::string tall = "1\n2\n3\n4\n5\n6\n7\n8";
    const Setting s = CardType::setting(tall);
    EXPECT_EQ(s.pointSize, CardType::floorSize);
    EXPECT_EQ(s.lines.size(), 8u);
}

// A word just wider than the box, whose last letter would be left alone: the letter before the
// hyphen moves down to keep it company.
TEST(Typeset, BrokenWordNeverLeavesOneLetterAlone) {
    const double p = CardType::floorSize;
    int fit = 1;
    while (CardType::measure(repeated("m", fit + 1) + "-", p) <= CardType::typeBoxWidth) ++fit;
    const std::string word = repeated("m", fit + 1);
    ASSERT_GT(CardType::measure(word, p), CardType::typeBoxWidth);
    const CardType::Typesetting t = CardType::typeset(word, p);
    EXPECT_TRUE(t.cut);
    EXPECT_EQ(t.lines, (std::vector<std::string>{repeated("m", fit - 1) + "-", "mm"}));

    // The same word followed by more words: the leftover letter is not alone, nothing moves.
    const CardType::Typesetting followed = CardType::typeset(word + " is", p);
    EXPECT_EQ(followed.lines, (std::vector<std::string>{repeated("m", fit) + "-", "m is"}));
}

// Text that bypassed the gate still sets: a word of thousands of letters is broken into lines
// that each fit, and the pieces spell it again.
TEST(Typeset, VeryLongWordIsBrokenWhole) {
    std::string word;
    for (int i = 0; i < 3000; ++i) word += static_cast<char>('a' + (i * 7) % 26);
    const CardType::Typesetting t = CardType::typeset(word, CardType::floorSize);
    EXPECT_TRUE(t.cut);
    std::string rebuilt;
    for (size_t i = 0; i < t.lines.size(); ++i) {
        std::string line = t.lines[i];
        EXPECT_LE(CardType::measure(line, CardType::floorSize), CardType::typeBoxWidth);
        if (i + 1 < t.lines.size()) {
            ASSERT_EQ(line.back(), '-');
            line.pop_back();
            // Each line is full: one more letter and its hyphen would not fit.
            const std::string longer = line + word[rebuilt.size() + line.size()] + "-";
            EXPECT_GT(CardType::measure(longer, CardType::floorSize), CardType::typeBoxWidth);
        }
        rebuilt += line;
    }
    EXPECT_EQ(rebuilt, word);
}

TEST(Typeset, HyphensTheWriterTypedAreNeverMoved) {
    const CardType::Typesetting t = CardType::typeset("Twenty-\n1", CardType::floorSize);
    EXPECT_FALSE(t.cut);
    EXPECT_EQ(t.lines, (std::vector<std::string>{"Twenty-", "1"}));
}

TEST(Typeset, ParagraphsAndGreedyFilling) {
    const double p = CardType::floorSize;
    const CardType::Typesetting blank = CardType::typeset("a\n\nb", p);
    EXPECT_EQ(blank.lines, (std::vector<std::string>{"a", "", "b"}));
    EXPECT_FALSE(blank.cut);
    EXPECT_EQ(CardType::typeset("", p).lines, std::vector<std::string>{""});
    // Greedy: each line takes words while the next one still fits.
    const std::string text = "one two three four five six seven eight nine ten eleven twelve";
    const CardType::Typesetting t = CardType::typeset(text, 60);
    EXPECT_FALSE(t.cut);
    EXPECT_EQ(joined(t.lines, " "), text);
    for (size_t i = 0; i + 1 < t.lines.size(); ++i) {
        EXPECT_LE(CardType::measure(t.lines[i], 60), CardType::typeBoxWidth);
        const std::string nextWord = t.lines[i + 1].substr(0, t.lines[i + 1].find(' '));
        EXPECT_GT(CardType::measure(t.lines[i] + " " + nextWord, 60), CardType::typeBoxWidth);
    }
}

struct GateCase {
    const char* name;
    friend void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }
    std::string text;
    bool accepted;
    std::string reason;  // when refused
};

class Gate : public testing::TestWithParam<GateCase> {};

TEST_P(Gate, AcceptsOrRefusesWithTheRuleThatFailed) {
    EXPECT_EQ(CardType::accepts(GetParam().text, CardType::characterLimit), GetParam().accepted);
    if (!GetParam().accepted) {
        EXPECT_EQ(CardType::refusalReason(GetParam().text), GetParam().reason);
    }
}

const std::string kSixLines = "Dear Jo\nHappy day\nfrom all\nof us\nwith love\nx";
const std::string kLineRule = "That needs more lines than the card has.";
const std::string kCharacterRule = "That is as much as the card holds.";

INSTANTIATE_TEST_SUITE_P(
    Cases, Gate,
    testing::Values(GateCase{"empty", "", true, ""}, GateCase{"spaces", "     ", true, ""},
                    GateCase{"ordinary", "Happy birthday, Mum", true, ""},
                    GateCase{"fiftyFour", std::string(54, 'a'), true, ""},
                    GateCase{"fiftyFifth", std::string(55, 'a'), false, kCharacterRule},
                    GateCase{"spacesDoNotCount", "a" + std::string(80, ' ') + "b", true, ""},
                    GateCase{"sixLines", kSixLines, true, ""},
                    GateCase{"sixLinesAndReturn", kSixLines + "\n", true, ""},
                    GateCase{"seventhLine", kSixLines + "\ny", false, kLineRule},
                    GateCase{"blankLinesCount", "a\n\n\n\n\n\nb", false, kLineRule},
                    GateCase{"manyWideWords",
                             "WWWWWWW WWWWWWW WWWWWWW WWWWWWW WWWWWWW WWWWWWW WWWWWWW", false,
                             kCharacterRule},
                    // Each W-word takes a line of its own at the floor size.
                    GateCase{"wrappedToSixLines", "WWWWWWWW WWWWWWWW WWWWWWWW\na\nb\nc", true, ""},
                    GateCase{"wrappedPastSixLines", "WWWWWWWW WWWWWWWW WWWWWWWW\na\nb\nc\nd", false,
                             kLineRule}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Gate, SeventhLineIsRefusedEvenWithCharactersLeft) {
    const std::string seven = kSixLines + "\ny";
    EXPECT_GT(CardType::charactersLeft(seven), 0);
    EXPECT_FALSE(CardType::accepts(seven, CardType::characterLimit));
    EXPECT_EQ(CardType::refusalReason(seven), kLineRule);
    // Six lines and a trailing Return: nothing prints for the Return.
    const Setting six = CardType::setting(kSixLines + "\n");
    EXPECT_EQ(six.lines.size(), 6u);
    EXPECT_EQ(six, CardType::setting(kSixLines));
    EXPECT_EQ(CardType::linesSummary(six.lines), "Prints on 6 of 6 lines.");
}

// Typing one character at a time, as a text field does: the card takes 54 and refuses the 55th
// with the character rule, and the text stays at 54.
TEST(Gate, TypingStopsAtTheFiftyFifthCharacter) {
    std::string text;
    for (int typed = 1; typed <= 60; ++typed) {
        const std::string next = text + static_cast<char>(typed % 7 == 0 ? ' ' : 'a' + typed % 26);
        if (!CardType::accepts(next, CardType::characterLimit)) {
            EXPECT_EQ(characterCount(normalise(next)), 55);
            EXPECT_EQ(CardType::refusalReason(next), kCharacterRule);
            break;
        }
        text = next;
        EXPECT_EQ(CardType::charactersLeft(text), 54 - characterCount(normalise(text)));
    }
    EXPECT_EQ(characterCount(normalise(text)), 54);
    EXPECT_EQ(CardType::charactersLeft(text), 0);
    EXPECT_EQ(CardType::charactersLeftLabel(CardType::charactersLeft(text)), "0 characters left");
}

TEST(Gate, CounterQuietensUntilEightRemain) {
    const std::vector<std::tuple<std::string, std::string, bool>> cases{
        {"", "54 characters left", true},
        {std::string(45, 'a'), "9 characters left", true},
        {std::string(46, 'a'), "8 characters left", false},
        {std::string(54, 'a'), "0 characters left", false},
    };
    for (const auto& [text, label, quiet] : cases) {
        const int left = CardType::charactersLeft(text);
        EXPECT_EQ(CardType::charactersLeftLabel(left), label);
        EXPECT_EQ(CardType::charactersLeftIsQuiet(left), quiet);
    }
}

TEST(Gate, FitsWidthMeasuresAtTheFloor) {
    int fit = 1;
    while (CardType::measure(repeated("W", fit + 1), 40) <= CardType::typeBoxWidth) ++fit;
    EXPECT_TRUE(CardType::fitsWidth(repeated("W", fit)));
    EXPECT_FALSE(CardType::fitsWidth(repeated("W", fit + 1)));
    EXPECT_TRUE(CardType::fitsWidth(""));
}

// A single character wider than the whole card (a long chain of emoji joined into one
// character) cannot be set at all; the gate refuses it although it is one line.
TEST(Gate, RefusesACharacterWiderThanTheCard) {
    std::string chain = "\U0001F44D";
    while (CardType::measure(chain, 40) <= CardType::typeBoxWidth) chain += "\u200D\U0001F44D";
    ASSERT_EQ(characterCount(chain), 1);
    EXPECT_FALSE(CardType::accepts(chain, CardType::characterLimit));
    EXPECT_FALSE(CardType::fitsWidth(chain));
    EXPECT_EQ(CardType::refusalReason(chain), kLineRule);
}

TEST(LineBoxes, CentreTheBlockOnThePanel) {
    struct Case {
        std::vector<std::string> lines;
        double p;
        std::vector<double> ys;
    };
    const std::vector<Case> cases{
        {{"Hi"}, 40, {220}},
        {{"Happy", "Birthday"}, 50, {245, 185}},
        {{"Happy", "Valentine’s", "Day"}, 68, {287.6, 206, 124.4}},
    };
    for (const Case& c : cases) {
        const std::vector<CardType::LineBox> boxes = CardType::lineBoxes(c.lines, c.p);
        ASSERT_EQ(boxes.size(), c.lines.size());
        for (size_t i = 0; i < boxes.size(); ++i) {
            EXPECT_EQ(boxes[i].line, c.lines[i]);
            EXPECT_NEAR(boxes[i].y, c.ys[i], 1e-9);
            EXPECT_NEAR(boxes[i].width, CardType::measure(c.lines[i], c.p), 1e-9);
            EXPECT_NEAR(boxes[i].x + boxes[i].width / 2, 384, 1e-9);
            EXPECT_GT(boxes[i].height, c.p);
            EXPECT_LT(boxes[i].height, 2 * c.p);
        }
    }
    EXPECT_TRUE(CardType::lineBoxes({}, 40).empty());
    // An empty line keeps its place in the block.
    const std::vector<CardType::LineBox> withBlank = CardType::lineBoxes({"a", "", "b"}, 40);
    EXPECT_EQ(withBlank[1].width, 0);
    EXPECT_NEAR(withBlank[1].y, 220, 1e-9);
}

// The columns of img holding ink, as runs [first, last].
std::vector<std::pair<int, int>> inkRuns(const QImage& img) {
    std::vector<std::pair<int, int>> runs;
    bool inRun = false;
    for (int x = 0; x < img.width(); ++x) {
        bool ink = false;
        for (int y = 0; y < img.height() && !ink; ++y) ink = qAlpha(img.pixel(x, y)) > 96;
        if (ink && !inRun) runs.push_back({x, x});
        if (ink) runs.back().second = x;
        inRun = ink;
    }
    return runs;
}

QImage drawn(const std::string& line, double p, QPointF origin, QSize size) {
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter painter(&img);
    painter.setPen(Qt::black);
    CardType::drawLine(painter, origin, line, p);
    painter.end();
    return img;
}

// What is drawn stands where it was measured: the kern after each character shows in the pitch
// of a row of stems, at a fractional size Qt's own fonts would round.
TEST(DrawLine, PlacesGlyphsWhereTheyWereMeasured) {
    const double p = 61.37;
    const std::string stems = "l l l l l l";
    const QImage img = drawn(stems, p, QPointF(20, 100), QSize(700, 140));
    const std::vector<std::pair<int, int>> runs = inkRuns(img);
    ASSERT_EQ(runs.size(), 6u);
    const double pitch = CardType::measure("l ", p);
    EXPECT_NEAR(runs.back().first - runs.front().first, 5 * pitch, 1.5);
    // Ink stays inside the measured extent (an italic may lean a little past the end).
    EXPECT_GE(runs.front().first, 20 - 1);
    EXPECT_LE(runs.back().second, 20 + CardType::measure(stems, p) + 0.2 * p);
    // The baseline: nothing of "l" hangs below it.
    bool belowBaseline = false;
    for (int y = 102; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) belowBaseline |= qAlpha(img.pixel(x, y)) > 96;
    EXPECT_FALSE(belowBaseline);
}

// Ligatures would make a measured "fi" narrower than the one drawn with the kern; the two must
// agree wherever the kern goes.
TEST(DrawLine, LigatureLettersAreDrawnAsMeasured) {
    const double p = 80;
    const std::string groups = "fi fi fi fi";
    const QImage img = drawn(groups, p, QPointF(20, 100), QSize(900, 140));
    const std::vector<std::pair<int, int>> runs = inkRuns(img);
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_NEAR(runs.back().first - runs.front().first, 3 * CardType::measure("fi ", p), 1.5);
}

TEST(DrawLine, LinesLandInsideThePanel) {
    const Setting s = CardType::setting("Happy birthday, dear Mum");
    QImage face(768, 480, QImage::Format_ARGB32_Premultiplied);
    face.fill(Qt::transparent);
    QPainter painter(&face);
    painter.setPen(Qt::black);
    CardType::drawLines(painter, CardType::lineBoxes(s.lines, s.pointSize), s.pointSize);
    painter.end();
    int inked = 0;
    for (int y = 0; y < face.height(); ++y) {
        for (int x = 0; x < face.width(); ++x) {
            if (qAlpha(face.pixel(x, y)) == 0) continue;
            ++inked;
            // Card-face y is up; the image's is down.
            EXPECT_TRUE(x >= CardType::panelX && x <= CardType::panelX + CardType::panelWidth &&
                        480 - y >= CardType::panelY &&
                        480 - y <= CardType::panelY + CardType::panelHeight)
                << x << "," << y;
            if (HasFailure()) return;
        }
    }
    EXPECT_GT(inked, 1000);
}

TEST(LinesSummary, NamesTheLinesOfTheFloor) {
    EXPECT_EQ(CardType::linesSummary({}), "Prints on 0 of 6 lines.");
    EXPECT_EQ(CardType::linesSummary({"Happy", "Birthday"}), "Prints on 2 of 6 lines.");
}

}  // namespace
}  // namespace posella
