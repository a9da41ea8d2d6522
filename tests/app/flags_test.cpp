/*
 * Checks the command-line layer: the tables of flags that take a value and flags that stand alone,
 * and the strict integer and decimal parsers. It also checks the lookups that read a flag's value
 * and the test for a run that needs no window. Finally it checks readRunSettings, which turns an
 * argument list into the settings for a headless run. intFlag builds on flagValue and parseInteger
 * and adds a range check, raising BadFlag when the text does not parse.
 */
#include "app/flags.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/offline_runner.h"

namespace posella {
namespace {

// The counts are pinned, so adding a flag to either table changes this test. The loop checks that
// no value flag is also seen as a switch by isSwitch.
TEST(Flags, TablesHaveTheirSizesAndNoOverlap) {
    EXPECT_EQ(valueFlags().size(), 42u);
    EXPECT_EQ(switchFlags().size(), 20u);
    for (auto v : valueFlags()) EXPECT_FALSE(isSwitch(v)) << v;
}

// Only an optional sign followed by ASCII digits parses, and leading zeros are allowed.
// Whitespace, an exponent, a hex prefix and non-ASCII digits give nothing. The int64 limits parse
// exactly, and one past either end fails.
TEST(Flags, IntegerParsing) {
    struct Case {
        const char* text;
        std::optional<int64_t> value;
    };
    const Case cases[] = {{"12", 12},
                          {"+12", 12},
                          {"-7", -7},
                          {"007", 7},
                          {"", {}},
                          {"+", {}},
                          {"-", {}},
                          {" 1", {}},
                          {"1 ", {}},
                          {"1e3", {}},
                          {"0x10", {}},
                          {"١٢", {}},
                          {"9223372036854775807", INT64_MAX},
                          {"-9223372036854775808", INT64_MIN},
                          {"9223372036854775808", {}},
                          {"-9223372036854775809", {}}};
    for (const auto& c : cases) EXPECT_EQ(parseInteger(c.text), c.value) << c.text;
}

// Exponent form and a leading "+." parse. Surrounding whitespace, a comma as the decimal mark, and
// the words inf and nan do not.
TEST(Flags, DecimalParsing) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    const Case cases[] = {{"0.55", 0.55}, {"-1e-3", -0.001}, {"2", 2.0},  {"+.5", 0.5},
                          {" 2", {}},     {"\t2", {}},       {"2 ", {}},  {"2,5", {}},
                          {"", {}},       {"abc", {}},       {"inf", {}}, {"nan", {}}};
    for (const auto& c : cases) EXPECT_EQ(parseDecimal(c.text), c.value) << c.text;
}

// flagValue returns the text after the first occurrence, so the later "--count 20" is never read.
// intFlag gives 12, which lies within 9…26, and nothing for an absent flag. For unparsable text it
// throws BadFlag, whose message names the flag, the text and the range.
TEST(Flags, FlagValueAndIntFlag) {
    const Arguments args{"posella", "--count", "+12", "--seed", "x", "--count", "20"};
    EXPECT_TRUE(flagPresent("posella", args));
    EXPECT_EQ(flagValue("--count", args), "+12");  // the first occurrence
    EXPECT_EQ(intFlag("--count", args, 9, 26), 12);
    EXPECT_FALSE(intFlag("--vase", args, 0, 3));
    try {
        intFlag("--seed", args, 0, 268435455);
        FAIL() << "no BadFlag";
    } catch (const BadFlag& bad) {
        EXPECT_EQ(bad.message, "--seed x: expected an integer in 0...268435455");
    }
}

// EXPECT_EXIT runs the call in a child process and matches the expected text, as a regular
// expression, against the child's stderr. The run must end with status 2 instead of taking
// "--seed" as the value.
TEST(Flags, FlagValueSafeguardStopsOnAnotherFlag) {
    const Arguments args{"posella", "--code", "--seed"};
    EXPECT_EXIT(flagValue("--code", args), ::testing::ExitedWithCode(2),
                "--code --seed: expected a value, got another flag.\nEvery flag here takes its "
                "value positionally, so \"--code --seed\" would\nhave used \"--seed\" as the "
                "value for --code and silently dropped what\nfollowed it.\n");
}

// The program name alone or with --desktop keeps the windowed app. Each listed flag marks the run
// as headless.
TEST(Flags, HeadlessArguments) {
    EXPECT_FALSE(isHeadlessArguments({"posella"}));
    EXPECT_FALSE(isHeadlessArguments({"posella", "--desktop"}));
    for (const char* flag : {"--render", "--audit", "--probe", "--gift-email", "--schedule-check",
                             "--reset-loop", "--tint-hold", "--rebuild-time"})
        EXPECT_TRUE(isHeadlessArguments({"posella", flag})) << flag;
}

// POSELLA_CODE is cleared first because, when set, it supplies the recipe, as the environment
// check further down shows. The lambda prefixes each list with "--render out.png" and takes the
// RunSettings alternative of the variant.
TEST(RunSettings, BaseRecipeOverridesAndAim) {
    unsetenv("POSELLA_CODE");
    auto read = [](Arguments args) {
        args.insert(args.begin(), {"posella", "--render", "out.png"});
        return std::get<RunSettings>(readRunSettings(args));
    };
    const RunSettings base = read({});
    EXPECT_EQ(base.outputPath, "out.png");
    EXPECT_EQ(base.recipe.seed, 7u);
    EXPECT_EQ(base.recipe.styleID, 0);
    EXPECT_EQ(base.recipe.flowerCount, 17);
    EXPECT_EQ(base.recipe.occasion, Occasion::none);
    EXPECT_EQ(base.recipe.cards, CardPair{});
    EXPECT_EQ(base.widthPixels, 1100);
    EXPECT_EQ(base.yaw, 0.55);
    EXPECT_EQ(base.pitch, 0.17);
    EXPECT_EQ(base.placards, PlacardBuilder::Layout::opposite);

    // --code supplies a recipe, and --seed replaces only its seed.
    const RunSettings coded = read({"--code", "0JR30-GPT8Y", "--seed", "5"});
    EXPECT_EQ(coded.recipe.seed, 5u);
    EXPECT_EQ(coded.recipe.flowerCount, 20);
    EXPECT_EQ(coded.recipe.occasion, Occasion::valentine);

    // Bad values fall back rather than fail: --width abc keeps 1100, and --zoom −3 ends at 0.001.
    // --flower tulip moves the pitch to 0.95, and --framing desktop sets desktop framing without
    // turning desktop mode on.
    const RunSettings flower = read({"--flower", "tulip", "--width", "abc", "--height", "640",
                                     "--zoom", "-3", "--framing", "desktop", "--petal", "#FF8000"});
    EXPECT_EQ(flower.pitch, 0.95);
    EXPECT_EQ(flower.widthPixels, 1100);
    EXPECT_EQ(flower.heightPixels, 640);
    EXPECT_EQ(flower.zoom, 0.001);
    EXPECT_TRUE(flower.desktopFraming);
    EXPECT_FALSE(flower.desktop);
    EXPECT_EQ(flower.petal, Color::fromBytes(255, 128, 0));

    const RunSettings desktop = read({"--desktop", "--framing", "sideways"});
    EXPECT_TRUE(desktop.desktopFraming);  // an unknown framing falls back to the presentation

    // With only --card1 given, the cards stay unlinked, the front keeps the stock message, and the
    // back no longer holds the stock one.
    const RunSettings cards = read({"--card1", "See you soon"});
    EXPECT_FALSE(cards.recipe.cards.linked);
    EXPECT_EQ(cards.recipe.cards.front, CardMessage::stock());
    EXPECT_FALSE(cards.recipe.cards.back.isStock());

    // The environment code is read when no --code flag is given. The final 1 lets setenv overwrite
    // an existing value.
    setenv("POSELLA_CODE", "zzzzz-73zqb", 1);
    EXPECT_EQ(read({}).recipe.seed, 268435455u);
    unsetenv("POSELLA_CODE");

    // --audit and --probe without --render write no picture, so need no path.
    auto audit = readRunSettings({"posella", "--audit"});
    // An audit alone still yields RunSettings, but its outputPath is an empty optional.
    ASSERT_TRUE(std::holds_alternative<RunSettings>(audit));
    EXPECT_FALSE(std::get<RunSettings>(audit).outputPath);
}

}  // namespace
}  // namespace posella
