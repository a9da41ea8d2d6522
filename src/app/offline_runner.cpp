#include "app/offline_runner.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "recipe/gift_code.h"

namespace posella {
namespace {

// Self-checks in the order the runner tries them.
constexpr std::array<std::string_view, 11> selfCheckOrder{
    "--card-fit",      "--card-store",  "--card-gate",   "--card-seats",
    "--card-field",    "--card-motion", "--camera-hold", "--rebuild-time",
    "--occasion-time", "--tint-hold",   "--ax-windows"};

void writeError(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

std::optional<Color> parseHexColor(std::string_view text) {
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

// A pixel size: a decimal integer of at least one pixel; anything else keeps the default.
int pixelSize(const Arguments& arguments, std::string_view flag) {
    auto value = flagValue(flag, arguments);
    auto parsed = value ? parseInteger(*value) : std::nullopt;
    if (!parsed || *parsed < 1 || *parsed > 16384) return 1100;
    return static_cast<int>(*parsed);
}

std::optional<double> decimalFlag(const Arguments& arguments, std::string_view flag) {
    auto value = flagValue(flag, arguments);
    return value ? parseDecimal(*value) : std::nullopt;
}

}  // namespace

std::variant<RunSettings, RunFailure> readRunSettings(const Arguments& arguments) {
    RunSettings s;

    if (flagPresent("--render", arguments)) {
        auto path = flagValue("--render", arguments);
        if (path && !path->empty()) s.outputPath = *path;
    }
    const bool needsPicture =
        flagPresent("--render", arguments) ||
        !(flagPresent("--audit", arguments) || flagPresent("--probe", arguments));
    if (needsPicture && !s.outputPath) return RunFailure{"--render requires an output path\n", 1};

    if (auto code = flagValue("--code", arguments)) {
        auto recipe = decodeGiftCode(*code);
        if (!recipe) return RunFailure{"not a valid gift code: " + *code + "\n", 1};
        s.recipe = *recipe;
    } else if (const char* env = std::getenv("POSELLA_CODE"); env && *env) {
        auto recipe = decodeGiftCode(env);
        if (!recipe)
            return RunFailure{"POSELLA_CODE=" + std::string(env) + " is not a valid gift code\n",
                              1};
        s.recipe = *recipe;
    } else {
        s.recipe = PosellaRecipe{};
    }

    try {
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

        for (auto flag : {"--card0", "--card1"}) {
            auto text = flagValue(flag, arguments);
            if (!text) continue;
            CardMessage message = text->empty() ? CardMessage::stock() : CardMessage::custom(*text);
            (std::string_view(flag) == "--card0" ? s.recipe.cards.front : s.recipe.cards.back) =
                message;
            s.recipe.cards.linked = false;
        }

        if (auto placards = flagValue("--placards", arguments)) {
            if (*placards == "single")
                s.placards = PlacardLayout::single;
            else if (*placards == "opposite")
                s.placards = PlacardLayout::opposite;
            else
                throw BadFlag{"--placards " + *placards + ": expected one of single, opposite"};
        }
        if (auto petal = flagValue("--petal", arguments)) {
            std::string_view hex = *petal;
            if (hex.starts_with('#')) hex.remove_prefix(1);
            s.petal = parseHexColor(hex);
            if (!s.petal)
                throw BadFlag{"--petal " + *petal + ": expected six hex digits, as RRGGBB"};
        }
    } catch (const BadFlag& bad) {
        return RunFailure{bad.message + "\n", 2};
    }

    s.desktop = flagPresent("--desktop", arguments);
    s.desktopFraming = s.desktop;
    if (auto framing = flagValue("--framing", arguments)) {
        if (*framing == "studio") s.desktopFraming = false;
        if (*framing == "desktop") s.desktopFraming = true;
    }
    s.widthPixels = pixelSize(arguments, "--width");
    s.heightPixels = pixelSize(arguments, "--height");
    s.flower = flagValue("--flower", arguments);
    s.yaw = decimalFlag(arguments, "--yaw").value_or(0.55);
    s.pitch = decimalFlag(arguments, "--pitch").value_or(s.flower ? 0.95 : 0.17);
    s.zoom = std::max(decimalFlag(arguments, "--zoom").value_or(1.0), 0.001);
    return s;
}

int runOffline(const Arguments& arguments) {
    if (auto refusal = checkSelfCheckConsistency(arguments)) {
        writeError(refusal->standardError);
        return refusal->status;
    }
    for (auto check : selfCheckOrder) {
        if (flagPresent(check, arguments)) {
            writeError(std::string(check) + ": this self-check is not available in this build\n");
            return 2;
        }
    }
    auto settings = readRunSettings(arguments);
    if (auto* failure = std::get_if<RunFailure>(&settings)) {
        writeError(failure->standardError);
        return failure->status;
    }
    writeError("rendering is not available in this build\n");
    return 2;
}

}  // namespace posella
