// What a card says: normalising, stored forms, the printed cards and stock groups, editing and
// the texts that quote a pair of cards.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cards/card_messages.h"
#include "cards/card_type.h"

namespace posella {
namespace {

// Tests what a card says, from typed text to stored text to printing. normalise gives the
// canonical text. storedForm keeps that text as custom, or turns it into the stock card when it is
// blank or equals the occasion's printed words. editCard and editedCards apply an edit to a
// CardPair, respecting the link flag, and withLinked changes the link. cardSetting and
// cardSettings choose the lines to print, and summary and spokenDescription quote the pair. The
// stock suggestion groups are checked word for word, along with the order stockGroups gives for
// each occasion.
struct NormaliseCase {
    const char* name;
    friend void PrintTo(const NormaliseCase& c, std::ostream* os) { *os << c.name; }
    std::string typed;
    std::string normalised;
};

// Only the space character is collapsed and trimmed, line by line: tabs and no-break spaces pass
// unchanged. CR LF, lone CR, U+2028, U+2029, U+0085, vertical tab and form feed each become one
// \n. Blank lines at the start and end are dropped, while blank lines between text are kept at
// their full count, and a line of only spaces becomes blank. A malformed byte becomes U+FFFD.
class Normalise : public testing::TestWithParam<NormaliseCase> {};

TEST_P(Normalise, GivesTheCanonicalForm) {
    EXPECT_EQ(normalise(GetParam().typed), GetParam().normalised);
    // The canonical form is a fixed point: normalising again changes nothing.
    EXPECT_EQ(normalise(GetParam().normalised), GetParam().normalised);
}

// A straight quote closes after a letter, in any script and even with a combining accent, or after
// a digit or a closing bracket. Otherwise it opens: at the start of a line, after a space, an
// opening bracket, an emoji or U+0600. After a comma the two quotes differ: a double quote closes
// and a single quote opens. A combining mark that follows a quote stays attached to it, and
// typographic quotes pass unchanged.
INSTANTIATE_TEST_SUITE_P(
    Examples, Normalise,
    testing::Values(
        NormaliseCase{"spacesCollapse", "  Happy     birthday,   Mum  ", "Happy birthday, Mum"},
        NormaliseCase{"empty", "", ""}, NormaliseCase{"onlySpaces", "     ", ""},
        NormaliseCase{"onlyBlankLines", "\n\n   \n \n", ""},
        NormaliseCase{"apostropheAfterLetter", "It's yours", "It’s yours"},
        NormaliseCase{"apostropheAtStart", "'tis the season", "‘tis the season"},
        NormaliseCase{"apostropheAfterSpace", "rock 'n' roll", "rock ‘n’ roll"},
        NormaliseCase{"apostropheAfterNumber", "the '90s were 90's", "the ‘90s were 90’s"},
        NormaliseCase{"doubleQuotesAroundWord", "She said \"yes\" twice", "She said “yes” twice"},
        NormaliseCase{"doubleQuoteAtStart", "\"Hello\"", "“Hello”"},
        NormaliseCase{"doubleQuoteAfterComma", "\"Yes,\" she said", "“Yes,” she said"},
        NormaliseCase{"doubleQuoteAfterFullStop", "He said \"go.\"", "He said “go.”"},
        NormaliseCase{"doubleQuoteAfterNumber", "a 12\" cake", "a 12” cake"},
        NormaliseCase{"doubleQuoteAfterBracket", "(\"x\")", "(“x”)"},
        NormaliseCase{"apostropheAfterComma", "yes,'", "yes,‘"},
        NormaliseCase{"quoteAfterDecomposedLetter", "cafe\u0301's", "cafe\u0301’s"},
        NormaliseCase{"quoteAfterNonLatinLetter", "Ωmega's", "Ωmega’s"},
        NormaliseCase{"quoteAfterArabicDigit", "\u0663'", "\u0663’"},
        NormaliseCase{"quoteAfterEmoji", "\U0001F44D'", "\U0001F44D‘"},
        NormaliseCase{"quoteAfterPrependedMark", "\u0600'", "\u0600‘"},
        NormaliseCase{"quoteCarryingCombiningMark", "a'\u0301 \"\u0301x", "a’\u0301 “\u0301x"},
        NormaliseCase{"quoteAtStartOfSecondLine", "a\n'b'", "a\n‘b’"},
        NormaliseCase{"typographicQuotesPass", "“Hi” ‘there’", "“Hi” ‘there’"},
        NormaliseCase{"blankLineBetweenKept", "Dear Mum\n\nLove, Sam", "Dear Mum\n\nLove, Sam"},
        NormaliseCase{"blankLinesAroundDropped", "\n\n Dear Mum \n\n\nLove \n\n",
                      "Dear Mum\n\n\nLove"},
        NormaliseCase{"spaceOnlyLineBetweenBecomesBlank", "a\n   \nb", "a\n\nb"},
        NormaliseCase{"tabsPass", "\tHappy\tday ", "\tHappy\tday"},
        NormaliseCase{"noBreakSpacePasses", "Happy\u00A0day", "Happy\u00A0day"},
        NormaliseCase{"crlfIsOneBreak", "Dear Mum\r\nLove", "Dear Mum\nLove"},
        NormaliseCase{"carriageReturns", "a\rb\r\rc", "a\nb\n\nc"},
        NormaliseCase{"lineSeparator", "a\u2028b\u2029c\u0085d\vf\fg", "a\nb\nc\nd\nf\ng"},
        NormaliseCase{"malformedUtf8", std::string("ok\xff"), "ok\uFFFD"}),
    [](const auto& info) { return std::string(info.param.name); });

struct StoredCase {
    const char* name;
    friend void PrintTo(const StoredCase& c, std::ostream* os) { *os << c.name; }
    std::string typed;
    Occasion occasion;
    std::optional<std::string> stored;
};

class StoredForm : public testing::TestWithParam<StoredCase> {};

// An empty optional in the case means the stock card, so storedForm must return
// CardMessage::stock() there, not a custom message.
TEST_P(StoredForm, StoresWhatTheCardPrints) {
    const CardMessage expected =
        GetParam().stored ? CardMessage::custom(*GetParam().stored) : CardMessage::stock();
    EXPECT_EQ(storedForm(GetParam().typed, GetParam().occasion), expected);
}

// Stock results when the normalised text is blank, or equals the occasion's printed lines joined
// by single spaces. The match is case-sensitive and checked after quotes are curled, so
// "Valentine's" matches the printed "Valentine’s". A typed line break does not match a printed
// break. Text for Occasion::none is stored unless it is blank.
INSTANTIATE_TEST_SUITE_P(
    Examples, StoredForm,
    testing::Values(
        StoredCase{"printedWordsGiveStock", "Happy Birthday", Occasion::birthday, std::nullopt},
        StoredCase{"printedWordsSpacedGiveStock", "  Happy   Birthday ", Occasion::birthday,
                   std::nullopt},
        StoredCase{"otherCaseIsStored", "Happy birthday", Occasion::birthday, "Happy birthday"},
        StoredCase{"printedBreakIsNotPrintedText", "Happy\nBirthday", Occasion::birthday,
                   "Happy\nBirthday"},
        StoredCase{"otherOccasionsWordsStored", "Happy Birthday", Occasion::anniversary,
                   "Happy Birthday"},
        StoredCase{"straightApostropheMatchesPrinted", "Happy Valentine's Day", Occasion::valentine,
                   std::nullopt},
        StoredCase{"threePrintedLinesJoined", "Happy Mother’s Day", Occasion::mothersDay,
                   std::nullopt},
        StoredCase{"spacesGiveStock", "      ", Occasion::love, std::nullopt},
        StoredCase{"blankLinesGiveStock", "\n\n\n", Occasion::love, std::nullopt},
        StoredCase{"typedIsNormalised", "  Happy     birthday,   Mum  ", Occasion::birthday,
                   "Happy birthday, Mum"},
        StoredCase{"noOccasionStoresText", "Hello", Occasion::none, "Hello"},
        StoredCase{"noOccasionBlankIsStock", " ", Occasion::none, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PrintedLines, AreTheOccasionsOwnWords) {
    const std::vector<std::pair<Occasion, std::vector<std::string>>> expected{
        {Occasion::none, {}},
        {Occasion::birthday, {"Happy", "Birthday"}},
        {Occasion::anniversary, {"Happy", "Anniversary"}},
        {Occasion::love, {"I Love You"}},
        {Occasion::valentine, {"Happy", "Valentine\u2019s", "Day"}},
        {Occasion::thankYou, {"Thank You"}},
        {Occasion::congratulations, {"Congratulations"}},
        {Occasion::thinkingOfYou, {"Thinking", "of You"}},
        {Occasion::mothersDay, {"Happy", "Mother\u2019s", "Day"}},
        {Occasion::womensDay, {"Happy", "Women\u2019s", "Day"}},
        {Occasion::sympathy, {"With", "Sympathy"}},
        {Occasion::getWell, {"Get Well", "Soon"}},
    };
    // The table names every occasion, including none, so adding an occasion without a row here
    // fails this check rather than going untested.
    ASSERT_EQ(expected.size(), allOccasions.size());
    for (const auto& [occasion, lines] : expected)
        EXPECT_EQ(printedLines(occasion), lines) << cardName(occasion);
}

// Compares the whole list, including group order, titles and message order. Occasion::none has no
// group.
TEST(StockGroups, AreTheFixedListVerbatim) {
    const std::vector<StockMessageGroup> expected{
        {"Birthday",
         Occasion::birthday,
         {"Happy Birthday", "Happy Birthday, with love", "Many happy returns",
          "Wishing you the happiest day"}},
        {"Anniversary",
         Occasion::anniversary,
         {"Happy Anniversary", "Happy Anniversary, my love", "To many more years",
          "A year more, and still yes"}},
        {"Love",
         Occasion::love,
         {"I Love You", "I love you, always", "Just because I love you", "You, always"}},
        {"Valentine\u2019s Day",
         Occasion::valentine,
         {"Happy Valentine\u2019s Day", "Be mine", "My Valentine, always",
          "You have my whole heart"}},
        {"Mother\u2019s Day",
         Occasion::mothersDay,
         {"Happy Mother\u2019s Day", "Happy Mother\u2019s Day, with love",
          "Thank you for everything, Mom", "Love you, Mom"}},
        {"Women\u2019s Day",
         Occasion::womensDay,
         {"Happy Women\u2019s Day", "Happy International Women\u2019s Day",
          "For a remarkable woman", "Celebrating you today"}},
        {"Thank You",
         Occasion::thankYou,
         {"Thank You", "Thank you, truly", "With my thanks",
          "I could not have done it without you"}},
        {"Congratulations",
         Occasion::congratulations,
         {"Congratulations", "Congratulations, you did it", "So proud of you", "Well done, you"}},
        {"Thinking of You",
         Occasion::thinkingOfYou,
         {"Thinking of You", "Thinking of you today", "You are in my thoughts",
          "Here if you need me"}},
        {"Sympathy",
         Occasion::sympathy,
         {"With deepest sympathy", "With love and sympathy", "Thinking of you and your family",
          "In loving memory"}},
        {"Get Well",
         Occasion::getWell,
         {"Get well soon", "Feel better soon", "Wishing you a speedy recovery",
          "Rest up \u2014 you are missed"}},
    };
    EXPECT_EQ(stockMessageGroups(), expected);
}

TEST(StockGroups, TitlesAreCardNamesExceptLove) {
    for (const StockMessageGroup& group : stockMessageGroups()) {
        // The Love group is titled "Love" whatever cardName returns for that occasion; every other
        // title must equal its card name.
        if (group.occasion == Occasion::love)
            EXPECT_EQ(group.title, "Love");
        else
            EXPECT_EQ(group.title, cardName(group.occasion));
    }
}

TEST(StockGroups, SuggestionsAreAlreadyInStoredForm) {
    // A suggestion picked from the list must be stored exactly as offered.
    for (const StockMessageGroup& group : stockMessageGroups()) {
        for (const std::string& message : group.messages) {
            // normalise must leave each suggestion unchanged, or picking it would store different
            // text from what was shown.
            EXPECT_EQ(normalise(message), message);
            // Each suggestion also fits the 54-character, 6-line card, so picking one is never
            // refused.
            EXPECT_TRUE(CardType::accepts(message, CardType::characterLimit)) << message;
        }
    }
}

TEST(StockGroups, OccasionsGroupComesFirstOthersKeepTheirOrder) {
    const std::vector<StockMessageGroup>& fixed = stockMessageGroups();
    for (Occasion occasion : allOccasions) {
        const std::vector<StockMessageGroup> groups = stockGroups(occasion);
        // Equal sizes together with the checks below require each occasion other than none to own
        // exactly one group: stockGroups reorders the list, never filtering or adding.
        ASSERT_EQ(groups.size(), fixed.size());
        std::vector<StockMessageGroup> rest;
        for (const StockMessageGroup& g : fixed)
            if (g.occasion != occasion) rest.push_back(g);
        if (occasion == Occasion::none) {
            // With no occasion the fixed order is kept as it is.
            EXPECT_EQ(groups, fixed);
            continue;
        }
        EXPECT_EQ(groups.front().occasion, occasion);
        // The occasion's group moves to the front, and the others keep their fixed relative order.
        EXPECT_EQ(std::vector<StockMessageGroup>(groups.begin() + 1, groups.end()), rest);
    }
}

struct EditCase {
    const char* name;
    friend void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }
    CardPair before;
    CardSide side;
    std::string typed;
    CardPair after;
};

class Editing : public testing::TestWithParam<EditCase> {};

TEST_P(Editing, WritesTheStoredFormWhereTheLinkSays) {
    const EditCase& c = GetParam();
    // editedCards and editCard must agree on the resulting pair, and an accepted edit carries no
    // refusal.
    EXPECT_EQ(editedCards(c.before, c.side, c.typed, Occasion::birthday), c.after);
    const CardEdit edit = editCard(c.before, c.side, c.typed, Occasion::birthday);
    EXPECT_EQ(edit.pair, c.after);
    EXPECT_EQ(edit.refusal, std::nullopt);
}

// Shared values for the edit and quote tables. kMum is exactly what " Hi   Mum " normalises to.
const CardMessage kStock = CardMessage::stock();
const CardMessage kOld = CardMessage::custom("Old words");
const CardMessage kMum = CardMessage::custom("Hi Mum");

// When linked, the typed text goes to both sides whichever side was edited. When unlinked, only
// the edited side changes. Typed text always passes through storedForm, so the birthday's printed
// words and empty text both become stock.
INSTANTIATE_TEST_SUITE_P(
    Cases, Editing,
    testing::Values(
        EditCase{"linkedFrontSetsBoth",
                 {kStock, kStock, true},
                 CardSide::front,
                 " Hi   Mum ",
                 {kMum, kMum, true}},
        EditCase{
            "linkedBackSetsBoth", {kOld, kOld, true}, CardSide::back, "Hi Mum", {kMum, kMum, true}},
        EditCase{"unlinkedFrontOnly",
                 {kOld, kOld, false},
                 CardSide::front,
                 "Hi Mum",
                 {kMum, kOld, false}},
        EditCase{
            "unlinkedBackOnly", {kOld, kOld, false}, CardSide::back, "Hi Mum", {kOld, kMum, false}},
        EditCase{"printedWordsBackToStock",
                 {kOld, kOld, true},
                 CardSide::front,
                 "Happy Birthday",
                 {kStock, kStock, true}},
        EditCase{
            "clearingGivesStock", {kOld, kMum, false}, CardSide::back, "", {kOld, kStock, false}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Editing, RefusedEditKeepsThePairAndSaysWhy) {
    const CardPair before{kOld, kMum, false};
    const CardEdit tooLong =
        editCard(before, CardSide::front, std::string(55, 'x'), Occasion::birthday);
    EXPECT_EQ(tooLong.pair, before);
    // A refused edit returns the pair unchanged with a sentence meant for the editor. Unlike the
    // flag refusal, this sentence gives no count.
    EXPECT_EQ(tooLong.refusal, "That is as much as the card holds.");
    const CardEdit tooTall =
        editCard(before, CardSide::back, "1\n2\n3\n4\n5\n6\n7", Occasion::birthday);
    EXPECT_EQ(tooTall.pair, before);
    EXPECT_EQ(tooTall.refusal, "That needs more lines than the card has.");
}

TEST(Editing, UnlinkingKeepsBothTextsLinkingSharesTheFront) {
    const CardPair linked{kMum, kMum, true};
    // Unlinking keeps both texts, even when they are equal.
    EXPECT_EQ(withLinked(linked, false), (CardPair{kMum, kMum, false}));
    const CardPair apart{kMum, kOld, false};
    EXPECT_EQ(withLinked(apart, false), apart);
    // Linking copies the front onto the back; the back's old text is lost.
    EXPECT_EQ(withLinked(apart, true), (CardPair{kMum, kMum, true}));
}

TEST(CardSetting, FollowsTheMessage) {
    const double set = CardType::setSize();
    // Occasion::none prints no lines, even for custom text, and always uses the set size.
    EXPECT_EQ(cardSetting(Occasion::none, kMum), (CardType::Setting{{}, set}));
    EXPECT_EQ(cardSetting(Occasion::none, kStock), (CardType::Setting{{}, set}));
    EXPECT_EQ(cardSetting(Occasion::birthday, kStock),
              (CardType::Setting{{"Happy", "Birthday"}, set}));
    // A stored message that normalises to nothing prints the occasion's card.
    EXPECT_EQ(cardSetting(Occasion::getWell, CardMessage::custom("  \n ")),
              (CardType::Setting{{"Get Well", "Soon"}, set}));
    // Custom text that is not blank is laid out by CardType::setting itself, not by the
    // printed-lines path.
    EXPECT_EQ(cardSetting(Occasion::birthday, kMum), CardType::setting("Hi Mum"));
    // cardSettings settles each side on its own, so a linked flag of false lets the two sides
    // print differently.
    const auto [front, back] = cardSettings(Occasion::love, CardPair{kMum, kStock, false});
    EXPECT_EQ(front, CardType::setting("Hi Mum"));
    EXPECT_EQ(back, (CardType::Setting{{"I Love You"}, set}));
}

struct QuoteCase {
    const char* name;
    friend void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.name; }
    CardPair pair;
    Occasion occasion;
    std::string summary;
    std::string spoken;
};

class Quoting : public testing::TestWithParam<QuoteCase> {};

TEST_P(Quoting, SummaryAndSpokenDescription) {
    // Both texts quote what would print, not what is stored.
    EXPECT_EQ(summary(GetParam().pair, GetParam().occasion), GetParam().summary);
    EXPECT_EQ(spokenDescription(GetParam().pair, GetParam().occasion), GetParam().spoken);
}

// Sides that print the same read as one card, even when stored differently. Different sides give
// "front / back" and a second sentence for the far side. With Occasion::none both texts are empty,
// even when the pair holds custom messages.
INSTANTIATE_TEST_SUITE_P(
    Cases, Quoting,
    testing::Values(
        QuoteCase{"bothPrinted",
                  {kStock, kStock, true},
                  Occasion::valentine,
                  "Happy Valentine’s Day",
                  "A card in the arrangement reads Happy Valentine’s Day."},
        QuoteCase{"equalCustom",
                  {kMum, kMum, true},
                  Occasion::birthday,
                  "Hi Mum",
                  "A card in the arrangement reads Hi Mum."},
        QuoteCase{"different",
                  {kMum, kStock, false},
                  Occasion::birthday,
                  "Hi Mum / Happy Birthday",
                  "A card in the arrangement reads Hi Mum. A second card, on the far side, reads "
                  "Happy Birthday."},
        // Two messages that print the same read as one card.
        QuoteCase{"sameLinesDifferentStorage",
                  {CardMessage::custom("Happy\nBirthday"), kStock, false},
                  Occasion::birthday,
                  "Happy Birthday",
                  "A card in the arrangement reads Happy Birthday."},
        QuoteCase{"noCard", {kMum, kOld, false}, Occasion::none, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace posella
