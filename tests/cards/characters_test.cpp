// Card limits count what a person sees as one character, not bytes or code units.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "cards/card_type.h"
#include "cards/characters.h"

namespace posella {
namespace {

std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

struct CountCase {
    const char* name;
    friend void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }
    std::string text;
    int characters;
};

class CharacterCount : public testing::TestWithParam<CountCase> {};

TEST_P(CharacterCount, CountsWhatAPersonSees) {
    EXPECT_EQ(characterCount(GetParam().text), GetParam().characters);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CharacterCount,
    testing::Values(
        CountCase{"empty", "", 0}, CountCase{"ascii", "Mum", 3},
        CountCase{"family", "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466", 1},
        CountCase{"skinTone", "\U0001F44D\U0001F3FD", 1},
        CountCase{"coderWithTone", "\U0001F469\U0001F3FD\u200D\U0001F4BB", 1},
        CountCase{"twoFlags", "\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", 2},
        CountCase{"heartWithVariation", "\u2764\uFE0F", 1}, CountCase{"keycap", "1\uFE0F\u20E3", 1},
        CountCase{"combiningAcute", "Zu\u0308rich", 6}, CountCase{"precomposed", "Zürich", 6},
        CountCase{"stackedMarks", "e\u0301\u0302\u0323x", 2},
        CountCase{"hangulSyllables", "한국어", 3}, CountCase{"hangulJamo", "\u1112\u1161\u11AB", 1},
        CountCase{"crlf", "a\r\nb", 3}, CountCase{"lineFeeds", "a\nb\n", 4},
        CountCase{"malformedUtf8",
                  std::string("a\xff"
                              "b"),
                  3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CharacterCount, CharactersSpellTheTextAgain) {
    const QString text = QString::fromUtf8(
        "Hi \U0001F468\u200D\U0001F469\u200D\U0001F467 e\u0301\U0001F1E9\U0001F1EA\r\n!");
    QString rebuilt;
    for (QStringView c : characters(text)) rebuilt += c;
    EXPECT_EQ(rebuilt, text);
    EXPECT_EQ(characters(text).size(), 9u);
}

// The leading characters of a text agree with its characters however long each one is, even
// when one character is longer than the window the search starts with.
TEST(CharacterCount, LeadingCharactersAgreeWithCharacters) {
    std::string chain = "\U0001F44D";
    for (int i = 0; i < 40; ++i) chain += "\u200D\U0001F44D";
    const std::string marks = "e" + repeated("\u0301", 30);
    const QString text = QString::fromStdString("ab" + chain + "c" + marks +
                                                "\U0001F1E9\U0001F1EA" + "\r\n" + chain + "z");
    const std::vector<QStringView> chars = characters(text);
    ASSERT_EQ(chars.size(), 9u);
    QString expected;
    for (int count = 0; count <= 12; ++count) {
        if (count > 0 && count <= static_cast<int>(chars.size())) expected += chars[count - 1];
        EXPECT_EQ(leadingCharacters(text, count).toString(), expected) << count;
    }
    EXPECT_TRUE(leadingCharacters(QStringView(), 3).isEmpty());
}

// Qt's boundary finder, shown a Telugu letter later in the text, once split the supplementary
// private-use character at the start in two; a typed card of these bytes (a fuzzer's find:
// invalid UTF-8 with NULs) then counted one character too many and could break its line inside
// a code point.
TEST(CharacterCount, NoCharacterEndsInsideACodePoint) {
    const QString text =
        QString::fromUtf8(QByteArray::fromBase64("87CwsLDwAQBg4AAd9oiwsODg4LCwtHBmcg=="));
    ASSERT_TRUE(text.front().isHighSurrogate());
    const std::vector<QStringView> chars = characters(text);
    ASSERT_FALSE(chars.empty());
    EXPECT_EQ(chars.front().size(), 2) << "the surrogate pair is one character";
    for (QStringView c : chars) {
        EXPECT_FALSE(c.back().isHighSurrogate());
        EXPECT_FALSE(c.front().isLowSurrogate());
    }
    EXPECT_EQ(characterCount(text), static_cast<int>(chars.size()));
    for (int count : {1, 2, 3, 7, 40}) {
        QString expected;
        for (int i = 0; i < count && i < static_cast<int>(chars.size()); ++i)
            expected += chars[static_cast<size_t>(i)];
        EXPECT_EQ(leadingCharacters(text, count).toString(), expected) << count;
    }
}

// Fifty-four family emoji are fifty-four characters: the character rule lets them through
// (whatever the line rule then says), and the fifty-fifth is refused by the character rule.
TEST(CharacterCount, GateCountsEmojiSequencesAsOneCharacterEach) {
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
    EXPECT_EQ(CardType::charactersLeft(family), 53);
    EXPECT_EQ(CardType::charactersLeft(repeated(family, 54)), 0);
    EXPECT_EQ(CardType::refusalReason(repeated(family, 54)),
              "That needs more lines than the card has.");
    EXPECT_EQ(CardType::refusalReason(repeated(family, 55)), "That is as much as the card holds.");
    EXPECT_FALSE(CardType::accepts(repeated(family, 55), CardType::characterLimit));

    const std::string accented = "e\u0301";  // two code points, one character
    EXPECT_TRUE(CardType::accepts(repeated(accented, 54), CardType::characterLimit));
    EXPECT_FALSE(CardType::accepts(repeated(accented, 55), CardType::characterLimit));
    EXPECT_EQ(CardType::refusalReason(repeated(accented, 55)),
              "That is as much as the card holds.");
}

// A word broken across lines is broken between characters, never inside one.
TEST(CharacterCount, BreakingNeverSplitsACharacter) {
    const std::string accented = "e\u0301";
    const std::string thumbs = "\U0001F44D\U0001F3FD";
    for (const std::string& piece : {accented, thumbs}) {
        const std::string word = repeated(piece, 50);
        const CardType::Typesetting set = CardType::typeset(word, CardType::floorSize);
        ASSERT_GT(set.lines.size(), 1u) << "the word should be too wide for one line";
        std::string rebuilt;
        for (std::string line : set.lines) {
            if (!line.empty() && line.back() == '-') line.pop_back();
            const QString text = QString::fromStdString(line);
            const std::vector<QStringView> chars = characters(text);
            for (QStringView c : chars) EXPECT_EQ(c.toString().toStdString(), piece);
            rebuilt += line;
        }
        EXPECT_EQ(rebuilt, word);
    }
}

}  // namespace
}  // namespace posella
