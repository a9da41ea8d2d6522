#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "recipe/color.h"

namespace posella {

// The orders of these enumerations are their raw values and travel in every gift code:
// reordering any of them changes what every existing code means.

enum class FlowerKind : uint8_t { rose, peony, ranunculus, tulip, gerbera, anemone };
enum class Occasion : uint8_t {
    none,
    birthday,
    anniversary,
    love,
    valentine,
    thankYou,
    congratulations,
    thinkingOfYou,
    mothersDay,
    womensDay,
    sympathy,
    getWell,
};
enum class VaseStyle : uint8_t { glassTaper, ceramicBulb, stoneCylinder, glassBubble };
enum class GlassTint : uint8_t { clear, smoke, rose, amber, sea, cobalt, moss, amethyst };
enum class DesktopSize : uint8_t { small, medium, large };
enum class DesktopLevel : uint8_t { desktop, normal, floating };

inline constexpr std::array allFlowerKinds{FlowerKind::rose,       FlowerKind::peony,
                                           FlowerKind::ranunculus, FlowerKind::tulip,
                                           FlowerKind::gerbera,    FlowerKind::anemone};
inline constexpr std::array allOccasions{
    Occasion::none,       Occasion::birthday,  Occasion::anniversary,     Occasion::love,
    Occasion::valentine,  Occasion::thankYou,  Occasion::congratulations, Occasion::thinkingOfYou,
    Occasion::mothersDay, Occasion::womensDay, Occasion::sympathy,        Occasion::getWell};
inline constexpr std::array allVaseStyles{VaseStyle::glassTaper, VaseStyle::ceramicBulb,
                                          VaseStyle::stoneCylinder, VaseStyle::glassBubble};
inline constexpr std::array allGlassTints{GlassTint::clear, GlassTint::smoke,   GlassTint::rose,
                                          GlassTint::amber, GlassTint::sea,     GlassTint::cobalt,
                                          GlassTint::moss,  GlassTint::amethyst};
inline constexpr std::array allDesktopSizes{DesktopSize::small, DesktopSize::medium,
                                            DesktopSize::large};
inline constexpr std::array allDesktopLevels{DesktopLevel::desktop, DesktopLevel::normal,
                                             DesktopLevel::floating};

// Raw values.
std::string_view rawValue(FlowerKind kind);
constexpr int rawValue(Occasion o) {
    return static_cast<int>(o);
}
constexpr int rawValue(VaseStyle v) {
    return static_cast<int>(v);
}
constexpr int rawValue(GlassTint t) {
    return static_cast<int>(t);
}
constexpr int rawValue(DesktopSize s) {
    return static_cast<int>(s);
}
constexpr int rawValue(DesktopLevel l) {
    return static_cast<int>(l);
}

// Conversions from raw values; absent when the value names no case.
std::optional<FlowerKind> flowerKindFromRaw(std::string_view raw);
std::optional<Occasion> occasionFromRaw(int64_t raw);
std::optional<VaseStyle> vaseStyleFromRaw(int64_t raw);
std::optional<GlassTint> glassTintFromRaw(int64_t raw);
std::optional<DesktopSize> desktopSizeFromRaw(int64_t raw);
std::optional<DesktopLevel> desktopLevelFromRaw(int64_t raw);

// Names shown to the user.
std::string_view displayName(FlowerKind kind);  // "Garden Rose"
std::string_view cardName(Occasion occasion);   // "Valentine’s Day"
std::string_view displayName(VaseStyle style);  // "Tapered Glass"
std::string_view displayName(GlassTint tint);   // "Sea Glass"

// One row of the style catalogue.
struct PosellaStyle {
    int id = 0;
    std::string name;
    std::string blurb;
    std::array<Color, 3> focalColors;
    std::array<Color, 3> accentColors;
    std::array<Color, 1> fillerColors;
    std::array<Color, 3> foliage;
    std::array<FlowerKind, 2> focalKinds;
    std::array<FlowerKind, 2> accentKinds;
    Color wrapColor;

    friend bool operator==(const PosellaStyle&, const PosellaStyle&) = default;
};

// The style catalogue, built once on first use.
const std::vector<PosellaStyle>& styles();
inline constexpr int styleCount = 5;

// The row at styleID, the index clamped into the catalogue.
const PosellaStyle& style(int64_t styleID);

}  // namespace posella
