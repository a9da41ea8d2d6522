/*
 * Builds foliage pieces: each becomes a Bézier stalk, cut short where it would enter the vase,
 * carrying leaves and swept into a tube. The constructor measures the rim lip and prepares one
 * tessellated blade mesh for each of the three designs. `build` rejects leaves that `blocked`
 * finds against the floor, wall or lip, or that land inside a bloom sphere. It records sprigs,
 * leaves wanted and placed, and barren sprigs on `FoliageMeshes`. Its generator draws always
 * number `drawCount(type)`.
 */
#include "composer/foliage.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>

#include "geometry/detail_scale.h"

namespace posella {
namespace {

constexpr float pi = std::numbers::pi_v<float>;
const glm::vec3 up{0, 1, 0};

// The leaves' tessellation is chosen for a piece of this size; smaller pieces are a little
// finer than they need, larger ones (rare) a little coarser.
constexpr float referenceSize = 0.08f;

// Cubic Bézier in Bernstein form: t = 0 gives p0, t = 1 gives p3.
glm::vec3 bezier(glm::vec3 p0, glm::vec3 p1, glm::vec3 p2, glm::vec3 p3, float t) {
    const float s = 1.0f - t;
    return p0 * (s * s * s) + p1 * (3.0f * s * s * t) + p2 * (3.0f * s * t * t) + p3 * (t * t * t);
}

// Two unit axes across a direction: the first horizontal where it can be.
void across(glm::vec3 d, glm::vec3& x, glm::vec3& y) {
    glm::vec3 c = glm::cross(up, d);
    // cross(up, d) vanishes for a vertical d; then d = (0,1,0) gives x = (0,0,1) and y = (1,0,0).
    if (glm::length(c) < 1e-4f) c = glm::cross(glm::vec3(1, 0, 0), d);
    x = glm::normalize(c);
    y = glm::normalize(glm::cross(d, x));
}

// Any type other than 0 or 1 takes the third design.
LeafBlade leafShape(int type) {
    LeafBlade b;
    switch (type) {
        case 0:  // a narrow leaf for the sprig's stalk; length 0.45 S
            b = {0.45f, 0.2f, 0.6f, 0.9f, 0.25f, 0.5f, 0.02f, 4.0f, 0.06f, 5.0f, 0.2f, 16, 10};
            break;
        case 1:
            b = {0.2f, 0.16f, 0.42f, 1.0f, 0.22f, 0.45f, 0.03f, 5.0f, 0.09f, 4.0f, 0.22f, 16, 10};
            break;
        default:
            b = {0.3f, 0.115f, 0.82f, 0.85f, 0.28f, 0.55f, 0.13f,
                 5.0f, 0.042f, 7.0f,  0.26f, 16,    10};
            break;
    }
    return b;
}

// Leaves along a branch: count per design.
int leafCount(int type) {
    // Type 0 gives 3 leaves, type 1 gives 7, any other type gives 5.
    return type == 0 ? 3 : type == 1 ? 7 : 5;
}

}  // namespace

FoliageBuilder::FoliageBuilder(const VaseInterior& vase, float boundRadius,
                               std::span<const CollisionSphere> blooms)
    : vase_(vase), boundRadius_(boundRadius), blooms_(blooms) {
    const VaseProfile::Wall rim = vase.wallAt(vase.rimY);
    // A wall whose outer radius is below its inner one counts as zero thickness, so the lip never
    // drops below the rim.
    const float wall = std::max(rim.outer - rim.inner, 0.0f);
    // Example: outer 0.060 and inner 0.055 give a wall of 0.005, so the lip top is rimY + 0.0021.
    lipTop_ = vase.rimY + 0.42f * wall;
    rimOuter_ = rim.outer;
    const float detail = detailScale();
    for (int type = 0; type < 3; ++type) {
        LeafBlade shape = leafShape(type);
        shape = tessellated(shape, referenceSize, detail);
        shapes_[size_t(type)] = shape;
        blades_[size_t(type)] = leafBladeMesh(shape);
    }
}

int FoliageBuilder::drawCount(int type) {
    // Must equal the draws `build` makes: two bends for type 0 or four for the others, plus yaw
    // and pitch for every leaf, placed or not. Type 1 gives 4 + 14 = 18.
    return (type == 0 ? 2 : 4) + 2 * leafCount(type);
}

bool FoliageBuilder::blocked(glm::vec3 p, float clearance) const {
    // Near the floor is always blocked; above the lip plus clearance is always free.
    if (p.y < 0.001f + clearance) return true;
    if (p.y > lipTop_ + clearance) return false;
    const float d = std::sqrt(p.x * p.x + p.z * p.z);
    float outer = rimOuter_;
    // Below the rim, the wall profile at that height (clamped to ≥ 0) replaces the rim's outer
    // radius.
    if (p.y < vase_.rimY) outer = std::max(vase_.wallAt(std::max(p.y, 0.0f)).outer, 0.0f);
    return d < outer + clearance;
}

bool FoliageBuilder::placeLeaf(const MeshBuilder& blade, const LeafBlade& shape, float scale,
                               glm::vec3 at, glm::vec3 tangent, float around, float spread,
                               MeshBuilder& into) const {
    glm::vec3 x, y;
    across(tangent, x, y);
    const glm::vec3 side = std::cos(around) * x + std::sin(around) * y;
    // The leaf axis leans `spread` radians off the tangent, toward the side picked by `around`.
    const glm::vec3 axis = glm::normalize(std::cos(spread) * tangent + std::sin(spread) * side);
    // The cupped face looks up, as a leaf turns to the light.
    glm::vec3 face = up - glm::dot(up, axis) * axis;
    // For an axis nearly vertical the projection of up vanishes, so `side` serves as the face.
    face = glm::length(face) > 1e-3f ? glm::normalize(face) : side;
    const glm::vec3 right = glm::cross(axis, face);

    Affine transform;
    // The columns map the blade's local y onto the axis and its local z onto the face.
    transform.linear = glm::mat3(right * scale, axis * scale, face * scale);
    transform.translation = at;
    const float L = shape.length, W = shape.width;
    // Base, tip, both half-width edges at mid-length, and the midrib at 0.5 and 0.8 of the length,
    // in blade-local units.
    const glm::vec3 samples[] = {
        {0, 0, 0},        {0, L, 0},       {0.5f * W, 0.5f * L, 0}, {-0.5f * W, 0.5f * L, 0},
        {0, 0.5f * L, 0}, {0, 0.8f * L, 0}};
    for (const glm::vec3& s : samples) {
        const glm::vec3 p = transform.linear * s + transform.translation;
        if (blocked(p, 0.0015f)) return false;
    }
    // Only the tip and the mid-length midrib point are tested against bloom spheres; a point
    // strictly inside rejects the leaf.
    for (int i : {1, 4}) {
        const glm::vec3 p = transform.linear * samples[i] + transform.translation;
        for (const CollisionSphere& sphere : blooms_)
            if (glm::length(p - sphere.center) < sphere.radius) return false;
    }
    // Appended only after every test passes, so a rejected leaf leaves the mesh untouched.
    into.append(blade, transform);
    return true;
}

bool FoliageBuilder::build(const FoliagePiece& piece, int meshIndex, SplitMix64& generator,
                           FoliageMeshes& meshes) const {
    const int type = std::clamp(piece.type, 0, 2);
    const float S = piece.size;
    const glm::vec3 D = glm::normalize(piece.direction);
    const glm::vec3 P0 = piece.position;
    glm::vec3 X, Y;
    across(D, X, Y);
    // `meshes.leaves` must not be empty; the mesh index wraps by its size.
    MeshBuilder& leaves = meshes.leaves[size_t(meshIndex) % meshes.leaves.size()];
    const int count = leafCount(type);
    // Counted before any rejection, so a barren sprig still adds its wanted leaves.
    ++meshes.sprigs;
    meshes.leavesWanted += count;

    std::vector<glm::vec3> stalk;
    float stalkRadius = 0;
    std::function<float(float)> radius;
    if (type == 0) {
        // A stalk of 0.7 S bending gently, three leaves near its top.
        const float bendX = 0.3f * generator.unit() - 0.15f;
        const float bendY = 0.3f * generator.unit() - 0.15f;
        const float len = 0.7f * S;
        const glm::vec3 P3 = P0 + D * len + (X * bendX + Y * bendY) * len;
        const glm::vec3 P1 = P0 + D * (0.35f * len);
        const glm::vec3 P2 = P3 - D * (0.3f * len);
        for (int i = 0; i <= 8; ++i) stalk.push_back(bezier(P0, P1, P2, P3, float(i) / 8.0f));
        stalkRadius = 0.01f * S;
        radius = [stalkRadius](float t) { return stalkRadius * (1.0f - 0.3f * t); };
    } else {
        const float tipX = (0.24f * generator.unit() - 0.12f) * S;
        const float tipY = (0.24f * generator.unit() - 0.12f) * S;
        const float bendSide = 2.0f * generator.unit() - 1.0f;
        const float bendSecond = S * (2.0f * generator.unit() - 1.0f);
        const float wanted = 0.8f * S;
        float len = wanted;
        if (type == 1) {
            // Keep the tip's horizontal reach along the lean inside the bounding circle.
            const glm::vec2 p{P0.x, P0.z}, d{D.x, D.z};
            // Solves |p + s d|² = R² for the larger root s. Because d is D's unscaled horizontal
            // part, s is a length along D. Example: p = (0.05, 0), d = (1, 0), R = 0.1 give s =
            // 0.05; S = 0.1 wants 0.08, so len = 0.05.
            const float a = glm::dot(d, d), b = 2.0f * glm::dot(p, d),
                        c = glm::dot(p, p) - boundRadius_ * boundRadius_;
            float reach = wanted;
            // A base already on or outside the circle gets no reach, so len falls to 0.45 ×
            // wanted.
            if (c >= 0.0f) {
                reach = 0.0f;
            } else if (a > 1e-8f) {
                reach = (-b + std::sqrt(std::max(b * b - 4.0f * a * c, 0.0f))) / (2.0f * a);
            }
            len = std::min(wanted, std::max(0.45f * wanted, reach));
        }
        // The branch first carries out level (over the rim lip for pieces at the mouth), then
        // follows its lean.
        glm::vec3 level = D + glm::vec3(0, std::max(-D.y, 0.0f) * 0.9f, 0);
        level = glm::length(level) > 1e-4f ? glm::normalize(level) : D;
        const glm::vec3 P3 = P0 + D * len + X * tipX + Y * tipY;
        const glm::vec3 P1 = P0 + level * (0.38f * len) + up * (0.04f * len);
        const glm::vec3 P2 =
            P3 - D * (0.3f * len) + X * (bendSide * 0.12f * len) + Y * (0.15f * bendSecond);
        for (int i = 0; i <= 12; ++i) stalk.push_back(bezier(P0, P1, P2, P3, float(i) / 12.0f));
        stalkRadius = S * (type == 1 ? 0.014f : 0.013f);
        const float start = stalkRadius;
        // The radius tapers linearly, losing 0.006 S over the whole stalk.
        radius = [start, S](float t) { return start - S * 0.006f * t; };
    }

    // A stalk running into the vase stops short of it.
    size_t kept = stalk.size();
    // The base point is never tested, so kept is at least 1; everything from the first blocked
    // point on is dropped.
    for (size_t i = 1; i < stalk.size(); ++i) {
        if (blocked(stalk[i], stalkRadius + 0.001f)) {
            kept = i;
            break;
        }
    }

    const MeshBuilder& blade = blades_[size_t(type)];
    const LeafBlade& shape = shapes_[size_t(type)];
    MeshBuilder& leafMesh = type == 0 ? meshes.stemLeaves : leaves;
    int placed = 0;
    const size_t last = stalk.size() - 1;
    for (int j = 0; j < count; ++j) {
        const float yaw = 0.5f * generator.unit() - 0.25f;
        const float pitch = 0.3f * generator.unit() - 0.15f;
        const float along =
            type == 0 ? 0.5f + 0.25f * float(j) : 0.3f + 0.7f * float(j) / float(count - 1);
        const size_t index = std::min(last, size_t(std::lround(along * float(last))));
        // Skipped leaves have already drawn yaw and pitch, so the generator sequence does not
        // change.
        if (index >= kept) continue;
        const bool tip = j == count - 1;
        // Branch leaves shrink to 0.65 S at the tip; sprig leaves stay at S.
        const float scale = S * (type == 0 ? 1.0f : 1.0f - 0.35f * float(j) / float(count - 1));
        const glm::vec3 tangent =
            glm::normalize(stalk[std::min(index + 1, last)] - stalk[index > 0 ? index - 1 : 0]);
        // Sprig leaves turn by the golden angle; branch leaves alternate sides by π.
        const float around = float(j) * (type == 0 ? 2.3999631f : pi) + yaw;
        const float spread = tip ? 0.1f + pitch : 0.8f + pitch;
        if (placeLeaf(blade, shape, scale, stalk[index], tangent, around, spread, leafMesh))
            ++placed;
    }
    meshes.leavesPlaced += placed;
    // A piece with no leaf gets no stalk tube either.
    if (placed == 0) {
        ++meshes.barrenSprigs;
        return false;
    }
    // The tube always goes into `leaves`, even for type 0, whose leaves went into `stemLeaves`.
    if (kept >= 2) {
        std::vector<glm::vec3> run(stalk.begin(), stalk.begin() + std::ptrdiff_t(kept));
        TubeSweep sweep;
        sweep.sides = stemSides(stalkRadius, detailScale());
        sweep.startCap = true;
        sweep.endCap = true;
        // Maps the run's t onto the full-stalk taper, so a cut stalk ends at the radius it had at
        // the cut; 7 of 13 points give 0.5.
        const float fraction = float(kept - 1) / float(last);
        leaves.sweepTube(run, sweep, [&](float t) { return radius(t * fraction); });
    }
    return true;
}

}  // namespace posella
