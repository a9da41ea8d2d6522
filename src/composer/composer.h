#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "cards/placard_builder.h"
#include "composer/slot.h"
#include "geometry/split_mix64.h"
#include "recipe/catalogues.h"
#include "recipe/color.h"
#include "recipe/recipe.h"
#include "scene/node.h"

namespace posella {

// Geometry sanity figures of one build.
struct PosellaAudit {
    float rimY = 0;
    float waterline = 0;  // 0 for vases without water
    float floorY = 0;
    // Per bloom, how far the lowest point of its head sits above the rim (negative = below).
    std::vector<float> headDrops;
    // Worst intrusion of a bloom into the vase wall (negative = clearance).
    float bloomWallBite = 0;
    // Worst intrusion of a stem into the wall below the rim (negative = clearance).
    float stemWallBite = 0;
    int stemsThroughWall = 0;
    // Largest distance of a stem's top from the straight line to its head.
    float stemBow = 0;
    // Largest horizontal distance between a stem's neck point and its head end.
    float stemSway = 0;

    // "AUDIT rim … | blooms … | stems …", the figures in fixed formats.
    std::string line() const;

    friend bool operator==(const PosellaAudit&, const PosellaAudit&) = default;
};

// One line of the arrangement's inventory: a flower kind's display name and how many blooms.
struct InventoryItem {
    std::string name;
    int count = 0;
    friend bool operator==(const InventoryItem&, const InventoryItem&) = default;
};

// What a build returns. The root node is owned here until the caller hangs it in a scene; the
// head nodes point into that tree and stay valid as long as it lives.
struct PosellaContents {
    std::unique_ptr<Node> root;
    std::vector<Node*> headNodes;  // one per focal bloom, in slot order
    int stemCount = 0;             // focal + accent + filler slots
    int64_t triangleEstimate = 0;  // index count of every built mesh ÷ 3
    std::vector<InventoryItem> inventory;
    float topY = 0;
    float widestRadius = 0;
    float vaseRadius = 0;
    float vaseFootRadius = 0;
    float vaseHeight = 0;
    std::optional<float> waterline;
    float vaseFloorY = 0;
    float vaseColumnRadius = 0;
    float bundleRadius = 0;
    PosellaAudit audit;

    // The layout the geometry was built from, for the engine's animation, the card seating and
    // tests: the relaxed focal slots with their kinds and colours, then accents and fillers.
    std::vector<Slot> focalSlots;
    std::vector<FlowerKind> focalKinds;
    std::vector<Color> focalColors;
    std::vector<CollisionSphere> collisionSpheres;  // one per focal slot
    std::vector<Slot> accentSlots;
    std::vector<Slot> fillerSlots;
    // The lowest vertex of every routed stem's foot (blooms first, then sprigs and greenery),
    // measured on the swept meshes.
    std::vector<glm::vec3> stemFeet;
    // What the cards were seated around: blooms and stem pieces above the rim.
    PlacardBuilder::Obstacles cardObstacles;
    // The diagnostic lines of the build (BUNDLE, FOLIAGE, the card seating's PLACARD lines,
    // AUDIT), also written to the trace log when diagnostics are on.
    std::vector<std::string> diagnostics;
};

// Turns a recipe into the arrangement. Builds run synchronously on the caller's thread; several
// threads may build at once (each build owns its generator and meshes; the material and card
// face caches it uses are locked). Printing the cards needs the process's QGuiApplication
// (cards/gui_session.h), made on the main thread before the first build.
class PosellaComposer {
  public:
    // `desktopPresentation` selects the glass variant for a transparent background and lets the
    // fallen petals cast shadows. `engineBuild` is what the live engine passes; geometry never
    // depends on it, so a gift portrait shows exactly the arrangement on screen. `layout` says
    // how many cards stand (the engine always asks for two).
    static PosellaContents build(const PosellaRecipe& recipe, bool desktopPresentation,
                                 bool engineBuild,
                                 PlacardBuilder::Layout layout = PlacardBuilder::Layout::opposite);
};

// The generator every arrangement's draws come from, seeded from the recipe's seed.
SplitMix64 arrangementGenerator(uint32_t seed);

// Azimuths (radians) of the two card seats.
inline constexpr std::array<float, 2> cardSeatAzimuths{0.761528f, -2.380640f};

// Opens a gap in front of each card seat: an angle within 1.15 rad of a seat is remapped so that
// it keeps at least 0.75 × width from it. A width whose 0.75 × width is 1e-5 or less changes
// nothing.
float avoidCards(float angle, float width);

// Pushes overlapping slots apart (pairs closer than 0.78 × (r1 + r2), half the overlap each,
// applied after every pair is visited) and lifts each to floor + radius × (1 − 0.3 direction.y).
void relax(std::vector<Slot>& places, int iterations, float floor);

// The collision sphere of a slot: at position + 0.3 r × direction, radius 0.6 r.
CollisionSphere collisionSphere(const Slot& slot);

// Fullness F, dome radius R and dome height H of a style and flower count.
struct Dome {
    float fullness = 0;
    float radius = 0;
    float height = 0;
    friend bool operator==(const Dome&, const Dome&) = default;
};
Dome domeFor(const PosellaStyle& style, int64_t flowerCount);

// The head radius range (metres) a kind's blooms draw from.
struct RadiusRange {
    float min = 0;
    float max = 0;
};
RadiusRange headRadiusRange(FlowerKind kind);

}  // namespace posella
