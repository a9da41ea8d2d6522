#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "geometry/blade.h"
#include "geometry/mesh_builder.h"
#include "geometry/split_mix64.h"
#include "recipe/catalogues.h"
#include "recipe/color.h"

namespace posella {

class Node;
struct Material;

// One ring of petals of a kind's constant table.
struct Whorl {
    int count = 0;
    float radius = 0;  // distance of the petal bases from the axis
    float y = 0;       // height of the petal bases
    float tilt = 0;    // radians the petals lean out from upright
    float scale = 1;   // petal size factor
    float bend = 0;    // total lengthwise bend of the blade, radians
    float curl = 0;    // total cross-wise curl of the blade, radians
    float ruffle = 0;  // amplitude of the wavy outer margin
    // Angle of the first petal; absent means ring index × the golden angle.
    std::optional<float> phase;
    // Radians each petal turns about its own length so that neighbours lie over one another
    // like shingles; absent means the amount the ring's overlap calls for.
    std::optional<float> twist;
    // Fractions of the kind's jitter that turn a petal round the ring, lean it and raise it.
    // Rings whose petals overlap closely keep these small: a neighbour turned, leaned or raised
    // too far passes through the next petal instead of lying on it. Draws are made either way.
    float turnJitter = 1;
    float leanJitter = 1;
    float heightJitter = 1;
    // Rings wrapped round the axis. Present, each petal is bent about the head's axis (its rows
    // are arcs about it; the tilt and bend shape the petal itself), grows along its arc by
    // e^(spiral × angle) about the axis at the bases' height and sinks by drop × angle (in head
    // units), so that every petal of the ring lies over the one behind it and under the one
    // ahead however far the petals reach round. Only the turn jitter applies: leaning, raising,
    // rolling, twisting or sizing one petal would move it off the spiral into its neighbours (the
    // draws are made either way). Absent, the ring opens slightly as it goes round and its
    // petals are placed by the kind's jitter.
    struct Wrap {
        float spiral = 0;
        float drop = 0;
        // Relative depth of the ruffle's waves across the petal, towards and away from the axis.
        float ripple = 0;
        friend bool operator==(const Wrap&, const Wrap&) = default;
    };
    std::optional<Wrap> wrap;

    friend bool operator==(const Whorl&, const Whorl&) = default;
};

// What a kind's head is made of besides its whorls.
struct HeadConstants {
    // The kind's blade values; curl, bend and ruffle come from each whorl.
    PetalBlade blade;
    float overlapFactor = 0;
    float jitter = 1;
    int innerRings = 1;   // leading whorls whose petals form the inner-petal mesh
    float calyxSize = 1;  // k

    friend bool operator==(const HeadConstants&, const HeadConstants&) = default;
};

const std::vector<Whorl>& whorls(FlowerKind kind);
const HeadConstants& headConstants(FlowerKind kind);

// The colours of a head's parts, derived from the petal and calyx colours.
struct HeadColors {
    Color innerPetal;
    Color outerPetal;
    Color centre;
    Color stamen;
    Color calyx;

    friend bool operator==(const HeadColors&, const HeadColors&) = default;
};
HeadColors headColors(FlowerKind kind, const Color& petal, const Color& calyx);

// Where a head's materials come from. The studio supplies its generated petal, leaf and matte
// materials here; plainHeadMaterials() makes untextured physically based ones from the colours
// alone, for builds that have no studio (tests, tools). Each call makes a fresh material that
// the caller then owns with the geometry; the factories must be callable from the thread that
// builds the head.
struct HeadMaterials {
    std::function<std::shared_ptr<Material>(const Color&)> petal;
    std::function<std::shared_ptr<Material>(const Color&, float roughness)> matte;
    // The first leaf texture set.
    std::function<std::shared_ptr<Material>(const Color&)> leaf;
};
const HeadMaterials& plainHeadMaterials();

// Petal statistics for the --probe self-check. Only a head built with a probe records anything.
class HeadProbe {
  public:
    struct Petal {
        int ring = 0;
        int index = 0;
        int triangles = 0;
        glm::vec3 boundsMin{0.0f};
        glm::vec3 boundsMax{0.0f};
        // Head units, after placement.
        MeshBuilder mesh;
        // The outline of the front sheet as a closed loop of points.
        std::vector<glm::vec3> boundary;
    };

    // A copy of `blade` placed by `transform`, with its bounds, and `outline` (the blade's
    // frontOutline) moved with it: one petal as a head records it.
    static Petal placed(const MeshBuilder& blade, const std::vector<glm::vec3>& outline,
                        const Affine& transform, int ring, int index);

    void record(Petal petal) { petals_.push_back(std::move(petal)); }
    const std::vector<Petal>& petals() const { return petals_; }

    struct Crossings {
        int segments = 0;  // boundary segments of one petal passing through another's triangles
        int pairs = 0;     // petal pairs with at least one such segment
        friend bool operator==(const Crossings&, const Crossings&) = default;
    };
    Crossings crossings() const;

    // Per ring "  SHELL w%d r=[%.3f,%.3f] y=[%.3f,%.3f]" (radial and height ranges of its
    // petals), then the crossing line.
    std::vector<std::string> report() const;

  private:
    std::vector<Petal> petals_;
};

// The front sheet's outline of a petal blade mesh (rows + 1 by columns + 1 front vertices,
// row-major) as a closed loop, the first point repeated at the end.
std::vector<glm::vec3> frontOutline(const MeshBuilder& blade, int rows, int columns);

// A head's meshes in head units and the uniform scale that brings it to metres.
struct HeadMeshes {
    MeshBuilder innerPetals;
    MeshBuilder outerPetals;
    MeshBuilder centre;
    MeshBuilder stamens;
    MeshBuilder calyx;
    float scale = 0;

    friend bool operator==(const HeadMeshes&, const HeadMeshes&) = default;
};

// The head's geometry for a radius in metres, drawing from the generator in the fixed order of
// the gift-code contract: petals ring by ring (six draws each), the kind's centre draws, then
// the calyx (two per sepal). Colours play no part, so recolouring never moves a draw.
// Thread safety: every call builds its own meshes; callable from any thread with its own
// generator (and probe).
HeadMeshes buildHeadMeshes(FlowerKind kind, float headRadius, SplitMix64& generator,
                           HeadProbe* probe = nullptr);

// The head as a node with a uniform scale whose children are, each only when it has
// triangles: "petals.inner", "petals.outer", "centre", "stamens" and "calyx".
std::unique_ptr<Node> buildHead(FlowerKind kind, const Color& petalColor, const Color& calyxColor,
                                float headRadius, SplitMix64& generator,
                                const HeadMaterials& materials = plainHeadMaterials(),
                                HeadProbe* probe = nullptr);

// The number of draws a head of this kind makes.
int headDrawCount(FlowerKind kind);

}  // namespace posella
