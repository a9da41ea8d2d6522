#pragma once

#include "geometry/mesh_builder.h"

namespace posella {

// One petal (or floret) blade, in head units: it grows along +y from the origin with its concave
// face towards +z. The same record with other values makes every petal of a ring.
struct PetalBlade {
    float length = 0;        // L
    float width = 0;         // W
    float widthPower = 1;    // p: how full the outline is
    float shapePower = 1;    // q: where along the blade it is widest
    float curl = 0;          // total cross-wise curl, radians
    float curlBase = 0.35f;  // fraction of the curl already present at the base
    float bend = 0;          // total lengthwise bend, radians
    float bendPower = 1.6f;
    float ruffle = 0;  // amplitude of the wavy outer margin
    float ruffleFrequency = 3.5f;
    float tipReflex = 0;
    float sideSweep = 0;
    float claw = 0.17f;  // minimum width fraction at the base
    float edgeRoll = 0.06f;
    float edgeStart = 0.9f;
    float thickness = 0.02f;
    float waveAmplitude = 0;  // lengthwise waviness of the outline
    float waveFrequency = 2.6f;
    int rows = 14;  // minimum tessellation counts
    int columns = 10;

    friend bool operator==(const PetalBlade&, const PetalBlade&) = default;
};

// A leaf blade (sepals, foliage): a single-sided sheet along +y, cupped towards +z.
struct LeafBlade {
    float length = 0;
    float width = 0;
    float widthPower = 1;
    float shapePower = 1;
    float cup = 0;
    float bend = 0;
    float waveAmplitude = 0;
    float waveFrequency = 0;
    float veinAmplitude = 0;
    float veinPhase = 0;
    float midrib = 0;
    int rows = 12;
    int columns = 8;

    friend bool operator==(const LeafBlade&, const LeafBlade&) = default;
};

// The blade's half-width at t ∈ [0, 1] along it, in head units.
float petalHalfWidth(const PetalBlade& blade, float t);

// The petal as a closed thin shell: the curled, bent sheet, welded, and a back copy offset
// along the normals (thinnest at the base), joined to it along all four edges. Vertices
// 0 … (rows + 1)(columns + 1) − 1 are the front sheet, row-major, row 0 at the base.
MeshBuilder petalBladeMesh(const PetalBlade& blade);

// Where a wrapped petal's axis lies and how it winds round it, in the blade's own units.
struct BladeWrap {
    float axisDistance = 0;  // the upright axis stands this far in front of the base (+z)
    float lean = 0;          // radians the midrib leans out from upright at its base
    float spiral = 0;        // growth per radian round the axis (e^(spiral × angle))
    float drop = 0;          // how far it sinks per radian round the axis
    float ripple = 0;        // relative depth of the ruffle's waves towards and away from the axis

    friend bool operator==(const BladeWrap&, const BladeWrap&) = default;
};

// The petal wrapped round an upright axis: its midrib leans out by `lean` and bends in by the
// blade's bend, and each row is an arc about the axis as wide as the blade there, reaching
// round by at most the blade's curl on either side. Along the arc the petal grows about the
// axis at the base's height by e^(spiral × angle) and sinks by drop × angle, so that copies turned
// about the axis lie one over another like the turns of a spiral and never pass through each other
// (upright petals part best by growing, flat ones by sinking). The ripple waves the sheet across
// its width in step with the ruffle, deepest at the margin; it must stay well within what the
// spiral parts neighbours by. Same vertex layout as petalBladeMesh.
MeshBuilder wrappedPetalBladeMesh(const PetalBlade& blade, const BladeWrap& wrap);

// The blade with rows and columns raised to what the chord-height rule (1.25e-5 m, times the
// detail scale) needs at this physical scale (metres per head unit).
PetalBlade tessellated(PetalBlade blade, float physicalScale);
PetalBlade tessellated(PetalBlade blade, float physicalScale, float detail);

MeshBuilder leafBladeMesh(const LeafBlade& blade);
LeafBlade tessellated(LeafBlade blade, float physicalScale);
LeafBlade tessellated(LeafBlade blade, float physicalScale, float detail);

// The weld cell of petals, leaves and their shells: 0.02 mm.
inline constexpr float bladeWeldCell = 2e-5f;

}  // namespace posella
