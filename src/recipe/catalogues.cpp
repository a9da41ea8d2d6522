/*
 * Maps the recipe enumerations to their raw values and display names, and holds the five-row style
 * catalogue. Each name table is indexed by the enumerator's integer value, so its entries must
 * stay in enumeration order. Integer raw values convert back through fromRaw, which bounds-checks
 * them against the matching all* array. Flower kinds convert back by searching their string table.
 * styles() builds its vector once on first call, and style() clamps any id into it.
 */
#include "recipe/catalogues.h"

#include <algorithm>

namespace posella {
namespace {

// Position i is both the raw text of FlowerKind i and its index into kindNames.
constexpr std::array<std::string_view, 6> kindRaw{"rose",  "peony",   "ranunculus",
                                                  "tulip", "gerbera", "anemone"};
constexpr std::array<std::string_view, 6> kindNames{"Garden Rose", "Peony",   "Ranunculus",
                                                    "Tulip",       "Gerbera", "Anemone"};
// Index 0 is Occasion::none; the twelve entries follow allOccasions one for one.
constexpr std::array<std::string_view, 12> occasionNames{
    "No card",         "Birthday",    "Anniversary",     "I Love You",
    "Valentine’s Day", "Thank You",   "Congratulations", "Thinking of You",
    "Mother’s Day",    "Women’s Day", "Sympathy",        "Get Well"};
constexpr std::array<std::string_view, 4> vaseNames{"Tapered Glass", "Ceramic Bulb",
                                                    "Stone Cylinder", "Glass Bubble"};
constexpr std::array<std::string_view, 8> tintNames{"Clear",     "Smoke",  "Rose", "Amber",
                                                    "Sea Glass", "Cobalt", "Moss", "Amethyst"};

template <typename E, size_t N>
std::optional<E> fromRaw(int64_t raw, const std::array<E, N>& all) {
    // With N = 4 for vase styles, raw 4 and raw -1 both give nullopt, while raw 3 gives
    // glassBubble.
    if (raw < 0 || raw >= static_cast<int64_t>(N)) return std::nullopt;
    return all[static_cast<size_t>(raw)];
}

Color hex(uint32_t rgb) {
    return Color::fromHex(rgb);
}

}  // namespace

std::string_view rawValue(FlowerKind kind) {
    // The index is unchecked, so kind must be a declared enumerator.
    return kindRaw[static_cast<size_t>(kind)];
}

std::optional<FlowerKind> flowerKindFromRaw(std::string_view raw) {
    // Matching is exact and case-sensitive: "tulip" is found at offset 3, but "Tulip" gives
    // nullopt.
    auto it = std::find(kindRaw.begin(), kindRaw.end(), raw);
    if (it == kindRaw.end()) return std::nullopt;
    // The offset found in kindRaw picks the enumerator at the same offset in allFlowerKinds.
    return allFlowerKinds[static_cast<size_t>(it - kindRaw.begin())];
}
std::optional<Occasion> occasionFromRaw(int64_t raw) {
    return fromRaw(raw, allOccasions);
}
std::optional<VaseStyle> vaseStyleFromRaw(int64_t raw) {
    return fromRaw(raw, allVaseStyles);
}
std::optional<GlassTint> glassTintFromRaw(int64_t raw) {
    return fromRaw(raw, allGlassTints);
}
std::optional<DesktopSize> desktopSizeFromRaw(int64_t raw) {
    return fromRaw(raw, allDesktopSizes);
}
std::optional<DesktopLevel> desktopLevelFromRaw(int64_t raw) {
    return fromRaw(raw, allDesktopLevels);
}

std::string_view displayName(FlowerKind kind) {
    return kindNames[static_cast<size_t>(kind)];
}
std::string_view cardName(Occasion o) {
    return occasionNames[static_cast<size_t>(o)];
}
std::string_view displayName(VaseStyle v) {
    return vaseNames[static_cast<size_t>(v)];
}
std::string_view displayName(GlassTint t) {
    return tintNames[static_cast<size_t>(t)];
}

const std::vector<PosellaStyle>& styles() {
    using K = FlowerKind;
    // Each row lists id, name, blurb, focal, accent, filler and foliage colours, focal kinds,
    // accent kinds and wrap colour. The ids 0 to 4 equal each row's position, which style() relies
    // on when it indexes by id.
    static const std::vector<PosellaStyle> catalogue{
        {0,
         "Romance",
         "Garden roses and peonies in red and blush",
         {hex(0x9E1B32), hex(0xC03047), hex(0xE6A0AE)},
         {hex(0xE7B9C3), hex(0xB02A44), hex(0xE8D2CE)},
         {hex(0xEFE7E2)},
         {hex(0x3B6B34), hex(0x2E5A2C), hex(0x618A51)},
         {K::rose, K::peony},
         {K::ranunculus, K::rose},
         hex(0xE8DCCB)},
        {1,
         "Garden Party",
         "Coral and butter tones with ranunculus",
         {hex(0xF06A3C), hex(0xF3A05B), hex(0xEFD07A)},
         {hex(0xF6C6A6), hex(0xE8543F), hex(0xFAE9C8)},
         {hex(0xF0E9DC)},
         {hex(0x5D8A44), hex(0x7DA055), hex(0x426B34)},
         {K::ranunculus, K::rose},
         {K::gerbera, K::peony},
         hex(0xD9C7A6)},
        {2,
         "Spring Meadow",
         "Tulips, anemones and baby's breath",
         {hex(0xAE8FD2), hex(0xE9D96B), hex(0xE8E4DA)},
         {hex(0x8FB6E0), hex(0xE79BC4), hex(0xFDFBF6)},
         {hex(0xF4F1E9)},
         {hex(0x679756), hex(0x4E7B40), hex(0x90B16E)},
         {K::tulip, K::anemone},
         {K::gerbera, K::ranunculus},
         hex(0xCFD8C6)},
        {3,
         "Blanc",
         "Ivory, cream and porcelain white",
         {hex(0xEDE7DA), hex(0xE2D9C6), hex(0xE9E0CE)},
         {hex(0xF0EBE0), hex(0xDCD1BC), hex(0xE7DECF)},
         {hex(0xF2EDE3)},
         {hex(0x668A5E), hex(0x4F7040), hex(0x7D996F)},
         {K::peony, K::rose},
         {K::ranunculus, K::rose},
         hex(0xE9E3D6)},
        {4,
         "Sunset",
         "Magenta, gold and plum with gerberas",
         {hex(0xD62B6B), hex(0xF2882C), hex(0x8E3B72)},
         {hex(0xF5B841), hex(0xB0246A), hex(0xF07A4B)},
         {hex(0xFDF0DC)},
         {hex(0x42623B), hex(0x597A3D), hex(0x355337)},
         {K::gerbera, K::rose},
         {K::tulip, K::ranunculus},
         hex(0xD6B48A)},
    };
    return catalogue;
}

const PosellaStyle& style(int64_t styleID) {
    const auto& all = styles();
    // The catalogue is never empty, so last is at least 0 and the clamp range is valid.
    const int64_t last = static_cast<int64_t>(all.size()) - 1;
    // An out-of-range id lands on an end row: 9 gives row 4 (Sunset) and -3 gives row 0 (Romance).
    return all[static_cast<size_t>(std::clamp<int64_t>(styleID, 0, last))];
}

}  // namespace posella
