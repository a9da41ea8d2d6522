/*
 * Builds one flower arrangement scene tree from a recipe, and the same recipe always gives the
 * same tree. A single SplitMix64 generator, seeded from the recipe, is threaded through staged
 * functions that share a Build record. The stages place focal, accent and filler slots, choose
 * greens, grow heads with routed stems, add foliage and fallen petals. Later stages make no draws:
 * they assemble meshes into nodes, seat the cards around every stem piece and bloom, bore the
 * water surface, and measure and audit the result. The call order in PosellaComposer::build fixes
 * the draw order, so reordering stages changes every arrangement.
 */
#include "composer/composer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <span>
#include <unordered_map>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtx/quaternion.hpp>

#include "composer/foliage.h"
#include "composer/stem_router.h"
#include "geometry/blade.h"
#include "geometry/curve.h"
#include "geometry/flower_head.h"
#include "geometry/split_mix64.h"
#include "platform/check.h"
#include "platform/trace.h"
#include "studio/flower_materials.h"
#include "studio/glass_materials.h"
#include "studio/vase.h"

namespace posella {
namespace {

constexpr float pi = std::numbers::pi_v<float>;
// Successive slots of a ring step round by this angle, so slot i sits at theta0 + i × golden plus
// the ring's own offset.
constexpr float golden = 2.3999631f;
const glm::vec3 up{0, 1, 0};

// The n-th draw after state s, without moving a generator: the layout formulas name their draws
// by offset from the state at the start of a slot.
uint64_t rawAt(uint64_t s, int n) {
    // Offset 0 would return mix(s) itself; the stages read their draws from offset 1 upward.
    return SplitMix64::mix(s + uint64_t(n) * SplitMix64::increment);
}
float unitAt(uint64_t s, int n) {
    return SplitMix64::unitFrom(rawAt(s, n));
}
uint64_t advanced(uint64_t s, int n) {
    // The state after n draws. Setting generator.state = advanced(s, k) skips exactly the k draws
    // a slot read by offset, so the next slot starts where a stepping generator would.
    return s + uint64_t(n) * SplitMix64::increment;
}

// Maps any angle into [-π, π): for 3π/2, angle + π = 5π/2, fmod gives π/2, and the result is -π/2.
// fmod keeps the sign of a negative input, which the next line corrects.
float wrapPi(float angle) {
    float d = std::fmod(angle + pi, 2.0f * pi);
    if (d < 0.0f) d += 2.0f * pi;
    return d - pi;
}

glm::vec3 rgb(const Color& c) {
    return {float(c.r), float(c.g), float(c.b)};
}

float horizontalLength(glm::vec3 v) {
    return std::sqrt(v.x * v.x + v.z * v.z);
}

std::string format(const char* pattern, auto... values) {
    // snprintf truncates anything past 511 characters, so an overlong audit line is cut short and
    // never overruns.
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, pattern, values...);
    return buffer;
}

// How far a sphere reaches into the vase's wall (positive) or how far it keeps from it
// (negative). The wall is the band between the inner and outer radius from the table to the
// rim, and the rim lip above it.
float sphereWallBite(glm::vec3 center, float radius, const VaseInterior& vase, float lipTop) {
    // Slices the sphere into 17 horizontal cuts from its bottom to its top. At each cut it
    // compares the chord's radial interval [d - half, d + half] with the wall annulus. The min of
    // the two terms is positive only when the interval overlaps [inner, outer]. Example: d 0.05,
    // half 0.01, inner 0.055, outer 0.06 gives min(0.005, 0.02) = 0.005.
    const float d = horizontalLength(center);
    float worst = 0;
    bool any = false;
    constexpr int steps = 16;
    for (int i = 0; i <= steps; ++i) {
        const float y = center.y - radius + 2.0f * radius * float(i) / float(steps);
        // Cuts below the table or above the lip cannot meet glass and are skipped.
        if (y < 0.0f || y > lipTop) continue;
        const float dy = y - center.y;
        const float half = std::sqrt(std::max(radius * radius - dy * dy, 0.0f));
        // Cuts between the rim and the lip top are measured against the rim's own wall.
        const VaseProfile::Wall wall = vase.wallAt(std::min(y, vase.rimY));
        // Into the wall from inside, or from outside.
        const float bite = std::min(d + half - wall.inner, wall.outer - (d - half));
        worst = any ? std::max(worst, bite) : bite;
        any = true;
    }
    // With no cut in range, the sphere lies above the lip, and its clearance over the lip top is
    // returned as a negative bite.
    if (!any) return -(center.y - radius - lipTop);
    return worst;
}

// Sweeps the stem and reports the lowest vertex of its tube.
glm::vec3 sweepAndFindFoot(const StemPath& path, MeshBuilder& mesh) {
    // Only vertices appended by this sweep belong to this stem, since the mesh may already hold
    // other stems.
    const size_t first = mesh.vertexCount();
    sweepStem(path, mesh);
    // The path's first point is the starting guess, so a sweep that adds no vertices reports that
    // point.
    glm::vec3 lowest = path.points.empty() ? glm::vec3(0.0f) : path.points.front();
    for (size_t v = first; v < mesh.vertexCount(); ++v)
        if (mesh.positions[v].y < lowest.y) lowest = mesh.positions[v];
    return lowest;
}

// The local box of a packed xyz array of at least one vertex, in one straight pass: every built
// mesh references all its vertices, and the index-driven box of the geometry costs several times
// as much on heads.
BoundingBox vertexBox(const std::vector<float>& xyz) {
    // Reads xyz[0..2] unconditionally; callers check for at least three floats first. The loop
    // condition drops any trailing partial triple.
    BoundingBox box{{xyz[0], xyz[1], xyz[2]}, {xyz[0], xyz[1], xyz[2]}};
    for (size_t v = 3; v + 2 < xyz.size(); v += 3) {
        box.min = glm::min(box.min, glm::vec3(xyz[v], xyz[v + 1], xyz[v + 2]));
        box.max = glm::max(box.max, glm::vec3(xyz[v], xyz[v + 1], xyz[v + 2]));
    }
    return box;
}

// bloom is true for stems under focal heads and false for foliage stems; the audit measures bow
// and sway only on bloom stems.
struct RoutedStem {
    StemPath path;
    bool bloom = false;
};

}  // namespace

// ---------------------------------------------------------------------------------------------

std::string PosellaAudit::line() const {
    // A head counts as below the rim only past a 0.0002 tolerance. worstDrop starts at 0, so it
    // stays 0 when every head clears the rim.
    int below = 0;
    float worstDrop = 0;
    for (float drop : headDrops) {
        if (drop < -0.0002f) ++below;
        worstDrop = std::min(worstDrop, drop);
    }
    return format(
        "AUDIT rim %.4f water %.4f floor %.4f | blooms %d belowRim %d worstDrop %+.4f wallBite "
        "%+.4f | stems throughWall %d worstBite %+.4f bow %.4f sway %.4f",
        double(rimY), double(waterline), double(floorY), int(headDrops.size()), below,
        double(worstDrop), double(bloomWallBite), stemsThroughWall, double(stemWallBite),
        double(stemBow), double(stemSway));
}

// Pushes an azimuth out of the card seats' gap: an offset |d| under 1.15 rad from a seat is
// remapped linearly from [0, 1.15] onto [g, 1.15], keeping its side. Angles at 1.15 or farther are
// untouched. Example: width 1 gives g 0.75, and d 0.2 becomes 0.75 + 0.4 × 0.2 / 1.15 ≈ 0.82.
// Seats are applied in turn, so a later seat sees the already moved angle.
float avoidCards(float angle, float width) {
    const float g = 0.75f * width;
    // A near-zero width, as for a slot on the axis, leaves the angle where it is.
    if (g <= 1e-5f) return angle;
    for (float c : cardSeatAzimuths) {
        float d = wrapPi(angle - c);
        if (std::fabs(d) < 1.15f) {
            const float remapped = g + (1.15f - g) * std::fabs(d) / 1.15f;
            // d exactly 0 has no side and goes to +g.
            d = d < 0.0f ? -remapped : remapped;
            angle = c + d;
        }
    }
    return angle;
}

// Pairwise relaxation: each pair closer than 0.78 × (ri + rj) is pushed apart, each by half the
// deficit along the line between them. Example: two radii 0.04 want 0.0624; at 0.05 each moves
// 0.0062. Pushes are summed before any slot moves, so the pair order does not change the result.
void relax(std::vector<Slot>& places, int iterations, float floor) {
    std::vector<glm::vec3> push(places.size());
    for (int iteration = 0; iteration < iterations; ++iteration) {
        std::fill(push.begin(), push.end(), glm::vec3(0.0f));
        for (size_t i = 0; i < places.size(); ++i) {
            for (size_t j = i + 1; j < places.size(); ++j) {
                const glm::vec3 between = places[j].position - places[i].position;
                const float distance = glm::length(between);
                const float wanted = 0.78f * (places[i].radius + places[j].radius);
                // Coincident slots have no direction to push along and are left together.
                if (distance >= wanted || distance <= 1e-5f) continue;
                const glm::vec3 away = between / distance * (0.5f * (wanted - distance));
                push[i] -= away;
                push[j] += away;
            }
        }
        for (size_t i = 0; i < places.size(); ++i) {
            Slot& slot = places[i];
            slot.position += push[i];
            // After each push, a slot is lifted to at least floor + radius × (1 - 0.3 ×
            // direction.y), so a head leaning sideways sits higher above the rim than an upright
            // one.
            slot.position.y =
                std::max(slot.position.y, floor + slot.radius * (1.0f - 0.3f * slot.direction.y));
        }
    }
}

CollisionSphere collisionSphere(const Slot& slot) {
    // The head's collision sphere sits 0.3 r ahead along its facing with radius 0.6 r. The card
    // obstacles use their own 0.27 r and 0.62 r sphere in seatCards.
    return {slot.position + 0.3f * slot.radius * slot.direction, 0.6f * slot.radius};
}

RadiusRange headRadiusRange(FlowerKind kind) {
    // Head radius ranges in metres for each kind; domeFor and the slot sizes both read them.
    switch (kind) {
        case FlowerKind::rose:
            return {0.036f, 0.048f};
        case FlowerKind::peony:
            return {0.048f, 0.062f};
        case FlowerKind::ranunculus:
            return {0.026f, 0.034f};
        case FlowerKind::tulip:
            return {0.030f, 0.038f};
        case FlowerKind::gerbera:
            return {0.038f, 0.050f};
        case FlowerKind::anemone:
            return {0.030f, 0.040f};
    }
    programmingError("headRadiusRange: unknown kind %d", int(kind));
}

Dome domeFor(const PosellaStyle& style, int64_t flowerCount) {
    // Mean of the range midpoints over the given kinds; an empty kind list is a programming error.
    auto meanOf = [](std::span<const FlowerKind> kinds) {
        if (kinds.empty()) programmingError("domeFor: a style without flower kinds");
        float sum = 0;
        for (FlowerKind kind : kinds) {
            const RadiusRange range = headRadiusRange(kind);
            sum += 0.5f * (range.min + range.max);
        }
        return sum / float(kinds.size());
    };
    Dome dome;
    // Fullness weighs the focal and accent head sizes and caps at 1. Example: rose focal (mean
    // 0.042) with ranunculus accents (0.030) gives (0.01764 + 0.01636) / 0.04 ≈ 0.85. With 20
    // flowers the dome radius is then 0.1 × 0.85 = 0.085 and its height 0.098 × 0.85 ≈ 0.083.
    dome.fullness = std::min(
        (meanOf(style.focalKinds) * 0.42f + meanOf(style.accentKinds) * 0.5452f) / 0.04f, 1.0f);
    const float n = float(flowerCount);
    dome.radius = (0.0024f * n + 0.052f) * dome.fullness;
    dome.height = (0.0019f * n + 0.06f) * dome.fullness;
    return dome;
}

// ---------------------------------------------------------------------------------------------
// The build. The order of draws is the gift code's contract; where the layout leaves a count
// open, the count chosen here is written beside the code that takes it. Each stage below takes
// the arrangement's generator explicitly, so the draw order reads off `build` alone.

namespace {

// What the stages of one build share: the recipe's givens, the vase's measures, and what earlier
// stages made for later ones.
struct Build {
    // Members initialise in declaration order, and each depends on earlier ones: interior and rimY
    // on vase, rimWall on rimY, lipTop on rimWall, dome on st and N, F, R and H on dome.
    // Reordering the declarations would read members before they are set. bundleBase is
    // floorRadius / 1.47 - 0.0132, floored at 0 and capped at 0.4 × neckRadius. Example: floor
    // 0.06 and neck 0.05 give 0.0276, capped to 0.02.
    Build(const PosellaRecipe& recipe, bool desktopPresentation, PosellaContents& out)
        : recipe(recipe),
          desktop(desktopPresentation),
          st(style(recipe.styleID)),
          // Builders never fail: a count outside what a gift code carries is clamped.
          N(int(std::clamp<int64_t>(recipe.flowerCount, 0, 200))),
          vase(buildVase(recipe.vaseStyle, recipe.tint, desktopPresentation, 0.0f)),
          interior{vase.height, vase.neckRadius, vase.floorY, vase.waterline, vase.wallAt},
          rimY(vase.height),
          rimWall(vase.wallAt(rimY)),
          lipTop(rimY + 0.42f * std::max(rimWall.outer - rimWall.inner, 0.0f)),
          dome(domeFor(st, N)),
          F(dome.fullness),
          R(dome.radius),
          H(dome.height),
          bundleBase(
              std::min(std::max(vase.floorRadius / 1.47f - 0.0132f, 0.0f), 0.4f * vase.neckRadius)),
          out(out) {}

    // Each diagnostic goes both to the trace log and to the contents returned to the caller.
    void diagnostic(std::string line) {
        trace(line);
        out.diagnostics.push_back(std::move(line));
    }

    const PosellaRecipe& recipe;
    const bool desktop;
    const PosellaStyle& st;
    const int N;
    Vase vase;
    const VaseInterior interior;
    const float rimY;
    const VaseProfile::Wall rimWall;
    const float lipTop;
    const Dome dome;
    const float F, R, H;
    const float bundleBase;
    PosellaContents& out;

    std::unique_ptr<Node> root = std::make_unique<Node>("posella");
    // Set by build from the generator's first draw, before any ring is placed; every ring's
    // azimuths are offset from it.
    float theta0 = 0;
    // One colour per focal slot, indexed like out.focalSlots.
    std::vector<Color> dealt;
    Color stemBase, stemLeafBase;
    std::array<Color, 4> leafColors;
    // Five stem meshes, each later given a slightly shifted stem colour; growBlooms spreads heads'
    // stems across them.
    std::array<MeshBuilder, 5> stemMeshes;
    std::vector<RoutedStem> stems;
    std::unique_ptr<Node> blooms = std::make_unique<Node>("blooms");
    std::array<int, allFlowerKinds.size()> kindCounts{};
    // Local vertex boxes of the head geometries, measured as they are built and reused by
    // measureTree instead of passing over the arrays again.
    std::unordered_map<const Geometry*, BoundingBox> headBoxes;
    FoliageMeshes green;
    MeshBuilder fallen;
    // Written by seatCards and read by measureTree, so the cards must be seated before the tree is
    // measured.
    float reach = 0, domeTop = 0;
};

void takeVase(Build& b) {
    PosellaContents& out = b.out;
    // Records the vase measures before its node is moved into the tree. Other Vase fields are
    // still read later, but only vase.node is moved from.
    out.vaseRadius = b.vase.maxRadius;
    out.vaseFootRadius = b.vase.footRadius;
    out.vaseHeight = b.vase.height;
    out.waterline = b.vase.waterline;
    out.vaseFloorY = b.vase.floorY;
    out.vaseColumnRadius = b.vase.floorRadius;
    b.root->addChild(std::move(b.vase.node));
}

// Colours dealt round-robin to the places, then shuffled.
void dealColors(Build& b, SplitMix64& generator) {
    // Round-robin first, so counts stay balanced: three style colours and N = 5 give c0, c1, c2,
    // c0, c1 before the shuffle draws.
    b.dealt.resize(static_cast<size_t>(b.N));
    for (int i = 0; i < b.N; ++i)
        b.dealt[size_t(i)] = b.st.focalColors[size_t(i) % b.st.focalColors.size()];
    generator.shuffle(std::span<Color>(b.dealt));
}

void reportBundle(Build& b) {
    const Vase& vase = b.vase;
    // Reports the stem bundle's geometry; it makes no draws.
    b.diagnostic("BUNDLE floorR " + shortestText(vase.floorRadius) + " neckR " +
                 shortestText(vase.neckRadius) + " innerR " + shortestText(vase.innerRadius) +
                 " baseR " + shortestText(b.bundleBase) + " waterline " +
                 (vase.waterline ? shortestText(*vase.waterline) : std::string("none")) +
                 " floorY " + shortestText(vase.floorY) + " height " + shortestText(vase.height));
}

// Focal slots: three or four draws of placement, then eight of lean, kind, size and colour.
void placeFocalSlots(Build& b, SplitMix64& generator) {
    const int N = b.N;
    const float R = b.R, H = b.H, rimY = b.rimY;
    std::vector<Slot>& focal = b.out.focalSlots;
    for (int i = 0; i < N; ++i) {
        // s is the state at the slot's start. Draws 1 and 2 jitter radius and height, draw 3
        // decides a drop, and draw 4 sizes the drop only when there is one.
        const uint64_t s = generator.state;
        // r = R √f spreads slots evenly over the disc's area: with N = 4, slot 0 has f = 0.125 and
        // sits at 0.35 R.
        const float f = (float(i) + 0.5f) / float(N);
        const float r = R * std::sqrt(f) * (1.0f + 0.18f * unitAt(s, 1) - 0.09f);
        // R of zero would divide by zero, so such a slot is treated as central.
        const float ratio = std::clamp(R > 0.0f ? r / R : 0.0f, 0.0f, 1.0f);
        // Width ratio² leaves central heads near their golden-angle azimuth and moves only outer
        // ones clear of the cards.
        const float a = avoidCards(b.theta0 + float(i) * golden, ratio * ratio);
        // Dome profile: 1 on the axis, falling to 0 at ratio 1, scaled by H in the height below.
        const float hump = std::pow(std::max(std::cos(ratio * pi / 2.0f), 0.0f), 1.05f);
        float drop = 0;
        uint64_t d = advanced(s, 3);
        if (unitAt(s, 3) < 0.25f) {
            drop = 0.012f + 0.018f * unitAt(s, 4);
            // With a drop, the lean, kind, size and colour draws are offset from s + 4 instead of
            // s + 3, so a slot takes 11 or 12 draws in all.
            d = advanced(s, 4);
        }
        const glm::vec3 out0{std::cos(a), 0.0f, std::sin(a)};
        // Outer heads lean out by up to 0.62 toward the horizontal; the direction is then jittered
        // by draws 1–3.
        const glm::vec3 dir0 = glm::mix(up, out0, 0.62f * ratio);
        const glm::vec3 direction =
            glm::normalize(glm::normalize(dir0 + glm::vec3(0, 0.001f, 0)) +
                           glm::vec3(0.12f * unitAt(d, 1) - 0.06f, 0.1f * unitAt(d, 2) - 0.05f,
                                     0.12f * unitAt(d, 3) - 0.06f));
        // Heads in the inner 42% of slots take focal kinds; the rest take accent kinds at 0.94 of
        // their drawn size.
        const auto& kinds = f < 0.42f ? b.st.focalKinds : b.st.accentKinds;
        const FlowerKind kind = kinds[rawAt(d, 4) % kinds.size()];
        const RadiusRange range = headRadiusRange(kind);
        float radius = range.min + (range.max - range.min) * unitAt(d, 5);
        if (f >= 0.42f) radius *= 0.94f;
        // Hue shift within ±0.012, saturation 0.92–1.08, brightness 0.94–1.06 around the dealt
        // colour.
        const Color color =
            adjust(b.dealt[size_t(i)], 0.024 * double(unitAt(d, 6)) - 0.012,
                   0.92 + 0.16 * double(unitAt(d, 7)), 0.94 + 0.12 * double(unitAt(d, 8)));
        generator.state = advanced(d, 8);
        Slot slot;
        // Height: rim + 0.012, ±0.012 of jitter, plus the dome hump, less 0.03 ratio² so the edge
        // slopes down, less any drop.
        slot.position = {r * std::cos(a),
                         rimY + 0.012f + (0.024f * unitAt(s, 2) - 0.012f) + H * hump -
                             0.03f * ratio * ratio - drop,
                         r * std::sin(a)};
        slot.direction = direction;
        slot.radius = radius;
        slot.azimuth = a;
        focal.push_back(slot);
        b.out.focalKinds.push_back(kind);
        b.out.focalColors.push_back(color);
    }
    // 22 relaxation rounds with the rim as floor; collision spheres are taken only afterwards,
    // from the settled positions.
    relax(focal, 22, rimY);
    for (const Slot& slot : focal) b.out.collisionSpheres.push_back(collisionSphere(slot));
}

// Accent slots: four draws each.
void placeAccentSlots(Build& b, SplitMix64& generator) {
    const float R = b.R, H = b.H;
    // At least 8 accents even for very small bouquets; 20 flowers give 21.
    const int accentCount = std::max(int(1.05 * double(b.N)), 8);
    for (int i = 0; i < accentCount; ++i) {
        const uint64_t s = generator.state;
        // Accents sit in a band from 0.48 R to 0.92 R, ±10%, around the focal heads; the +1.1 rad
        // offset keeps their spiral off the focal one.
        const float r = R * (0.44f * std::sqrt((float(i) + 0.5f) / float(accentCount)) + 0.48f) *
                        (1.0f + 0.2f * unitAt(s, 1) - 0.1f);
        const float ratio = std::clamp(R > 0.0f ? r / (1.15f * R) : 0.0f, 0.0f, 1.0f);
        const float a = avoidCards(b.theta0 + float(i) * golden + 1.1f, ratio);
        const float hump = std::pow(std::max(std::cos(ratio * pi / 2.0f), 0.0f), 1.05f);
        const glm::vec3 lean = glm::mix(up, glm::vec3(std::cos(a), 0, std::sin(a)), 0.46f * ratio);
        Slot slot;
        // Accents ride lower on the dome, at 0.74 of its height profile.
        slot.position = {r * std::cos(a),
                         b.rimY + 0.012f + 0.74f * H * hump + (0.024f * unitAt(s, 2) - 0.012f),
                         r * std::sin(a)};
        slot.direction = glm::normalize(
            lean + glm::vec3(0.14f * unitAt(s, 3) - 0.07f, 0.001f, 0.14f * unitAt(s, 4) - 0.07f));
        // A fixed accent radius of 0.02; growGreenery scales sprig size by radius / 0.02, so
        // accents get factor 1.
        slot.radius = 0.02f;
        slot.azimuth = a;
        generator.state = advanced(s, 4);
        b.out.accentSlots.push_back(slot);
    }
}

// Filler slots: six draws each.
void placeFillerSlots(Build& b, SplitMix64& generator) {
    const float R = b.R, H = b.H;
    // At least 9 fillers; 20 flowers give 14.
    const int fillerCount = std::max(int(0.72 * double(b.N)), 9);
    for (int i = 0; i < fillerCount; ++i) {
        const uint64_t s = generator.state;
        // Width 1 gives fillers the widest gap, 0.75 rad, around each card seat.
        const float a = avoidCards(b.theta0 + float(i) * golden + 2.4f, 1.0f);
        const float r = 0.6f * R * std::sqrt((float(i) + 0.5f) / float(fillerCount)) *
                        (1.0f + 0.32f * unitAt(s, 1) - 0.16f);
        const glm::vec3 lean =
            glm::mix(up, glm::vec3(std::cos(a), 0, std::sin(a)), 0.45f + 0.45f * unitAt(s, 3));
        Slot slot;
        slot.position = {r * std::cos(a), b.rimY + 0.012f + H * (0.16f + 0.5f * unitAt(s, 2)),
                         r * std::sin(a)};
        // Vertical jitter runs from -0.2 to +0.1, so fillers tend to droop; draws 1–6 are all
        // taken and the state advances by 6.
        slot.direction = glm::normalize(lean + glm::vec3(0.24f * unitAt(s, 4) - 0.12f,
                                                         0.3f * unitAt(s, 5) - 0.2f,
                                                         0.24f * unitAt(s, 6) - 0.12f));
        slot.radius = 0.016f;
        slot.azimuth = a;
        generator.state = advanced(s, 6);
        b.out.fillerSlots.push_back(slot);
    }
}

// Stem and leaf colours, before anything green is built: one draw picks the stem's foliage
// colour; then four leaf colours, three draws each (hue, saturation, brightness), from the
// style's foliage colours in turn.
void pickGreens(Build& b, SplitMix64& generator) {
    const Color stemPicked = generator.pick(std::span<const Color>(b.st.foliage));
    // Stems read a little darker than the leaves round them; the leaves on sprig stalks are the
    // same green, a little lighter and greyer.
    b.stemBase = adjust(stemPicked, 0, 1.0, 0.86);
    // Cycles through the style's foliage colours when it has fewer than four.
    b.stemLeafBase = adjust(stemPicked, 0, 0.9, 1.02);
    for (size_t k = 0; k < b.leafColors.size(); ++k) {
        const float hue = 0.06f * generator.unit() - 0.03f;
        const float saturation = 0.8f + 0.38f * generator.unit();
        const float brightness = 0.86f + 0.28f * generator.unit();
        b.leafColors[k] =
            adjust(b.st.foliage[k % b.st.foliage.size()], hue, saturation, brightness);
    }
}

// Blooms: the calyx colour pick, the head's own draws, the spin, the stem radius, the bow flag,
// then the router's eight.
void growBlooms(Build& b, SplitMix64& generator) {
    PosellaContents& out = b.out;
    const std::vector<Slot>& focal = out.focalSlots;
    for (size_t i = 0; i < focal.size(); ++i) {
        const Slot& slot = focal[i];
        // Per bloom, in order: calyx pick, the head's own draws, spin, stem radius, bow flag, then
        // the router's draws. Moving any of these shifts every later draw of the arrangement.
        const Color calyx = generator.pick(std::span<const Color>(b.st.foliage));
        std::unique_ptr<Node> head = buildHead(out.focalKinds[i], out.focalColors[i], calyx,
                                               slot.radius, generator, studioHeadMaterials());
        const float spin = 2.0f * pi * generator.unit();
        head->setName("bloom." + std::to_string(i));
        head->setPosition(slot.position);
        // The head is spun about its own up axis first, then tilted from up onto the slot
        // direction, so the spin does not change where it points.
        head->setOrientation(glm::rotation(up, slot.direction) * glm::angleAxis(spin, up));
        // A bloom's arrays are megabytes; measured now, while they are still in the cache,
        // they cost a fraction of a pass over them at the end.
        head->walk([&b](const Node& part) {
            if (part.geometry && part.geometry->positions().size() >= 3)
                b.headBoxes.emplace(part.geometry.get(), vertexBox(part.geometry->positions()));
            return true;
        });
        // headNodes keeps raw pointers to children owned by blooms; they stay valid when blooms is
        // moved into the root, because only the owning pointer moves.
        out.headNodes.push_back(&b.blooms->addChild(std::move(head)));
        ++b.kindCounts[size_t(out.focalKinds[i])];

        StemRequest request;
        request.azimuth = slot.azimuth;
        // Stem radius 0.0026–0.0044; 55% of bloom stems bow.
        request.radius = 0.0026f + 0.0018f * generator.unit();
        request.bow = generator.unit() < 0.55f;
        request.headEndRadius = 0.16f * slot.radius;
        request.bundleBase = b.bundleBase;
        request.headPosition = slot.position;
        request.headDirection = slot.direction;
        StemPath path = routeStem(request, b.interior, generator);
        // Deterministic scatter over the five stem meshes: a neckFraction of 0.3 gives int(293.1)
        // = 293, and 293 % 5 = 3.
        MeshBuilder& mesh = b.stemMeshes[size_t(int(977.0f * path.neckFraction) % 5)];
        out.stemFeet.push_back(sweepAndFindFoot(path, mesh));
        b.stems.push_back({std::move(path), true});
    }
}

// The greenery: sprigs on the accent and filler slots, the collar round the mouth, the skirt and
// the greens behind the card seats, in that order.
void growGreenery(Build& b, SplitMix64& generator) {
    PosellaContents& out = b.out;
    const float F = b.F, R = b.R, H = b.H, rimY = b.rimY;
    const int N = b.N;
    const float neckRadius = b.vase.neckRadius;
    // The bounding circle that type 1 branches keep inside.
    const float boundRadius = std::max(1.15f * R, b.vase.maxRadius + 0.03f);
    FoliageBuilder foliage(b.interior, boundRadius, out.collisionSpheres);
    FoliageMeshes& green = b.green;
    int pieceIndex = 0;
    // Every piece: its placement draws (fixed per ring), the builder's own, then one draw for
    // the stem's radius; a piece that asks for a stem takes the router's eight after that.
    auto grow = [&](const FoliagePiece& piece, float azimuth) {
        // Pieces cycle through the leaf meshes in the order they are grown.
        const int mesh = pieceIndex++ % int(green.leaves.size());
        const bool wantsStem = foliage.build(piece, mesh, generator, green);
        // The stem-radius draw is taken even when no stem is wanted, so each piece uses the same
        // number of draws whether or not it has a stem.
        const float u = generator.unit();
        if (!wantsStem) return;
        StemRequest request;
        request.azimuth = azimuth;
        request.radius = 0.002f + 0.0008f * u;
        request.headEndRadius = 0.004f;
        request.bundleBase = b.bundleBase;
        request.headPosition = piece.position;
        request.headDirection = glm::normalize(piece.direction);
        StemPath path = routeStem(request, b.interior, generator);
        // A foliage stem is swept into its piece's own leaf mesh and shares that mesh's leaf
        // material.
        out.stemFeet.push_back(sweepAndFindFoot(path, green.leaves[size_t(mesh)]));
        b.stems.push_back({std::move(path), false});
    };

    // Accent and filler sprigs: two draws (the design, then the size).
    auto sprig = [&](const Slot& slot) {
        const float u = generator.unit();
        const float sizeDraw = generator.unit();
        FoliagePiece piece;
        // Design 0 for draws under 0.26, 1 up to 0.64, otherwise 2. Filler slots have radius
        // 0.016, so their sprigs come out at 0.8 of an accent's.
        piece.type = u < 0.26f ? 0 : u < 0.64f ? 1 : 2;
        piece.position = slot.position;
        piece.direction = slot.direction;
        piece.size = F * (0.07f + 0.035f * sizeDraw) * (slot.radius / 0.02f);
        grow(piece, slot.azimuth);
    };
    for (const Slot& slot : out.accentSlots) sprig(slot);
    for (const Slot& slot : out.fillerSlots) sprig(slot);

    // Collar: 26 pieces round the mouth, six draws each (azimuth jitter, distance, height,
    // droop, design, size).
    for (int i = 0; i < 26; ++i) {
        // 26 evenly spaced pieces with ±0.1 rad jitter, 0.6–1.02 neck radii out. A droop of -0.55
        // to -0.22 sends them down over the lip.
        const float a = b.theta0 + float(i) * 2.0f * pi / 26.0f + 0.2f * generator.unit() - 0.1f;
        const float distance = neckRadius * (0.6f + 0.42f * generator.unit());
        const float y = rimY + 0.006f + 0.024f * generator.unit();
        const float droop = -0.55f + 0.33f * generator.unit();
        const bool second = generator.unit() >= 0.6f;
        const float sizeDraw = generator.unit();
        FoliagePiece piece;
        piece.type = second ? 2 : 1;
        piece.size = second ? F * (0.075f + 0.035f * sizeDraw) : F * (0.065f + 0.03f * sizeDraw);
        piece.position = {distance * std::cos(a), y, distance * std::sin(a)};
        piece.direction = glm::normalize(glm::vec3(std::cos(a), droop, std::sin(a)));
        grow(piece, a);
    }

    // Skirt: nine draws each (azimuth jitter, distance, height, lean, three of jitter, design,
    // size).
    const int skirtCount = std::max(int(0.9 * double(N)), 13);
    // At least 13 skirt pieces. Their distance grows with i by up to 0.26 R, and the vertical
    // jitter from -0.3 to +0.12 favours drooping.
    for (int i = 0; i < skirtCount; ++i) {
        const float a = b.theta0 + 0.6f + float(i) * golden + 0.3f * generator.unit() - 0.15f;
        const float distance = neckRadius * (0.2f + 0.85f * generator.unit()) +
                               0.26f * R * (float(i) + 0.5f) / float(skirtCount);
        const float y = rimY + 0.018f + 0.07f * generator.unit();
        const glm::vec3 outward{std::cos(a), 0, std::sin(a)};
        const glm::vec3 lean =
            glm::normalize(glm::mix(up, outward, 0.5f + 0.3f * generator.unit()));
        const float jx = 0.2f * generator.unit() - 0.1f;
        const float jy = 0.42f * generator.unit() - 0.3f;
        const float jz = 0.2f * generator.unit() - 0.1f;
        const bool second = generator.unit() >= 0.55f;
        const float sizeDraw = generator.unit();
        FoliagePiece piece;
        piece.type = second ? 2 : 1;
        piece.size = second ? F * (0.075f + 0.035f * sizeDraw) : F * (0.065f + 0.03f * sizeDraw);
        piece.position = {distance * std::cos(a), y, distance * std::sin(a)};
        piece.direction = glm::normalize(lean + glm::vec3(jx, jy, jz));
        grow(piece, a);
    }

    // Card-side greens behind each seat, nine draws each (azimuth offset, distance, height
    // jitter, lean, three of jitter, design, size), alternating to either side of the seat.
    const int cardSideCount = std::max(int(0.3 * double(N)), 5);
    // For each seat, pieces alternate sides: even j to the negative side, odd j to the positive,
    // 0.12–0.54 rad off the seat. Height rises with j from 0.18 H to 0.70 H. 20 flowers give
    // max(6, 5) = 6 pieces per seat.
    for (float seat : cardSeatAzimuths) {
        for (int j = 0; j < cardSideCount; ++j) {
            const float side = j % 2 == 0 ? -1.0f : 1.0f;
            const float a = seat + side * (0.12f + 0.42f * generator.unit());
            const float distance = R * (0.3f + 0.56f * generator.unit());
            const float y = rimY + H * (0.18f + 0.52f * (float(j) + 0.5f) / float(cardSideCount)) +
                            (0.028f * generator.unit() - 0.014f);
            const glm::vec3 outward{std::cos(a), 0, std::sin(a)};
            const glm::vec3 lean =
                glm::normalize(glm::mix(up, outward, 0.45f + 0.3f * generator.unit()));
            const float jx = 0.2f * generator.unit() - 0.1f;
            const float jy = 0.2f * generator.unit() - 0.1f;
            const float jz = 0.2f * generator.unit() - 0.1f;
            const bool second = generator.unit() >= 0.45f;
            const float sizeDraw = generator.unit();
            FoliagePiece piece;
            piece.type = second ? 2 : 1;
            piece.size =
                second ? F * (0.07f + 0.032f * sizeDraw) : F * (0.062f + 0.028f * sizeDraw);
            piece.position = {distance * std::cos(a), y, distance * std::sin(a)};
            piece.direction = glm::normalize(lean + glm::vec3(jx, jy, jz));
            grow(piece, a);
        }
    }
    // Placed against wanted leaves, and sprigs that ended without leaves, as the foliage builder
    // counted them.
    b.diagnostic("FOLIAGE leaves " + std::to_string(green.leavesPlaced) + "/" +
                 std::to_string(green.leavesWanted) + " barrenSprigs " +
                 std::to_string(green.barrenSprigs) + "/" + std::to_string(green.sprigs));
}

// Fallen petals: one draw for the count, then four each (where round the vase, how far out,
// which way it points, its size).
void scatterFallenPetals(Build& b, SplitMix64& generator) {
    // One petal blade is tessellated once and appended per petal with its own transform.
    const int count = int(generator.intIn(4, 6));
    PetalBlade blade;
    blade.length = 0.034f;
    blade.width = 0.017f;
    blade.widthPower = 0.34f;
    blade.shapePower = 0.85f;
    blade.curl = 0.16f;
    blade.curlBase = 0.35f;
    blade.bend = 0.2f;
    blade.bendPower = 1.6f;
    blade.ruffle = 0;
    blade.ruffleFrequency = 3.5f;
    blade.claw = 0.17f;
    blade.edgeRoll = 0.06f;
    blade.edgeStart = 0.9f;
    blade.thickness = 0.01f;
    blade.waveAmplitude = 0.05f;
    blade.waveFrequency = 2.6f;
    blade.rows = 26;
    blade.columns = 20;
    const MeshBuilder petal = petalBladeMesh(tessellated(blade, 1.0f));
    MeshBuilder& fallen = b.fallen;
    for (int i = 0; i < count; ++i) {
        const float a = b.theta0 + 2.0f * pi * generator.unit();
        const float distance = b.vase.footRadius + 0.022f + 0.05f * generator.unit();
        // Petals point away from the vase, never under it.
        const float pointing = a + 2.4f * generator.unit() - 1.2f;
        const float scale = 0.85f + 0.3f * generator.unit();
        const float yaw = std::atan2(-std::cos(pointing), -std::sin(pointing));
        const glm::mat3 flat =
            glm::mat3_cast(glm::angleAxis(yaw, up) * glm::angleAxis(-1.57f, glm::vec3(1, 0, 0)));
        Affine transform;
        transform.linear = flat * scale;
        // Lifted 0.0005 above the table plane at y = 0.
        transform.translation = {distance * std::cos(a), 0.0005f, distance * std::sin(a)};
        const size_t first = fallen.vertexCount();
        fallen.append(petal, transform);
        // Each petal samples its own colour from the palette strip.
        const float u = (float(i % 3) + 0.5f) / 3.0f;
        for (size_t v = first; v < fallen.vertexCount(); ++v) fallen.uvs[v] = {u, 0.5f};
    }
}

// Assembles the tree. The meshes are done with: their indices go to the scene uncopied.
void assembleTree(Build& b) {
    Node& root = *b.root;
    const bool glass = b.vase.waterline.has_value();
    root.addChild(std::move(b.blooms));
    for (size_t k = 0; k < b.stemMeshes.size(); ++k) {
        // Steps -2 to 2 shade the five stem meshes: k = 0 gets hue -0.06, saturation 0.76,
        // brightness 1.24; k = 4 the opposite shifts.
        const double step = double(int(k) - 2);
        const glm::vec3 color =
            rgb(adjust(b.stemBase, step * 0.03, 1.0 + 0.12 * step, 1.0 - 0.12 * step));
        std::shared_ptr<Material> material =
            glass ? submergedStemMaterial(b.recipe.vaseStyle, b.recipe.tint, color)
                  : matteMaterial(color, 0.55f);
        std::unique_ptr<Node> node = std::move(b.stemMeshes[k]).node(material);
        // An empty stem mesh yields no node and is left out.
        if (!node) continue;
        // With a waterline, the vase is treated as glass, and its stems get the submerged material
        // under this name.
        if (glass) node->setName("stems.submerged");
        root.addChild(std::move(node));
    }
    for (size_t k = 0; k < b.green.leaves.size(); ++k) {
        const bool second = k >= 4;
        // Meshes from index 4 reuse the same four colours with the second leaf material.
        auto material = leafMaterial(rgb(b.leafColors[second ? k - 4 : k]), second);
        std::unique_ptr<Node> node = std::move(b.green.leaves[k]).node(material);
        // Foliage and petal nodes are always added, as empty nodes when their meshes are empty, so
        // each name is present in every tree.
        if (!node) node = std::make_unique<Node>();
        node->setName("foliage." + std::to_string(k));
        root.addChild(std::move(node));
    }
    {
        std::unique_ptr<Node> node =
            std::move(b.green.stemLeaves).node(leafMaterial(rgb(b.stemLeafBase), true));
        if (!node) node = std::make_unique<Node>();
        node->setName("foliage.stemLeaves");
        root.addChild(std::move(node));
    }
    // Constant-lit, so the palette carries the shading a petal lying in the table's light would
    // have.
    QImage palette(3, 1, QImage::Format_RGB888);
    for (int i = 0; i < 3; ++i) {
        // Reads the style's first three focal colours, darkened to 0.78 brightness.
        const Color c = adjust(b.st.focalColors[size_t(i)], 0, 1.0, 0.78);
        palette.setPixelColor(i, 0, QColor::fromRgbF(float(c.r), float(c.g), float(c.b)));
    }
    auto material = std::make_shared<Material>();
    material->name = "fallenPetals";
    material->lightingModel = LightingModel::constant;
    material->diffuse.setImage(palette);
    // Nearest filtering with no mipmaps keeps each petal on exactly its own pixel's colour.
    material->diffuse.minificationFilter = TextureFilter::nearest;
    material->diffuse.magnificationFilter = TextureFilter::nearest;
    material->diffuse.mipFilter = TextureFilter::none;
    material->doubleSided = true;
    // Drawn late without writing depth; it casts shadows only in the desktop presentation.
    material->writesToDepthBuffer = false;
    std::unique_ptr<Node> node = std::move(b.fallen).node(material);
    if (!node) node = std::make_unique<Node>();
    node->setName("fallenPetals");
    node->setRenderingOrder(20);
    node->setCastsShadow(b.desktop);
    root.addChild(std::move(node));
}

// The cards, seated around every stem piece above the rim and every bloom. The group always
// exists so that an occasion switch only shows and reprints it; for no occasion it is built for
// the first one and hidden.
void seatCards(Build& b, PlacardBuilder::Layout layout) {
    PosellaContents& out = b.out;
    PlacardBuilder::Obstacles& obstacles = out.cardObstacles;
    // Only stem segments with an end above the rim become obstacles. Each sphere's radius, r +
    // half the segment length, encloses the whole segment.
    for (const RoutedStem& stem : b.stems) {
        const auto& p = stem.path.points;
        for (size_t i = 0; i + 1 < p.size(); ++i) {
            if (std::max(p[i].y, p[i + 1].y) <= b.rimY) continue;
            const float r = stem.path.radiusAtIndex(i);
            const float half = 0.5f * glm::length(p[i + 1] - p[i]);
            obstacles.stemSpheres.push_back({0.5f * (p[i] + p[i + 1]), r + half});
            obstacles.stemSegments.push_back({p[i], p[i + 1], r});
        }
    }
    for (const Slot& slot : out.focalSlots) {
        obstacles.blooms.push_back(
            {slot.position + 0.27f * slot.radius * slot.direction, 0.62f * slot.radius});
        // reach is the farthest horizontal extent of any head; domeTop is the highest head top
        // above the rim.
        b.reach = std::max(b.reach, horizontalLength(slot.position) + slot.radius);
        b.domeTop = std::max(b.domeTop, slot.position.y + slot.radius - b.rimY);
    }
    PlacardBuilder::Measures measures;
    measures.neckHeight = b.rimY;
    measures.columnRadius = b.R;
    measures.domeRadius = b.reach;
    // With no focal heads, domeTop would stay 0, so the planned dome height H is used instead.
    measures.domeHeight = out.focalSlots.empty() ? b.H : b.domeTop;
    measures.bloomCount = int(out.focalSlots.size());
    measures.foliageCount = b.green.sprigs;
    const Occasion occasion = b.recipe.occasion;
    const bool none = occasion == Occasion::none;
    std::vector<std::string> lines;
    // For no occasion the group is built as birthday and hidden, so a later switch only shows and
    // reprints it.
    std::unique_ptr<Node> placard =
        PlacardBuilder::build(none ? Occasion::birthday : occasion, b.recipe.cards.front,
                              b.recipe.cards.back, layout, measures, obstacles, &lines);
    for (std::string& line : lines) out.diagnostics.push_back(std::move(line));
    placard->setName("placard");
    placard->setHidden(none);
    b.root->addChild(std::move(placard));
}

// The bundle at the waterline, handed to the water surface as its bore.
void boreWaterSurface(Build& b) {
    // Only vases with a waterline have a water surface to bore.
    if (!b.vase.waterline) return;
    const float wl = *b.vase.waterline;
    float bundle = 0;
    for (const RoutedStem& stem : b.stems) {
        const auto& p = stem.path.points;
        for (size_t i = 0; i < p.size(); ++i)
            if (std::fabs(p[i].y - wl) <= 0.015f)
                bundle = std::max(bundle, stem.path.radiusAtIndex(i) + horizontalLength(p[i]));
    }
    b.out.bundleRadius = bundle;
    const GlassLook look =
        glassLook(b.recipe.vaseStyle, b.recipe.tint, b.desktop, b.out.bundleRadius);
    // Every water-surface node gets the glass look built for this bundle radius.
    for (Node* node : b.root->descendantsNamed("glass.waterSurface"))
        if (node->geometry) node->geometry->materials = {look.waterSurface};
}

// Measures of the built tree: triangles, height, the widest reach, the inventory.
void measureTree(Build& b) {
    PosellaContents& out = b.out;
    glm::vec3 lo(1e9f), hi(-1e9f);
    int64_t indices = 0;
    // Index counts include hidden nodes, but hidden subtrees, such as the card group for no
    // occasion, are left out of the bounds.
    b.root->walk([&](const Node& node) {
        if (!node.geometry) return true;
        for (const GeometryElement& element : node.geometry->elements())
            indices += int64_t(element.indices.size());
        for (const Node* n = &node; n; n = n->parent())
            if (n->isHidden()) return true;
        if (node.geometry->positions().size() < 3) return true;
        const auto measured = b.headBoxes.find(node.geometry.get());
        const BoundingBox box = measured != b.headBoxes.end()
                                    ? measured->second
                                    : vertexBox(node.geometry->positions());
        const glm::mat4& world = node.worldFromLocal();
        // The eight corners of the local box in world space give a bound that may be larger than
        // the geometry but always contains it.
        for (int c = 0; c < 8; ++c) {
            const glm::vec3 corner{c & 1 ? box.max.x : box.min.x, c & 2 ? box.max.y : box.min.y,
                                   c & 4 ? box.max.z : box.min.z};
            const glm::vec3 p = glm::vec3(world * glm::vec4(corner, 1.0f));
            lo = glm::min(lo, p);
            hi = glm::max(hi, p);
        }
        return true;
    });
    out.triangleEstimate = indices / 3;
    // The reported top is at least 0.15 above the vase, whatever was built.
    out.topY = std::max(b.vase.height + 0.15f, hi.y);
    const float R = b.R;
    // Reserves room for the cards. For R = 0.08: card width clamp(0.068) = 0.068, reach 0.1 plus
    // 0.01785 lies in [0.084, 0.124]; adding 0.034 and scaling by 1.02 gives ≈ 0.155. This is then
    // widened to the measured extents.
    const float bouquet = std::clamp(0.85f * R, 0.056f, 0.092f);
    float widest =
        1.02f * (bouquet / 2.0f + std::clamp(b.reach + 0.2625f * bouquet, 1.05f * R, 1.55f * R));
    widest = std::max({widest, std::fabs(lo.x), std::fabs(hi.x), std::fabs(lo.z), std::fabs(hi.z)});
    out.widestRadius = widest;
    // The inventory follows the order of allFlowerKinds and lists only kinds that were grown.
    for (FlowerKind kind : allFlowerKinds)
        if (b.kindCounts[size_t(kind)] > 0)
            out.inventory.push_back({std::string(displayName(kind)), b.kindCounts[size_t(kind)]});
}

// The audit: how the heads sit on the rim and how the stems keep inside the wall.
void auditTree(Build& b) {
    PosellaAudit& audit = b.out.audit;
    const float rimY = b.rimY, lipTop = b.lipTop;
    audit.rimY = rimY;
    audit.waterline = b.vase.waterline.value_or(0.0f);
    audit.floorY = b.vase.floorY;
    // Starting at -1 when there are heads lets the max record the nearest clearance even when no
    // head touches the wall.
    audit.bloomWallBite = b.out.focalSlots.empty() ? 0.0f : -1.0f;
    for (const CollisionSphere& sphere : b.out.collisionSpheres) {
        // Negative when a head's sphere bottom dips below the rim.
        audit.headDrops.push_back(sphere.center.y - sphere.radius - rimY);
        audit.bloomWallBite = std::max(
            audit.bloomWallBite, sphereWallBite(sphere.center, sphere.radius, b.interior, lipTop));
    }
    audit.stemWallBite = b.stems.empty() ? 0.0f : -1.0f;
    for (const RoutedStem& stem : b.stems) {
        const auto& p = stem.path.points;
        bool through = false;
        for (size_t i = 0; i < p.size(); ++i) {
            // Each point and the middle of the segment after it.
            for (int half = 0; half < 2; ++half) {
                if (half == 1 && i + 1 >= p.size()) break;
                const glm::vec3 q = half == 0 ? p[i] : 0.5f * (p[i] + p[i + 1]);
                if (q.y > lipTop) continue;
                const float rr = stem.path.radiusAtIndex(i);
                const float d = horizontalLength(q);
                float bite;
                // At or below the rim, only the inner face matters; between rim and lip top, the
                // point is tested against the rim wall's whole annulus. A midpoint uses the radius
                // at its segment's start.
                if (q.y <= rimY) {
                    bite = d + rr - b.vase.wallAt(std::max(q.y, 0.0f)).inner;
                } else {
                    bite = std::min(d + rr - b.rimWall.inner, b.rimWall.outer - (d - rr));
                }
                audit.stemWallBite = std::max(audit.stemWallBite, bite);
                if (bite > 0.0f) through = true;
            }
        }
        if (through) ++audit.stemsThroughWall;
        if (!stem.bloom) continue;
        // Bow is the farthest perpendicular distance of the last segment's points from the chord
        // running to the head end. A degenerate chord falls back to plain distance.
        const glm::vec3 L = p[size_t(stem.path.lastSegmentStart)], E = stem.path.headEnd;
        const glm::vec3 chord = E - L;
        const float length = glm::length(chord);
        for (size_t i = size_t(stem.path.lastSegmentStart); i < p.size(); ++i) {
            const glm::vec3 v = p[i] - L;
            const float off =
                length > 1e-6f ? glm::length(glm::cross(v, chord)) / length : glm::length(v);
            audit.stemBow = std::max(audit.stemBow, off);
        }
        // Sway is the horizontal offset of the head end from the stem's neck.
        audit.stemSway = std::max(audit.stemSway, horizontalLength(E - stem.path.neck));
    }
    b.diagnostic(audit.line());
}

}  // namespace

SplitMix64 arrangementGenerator(uint32_t seed) {
    // Multiplies the 32-bit seed into the 64-bit state, so small neighbouring seeds start far
    // apart; seed 0 starts at state 0.
    return SplitMix64(uint64_t(seed) * 0x5851F42D4C957F2Dull);
}

PosellaContents PosellaComposer::build(const PosellaRecipe& recipe, bool desktopPresentation,
                                       bool engineBuild, PlacardBuilder::Layout layout) {
    (void)engineBuild;
    PosellaContents out;
    Build b(recipe, desktopPresentation, out);
    takeVase(b);
    SplitMix64 generator = arrangementGenerator(recipe.seed);
    // The first draw of every arrangement sets the rotation shared by all rings.
    b.theta0 = 2.0f * pi * generator.unit();
    dealColors(b, generator);
    reportBundle(b);
    placeFocalSlots(b, generator);
    placeAccentSlots(b, generator);
    placeFillerSlots(b, generator);
    // Counts focal, accent and filler slots, not the foliage stems grown later.
    out.stemCount = b.N + int(out.accentSlots.size()) + int(out.fillerSlots.size());
    pickGreens(b, generator);
    growBlooms(b, generator);
    growGreenery(b, generator);
    scatterFallenPetals(b, generator);
    // From here on, no stage draws from the generator.
    assembleTree(b);
    seatCards(b, layout);
    boreWaterSurface(b);
    measureTree(b);
    auditTree(b);
    out.root = std::move(b.root);
    return out;
}

}  // namespace posella
