#include "geometry/blade.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "geometry/detail_scale.h"

namespace posella {
namespace {

constexpr float pi = std::numbers::pi_v<float>;
constexpr float bladeTolerance = 1.25e-5f;

float smooth(float x) {
    return x * x * (3.0f - 2.0f * x);
}
float clamp01(float x) {
    return std::clamp(x, 0.0f, 1.0f);
}

struct TipBand {
    float start;
    float length;
};

// The last stretch of the blade closes as a quarter ellipse; its length follows how round the
// outline is at its widest so that broad petals end in a round tip and narrow ones in a point.
TipBand tipBand(const PetalBlade& blade) {
    const float fullest = std::pow(std::max(std::sin(std::pow(0.86f, blade.shapePower) * pi), 0.0f),
                                   blade.widthPower);
    const float ratio = fullest * blade.width / 2.0f / std::max(blade.length, 1e-5f);
    if (ratio <= 0.06f) return {0.94f, 0.06f};
    if (ratio > 0.3f) return {0.7f, 0.3f};
    return {1.0f - ratio, ratio};
}

float halfWidth(const PetalBlade& blade, const TipBand& tip, float t) {
    const float b = std::min(std::max(t, 0.0f), tip.start);
    float w0 =
        std::pow(std::max(std::sin(std::pow(b, blade.shapePower) * pi), 0.0f), blade.widthPower);
    if (t > tip.start) {
        const float u = (t - tip.start) / tip.length;
        w0 = w0 * std::sqrt(std::max(1.0f - u * u, 0.0f));
    }
    const float w1 = w0 * (1.0f + std::sin(pi * t) * blade.waveAmplitude *
                                      std::sin(pi * t * blade.waveFrequency));
    return blade.width / 2.0f *
           std::max(w1, blade.claw * (1.0f - smooth(std::clamp(t / 0.1f, 0.0f, 1.0f))));
}

// The chord-height count for a span of `span` metres curving through `angle` radians over
// `radiusSpan` metres: n = ceil(span × D / sqrt(8 × (radiusSpan / angle) × tolerance)).
int chordCount(float span, float radiusSpan, float angle, float detail, int minimum, int maximum) {
    const float n =
        std::ceil(span * detail / std::sqrt(8.0f * bladeTolerance * radiusSpan / angle));
    if (!std::isfinite(n) || n >= static_cast<float>(maximum)) return maximum;
    if (n <= static_cast<float>(minimum)) return minimum;
    return static_cast<int>(n);
}

int atLeast(int count, float minimum) {
    // minimum is a small positive product of table values; the ceiling is whole.
    return std::max(count, static_cast<int>(std::ceil(minimum)));
}

}  // namespace

float petalHalfWidth(const PetalBlade& blade, float t) {
    return halfWidth(blade, tipBand(blade), t);
}

namespace {

// The front sheet's storage: rows + 1 by columns + 1 vertices, and their back copies to come.
MeshBuilder sheetFor(int rows, int columns) {
    const size_t sheet = static_cast<size_t>(rows + 1) * static_cast<size_t>(columns + 1);
    MeshBuilder mesh;
    mesh.reserve(2 * sheet,
                 4 * static_cast<size_t>(rows) * columns + 4 * static_cast<size_t>(rows + columns));
    return mesh;
}

// The ruffle's wave depends on the column alone: worked out once, not once per row.
std::vector<float> ruffleWaves(const PetalBlade& blade, int columns) {
    std::vector<float> wave(static_cast<size_t>(columns) + 1);
    for (int j = 0; j <= columns; ++j) {
        const float s = 2.0f * static_cast<float>(j) / static_cast<float>(columns) - 1.0f;
        wave[static_cast<size_t>(j)] = std::sin(blade.ruffleFrequency * pi * s);
    }
    return wave;
}

// Welds the front sheet's normals, then closes it into a shell: a back copy along the normals,
// thinnest at the base so that petals meet the receptacle in a point rather than a slab, joined
// to the front along all four edges.
void thickenSheet(MeshBuilder& mesh, const PetalBlade& blade, int rows, int columns) {
    const size_t sheet = static_cast<size_t>(rows + 1) * static_cast<size_t>(columns + 1);
    mesh.addGrid(0, rows, columns);
    mesh.weldNormals(bladeWeldCell);

    const float T = 0.5f * blade.thickness * blade.width;
    const auto stride = static_cast<uint64_t>(columns) + 1;
    const auto back = static_cast<uint64_t>(sheet);
    for (int i = 0; i <= rows; ++i) {
        const float t =
            0.5f - 0.5f * std::cos(pi * static_cast<float>(i) / static_cast<float>(rows));
        const float half = std::max(T * smooth(clamp01(t / 0.14f)), std::min(T, 4e-5f));
        for (int j = 0; j <= columns; ++j) {
            const size_t v = static_cast<size_t>(i) * stride + static_cast<size_t>(j);
            const glm::vec3 position = mesh.positions[v];
            const glm::vec3 normal = mesh.normals[v];
            mesh.addVertex(position - normal * half, -normal, mesh.uvs[v]);
        }
    }
    for (uint64_t r = 0; r < static_cast<uint64_t>(rows); ++r) {
        for (uint64_t c = 0; c < static_cast<uint64_t>(columns); ++c) {
            const uint64_t a = back + r * stride + c;
            mesh.addTriangle(a, a + stride + 1, a + 1);
            mesh.addTriangle(a, a + stride, a + stride + 1);
        }
    }
    // Rims: each strip walks its front edge against the front sheet's own direction, so the
    // shell is closed and consistently wound.
    auto front = [&](uint64_t i, uint64_t j) { return i * stride + j; };
    auto rear = [&](uint64_t i, uint64_t j) { return back + i * stride + j; };
    const auto lastRow = static_cast<uint64_t>(rows);
    const auto lastColumn = static_cast<uint64_t>(columns);
    for (uint64_t i = 0; i < lastRow; ++i) {
        mesh.addTriangle(front(i, 0), front(i + 1, 0), rear(i + 1, 0));
        mesh.addTriangle(front(i, 0), rear(i + 1, 0), rear(i, 0));
        mesh.addTriangle(front(i + 1, lastColumn), front(i, lastColumn), rear(i, lastColumn));
        mesh.addTriangle(front(i + 1, lastColumn), rear(i, lastColumn), rear(i + 1, lastColumn));
    }
    for (uint64_t j = 0; j < lastColumn; ++j) {
        mesh.addTriangle(front(0, j + 1), front(0, j), rear(0, j));
        mesh.addTriangle(front(0, j + 1), rear(0, j), rear(0, j + 1));
        mesh.addTriangle(front(lastRow, j), front(lastRow, j + 1), rear(lastRow, j + 1));
        mesh.addTriangle(front(lastRow, j), rear(lastRow, j + 1), rear(lastRow, j));
    }
    mesh.weldNormals(bladeWeldCell);
}

}  // namespace

MeshBuilder petalBladeMesh(const PetalBlade& blade) {
    const int rows = std::max(blade.rows, 1);
    const int columns = std::max(blade.columns, 1);
    const TipBand tip = tipBand(blade);
    const float L = blade.length;
    const float open = clamp01((1.8f - blade.curl) / 1.1f);

    MeshBuilder mesh = sheetFor(rows, columns);
    const std::vector<float> ruffleWave = ruffleWaves(blade, columns);
    for (int i = 0; i <= rows; ++i) {
        const float t =
            0.5f - 0.5f * std::cos(pi * static_cast<float>(i) / static_cast<float>(rows));
        const float t6 = std::pow(t, 6.0f);
        const float w = halfWidth(blade, tip, t);
        const float c = blade.curl * (blade.curlBase + (1.0f - blade.curlBase) * t);
        const float beta = blade.bend * std::pow(t, blade.bendPower);
        const float tipFade = std::min((1.0f - t) / tip.length, 1.0f);
        const float rollRamp = clamp01((t - 0.1f) / 0.45f);
        const float cosBeta = std::cos(beta), sinBeta = std::sin(beta);
        // Closed, tightly curled petals (curl ≥ 1.8) get no edge roll: open is 0 there.
        const float rollScale = blade.edgeRoll * w * smooth(open);
        const float rollAlong = smooth(rollRamp) * smooth(tipFade);
        for (int j = 0; j <= columns; ++j) {
            const float s = 2.0f * static_cast<float>(j) / static_cast<float>(columns) - 1.0f;
            float x, z0;
            if (c > 1e-4f) {
                x = (w / c) * std::sin(c * s);
                z0 = (w / c) * (1.0f - std::cos(c * s));
            } else {
                x = w * s;
                z0 = 0.0f;
            }
            const float e = clamp01((std::fabs(s) - blade.edgeStart) / (1.0f - blade.edgeStart));
            const float z = z0 + rollScale * smooth(e) * rollAlong;
            const float along = L * t +
                                t * t * L * blade.ruffle * ruffleWave[static_cast<size_t>(j)] -
                                L * blade.tipReflex * t6 * (1.0f - s * s);
            x += L * blade.sideSweep * t * t;
            mesh.addVertex({x, cosBeta * along - sinBeta * z, sinBeta * along + cosBeta * z},
                           {0.0f, 0.0f, 1.0f}, {(s + 1.0f) / 2.0f, t});
        }
    }
    thickenSheet(mesh, blade, rows, columns);
    return mesh;
}

MeshBuilder wrappedPetalBladeMesh(const PetalBlade& blade, const BladeWrap& wrap) {
    const int rows = std::max(blade.rows, 1);
    const int columns = std::max(blade.columns, 1);
    const TipBand tip = tipBand(blade);
    const float L = blade.length;
    const float axis = wrap.axisDistance;
    // A midrib bent in past the axis would fold the row onto itself; the tables keep every
    // row well away from it, and this only keeps a stray row finite.
    const float nearest = 0.05f * axis;

    // The midrib's meridian: height above the base and distance from the axis a fraction
    // `along` of the way up the petal.
    struct Meridian {
        float height;
        float fromAxis;
    };
    const auto meridian = [&](float along) {
        const float outward = wrap.lean - blade.bend * std::pow(along, blade.bendPower);
        return Meridian{L * along * std::cos(outward),
                        std::max(axis + L * along * std::sin(outward), nearest)};
    };

    MeshBuilder mesh = sheetFor(rows, columns);
    const std::vector<float> ruffleWave = ruffleWaves(blade, columns);
    for (int i = 0; i <= rows; ++i) {
        const float t =
            0.5f - 0.5f * std::cos(pi * static_cast<float>(i) / static_cast<float>(rows));
        const float w = halfWidth(blade, tip, t);
        // The ruffle moves the margin along the midrib's meridian, so it stays on the petal's
        // own surface; it dies away into the narrow tip, where moving the margin would fold the
        // sheet over itself (and a folded sheet's thickness points anywhere, into the
        // neighbours too). Rows it leaves alone share one point of the meridian.
        const float ruffle = t * t * blade.ruffle * smooth(std::min((1.0f - t) / tip.length, 1.0f));
        const Meridian row = meridian(t);
        for (int j = 0; j <= columns; ++j) {
            const float s = 2.0f * static_cast<float>(j) / static_cast<float>(columns) - 1.0f;
            const auto [height, fromAxis] =
                ruffle == 0.0f
                    ? row
                    : meridian(std::max(t + ruffle * ruffleWave[static_cast<size_t>(j)], 0.0f));
            const float angle = s * std::min(w / fromAxis, blade.curl);
            // Each point grows about the axis at the base's height and sinks by how far round the
            // axis it lies, so the petal is a piece of a spiral: turned copies never meet, the one
            // behind always lies inside (or above) the one ahead.
            const float growth = std::exp(wrap.spiral * angle) *
                                 (1.0f + wrap.ripple * t * t * ruffleWave[static_cast<size_t>(j)]);
            const float r = growth * fromAxis;
            mesh.addVertex({r * std::sin(angle), growth * height - wrap.drop * angle,
                            axis - r * std::cos(angle)},
                           {0.0f, 0.0f, 1.0f}, {(s + 1.0f) / 2.0f, t});
        }
    }
    thickenSheet(mesh, blade, rows, columns);
    return mesh;
}

namespace {

// The live view's coarse build thins the blades it would otherwise keep at their minimum counts.
template <typename Blade>
Blade coarsened(Blade blade) {
    const float factor = coarseningFactor();
    if (factor >= 1.0f) return blade;
    blade.rows = std::max(3, int(std::ceil(float(blade.rows) * factor)));
    blade.columns = std::max(2, int(std::ceil(float(blade.columns) * factor)));
    return blade;
}

}  // namespace

PetalBlade tessellated(PetalBlade blade, float physicalScale) {
    return tessellated(blade, physicalScale, detailScale());
}

PetalBlade tessellated(PetalBlade blade, float physicalScale, float detail) {
    const float Lp = physicalScale * blade.length;
    const float Wp = physicalScale * blade.width;
    if (Lp <= 0.0f) {
        blade.rows = std::max(blade.rows, 14);
    } else {
        blade.rows = std::max(
            blade.rows, chordCount(Lp, Lp, std::max(std::fabs(blade.bend), 0.3f), detail, 14, 96));
    }
    if (Wp <= 0.0f) {
        blade.columns = 10;
    } else {
        blade.columns = std::max(
            blade.columns, chordCount(Wp, Wp / 2.0f, std::max(blade.curl, 0.3f), detail, 10, 96));
    }
    if (blade.ruffle > 0.0f) blade.columns = atLeast(blade.columns, blade.ruffleFrequency * 8.0f);
    if (blade.waveAmplitude > 0.0f) blade.rows = atLeast(blade.rows, blade.waveFrequency * 6.0f);
    return coarsened(blade);
}

MeshBuilder leafBladeMesh(const LeafBlade& blade) {
    const int rows = std::max(blade.rows, 1);
    const int columns = std::max(blade.columns, 1);
    MeshBuilder mesh;
    mesh.reserve(static_cast<size_t>(rows + 1) * static_cast<size_t>(columns + 1),
                 2 * static_cast<size_t>(rows) * static_cast<size_t>(columns));
    for (int i = 0; i <= rows; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(rows);
        const float w = blade.width / 2.0f *
                        std::pow(std::max(std::sin(pi * std::pow(t, blade.shapePower)), 0.0f),
                                 blade.widthPower) *
                        (blade.waveAmplitude * std::sin(blade.waveFrequency * pi * t) + 1.0f);
        const float beta = -blade.bend * std::pow(t, 1.8f);
        const float wiggle = 0.11f * std::sin(5.7f * t);
        const float cosBeta = std::cos(beta), sinBeta = std::sin(beta);
        for (int j = 0; j <= columns; ++j) {
            const float s = 2.0f * static_cast<float>(j) / static_cast<float>(columns) - 1.0f;
            const float a = std::fabs(s);
            const float vein = std::cos(2.0f * pi * (wiggle + blade.veinPhase * t + 0.42f * a));
            const float ridge = clamp01((a - 0.7f) / 0.3f);
            const float h = blade.midrib * w * smooth(ridge) + blade.cup * w * a +
                            a * std::sin(pi * t) * blade.veinAmplitude * w * vein;
            const float along = blade.length * t;
            mesh.addVertex({w * s, along * cosBeta - sinBeta * h, along * sinBeta + cosBeta * h},
                           {0.0f, 0.0f, 1.0f}, {(s + 1.0f) / 2.0f, t});
        }
    }
    mesh.addGrid(0, rows, columns);
    mesh.weldNormals(bladeWeldCell);
    return mesh;
}

LeafBlade tessellated(LeafBlade blade, float physicalScale) {
    return tessellated(blade, physicalScale, detailScale());
}

LeafBlade tessellated(LeafBlade blade, float physicalScale, float detail) {
    const float Lp = physicalScale * blade.length;
    const float Wp = physicalScale * blade.width;
    const int rows =
        Lp <= 0.0f ? 12 : chordCount(Lp, Lp, std::max(std::fabs(blade.bend), 0.3f), detail, 12, 64);
    const int columns =
        Wp <= 0.0f ? 8 : chordCount(Wp, Wp / 2.0f, std::max(blade.cup, 0.3f), detail, 8, 48);
    blade.rows = std::max(blade.rows, rows);
    blade.columns = std::max(blade.columns, columns);
    if (blade.waveAmplitude > 0.0f) blade.rows = atLeast(blade.rows, blade.waveFrequency * 3.0f);
    if (blade.veinAmplitude > 0.0f) blade.rows = atLeast(blade.rows, blade.veinPhase * 4.0f);
    return coarsened(blade);
}

}  // namespace posella
