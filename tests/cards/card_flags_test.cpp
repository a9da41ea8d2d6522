// The offline runner's --card0 and --card1 values through the card gate.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "cards/card_flags.h"
#include "cards/card_type.h"

namespace posella {
namespace {

// Checks the runner's --card0 and --card1 handling. cardFlagRefusal returns no refusal for text
// the card takes, or a message that names the flag with the count that failed. Each parameterised
// case also checks that CardType::accepts, at the character limit, agrees with whether a refusal
// was expected, so the flag and the card cannot drift apart. Further tests cover a single
// character wider than the type box, and withCardFlag, which stores the text on one side and
// always unlinks the pair. PrintTo prints only the case name, so gtest reports a failing case by
// that name.
struct FlagCase {
    const char* name;
    friend void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }
    std::string flag;
    std::string text;
    std::optional<std::string> refusal;
};

class CardFlag : public testing::TestWithParam<FlagCase> {};

TEST_P(CardFlag, GoesThroughTheGateWithItsOwnMessage) {
    // std::nullopt means the text was accepted, so the optional is compared whole and a wrong
    // message fails as surely as a wrong verdict.
    EXPECT_EQ(cardFlagRefusal(GetParam().flag, GetParam().text), GetParam().refusal);
    // The flag and the gate agree on what a card takes.
    EXPECT_EQ(CardType::accepts(GetParam().text, CardType::characterLimit),
              !GetParam().refusal.has_value());
}

// The limits are 54 characters and 6 lines, counted after normalising: 54 'a' pass and 55 fail.
// Surrounding spaces are trimmed before counting, so 60 'b' report 60. A trailing return adds no
// line. In wrappedLines the 26-character first line takes three lines and the five short lines
// take five more, giving 8.
INSTANTIATE_TEST_SUITE_P(
    Cases, CardFlag,
    testing::Values(FlagCase{"empty", "--card0", "", std::nullopt},
                    FlagCase{"ordinary", "--card0", "Happy birthday, Mum", std::nullopt},
                    FlagCase{"fiftyFour", "--card1", std::string(54, 'a'), std::nullopt},
                    FlagCase{"fiftyFive", "--card0", std::string(55, 'a'),
                             "--card0: 55 characters, and the card holds 54"},
                    FlagCase{"countIsNormalised", "--card1", "  " + std::string(60, 'b') + "    ",
                             "--card1: 60 characters, and the card holds 54"},
                    FlagCase{"spacesDoNotCount", "--card0",
                             "a     b     c     d     e     f     g     h     i", std::nullopt},
                    FlagCase{"emojiCountAsOne", "--card1",
                             [] {
                                 std::string s;
                                 // Woman, zero-width joiner, girl forms one grapheme, so 56
                                 // repetitions count as 56 characters, not as the number of code
                                 // points.
                                 for (int i = 0; i < 56; ++i) s += "\U0001F469\u200D\U0001F467";
                                 return s;
                             }(),
                             "--card1: 56 characters, and the card holds 54"},
                    FlagCase{"sevenLines", "--card1", "1\n2\n3\n4\n5\n6\n7",
                             "--card1: 7 lines, and the card holds 6"},
                    FlagCase{"wrappedLines", "--card0", "WWWWWWWW WWWWWWWW WWWWWWWW\na\nb\nc\nd\ne",
                             "--card0: 8 lines, and the card holds 6"},
                    FlagCase{"sixLinesAndReturn", "--card0", "1\n2\n3\n4\n5\n6\n", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CardFlag, CharacterWiderThanTheCardIsNamed) {
    std::string chain = "\U0001F44D";
    // Joining thumbs-up signs with zero-width joiners keeps them one character. The loop stops at
    // the first chain that is wider than the type box even at the floor size, so it cannot be
    // fitted by shrinking.
    while (CardType::measure(chain, CardType::floorSize) <= CardType::typeBoxWidth)
        chain += "\u200D\U0001F44D";
    // The refusal quotes the character itself, in typographic quotes, instead of giving a count.
    EXPECT_EQ(cardFlagRefusal("--card0", chain), "--card0: “" + chain + "” is wider than the card");
}

TEST(CardFlag, AcceptedTextSetsItsCardAndUnlinks) {
    // The fields are front, back and linked; both sides start linked with the same custom text.
    const CardPair linked{CardMessage::custom("Hi"), CardMessage::custom("Hi"), true};
    // The text reaches the card in stored form: spaces are trimmed and runs of spaces collapse to
    // one.
    EXPECT_EQ(withCardFlag(linked, CardSide::front, "  Dear   Jo ", Occasion::birthday),
              (CardPair{CardMessage::custom("Dear Jo"), CardMessage::custom("Hi"), false}));
    EXPECT_EQ(withCardFlag(linked, CardSide::back, "Love, Sam", Occasion::birthday),
              (CardPair{CardMessage::custom("Hi"), CardMessage::custom("Love, Sam"), false}));
    // Even an empty text sets its card (to the printed card) and unlinks.
    EXPECT_EQ(withCardFlag(linked, CardSide::back, "", Occasion::birthday),
              (CardPair{CardMessage::custom("Hi"), CardMessage::stock(), false}));
    // Text equal to the occasion's printed words is stored as the stock card, not as custom text.
    EXPECT_EQ(withCardFlag(linked, CardSide::front, "Happy Birthday", Occasion::birthday),
              (CardPair{CardMessage::stock(), CardMessage::custom("Hi"), false}));
}

}  // namespace
}  // namespace posella
