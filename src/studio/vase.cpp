/*
 * Builds vase meshes from per-style radius profiles, and derives glass, water and opaque colours
 * from a tint table. A natural cubic spline through 16 radii at fixed fractional heights gives the
 * outer radius. outerHeights() samples it densely where it bends, latheProfile() turns those
 * samples into one closed outline of base, outer wall, rim, inner wall and floor, and
 * revolveProfile() sweeps any outline into a mesh. buildVase() assembles a node tree: one shell
 * for opaque styles, or four ordered glass and water layers whose names applyTint() later looks up
 * to swap materials.
 */
#include "studio/vase.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

#include "geometry/detail_scale.h"
#include "platform/environment.h"
#include "studio/glass_materials.h"

namespace posella {

// Fractional heights from the foot (0) to the rim (1), shared by every style, which gives its
// radii at these knots. Spacing is widest mid-height and tightest near the rim.
const std::array<double, 16> vaseProfileHeights{0,     0.05, 0.105, 0.17, 0.245, 0.325, 0.41, 0.5,
                                                0.585, 0.67, 0.75,  0.82, 0.88,  0.93,  0.97, 1.0};

namespace {

// The foot recess covers the bottom 4.5% of the height and cuts at most 3.8 mm into the outer
// radius.
constexpr float footRecessEnd = 0.045f;
constexpr float footRecessDepth = 0.0038f;
constexpr double profileTolerance = 1.25e-5;  // metres of chord height
constexpr float baseRise = 0.0004f;

// Second derivatives of the natural cubic spline through (t_i, r_i): zero at both ends, the
// rest from the tridiagonal system solved by the Thomas algorithm.
std::array<double, 16> naturalSpline(const std::array<double, 16>& t,
                                     const std::array<double, 16>& r) {
    // Forward sweep over the 14 interior knots. The i > 1 tests drop the terms that would involve
    // the zero held at knot 0.
    constexpr size_t n = 16;
    std::array<double, n> m{}, c{}, d{};
    for (size_t i = 1; i + 1 < n; ++i) {
        const double h0 = t[i] - t[i - 1], h1 = t[i + 1] - t[i];
        const double a = h0, b = 2 * (h0 + h1), cc = h1;
        const double rhs = 6 * ((r[i + 1] - r[i]) / h1 - (r[i] - r[i - 1]) / h0);
        const double denom = b - (i > 1 ? a * c[i - 1] : 0);
        c[i] = cc / denom;
        d[i] = (rhs - (i > 1 ? a * d[i - 1] : 0)) / denom;
    }
    // Back substitution from knot 14 down to knot 1. m[0] and m[15] keep their zero
    // initialisation, which gives the natural end conditions.
    for (size_t i = n - 2; i >= 1; --i) m[i] = d[i] - c[i] * m[i + 1];
    return m;
}

}  // namespace

VaseProfile::VaseProfile(float height, float wall, const std::array<double, 16>& radii)
    : height_(height), wall_(wall), radii_(radii) {
    secondDerivatives_ = naturalSpline(vaseProfileHeights, radii_);
}

// Built once on first use and indexed by the style's enum value, so the returned reference lasts
// for the whole process. Each entry holds a height, a wall thickness and radii, all in metres.
const VaseProfile& VaseProfile::forStyle(VaseStyle style) {
    static const std::array<VaseProfile, 4> profiles{
        VaseProfile(0.164f, 0.0055f,
                    {0.0505, 0.0521, 0.0538, 0.0558, 0.0581, 0.0604, 0.0627, 0.0651, 0.0673, 0.0693,
                     0.0710, 0.0724, 0.0734, 0.0741, 0.0745, 0.0745}),
        VaseProfile(0.168f, 0.006f,
                    {0.0385, 0.0475, 0.0563, 0.0647, 0.0730, 0.0793, 0.0815, 0.0810, 0.0762, 0.0676,
                     0.0570, 0.0497, 0.0461, 0.0457, 0.0464, 0.0468}),
        VaseProfile(0.186f, 0.0075f,
                    {0.0520, 0.0526, 0.0532, 0.0540, 0.0548, 0.0556, 0.0564, 0.0572, 0.0580, 0.0586,
                     0.0591, 0.0595, 0.0598, 0.0599, 0.0600, 0.0600}),
        VaseProfile(0.166f, 0.005f,
                    {0.0405, 0.0503, 0.0599, 0.0690, 0.0779, 0.0846, 0.0869, 0.0865, 0.0817, 0.0730,
                     0.0625, 0.0552, 0.0515, 0.0511, 0.0518, 0.0521}),
    };
    return profiles[static_cast<size_t>(style)];
}

float VaseProfile::radius(float tIn) const {
    // Clamping makes heights beyond the vase repeat the foot or rim radius.
    const double t = std::clamp(double(tIn), 0.0, 1.0);
    const auto& x = vaseProfileHeights;
    size_t i = 0;
    while (i + 2 < x.size() && t > x[i + 1]) ++i;
    const double h = x[i + 1] - x[i];
    const double a = (x[i + 1] - t) / h, b = (t - x[i]) / h;
    const double value =
        a * radii_[i] + b * radii_[i + 1] +
        ((a * a * a - a) * secondDerivatives_[i] + (b * b * b - b) * secondDerivatives_[i + 1]) *
            (h * h) / 6.0;
    return static_cast<float>(value);
}

float VaseProfile::outerWithRecess(float t) const {
    float r = radius(t);
    // Quadratic falloff: t = 0 removes the full 3.8 mm, t = 0.0225 (u = 0.5) removes 0.95 mm, and
    // from t = 0.045 up nothing is removed.
    if (t < footRecessEnd) {
        const float u = 1 - t / footRecessEnd;
        r -= footRecessDepth * u * u;
    }
    return r;
}

VaseProfile::Wall VaseProfile::wallAt(float y) const {
    // The negated test also catches NaN; outside the vase both radii are zero.
    if (!(y >= 0 && y <= height_)) return {0, 0, height_};
    const float t = y / height_;
    return {std::max(radius(t) - wall_, 0.004f), outerWithRecess(t), height_};
}

std::vector<float> VaseProfile::outerHeights() const {
    std::vector<float> ts;
    // Nine fixed samples, 0 to 0.04 in steps of 0.005, resolve the foot recess.
    for (int k = 0; k <= 8; ++k) ts.push_back(0.005f * float(k));
    const auto& x = vaseProfileHeights;
    const double detail = detailScale();
    const double H = height_;
    for (size_t i = 0; i + 1 < x.size(); ++i) {
        const double dt = x[i + 1] - x[i];
        // Slope and the larger curvature of the interval, in metres.
        const double slope = (radii_[i + 1] - radii_[i]) / (dt * H);
        // Second derivatives are taken per unit t². Dividing by H² converts them to metres, since
        // y = H t, and dividing by stretch³ then gives the outline's true curvature.
        const double bend =
            std::max(std::abs(secondDerivatives_[i]), std::abs(secondDerivatives_[i + 1])) /
            (H * H);
        const double stretch = std::sqrt(1 + slope * slope);
        const double curvature = bend / (stretch * stretch * stretch);
        const double span = dt * H * stretch;
        int n = 1;
        if (curvature > 1e-9) {
            const double bendRadius = 1 / curvature;
            // A chord of length L on radius R sags about L²/(8R), so pieces up to sqrt(8 R ×
            // tolerance) long stay within tolerance. For example, R = 0.1 m allows 3.16 mm, so a
            // 10 mm span at detail 1 takes 4 pieces, clamped below to 1–48.
            const double count =
                std::ceil(span * detail / std::sqrt(8 * bendRadius * profileTolerance));
            n = std::isfinite(count) ? int(std::clamp(count, 1.0, 48.0)) : 48;
        }
        for (int k = 0; k < n; ++k) ts.push_back(float(x[i] + dt * k / n));
    }
    ts.push_back(1.0f);
    // Sorting and dropping exact duplicates merges the recess samples with the interval starts,
    // which share 0, and leaves strictly increasing heights that end at 1.
    std::sort(ts.begin(), ts.end());
    ts.erase(std::unique(ts.begin(), ts.end()), ts.end());
    return ts;
}

std::vector<glm::vec2> VaseProfile::latheProfile() const {
    std::vector<glm::vec2> p;
    const float H = height_, w = wall_;
    const std::vector<float> ts = outerHeights();
    // The base rises a fraction of a millimetre to the centre, as a pressed glass base does; a
    // base lying flat on the table would fight it for depth wherever the table shows through.
    p.emplace_back(0, baseRise);
    for (float t : ts) p.emplace_back(outerWithRecess(t), H * t);
    // The rim is an elliptical arc centred mid-wall at the top, half a wall wide and 0.42 wall
    // high. Angles run from 30° to 210°: at 180° the arc meets the inner radius, and the last
    // point lies 0.21 wall below the top.
    const float cx = radius(1) - w / 2;
    for (int k = 1; k <= 7; ++k) {
        const float a = float(std::numbers::pi) * float(k) / 6;
        p.emplace_back(cx + (w / 2) * std::cos(a), H + 0.42f * w * std::sin(a));
    }
    const float floor = floorY();
    // Walks down the inner wall only at heights not below the floor; the explicit point after the
    // loop then lands exactly on floorY.
    for (auto it = ts.rbegin(); it != ts.rend(); ++it)
        if (H * *it >= floor) p.emplace_back(std::max(radius(*it) - w, 0.004f), H * *it);
    p.emplace_back(std::max(radius(floor / H) - w, 0.004f), floor);
    p.emplace_back(0, floor);
    return p;
}

int revolveSegments(float r, float detail) {
    if (!(r > 0)) return 64;
    // The same sag rule, applied around the circumference. For r = 0.08 m, 0.503 / 0.00283 ≈ 178
    // segments at detail 1, clamped to 64…256; non-positive or NaN radii get 64.
    const double n = std::ceil(2 * std::numbers::pi * r * detail / std::sqrt(8 * r * 1.25e-5));
    if (!std::isfinite(n)) return 256;
    return int(std::clamp(n, 64.0, 256.0));
}

MeshBuilder revolveProfile(const std::vector<glm::vec2>& profile, int segments) {
    // Split the profile at sharp corners: each side keeps its own normal there.
    struct Point {
        glm::vec2 p;
        glm::vec2 normal;
        float v;
    };
    auto segmentNormal = [](glm::vec2 a, glm::vec2 b) {
        const glm::vec2 d = b - a;
        const float len = std::sqrt(d.x * d.x + d.y * d.y);
        return len > 1e-9f ? glm::vec2(d.y / len, -d.x / len) : glm::vec2(0, 1);
    };
    const size_t n = profile.size();
    // Cumulative arc length, normalised, becomes each row's v coordinate in 0…1; a zero-length
    // outline divides by 1 instead.
    std::vector<float> along(n, 0);
    for (size_t i = 1; i < n; ++i) {
        const glm::vec2 d = profile[i] - profile[i - 1];
        along[i] = along[i - 1] + std::sqrt(d.x * d.x + d.y * d.y);
    }
    const float total = n > 1 && along.back() > 0 ? along.back() : 1;
    std::vector<Point> points;
    for (size_t i = 0; i < n; ++i) {
        const float v = along[i] / total;
        const bool hasIn = i > 0, hasOut = i + 1 < n;
        const glm::vec2 in = hasIn ? segmentNormal(profile[i - 1], profile[i]) : glm::vec2(0);
        const glm::vec2 out = hasOut ? segmentNormal(profile[i], profile[i + 1]) : glm::vec2(0);
        // 0.64 is about cos 50°. Such a vertex becomes two coincident points, one with each
        // segment's normal, so the crease renders sharp.
        if (hasIn && hasOut && in.x * out.x + in.y * out.y < 0.64f) {  // a turn above ~50°
            points.push_back({profile[i], in, v});
            points.push_back({profile[i], out, v});
            continue;
        }
        // Other vertices average the normals of their neighbouring segments, and end points use
        // their single segment. A sum that cancels out falls back to straight up.
        glm::vec2 sum = (hasIn ? in : glm::vec2(0)) + (hasOut ? out : glm::vec2(0));
        const float len = std::sqrt(sum.x * sum.x + sum.y * sum.y);
        points.push_back({profile[i], len > 1e-9f ? sum / len : glm::vec2(0, 1), v});
    }

    MeshBuilder mesh;
    // segments + 1 columns duplicate the seam so that u reaches 1. Copying the first sine and
    // cosine into the last makes the seam vertices coincide exactly.
    const size_t columns = size_t(segments) + 1;
    mesh.reserve(points.size() * columns, (points.size() - 1) * size_t(segments) * 2);
    std::vector<float> cosines(columns), sines(columns);
    for (size_t j = 0; j < columns; ++j) {
        const double phi = 2 * std::numbers::pi * double(j) / double(segments);
        cosines[j] = float(std::cos(phi));
        sines[j] = float(std::sin(phi));
    }
    cosines.back() = cosines.front();
    sines.back() = sines.front();
    // Turning towards −z as the angle grows keeps the triangles counter-clockwise seen from
    // outside.
    for (const Point& pt : points) {
        for (size_t j = 0; j < columns; ++j) {
            const float c = cosines[j], s = sines[j];
            mesh.addVertex({pt.p.x * c, pt.p.y, -pt.p.x * s},
                           {pt.normal.x * c, pt.normal.y, -pt.normal.x * s},
                           {float(j) / float(segments), pt.v});
        }
    }
    // Rows between the two halves of a split corner coincide and would only add slivers.
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        if (points[i].p == points[i + 1].p) continue;
        mesh.addGrid(i * columns, 1, segments);
    }
    return mesh;
}

WaterShape waterShape(const VaseProfile& profile) {
    WaterShape w;
    const float H = profile.height(), wall = profile.wall();
    // The water reaches 58% of the height. Its column stands 0.6 mm inside the inner wall, with a
    // radius of at least 3 mm.
    w.waterline = 0.58f * H;
    w.columnRadius = std::max(profile.radius(0.58f) - wall - 0.0006f, 0.003f);
    const float floorY = profile.floorY();
    // The body: closed across the bottom, up the wall and across the waterline to the axis.
    w.bodyProfile.emplace_back(0, floorY + 0.001f);
    // 25 wall samples from the foot up to the waterline, each lifted to at least 1 mm above the
    // glass floor.
    for (int k = 0; k <= 24; ++k) {
        const float t = 0.58f * float(k) / 24;
        w.bodyProfile.emplace_back(std::max(profile.radius(t) - wall - 0.0006f, 0.003f),
                                   std::max(floorY + 0.001f, H * t));
    }
    w.bodyProfile.emplace_back(w.columnRadius, w.waterline);
    w.bodyProfile.emplace_back(0, w.waterline);
    // The surface: a quarter-circle fillet climbing the wall, joined to the flat disc, listed
    // from the wall inwards so that the surface faces up.
    const float c = w.columnRadius;
    // The meniscus is 6% of the column radius, capped at 2.2 mm; c = 0.05 m would give 3 mm, so
    // the cap applies.
    w.meniscus = std::min(0.06f * c, 0.0022f);
    const float m = w.meniscus;
    // k = 10 (90°) is the top of the fillet, touching the wall at (c, waterline + m). k = 0 ends
    // flat at (c − m, waterline).
    for (int k = 10; k >= 0; --k) {
        const float a = float(k) / 10 * float(std::numbers::pi) / 2;
        w.surfaceProfile.emplace_back(c - m + m * std::sin(a), w.waterline + m - m * std::cos(a));
    }
    w.surfaceProfile.emplace_back(0, w.waterline);
    return w;
}

bool isGlass(VaseStyle style) {
    return style == VaseStyle::glassTaper || style == VaseStyle::glassBubble;
}

TintColors tintColors(GlassTint tint) {
    // Indexed by the tint's enum value; each row holds a light colour and a deep colour in 0…1.
    static const std::array<TintColors, 8> table{{
        {{0.86f, 0.92f, 0.90f}, {0.72f, 0.82f, 0.84f}},
        {{0.60f, 0.60f, 0.63f}, {0.52f, 0.53f, 0.58f}},
        {{0.97f, 0.66f, 0.72f}, {0.92f, 0.44f, 0.56f}},
        {{0.97f, 0.74f, 0.42f}, {0.94f, 0.60f, 0.20f}},
        {{0.58f, 0.92f, 0.83f}, {0.30f, 0.82f, 0.72f}},
        {{0.48f, 0.63f, 0.97f}, {0.26f, 0.44f, 0.94f}},
        {{0.72f, 0.88f, 0.55f}, {0.52f, 0.76f, 0.32f}},
        {{0.76f, 0.60f, 0.96f}, {0.62f, 0.38f, 0.90f}},
    }};
    return table[static_cast<size_t>(tint)];
}

glm::vec3 lightMix(GlassTint tint) {
    const auto c = tintColors(tint);
    return 0.55f * c.light + 0.45f * c.deep;
}
glm::vec3 deepMix(GlassTint tint) {
    const auto c = tintColors(tint);
    return 0.45f * c.light + 0.55f * c.deep;
}
glm::vec3 waterAbsorption(GlassTint tint) {
    // Per channel, a deep value of 0 gives 0.2176 and a deep value of 1 gives 0.4992.
    return tintColors(tint).deep * 0.2816f + 0.2176f;
}

namespace {
glm::vec3 adjusted(glm::vec3 c, double saturation, double brightness) {
    const Color out = adjust(Color{c.r, c.g, c.b, 1}, 0, saturation, brightness);
    return {float(out.r), float(out.g), float(out.b)};
}
}  // namespace

glm::vec3 ceramicColor(GlassTint tint) {
    // The clear tint uses fixed colours; every other tint derives from its deep colour through
    // adjust().
    if (tint == GlassTint::clear) return glm::vec3(222, 214, 200) / 255.0f;
    return adjusted(tintColors(tint).deep, 0.4, 1.28);
}
glm::vec3 stoneColor(GlassTint tint) {
    if (tint == GlassTint::clear) return glm::vec3(142, 131, 119) / 255.0f;
    return adjusted(tintColors(tint).deep, 0.27, 0.86);
}

float tintStrength(GlassTint tint) {
    const glm::vec3 a = tintColors(tint).light;
    const float hi = std::max({a.r, a.g, a.b}), lo = std::min({a.r, a.g, a.b});
    // s is the light colour's (max − min) / max, or 0.2 when its maximum is 0. For example, (0.86,
    // 0.92, 0.90) gives s ≈ 0.065 and a result of about 0.255, and the result never exceeds 0.56.
    const float s = hi > 0 ? (hi - lo) / hi : 0.2f;
    return std::min(0.42f * s + 0.2f + 0.34f * (1 - hi), 0.56f);
}

float parseLensFactor(const char* text) {
    // Null or empty text, trailing characters such as "1.5x", or a non-finite value all give 1.
    if (!text || !*text) return 1;
    char* end = nullptr;
    const float v = std::strtof(text, &end);
    if (*end != '\0' || !std::isfinite(v)) return 1;
    return v;
}

float lensFactor() {
    // Read and parsed on the first call only; C++ makes the static local's initialisation
    // thread-safe.
    static const float factor = parseLensFactor(environment::lens());
    return factor;
}

Vase buildVase(VaseStyle style, GlassTint tint, bool transparentBackground, float boreRadius) {
    const VaseProfile& profile = VaseProfile::forStyle(style);
    Vase vase;
    vase.style = style;
    vase.height = profile.height();
    vase.floorY = profile.floorY();
    vase.innerRadius = std::max(profile.radius(1) - profile.wall(), 0.01f);
    vase.neckRadius = vase.innerRadius;
    vase.floorRadius = std::max(profile.radius(vase.floorY / vase.height) - profile.wall(), 0.004f);
    vase.footRadius = profile.outerWithRecess(0);
    float widest = 0;
    for (float t : profile.outerHeights()) widest = std::max(widest, profile.radius(t));
    vase.maxRadius = widest;
    // The captured reference stays valid because forStyle returns an element of a function-static
    // array.
    vase.wallAt = [&profile](float y) { return profile.wallAt(y); };

    const std::vector<glm::vec2> lathe = profile.latheProfile();
    float latheWidest = 0;
    for (auto p : lathe) latheWidest = std::max(latheWidest, p.x);
    // Sizing the segment count by the widest outline point keeps the largest circle within the
    // chord tolerance.
    const int segments = revolveSegments(latheWidest, detailScale());
    const MeshBuilder shell = revolveProfile(lathe, segments);

    vase.node = std::make_unique<Node>("vase");
    const GlassLook look = glassLook(style, tint, transparentBackground, boreRadius);
    // Opaque styles return here with just the shell, leaving waterline unset by this function.
    if (!isGlass(style)) {
        auto node = shell.node(style == VaseStyle::ceramicBulb ? ceramicMaterial(tint)
                                                               : stoneMaterial(tint));
        node->setName("vase.shell");
        vase.node->addChild(std::move(node));
        return vase;
    }

    const WaterShape water = waterShape(profile);
    vase.waterline = water.waterline;
    auto geometry = shell.geometry();
    auto layer = [&](const char* name, int order, std::shared_ptr<Material> material,
                     std::shared_ptr<Geometry> g) {
        auto node = std::make_unique<Node>(name);
        g->materials = {std::move(material)};
        node->geometry = std::move(g);
        node->setRenderingOrder(order);
        node->setCastsShadow(false);
        vase.node->addChild(std::move(node));
    };
    // The transmission and surface layers share one mesh but need their own material lists.
    auto surfaceGeometry = std::make_shared<Geometry>(geometry->positions(), geometry->normals(),
                                                      geometry->texcoords(), geometry->elements());
    // Rendering orders draw the water body (60) and its surface (66) before the glass transmission
    // (110) and surface (130) layers. Every layer has shadow casting switched off.
    layer("glass.transmission", 110, look.transmission, geometry);
    layer("glass.surface", 130, look.surface, surfaceGeometry);
    const int waterSegments = revolveSegments(water.columnRadius, detailScale());
    layer("glass.water", 60, look.water,
          revolveProfile(water.bodyProfile, waterSegments).geometry());
    layer("glass.waterSurface", 66, look.waterSurface,
          revolveProfile(water.surfaceProfile, waterSegments).geometry());
    return vase;
}

void applyTint(Node& root, VaseStyle style, GlassTint tint, bool transparentBackground,
               float boreRadius) {
    const GlassLook look = glassLook(style, tint, transparentBackground, boreRadius);
    auto assign = [&](const char* name, const std::shared_ptr<Material>& material) {
        // Only nodes with geometry are changed; names absent from the tree, such as glass layers
        // on an opaque vase, change nothing.
        for (Node* node : root.descendantsNamed(name))
            if (node->geometry) node->geometry->materials = {material};
    };
    if (isGlass(style)) {
        assign("glass.transmission", look.transmission);
        assign("glass.surface", look.surface);
        assign("glass.water", look.water);
        assign("glass.waterSurface", look.waterSurface);
        for (Node* stems : root.descendantsNamed("stems.submerged")) {
            if (!stems->geometry) continue;
            // Each submerged stem material is retinted in place, keeping the list's length and
            // order.
            for (auto& material : stems->geometry->materials)
                material = retintSubmergedStem(*material, style, tint);
        }
    } else {
        for (Node* shell : root.descendantsNamed("vase.shell"))
            if (shell->geometry)
                shell->geometry->materials = {
                    style == VaseStyle::ceramicBulb ? ceramicMaterial(tint) : stoneMaterial(tint)};
    }
}

}  // namespace posella
