/*
 * Turns the arguments of a headless run into a RunSettings. readRunSettings first checks that a
 * picture run has an output path, then calls readSubjectSettings for the recipe, cards, layout,
 * petal colour, size and camera, and then reads the look and output flags. readSubjectSettings
 * fills the settings it is given and returns a RunFailure only for a bad gift code (status 1) or a
 * refused flag (status 2). Unparsable pixel sizes, decimals, supersample and --aa values fall back
 * to defaults instead of failing. parseHexColor and splitNames are the small parsers behind the
 * colour and name-list flags.
 */
#include "app/offline_runner.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include "cards/card_flags.h"
#include "platform/environment.h"
#include "recipe/gift_code.h"

namespace posella {

std::optional<Color> parseHexColor(std::string_view text) {
    // Exactly six digits, with no "#"; callers strip it first. "ff8000" builds 0xFF8000, and six
    // digits never go past 24 bits.
    if (text.size() != 6) return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = value * 16 + uint32_t(digit);
    }
    return Color::fromHex(value);
}

namespace {

// A pixel size: a decimal integer of at least one pixel; anything else keeps the default.
int pixelSize(const Arguments& arguments, std::string_view flag) {
    auto value = flagValue(flag, arguments);
    auto parsed = value ? parseInteger(*value) : std::nullopt;
    // Anything outside 1…16384, or not an integer, silently becomes 1100: "--width 0" gives 1100,
    // not an error.
    if (!parsed || *parsed < 1 || *parsed > 16384) return 1100;
    return static_cast<int>(*parsed);
}

std::optional<double> decimalFlag(const Arguments& arguments, std::string_view flag) {
    auto value = flagValue(flag, arguments);
    return value ? parseDecimal(*value) : std::nullopt;
}

}  // namespace

std::optional<RunFailure> readSubjectSettings(const Arguments& arguments, RunSettings& s) {
    // The base recipe comes from --code first, then from POSELLA_CODE when it is set and
    // non-empty, and otherwise is the default recipe; a code that does not decode ends the run
    // with status 1.
    if (auto code = flagValue("--code", arguments)) {
        auto recipe = decodeGiftCode(*code);
        if (!recipe) return RunFailure{"not a valid gift code: " + *code + "\n", 1};
        s.recipe = *recipe;
    } else if (const char* env = environment::code(); env && *env) {
        auto recipe = decodeGiftCode(env);
        if (!recipe)
            return RunFailure{"POSELLA_CODE=" + std::string(env) + " is not a valid gift code\n",
                              1};
        s.recipe = *recipe;
    } else {
        s.recipe = PosellaRecipe{};
    }

    try {
        // Each override replaces one field of the base recipe; each upper bound is the last index
        // of its list, and the *…FromRaw dereferences below rely on that bound.
        if (auto seed = intFlag("--seed", arguments, 0, maxSeed))
            s.recipe.seed = static_cast<uint32_t>(*seed);
        if (auto style = intFlag("--style", arguments, 0, int64_t(styles().size()) - 1))
            s.recipe.styleID = *style;
        if (auto count = intFlag("--count", arguments, minFlowerCount, maxFlowerCount))
            s.recipe.flowerCount = *count;
        if (auto vase = intFlag("--vase", arguments, 0, int64_t(allVaseStyles.size()) - 1))
            s.recipe.vaseStyle = *vaseStyleFromRaw(*vase);
        if (auto tint = intFlag("--tint", arguments, 0, int64_t(allGlassTints.size()) - 1))
            s.recipe.tint = *glassTintFromRaw(*tint);
        if (auto occasion = intFlag("--occasion", arguments, 0, int64_t(allOccasions.size()) - 1))
            s.recipe.occasion = *occasionFromRaw(*occasion);

        // The card flags are read after --occasion so that withCardFlag sees the overridden
        // occasion; a refusal is turned into BadFlag and reported with status 2.
        for (auto flag : {"--card0", "--card1"}) {
            auto text = flagValue(flag, arguments);
            if (!text) continue;
            if (auto refusal = cardFlagRefusal(flag, *text)) throw BadFlag{*refusal};
            const CardSide side =
                std::string_view(flag) == "--card0" ? CardSide::front : CardSide::back;
            s.recipe.cards = withCardFlag(s.recipe.cards, side, *text, s.recipe.occasion);
        }

        if (auto placards = flagValue("--placards", arguments)) {
            if (*placards == "single")
                s.placards = PlacardBuilder::Layout::single;
            else if (*placards == "opposite")
                s.placards = PlacardBuilder::Layout::opposite;
            else
                throw BadFlag{"--placards " + *placards + ": expected one of single, opposite"};
        }
        if (auto petal = flagValue("--petal", arguments)) {
            std::string_view hex = *petal;
            // A leading "#" is optional: "#ff8000" and "ff8000" give the same colour.
            if (hex.starts_with('#')) hex.remove_prefix(1);
            s.petal = parseHexColor(hex);
            if (!s.petal)
                throw BadFlag{"--petal " + *petal + ": expected six hex digits, as RRGGBB"};
        }
    } catch (const BadFlag& bad) {
        return RunFailure{bad.message + "\n", 2};
    }

    s.desktop = flagPresent("--desktop", arguments);
    // Framing follows --desktop unless --framing names "studio" or "desktop"; any other value is
    // ignored without a message.
    s.desktopFraming = s.desktop;
    if (auto framing = flagValue("--framing", arguments)) {
        if (*framing == "studio") s.desktopFraming = false;
        if (*framing == "desktop") s.desktopFraming = true;
    }
    s.widthPixels = pixelSize(arguments, "--width");
    s.heightPixels = pixelSize(arguments, "--height");
    s.flower = flagValue("--flower", arguments);
    s.yaw = decimalFlag(arguments, "--yaw").value_or(0.55);
    // With a single bloom chosen by --flower the default pitch is 0.95 instead of 0.17.
    s.pitch = decimalFlag(arguments, "--pitch").value_or(s.flower ? 0.95 : 0.17);
    // Zoom is floored at 0.001, so zero or negative input never reaches the stage.
    s.zoom = std::max(decimalFlag(arguments, "--zoom").value_or(1.0), 0.001);
    return std::nullopt;
}

std::variant<RunSettings, RunFailure> readRunSettings(const Arguments& arguments) {
    RunSettings s;

    if (flagPresent("--render", arguments)) {
        auto path = flagValue("--render", arguments);
        if (path && !path->empty()) s.outputPath = *path;
    }
    // A picture is needed unless --audit or --probe is given without --render: "--audit" alone
    // needs no path, while "--audit --render x.png" writes one.
    const bool needsPicture =
        flagPresent("--render", arguments) ||
        !(flagPresent("--audit", arguments) || flagPresent("--probe", arguments));
    // The path is checked before the subject settings, so a missing path gives status 1 even when
    // other flags would be refused.
    if (needsPicture && !s.outputPath) return RunFailure{"--render requires an output path\n", 1};
    if (auto failure = readSubjectSettings(arguments, s)) return *failure;

    s.fStop = decimalFlag(arguments, "--fstop");
    s.lightScale = decimalFlag(arguments, "--lightscale");
    s.exposure = decimalFlag(arguments, "--exposure");
    s.vignette = decimalFlag(arguments, "--vignette");
    s.bloom = decimalFlag(arguments, "--bloom");
    s.fringe = decimalFlag(arguments, "--fringe");
    s.noFog = flagPresent("--nofog", arguments);
    s.fogStart = decimalFlag(arguments, "--fogstart");
    s.fogEnd = decimalFlag(arguments, "--fogend");
    s.noTable = flagPresent("--notable", arguments);
    s.ssr = flagPresent("--ssr", arguments);
    s.noSsr = flagPresent("--nossr", arguments);
    {
        auto value = flagValue("--supersample", arguments);
        auto k = value ? parseInteger(*value) : std::nullopt;
        // Values below 2 mean no supersampling; a factor beyond 8 would only exhaust memory.
        s.supersample = !value ? 2 : !k ? 2 : *k < 2 ? 1 : int(std::min<int64_t>(*k, 8));
    }
    {
        auto aa = flagValue("--aa", arguments).value_or("8");
        // Only the exact texts "0", "2" and "4" are honoured; any other value, "16" included,
        // means 8 samples.
        s.samples = aa == "0" ? 0 : aa == "2" ? 2 : aa == "4" ? 4 : 8;
    }
    if (auto over = flagValue("--over", arguments)) {
        std::string hex;
        for (char c : *over)
            if (c != '#') hex.push_back(c);
        // Every "#" is dropped, not only a leading one; a colour that still fails to parse becomes
        // opaque black instead of an error.
        s.over = parseHexColor(hex).value_or(Color{0, 0, 0, 1});
    }
    if (auto hide = flagValue("--hide", arguments)) s.hide = splitNames(*hide);
    if (auto isolate = flagValue("--isolate", arguments)) s.isolate = splitNames(*isolate);
    s.reprint = flagValue("--reprint", arguments);
    s.probe = flagPresent("--probe", arguments);
    s.audit = flagPresent("--audit", arguments);
    return s;
}

std::vector<std::string> splitNames(const std::string& value) {
    std::vector<std::string> names;
    size_t start = 0;
    // The <= lets the piece after the last comma be read. Example: "a,,b," gives "a" (0…1), skips
    // the empty piece at 2, gives "b" (3…4), skips the empty piece at 5 and stops at 6. An empty
    // string gives no names.
    while (start <= value.size()) {
        size_t end = value.find(',', start);
        if (end == std::string::npos) end = value.size();
        if (end > start) names.push_back(value.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

}  // namespace posella
