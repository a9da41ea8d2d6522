#include "geometry/flower_head.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>

#include "geometry/detail_scale.h"
#include "scene/geometry.h"
#include "scene/material.h"
#include "scene/node.h"

namespace posella {
namespace {

constexpr float pi = std::numbers::pi_v<float>;
constexpr float goldenAngle = 2.3999631f;

// Rotations about the axes, right-handed, written out so that no general-axis formula adds
// rounding residue to the zero entries.
glm::mat3 rotationX(float a) {
    const float c = std::cos(a), s = std::sin(a);
    return glm::mat3(glm::vec3(1, 0, 0), glm::vec3(0, c, s), glm::vec3(0, -s, c));
}
glm::mat3 rotationY(float a) {
    const float c = std::cos(a), s = std::sin(a);
    return glm::mat3(glm::vec3(c, 0, -s), glm::vec3(0, 1, 0), glm::vec3(s, 0, c));
}
glm::mat3 rotationZ(float a) {
    const float c = std::cos(a), s = std::sin(a);
    return glm::mat3(glm::vec3(c, s, 0), glm::vec3(-s, c, 0), glm::vec3(0, 0, 1));
}

// A part with the given orientation standing at `angle` on the circle of `radius` at `height`:
// x = radius × sin(angle), z = radius × cos(angle), the convention of petals, florets and sepals
// (whose orientations start with a turn of angle + π about y, so their +z faces the axis).
Affine placedOnRing(float angle, float radius, float height, const glm::mat3& orientation) {
    return {orientation, {radius * std::sin(angle), height, radius * std::cos(angle)}};
}

PetalBlade kindBlade(float L, float W, float p, float q, float curlBase, float bendPower,
                     float ruffleFrequency, float claw, float waveAmplitude, float waveFrequency,
                     int rows, int columns) {
    PetalBlade blade;
    blade.length = L;
    blade.width = W;
    blade.widthPower = p;
    blade.shapePower = q;
    blade.curlBase = curlBase;
    blade.bendPower = bendPower;
    blade.ruffleFrequency = ruffleFrequency;
    blade.claw = claw;
    blade.waveAmplitude = waveAmplitude;
    blade.waveFrequency = waveFrequency;
    blade.rows = rows;
    blade.columns = columns;
    return blade;
}

size_t kindIndex(FlowerKind kind) {
    const auto index = static_cast<size_t>(kind);
    if (index >= allFlowerKinds.size()) {
        programmingError("flower head: kind %zu out of range", index);
    }
    return index;
}

// Sunflower placement: point i of n sits at f = (i + 0.5) / n, angle i × the golden angle.
struct SpiralPoint {
    float f;
    float angle;
};
SpiralPoint spiral(int i, int n) {
    return {(static_cast<float>(i) + 0.5f) / static_cast<float>(n),
            static_cast<float>(i) * goldenAngle};
}

glm::vec3 cubicBezier(glm::vec3 p0, glm::vec3 p1, glm::vec3 p2, glm::vec3 p3, float t) {
    const float u = 1.0f - t;
    return (u * u * u) * p0 + (3.0f * u * u * t) * p1 + (3.0f * u * t * t) * p2 + (t * t * t) * p3;
}

std::vector<glm::vec3> sampleBezier(glm::vec3 p0, glm::vec3 p1, glm::vec3 p2, glm::vec3 p3,
                                    int samples) {
    std::vector<glm::vec3> points;
    points.reserve(static_cast<size_t>(samples));
    for (int k = 0; k < samples; ++k) {
        const float t = static_cast<float>(k) / static_cast<float>(samples - 1);
        points.push_back(cubicBezier(p0, p1, p2, p3, t));
    }
    return points;
}

// A (radial, height) pair at an angle around the axis.
glm::vec3 aroundAxis(float radial, float height, float angle) {
    return {radial * std::cos(angle), height, radial * std::sin(angle)};
}

// Sides of a centre tube by the chord rule at 0.05 mm on its widest ring.
int tubeSides(const std::function<float(float)>& radius, float estimate) {
    float widest = radius(0.0f);
    for (int k = 1; k <= 10; ++k) widest = std::max(widest, radius(static_cast<float>(k) * 0.1f));
    const float R = estimate * widest;
    if (!(R > 0.0f)) return std::isnan(R) ? 48 : 6;
    const float n = std::ceil(2.0f * pi * R * detailScale() / std::sqrt(8.0f * R * 5e-5f));
    if (!std::isfinite(n) || n >= 48.0f) return 48;
    if (n <= 6.0f) return 6;
    return static_cast<int>(n);
}

void addCentreTube(MeshBuilder& mesh, std::span<const glm::vec3> points,
                   const std::function<float(float)>& radius, float estimate) {
    TubeSweep sweep;
    sweep.sides = tubeSides(radius, estimate);
    sweep.firstRingSides = sweep.sides;
    sweep.startCap = true;
    sweep.endCap = true;
    mesh.sweepTube(points, sweep, radius);
}

// The rings of the full blooms stand on a dome of bases that climbs from the outer ring to the
// inner cup, and each petal is narrow where it starts. Without something under that dome, a
// three-quarter view looks between the inner cup and the next ring, down through the hollow and
// out under the bloom to the backdrop. A flattened dome just inside every ring's base closes
// it, the way the receptacle does in the flower; it sits in the centre mesh so the floor of the
// cup reads as deep, shadowed petal colour. It draws nothing from the generator.
void addReceptacle(MeshBuilder& centre, FlowerKind kind, float estimate) {
    switch (kind) {
        case FlowerKind::rose:
        case FlowerKind::peony:
            // Below every base: at r = 0.165 (rose ring 3, y 0.215) it stands at y 0.175.
            centre.addEllipsoid({0.0f, 0.1f, 0.0f}, 0.3f, estimate, 0.3f, {0.0f, 1.0f, 0.0f});
            // The outer rings lie nearly flat, their bases beyond that dome; a lower view looks
            // between those bases and the dome. A flat disc under them, below every outer base
            // (at r = 0.36, the outermost ring's bases, it stands at y 0.014), closes that too.
            centre.addEllipsoid({0.0f, 0.0f, 0.0f}, 0.37f, estimate, 0.16f, {0.0f, 1.0f, 0.0f});
            break;
        case FlowerKind::ranunculus:
            // The ranunculus stacks its bases in a column: a round body down to the calyx, and a
            // flat collar out to the two lowest rings, whose bases stand farthest out.
            centre.addSphere({0.0f, 0.15f, 0.0f}, 0.17f, estimate);
            centre.addEllipsoid({0.0f, 0.06f, 0.0f}, 0.2f, estimate, 0.35f, {0.0f, 1.0f, 0.0f});
            break;
        default:
            break;
    }
}

glm::vec3 applied(const Affine& transform, glm::vec3 p) {
    return transform.linear * p + transform.translation;
}

}  // namespace

std::vector<glm::vec3> frontOutline(const MeshBuilder& blade, int rows, int columns) {
    const auto stride = static_cast<size_t>(columns) + 1;
    std::vector<glm::vec3> loop;
    for (int j = 0; j <= columns; ++j) loop.push_back(blade.positions[static_cast<size_t>(j)]);
    for (int i = 1; i <= rows; ++i) {
        loop.push_back(
            blade.positions[static_cast<size_t>(i) * stride + static_cast<size_t>(columns)]);
    }
    for (int j = columns - 1; j >= 0; --j) {
        loop.push_back(
            blade.positions[static_cast<size_t>(rows) * stride + static_cast<size_t>(j)]);
    }
    for (int i = rows - 1; i >= 0; --i)
        loop.push_back(blade.positions[static_cast<size_t>(i) * stride]);
    return loop;
}

HeadProbe::Petal HeadProbe::placed(const MeshBuilder& blade, const std::vector<glm::vec3>& outline,
                                   const Affine& transform, int ring, int index) {
    Petal petal;
    petal.ring = ring;
    petal.index = index;
    petal.triangles = static_cast<int>(blade.triangleCount());
    petal.mesh.append(blade, transform);
    petal.boundsMin = petal.boundsMax = petal.mesh.positions.front();
    for (const glm::vec3& p : petal.mesh.positions) {
        petal.boundsMin = glm::min(petal.boundsMin, p);
        petal.boundsMax = glm::max(petal.boundsMax, p);
    }
    petal.boundary.reserve(outline.size());
    for (const glm::vec3& p : outline) petal.boundary.push_back(applied(transform, p));
    return petal;
}

const std::vector<Whorl>& whorls(FlowerKind kind) {
    static const std::array<std::vector<Whorl>, 6> tables = [] {
        auto w = [](int count, float radius, float y, float tilt, float scale, float bend,
                    float curl, float ruffle, std::optional<float> phase = std::nullopt) {
            return Whorl{count, radius,       y,    tilt, scale, bend,        curl, ruffle,
                         phase, std::nullopt, 1.0f, 1.0f, 1.0f,  std::nullopt};
        };
        // A ring whose petals are given a set twist and steadier placement.
        auto shingled = [](Whorl whorl, float twist, float turnJitter = 1.0f,
                           float leanJitter = 1.0f, float heightJitter = 1.0f) {
            whorl.twist = twist;
            whorl.turnJitter = turnJitter;
            whorl.leanJitter = leanJitter;
            whorl.heightJitter = heightJitter;
            return whorl;
        };
        // A ring wrapped about the axis, its petals winding out like the turns of a spiral.
        auto wrapped = [](Whorl whorl, float spiral, float drop = 0.0f, float ripple = 0.0f) {
            whorl.wrap = Whorl::Wrap{spiral, drop, ripple};
            // Half the turn jitter: two petals turned towards each other come closer than the
            // spiral parts them.
            whorl.turnJitter = 0.5f;
            return whorl;
        };
        return std::array<std::vector<Whorl>, 6>{
            // Rings this full cannot be shingled by turning their petals: the inner ones reach
            // most of the way round the axis and every petal of the outer ones overlaps two or
            // three neighbours. So every ring is wrapped round the axis. The heart winds tightly
            // (three rings hugging the axis and growing round it), the fourth ring cups it, and
            // the outer three open out and turn back at their tips, parted by sinking rather than
            // growing because they lie nearly flat. Each ring stands clear of the spiral of the
            // ring inside it.
            std::vector<Whorl>{
                // rose
                wrapped(w(3, 0.050f, 0.320f, 0.10f, 0.34f, 0.16f, 2.6f, 0), 0.06f),
                wrapped(w(5, 0.074f, 0.290f, 0.10f, 0.48f, 0.16f, 2.4f, 0), 0.05f),
                wrapped(w(7, 0.110f, 0.250f, 0.14f, 0.66f, 0.20f, 2.0f, 0), 0.07f),
                wrapped(w(9, 0.165f, 0.215f, 0.40f, 0.80f, 0.30f, 1.4f, 0.010f), 0.14f),
                wrapped(w(11, 0.240f, 0.165f, 0.74f, 0.92f, 0.06f, 1.0f, 0.016f), 0.0f, 0.07f),
                wrapped(w(13, 0.310f, 0.090f, 0.96f, 1.00f, -0.22f, 0.76f, 0.022f), 0.0f, 0.07f),
                wrapped(w(8, 0.360f, 0.030f, 1.16f, 0.92f, -0.36f, 0.56f, 0.028f), 0.0f, 0.05f)},
            // A broad bowl: cupped guard petals bending up round a full dome of shorter, looser
            // petals, each ring wound the other way from the last so that the heart does not
            // read as a rose's spiral, their margins scalloped and rippled, fuller towards the
            // middle.
            std::vector<Whorl>{// peony
                               wrapped(w(5, 0.050f, 0.330f, 0.10f, 0.48f, 0.20f, 0.70f, 0.140f),
                                       0.16f, 0.0f, 0.03f),
                               wrapped(w(8, 0.090f, 0.305f, 0.25f, 0.58f, 0.35f, 0.70f, 0.130f),
                                       -0.16f, 0.0f, 0.03f),
                               wrapped(w(10, 0.140f, 0.270f, 0.42f, 0.66f, 0.45f, 0.75f, 0.120f),
                                       0.18f, 0.0f, 0.03f),
                               wrapped(w(13, 0.190f, 0.225f, 0.60f, 0.74f, 0.50f, 0.80f, 0.100f),
                                       -0.20f, 0.0f, 0.025f),
                               wrapped(w(13, 0.250f, 0.170f, 0.80f, 0.84f, 0.50f, 0.85f, 0.080f),
                                       0.20f, 0.0f, 0.02f),
                               wrapped(w(13, 0.310f, 0.100f, 1.05f, 0.96f, 0.55f, 0.90f, 0.060f),
                                       -0.24f, 0.0f, 0.02f),
                               wrapped(w(8, 0.360f, 0.050f, 1.25f, 1.00f, 0.45f, 0.90f, 0.050f),
                                       0.16f, 0.0f, 0.015f)},
            // Narrow cupped petals stacked closely: each ring turned to shingle (the overlap
            // alone calls for almost none), the third leaning 0.06 further out and the
            // outermost standing 0.01 wider, so that no petal cuts through the one beside or
            // above it; the kind's jitter is small for the same reason.
            std::vector<Whorl>{
                // ranunculus
                shingled(w(7, 0.102f, 0.330f, 0.56f, 0.42f, 0.44f, 0.44f, 0), 0.17f),
                shingled(w(8, 0.122f, 0.292f, 0.74f, 0.55f, 0.46f, 0.40f, 0), 0.20f),
                shingled(w(9, 0.140f, 0.240f, 0.86f, 0.68f, 0.48f, 0.36f, 0), 0.23f),
                shingled(w(11, 0.158f, 0.180f, 1.00f, 0.79f, 0.50f, 0.32f, 0), 0.23f),
                shingled(w(12, 0.175f, 0.112f, 1.18f, 0.88f, 0.54f, 0.30f, 0), 0.25f),
                shingled(w(13, 0.200f, 0.040f, 1.34f, 0.96f, 0.60f, 0.28f, 0), 0.28f)},
            // The inner three sit between the outer three. Each is wide enough to reach its
            // neighbours' midribs, so the inner ones lean out 0.06 more and turn 0.24 to lie
            // on one another, and the outer ring stands 0.02 farther out, leans 0.12 more and
            // turns the other way a little, so that it wraps the inner ring instead of cutting
            // through its turned edges.
            std::vector<Whorl>{
                // tulip
                shingled(w(3, 0.100f, 0.030f, 0.16f, 0.92f, -0.10f, 0.78f, 0, 0.0f), 0.24f),
                shingled(w(3, 0.142f, 0.000f, 0.26f, 1.00f, -0.14f, 0.66f, 0, 1.0472f), -0.06f)},
            // Narrow rays packed far more closely at their bases than their width allows flat:
            // turned steeply about their length like a fanned hand of cards, turned round the
            // ring and leaned by a fifth of the kind's jitter (the inner ring also raised by half
            // of it), and the three rings parted (the inner one 0.035 higher and 0.01 nearer the
            // axis, the middle one 0.025 higher and 0.01 wider, the outer one 0.045 wider, 0.01
            // lower and 0.15 flatter), so that rays lie on one another.
            std::vector<Whorl>{
                // gerbera
                shingled(w(15, 0.105f, 0.090f, 1.025f, 0.58f, 0.10f, 0.85f, 0), 0.44f, 0.2f, 0.2f,
                         0.5f),
                shingled(w(25, 0.185f, 0.060f, 1.18f, 0.82f, -0.10f, 0.55f, 0), 0.575f, 0.2f, 0.2f),
                shingled(w(27, 0.260f, 0.005f, 1.45f, 1.00f, -0.22f, 0.38f, 0), 0.55f, 0.2f, 0.2f)},
            // Broad petals that overlap by half their width: twisted further than the overlap
            // alone calls for, turned and leaned by less of the jitter, with the outer ring
            // 0.05 lower and both a little wider, so that neighbours and the two rings lie on
            // one another instead of passing through.
            std::vector<Whorl>{// anemone
                               shingled(w(6, 0.108f, 0.045f, 1.08f, 0.86f, -0.05f, 0.80f, 0.012f),
                                        0.23f, 0.3f, 0.3f),
                               shingled(w(7, 0.166f, -0.035f, 1.34f, 1.00f, -0.28f, 0.55f, 0.016f),
                                        0.25f, 0.3f, 0.3f)},
        };
    }();
    return tables[kindIndex(kind)];
}

const HeadConstants& headConstants(FlowerKind kind) {
    static const std::array<HeadConstants, 6> table = {
        HeadConstants{
            kindBlade(0.60f, 0.66f, 0.30f, 0.92f, 0.35f, 1.6f, 3.5f, 0.17f, 0.05f, 2.6f, 26, 20),
            0.33f, 1.0f, 4, 1.0f},
        HeadConstants{
            kindBlade(0.56f, 0.70f, 0.46f, 1.00f, 0.35f, 1.6f, 3.2f, 0.17f, 0.09f, 2.2f, 26, 20),
            0.35f, 1.0f, 3, 1.0f},
        HeadConstants{
            kindBlade(0.30f, 0.30f, 0.44f, 1.00f, 0.35f, 1.6f, 3.5f, 0.17f, 0.02f, 1.5f, 16, 10),
            // Jitter 0.3 rather than 1: the stacked rings leave no room for a petal to stray.
            0.15f, 0.3f, 2, 0.48f},
        HeadConstants{
            kindBlade(0.85f, 0.50f, 0.55f, 1.12f, 1.8f, 2.6f, 3.5f, 0.50f, 0.015f, 1.6f, 26, 16),
            0.25f, 0.32f, 1, 1.0f},
        HeadConstants{
            kindBlade(0.78f, 0.235f, 0.42f, 1.14f, 0.35f, 1.6f, 3.5f, 0.17f, 0.02f, 1.8f, 26, 20),
            0.1175f, 1.0f, 1, 1.0f},
        HeadConstants{
            kindBlade(0.72f, 0.58f, 0.30f, 0.90f, 0.35f, 1.6f, 3.5f, 0.17f, 0.05f, 2.6f, 20, 12),
            0.29f, 1.0f, 1, 1.0f},
    };
    return table[kindIndex(kind)];
}

HeadColors headColors(FlowerKind kind, const Color& petal, const Color& calyx) {
    HeadColors colors;
    colors.innerPetal = adjust(petal, 0, 1.12, 0.93);
    colors.outerPetal = petal;
    colors.calyx = adjust(calyx, 0, 1, 0.92);
    switch (kind) {
        case FlowerKind::rose:
        case FlowerKind::peony:
            colors.centre = adjust(petal, 0, 1.15, 0.85);
            colors.stamen = petal;
            break;
        case FlowerKind::ranunculus:
            colors.centre = adjust(petal, 0, 1.05, 0.78);
            colors.stamen = Color::fromBytes(239, 230, 196);
            break;
        case FlowerKind::tulip:
            colors.centre = Color::fromBytes(198, 206, 132);
            colors.stamen = Color::fromBytes(36, 31, 18);
            break;
        case FlowerKind::gerbera:
            colors.centre = Color::fromBytes(58, 42, 24);
            colors.stamen = adjust(petal, 0, 1.2, 0.75);
            break;
        case FlowerKind::anemone:
            colors.centre = Color::fromBytes(36, 26, 34);
            colors.stamen = Color::fromBytes(42, 32, 40);
            break;
    }
    return colors;
}

namespace {

glm::vec4 rgba(const Color& c) {
    return {static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b),
            static_cast<float>(c.a)};
}

}  // namespace

const HeadMaterials& plainHeadMaterials() {
    static const HeadMaterials materials{
        [](const Color& color) {
            auto material = std::make_shared<Material>();
            material->name = "petal";
            material->lightingModel = LightingModel::physicallyBased;
            material->diffuse.setColor(rgba(color));
            material->roughness.setNumber(0.55f);
            material->metalness.setNumber(0.0f);
            // Petals are thin: their backs show through gaps between them.
            material->doubleSided = true;
            material->locksAmbientWithDiffuse = true;
            return material;
        },
        [](const Color& color, float roughness) {
            auto material = std::make_shared<Material>();
            material->name = "matte";
            material->lightingModel = LightingModel::physicallyBased;
            material->diffuse.setColor(rgba(color));
            material->roughness.setNumber(roughness);
            material->metalness.setNumber(0.0f);
            return material;
        },
        [](const Color& color) {
            auto material = std::make_shared<Material>();
            material->name = "leaf";
            material->lightingModel = LightingModel::physicallyBased;
            material->diffuse.setColor(rgba(color));
            material->roughness.setNumber(0.6f);
            material->metalness.setNumber(0.0f);
            // Sepals and leaves are single sheets.
            material->doubleSided = true;
            return material;
        },
    };
    return materials;
}

namespace {

// The centre's draws that headDrawCount counts: the ranunculus's stamen beads and the gerbera's
// florets (two draws each), and the sepals of every kind but the tulip (two draws each).
constexpr int ranunculusStamenBeads = 28;
constexpr int gerberaFlorets = 44;
constexpr int sepalCount = 5;

}  // namespace

int headDrawCount(FlowerKind kind) {
    int draws = 0;
    for (const Whorl& whorl : whorls(kind)) draws += 6 * whorl.count;
    if (kind == FlowerKind::ranunculus) draws += 2 * ranunculusStamenBeads;
    if (kind == FlowerKind::gerbera) draws += 2 * gerberaFlorets;
    if (kind != FlowerKind::tulip) draws += 2 * sepalCount;
    return draws;
}

namespace {

// What a kind's centre builder adds to.
struct CentreParts {
    FlowerKind kind;
    float estimate;
    SplitMix64& generator;
    MeshBuilder& centre;
    MeshBuilder& stamens;
    MeshBuilder& calyx;
};

// Rose and peony: a bud inside the rings, on the receptacle.
void roseCentre(CentreParts& parts) {
    parts.centre.addSphere({0.0f, 0.155f, 0.0f}, 0.082f, parts.estimate);
    addReceptacle(parts.centre, parts.kind, parts.estimate);
}

// Ranunculus: a domed eye of beads, ringed by stamen beads.
void ranunculusCentre(CentreParts& parts) {
    const float estimate = parts.estimate;
    MeshBuilder& centre = parts.centre;
    centre.addSphere({0.0f, 0.29f, 0.0f}, 0.1f, estimate);
    addReceptacle(centre, parts.kind, estimate);
    centre.addEllipsoid({0.0f, 0.352f, 0.0f}, 0.08f, estimate, 0.46f, {0.0f, 1.0f, 0.0f});
    for (int i = 0; i < 64; ++i) {
        const SpiralPoint p = spiral(i, 64);
        const float root = std::sqrt(p.f);
        const float rho = 0.072f * root;
        centre.addSphere(aroundAxis(rho, 0.37f + 0.014f * std::cos(root * pi / 2.0f), p.angle),
                         0.0085f + 0.004f * (1.0f - p.f), estimate);
    }
    for (int i = 0; i < ranunculusStamenBeads; ++i) {
        const float u = parts.generator.unit();
        const float v = parts.generator.unit();
        const float angle = (2.0f * static_cast<float>(i) / float(ranunculusStamenBeads)) * pi +
                            (0.12f * u - 0.06f);
        parts.stamens.addSphere(aroundAxis(0.096f, 0.346f + (0.008f * v - 0.004f), angle), 0.017f,
                                estimate);
    }
}

// Tulip: six filaments round the pistil, and the stalk's receptacle under the cup.
void tulipCentre(CentreParts& parts) {
    const float estimate = parts.estimate;
    MeshBuilder& centre = parts.centre;
    MeshBuilder& stamens = parts.stamens;
    // The dark basal blotch goes with the stamens' colour.
    stamens.addEllipsoid({0.0f, 0.075f, 0.0f}, 0.105f, estimate, 0.34f, {0.0f, 1.0f, 0.0f});
    const std::function<float(float)> filament = [](float t) {
        const float d = (t - 0.82f) / 0.17f;
        return 0.008f + 0.014f * std::exp(-(d * d));
    };
    for (int i = 0; i < 6; ++i) {
        const float angle = (2.0f * static_cast<float>(i) / 6.0f) * pi + pi / 6.0f;
        const std::vector<glm::vec3> points =
            sampleBezier(aroundAxis(0.02f, 0.03f, angle), aroundAxis(0.03f, 0.19f, angle),
                         aroundAxis(0.072f, 0.30f, angle), aroundAxis(0.09f, 0.40f, angle), 9);
        addCentreTube(stamens, points, filament, estimate);
    }
    const std::function<float(float)> pistil = [](float t) { return 0.036f + 0.014f * t * t; };
    addCentreTube(centre,
                  sampleBezier({0.0f, 0.02f, 0.0f}, {0.0f, 0.16f, 0.0f}, {0.0f, 0.31f, 0.0f},
                               {0.0f, 0.44f, 0.0f}, 7),
                  pistil, estimate);
    centre.addSphere({0.026f, 0.448f, 0.0f}, 0.022f, estimate);
    centre.addSphere({-0.013f, 0.448f, 0.0225167f}, 0.022f, estimate);
    centre.addSphere({-0.013f, 0.448f, -0.0225167f}, 0.022f, estimate);
    const std::function<float(float)> receptacle = [](float t) { return 0.058f + 0.03f * t * t; };
    const std::vector<glm::vec3> stalk = {
        {0.0f, -0.175f, 0.0f}, {0.0f, -0.115f, 0.0f}, {0.0f, -0.055f, 0.0f}, {0.0f, 0.005f, 0.0f}};
    addCentreTube(parts.calyx, stalk, receptacle, estimate);
}

// Gerbera: a flattened disc of florets inside a ring of trumpet florets.
void gerberaCentre(CentreParts& parts) {
    const float estimate = parts.estimate;
    MeshBuilder& stamens = parts.stamens;
    // A full sphere this wide would stand above the florets and bury them: flattened, its dark
    // top shows as the eye inside the ring of florets.
    parts.centre.addEllipsoid({0.0f, 0.03f, 0.0f}, 0.155f, estimate, 0.36f, {0.0f, 1.0f, 0.0f});
    for (int i = 0; i < 190; ++i) {
        const SpiralPoint p = spiral(i, 190);
        const float root = std::sqrt(p.f);
        stamens.addSphere(
            aroundAxis(0.148f * root, 0.052f + 0.03f * std::cos(root * pi / 2.0f), p.angle),
            0.0075f + 0.004f * (1.0f - p.f), estimate);
    }
    PetalBlade floret;
    floret.length = 0.085f;
    floret.width = 0.048f;
    floret.widthPower = 0.45f;
    floret.shapePower = 1.1f;
    floret.curl = 0.9f;
    floret.curlBase = 0.35f;
    floret.bend = 0.7f;
    floret.bendPower = 1.6f;
    floret.ruffle = 0.0f;
    floret.ruffleFrequency = 3.5f;
    floret.claw = 0.17f;
    floret.waveAmplitude = 0.0f;
    floret.waveFrequency = 2.6f;
    floret.rows = 12;
    floret.columns = 8;
    const MeshBuilder floretMesh = petalBladeMesh(floret);
    stamens.reserve(floretMesh.vertexCount() * gerberaFlorets,
                    floretMesh.triangleCount() * gerberaFlorets);
    for (int i = 0; i < gerberaFlorets; ++i) {
        const float u = parts.generator.unit();
        const float v = parts.generator.unit();
        const float angle =
            (2.0f * static_cast<float>(i) / float(gerberaFlorets)) * pi + (0.1f * u - 0.05f);
        const glm::mat3 linear = rotationY(angle + pi) * rotationX(-1.02f + (0.2f * v - 0.1f));
        stamens.append(floretMesh, placedOnRing(angle, 0.112f, 0.044f, linear));
    }
}

// Anemone: a dark boss ringed by filaments with their anthers.
void anemoneCentre(CentreParts& parts) {
    const float estimate = parts.estimate;
    MeshBuilder& stamens = parts.stamens;
    parts.centre.addSphere({0.0f, 0.035f, 0.0f}, 0.105f, estimate);
    const std::function<float(float)> filament = [](float) { return 0.0035f; };
    for (int i = 0; i < 70; ++i) {
        const SpiralPoint p = spiral(i, 70);
        const float rho = 0.115f + 0.075f * std::sqrt(p.f);
        const glm::vec3 base = aroundAxis(0.55f * rho, 0.045f, p.angle);
        const glm::vec3 tip = aroundAxis(0.82f * rho, 0.075f + 0.035f * (1.0f - p.f), p.angle);
        // The filament rises off its chord early and straightens towards the anther.
        const glm::vec3 first = base + 0.4f * (tip - base) + glm::vec3(0.0f, 0.03f, 0.0f);
        const glm::vec3 second = base + 0.75f * (tip - base);
        addCentreTube(stamens, sampleBezier(base, first, second, tip, 5), filament, estimate);
        stamens.addSphere(tip, 0.0085f, estimate);
    }
}

// Indexed by FlowerKind.
constexpr std::array<void (*)(CentreParts&), allFlowerKinds.size()> centreBuilders{
    roseCentre, roseCentre, ranunculusCentre, tulipCentre, gerberaCentre, anemoneCentre};

// A knob under the petals and the sepals around it; two draws a sepal.
void addCalyx(float k, float estimate, SplitMix64& generator, MeshBuilder& calyx) {
    calyx.addSphere({0.0f, -0.045f * k, 0.0f}, 0.085f * k, estimate);
    LeafBlade sepal;
    sepal.length = 0.3f * k;
    sepal.width = 0.1f * k;
    sepal.widthPower = 1.15f;
    sepal.shapePower = 0.75f;
    sepal.cup = 0.5f;
    sepal.bend = 1.25f;
    sepal.waveAmplitude = 0.045f;
    sepal.waveFrequency = 5.0f;
    sepal.veinAmplitude = 0.1f;
    sepal.veinPhase = 3.0f;
    sepal.midrib = 0.12f;
    sepal.rows = 11;
    sepal.columns = 7;
    const MeshBuilder sepalMesh = leafBladeMesh(sepal);
    for (int i = 0; i < sepalCount; ++i) {
        const float u = generator.unit();
        const float v = generator.unit();
        const float angle =
            (2.0f * static_cast<float>(i) / float(sepalCount)) * pi + (0.4f * u - 0.2f);
        const glm::mat3 linear = rotationY(angle + pi) * rotationX(-1.42f + (0.24f * v - 0.12f));
        calyx.append(sepalMesh, placedOnRing(angle, 0.92f * 0.085f * k, -0.026f * k, linear));
    }
}

}  // namespace

HeadMeshes buildHeadMeshes(FlowerKind kind, float headRadius, SplitMix64& generator,
                           HeadProbe* probe) {
    // Builders never fail: a negative or non-finite radius builds the smallest head.
    const float radius = std::isfinite(headRadius) && headRadius > 0.0f ? headRadius : 0.0f;
    const std::vector<Whorl>& rings = whorls(kind);
    const HeadConstants& constants = headConstants(kind);
    const float L = constants.blade.length;
    const float jitter = constants.jitter;

    float outer = rings.empty() ? 0.5f : 0.0f;
    for (const Whorl& whorl : rings) outer = std::max(outer, whorl.radius + L * whorl.scale);
    outer = std::max(outer, 1e-4f);
    const float estimate = radius / outer;

    HeadMeshes head;

    // Petals, ring by ring: one blade a ring, copied per petal. The blades come first (they
    // draw nothing from the generator) so that each petal mesh is sized once for all its rings.
    std::vector<MeshBuilder> blades;
    std::vector<std::vector<glm::vec3>> outlines;
    blades.reserve(rings.size());
    outlines.reserve(rings.size());
    size_t innerSize[2] = {0, 0}, outerSize[2] = {0, 0};
    for (size_t w = 0; w < rings.size(); ++w) {
        const Whorl& whorl = rings[w];
        PetalBlade blade = constants.blade;
        blade.curl = whorl.curl;
        blade.bend = whorl.bend;
        blade.ruffle = whorl.ruffle;
        blade = tessellated(blade, estimate * whorl.scale);
        // A wrapped ring's blade carries its lean and is built about the head's axis, which
        // stands radius / scale in front of the base of a petal of unit size.
        blades.push_back(
            whorl.wrap
                ? wrappedPetalBladeMesh(
                      blade, BladeWrap{whorl.radius / whorl.scale, whorl.tilt, whorl.wrap->spiral,
                                       whorl.wrap->drop / whorl.scale, whorl.wrap->ripple})
                : petalBladeMesh(blade));
        outlines.push_back(probe ? frontOutline(blades.back(), blade.rows, blade.columns)
                                 : std::vector<glm::vec3>{});
        size_t* sizes = static_cast<int>(w) < constants.innerRings ? innerSize : outerSize;
        sizes[0] += blades.back().vertexCount() * static_cast<size_t>(whorl.count);
        sizes[1] += blades.back().triangleCount() * static_cast<size_t>(whorl.count);
    }
    head.innerPetals.reserve(innerSize[0], innerSize[1]);
    head.outerPetals.reserve(outerSize[0], outerSize[1]);
    for (size_t w = 0; w < rings.size(); ++w) {
        const Whorl& whorl = rings[w];
        const MeshBuilder& petal = blades[w];
        const std::vector<glm::vec3>& outline = outlines[w];

        const float count = static_cast<float>(whorl.count);
        // Twist each petal about its own axis so that neighbours overlap like shingles instead
        // of meeting edge to edge; rings whose petals barely reach each other stay untwisted.
        float twist =
            (std::atan(constants.overlapFactor * whorl.scale / std::max(whorl.radius, 1e-4f)) /
                 (pi / count) -
             1.0f) *
            0.104f;
        twist = whorl.twist.value_or(std::min(std::max(twist, 0.0f), 0.3f));
        const float phase = whorl.phase.value_or(static_cast<float>(w) * goldenAngle);
        const glm::mat3 overlapTwist = rotationY(twist);

        MeshBuilder& target =
            static_cast<int>(w) < constants.innerRings ? head.innerPetals : head.outerPetals;
        for (int i = 0; i < whorl.count; ++i) {
            const float f = static_cast<float>(i) / count;
            // Six draws a petal, read from the state before it: u(n) is the n-th draw after it.
            const uint64_t s = generator.state;
            auto u = [s](uint64_t n) {
                return SplitMix64::unitFrom(SplitMix64::mix(s + n * SplitMix64::increment));
            };
            const float theta =
                phase + (2.0f * f) * pi + jitter * whorl.turnJitter * (0.2f * u(1) - 0.1f);
            const float baseRadius =
                whorl.radius * (1.0f + 0.06f * f) * (1.0f + jitter * (0.1f * u(4) - 0.05f));
            const float height =
                whorl.y + 0.016f * f + jitter * whorl.heightJitter * (0.024f * u(5) - 0.012f);
            const float lean = whorl.tilt + jitter * whorl.leanJitter * (0.15f * u(2) - 0.075f);
            const float roll = jitter * (0.1f * u(6) - 0.05f + 0.11f);
            const float size = whorl.scale * (1.0f + jitter * (0.14f * u(3) - 0.07f));
            generator.state = s + 6 * SplitMix64::increment;

            Affine transform;
            if (whorl.wrap) {
                // Only turned round the axis: the blade already stands on the ring.
                transform = placedOnRing(theta, whorl.radius, whorl.y,
                                         rotationY(theta + pi) * glm::mat3(whorl.scale));
            } else {
                const glm::mat3 linear = rotationY(theta + pi) * rotationX(-lean) *
                                         rotationZ(roll) * overlapTwist * glm::mat3(size);
                transform = placedOnRing(theta, baseRadius, height, linear);
            }
            target.append(petal, transform);

            if (probe)
                probe->record(HeadProbe::placed(petal, outline, transform, static_cast<int>(w), i));
        }
    }

    // Centre, by kind; the calyx for all but the tulip, whose stalk carries its receptacle.
    CentreParts parts{kind, estimate, generator, head.centre, head.stamens, head.calyx};
    centreBuilders[kindIndex(kind)](parts);
    if (kind != FlowerKind::tulip) addCalyx(constants.calyxSize, estimate, generator, head.calyx);

    // The bloom's visible size, not its table, meets the requested radius.
    float maxY = 0.001f, maxR = 0.001f;
    for (const MeshBuilder* mesh : {&head.innerPetals, &head.outerPetals, &head.stamens}) {
        for (const glm::vec3& p : mesh->positions) {
            maxY = std::max(maxY, p.y);
            maxR = std::max(maxR, std::sqrt(p.x * p.x + p.z * p.z));
        }
    }
    head.scale = radius / std::max(0.62f * maxY, maxR);
    return head;
}

std::unique_ptr<Node> buildHead(FlowerKind kind, const Color& petalColor, const Color& calyxColor,
                                float headRadius, SplitMix64& generator,
                                const HeadMaterials& materials, HeadProbe* probe) {
    HeadMeshes meshes = buildHeadMeshes(kind, headRadius, generator, probe);
    const HeadColors colors = headColors(kind, petalColor, calyxColor);
    auto head = std::make_unique<Node>();
    head->setScale(meshes.scale);
    // Each builder hands its arrays to the scene instead of copying megabytes per bloom.
    auto attach = [&](MeshBuilder& mesh, const char* name, auto&& material) {
        if (mesh.indices.empty()) return;
        std::unique_ptr<Node> part = std::move(mesh).node(material());
        part->setName(name);
        head->addChild(std::move(part));
    };
    attach(meshes.innerPetals, "petals.inner", [&] { return materials.petal(colors.innerPetal); });
    attach(meshes.outerPetals, "petals.outer", [&] { return materials.petal(colors.outerPetal); });
    attach(meshes.centre, "centre", [&] { return materials.matte(colors.centre, 0.7f); });
    attach(meshes.stamens, "stamens", [&] { return materials.matte(colors.stamen, 0.85f); });
    attach(meshes.calyx, "calyx", [&] { return materials.leaf(colors.calyx); });
    return head;
}

}  // namespace posella
