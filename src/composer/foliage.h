#pragma once

#include <array>
#include <span>

#include <glm/vec3.hpp>

#include "composer/slot.h"
#include "composer/stem_router.h"
#include "geometry/blade.h"
#include "geometry/mesh_builder.h"
#include "geometry/split_mix64.h"

namespace posella {

// One piece of greenery: where it starts, which way it grows, how big it is and its design
// (0 a leafy sprig on a stalk, 1 and 2 the two leafy branches).
struct FoliagePiece {
    glm::vec3 position{0.0f};
    glm::vec3 direction{0, 1.0f, 0};
    float size = 0;  // S, metres
    int type = 1;
};

// Where the leaves of a build go, and how many were wanted and placed.
struct FoliageMeshes {
    std::array<MeshBuilder, 6> leaves;  // "foliage.0" … "foliage.5": branch leaves and stalks
    MeshBuilder stemLeaves;             // "foliage.stemLeaves": the leaves of leafy sprigs
    int leavesWanted = 0;
    int leavesPlaced = 0;
    int sprigs = 0;
    int barrenSprigs = 0;
};

// Builds the pieces of greenery of one arrangement. Leaves never enter the vase (its wall, mouth
// or glass), the table or a bloom; a branch whose stalk would run into the vase stops short of
// it; a type 1 branch is shortened so that its reach stays inside the arrangement's bounding
// circle, never below 0.45 of its length.
class FoliageBuilder {
  public:
    FoliageBuilder(const VaseInterior& vase, float boundRadius,
                   std::span<const CollisionSphere> blooms);

    // Builds the piece into meshes.leaves[meshIndex] (and meshes.stemLeaves for a leafy sprig's
    // leaves) and reports whether it needs a stem: a piece that places no leaf is barren and
    // asks for none. Draws, fixed: type 0 takes 2 (stalk bend) + 2 per leaf × 3 = 8; type 1
    // takes 4 (tip offsets, bends) + 2 per leaf × 7 = 18; type 2 takes 4 + 2 × 5 = 14. Every
    // draw is taken whether or not its leaf is placed.
    bool build(const FoliagePiece& piece, int meshIndex, SplitMix64& generator,
               FoliageMeshes& meshes) const;

    // Whether a point (with this clearance) lies inside the vase's solid envelope (closed over
    // the mouth up to the top of the rim lip) or on the table.
    bool blocked(glm::vec3 point, float clearance) const;

    static int drawCount(int type);

  private:
    bool placeLeaf(const MeshBuilder& blade, const LeafBlade& shape, float scale, glm::vec3 at,
                   glm::vec3 tangent, float around, float spread, MeshBuilder& into) const;

    const VaseInterior& vase_;
    float boundRadius_;
    std::span<const CollisionSphere> blooms_;
    float lipTop_ = 0;
    float rimOuter_ = 0;
    // Unit-size blades (S = 1), built once: every leaf is a scaled copy of one of them.
    std::array<LeafBlade, 3> shapes_;
    std::array<MeshBuilder, 3> blades_;
};

}  // namespace posella
