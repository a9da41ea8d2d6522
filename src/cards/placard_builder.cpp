#include "cards/placard_builder.h"

#include <QColor>
#include <QImage>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

#include <glm/common.hpp>
#include <glm/geometric.hpp>

#include "cards/card_messages.h"
#include "cards/face_image.h"
#include "geometry/mesh_builder.h"
#include "platform/check.h"
#include "platform/trace.h"

namespace posella::PlacardBuilder {

namespace {

constexpr float pi = std::numbers::pi_v<float>;

// The card leans back on its pick so that a camera above the table reads it square.
constexpr float tilt = 0.24f;
constexpr float thickness = 0.0022f;
// The home camera looks down on the arrangement from this pitch; views of a card are raised by
// it, so a bloom just below the card's line of sight does not count as hiding it.
constexpr float viewPitch = 0.17f;
constexpr int columns = 7;
constexpr int rows = 5;
constexpr int samples = columns * rows;
constexpr std::array<float, 6> standoffFactors{1.0f, 0.92f, 0.84f, 0.76f, 0.68f, 0.60f};
constexpr std::array<float, 5> facingOffsets{-0.42f, -0.21f, 0.0f, 0.21f, 0.42f};
constexpr std::array<float, 4> riseFactors{0.0f, 0.34f, 0.67f, 1.0f};
// Reference views of the bare-edge penalty: sixteen yaws round the arrangement.
constexpr int referenceViews = 16;
// Bins of the silhouette's width by height.
constexpr float silhouetteBin = 0.002f;
// Culls keep this much more than they need, so rounding can never drop an obstacle that the
// plain test would count.
constexpr float slack = 1e-4f;

double linearFromSrgb(double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
double srgbFromLinear(double c) {
    return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
}
glm::vec3 bytes(int r, int g, int b) {
    return glm::vec3(float(r), float(g), float(b)) / 255.0f;
}
glm::vec3 halfLinear(glm::vec3 srgb) {
    auto half = [](float c) { return float(srgbFromLinear(0.5 * linearFromSrgb(c))); };
    return {half(srgb.x), half(srgb.y), half(srgb.z)};
}

glm::vec3 horizontal(float yaw) {
    return {std::sin(yaw), 0.0f, std::cos(yaw)};
}

float wrapped(float angle) {
    float a = std::fmod(angle + pi, 2 * pi);
    if (a < 0) a += 2 * pi;
    return a - pi;
}

// The card's axes in arrangement space for a facing: right across the face, up along it
// (leaning back by the tilt) and the face normal.
struct CardFrame {
    glm::vec3 centre{0.0f};
    glm::vec3 right{1, 0, 0};
    glm::vec3 up{0, 1, 0};
    glm::vec3 normal{0, 0, 1};
};

CardFrame cardFrame(glm::vec3 centre, float facing) {
    const float s = std::sin(facing), c = std::cos(facing);
    const float ct = std::cos(tilt), st = std::sin(tilt);
    CardFrame frame;
    frame.centre = centre;
    frame.right = {c, 0.0f, -s};
    frame.up = {-st * s, ct, -st * c};
    frame.normal = {ct * s, st, ct * c};
    return frame;
}

float columnX(int column, float width) {
    return width * ((float(column) + 0.5f) / float(columns) - 0.5f);
}
float rowY(int row, float height) {
    return height * ((float(row) + 0.5f) / float(rows) - 0.5f);
}

// The 35 face samples, column-major (column c holds indices c × rows … c × rows + rows − 1).
std::array<glm::vec3, samples> faceSamples(const CardFrame& frame, const Plan& plan) {
    std::array<glm::vec3, samples> points;
    const glm::vec3 lift = frame.normal * (0.5f * thickness);
    for (int c = 0; c < columns; ++c)
        for (int r = 0; r < rows; ++r)
            points[size_t(c * rows + r)] = frame.centre + frame.right * columnX(c, plan.width) +
                                           frame.up * rowY(r, plan.height) + lift;
    return points;
}

// Five points under the card's bottom edge, where the pick stands.
std::array<glm::vec3, 5> footSamples(const CardFrame& frame, const Plan& plan) {
    std::array<glm::vec3, 5> points;
    for (int k = 0; k < 5; ++k)
        points[size_t(k)] = frame.centre - frame.up * (0.8f * plan.height) +
                            frame.right * (plan.width * ((float(k) + 0.5f) / 5.0f - 0.5f));
    return points;
}

// A sphere hides a point seen along a direction when the ray from the point meets it and leaves
// it more than 0.12 of its radius ahead; a point just inside a bloom's edge still shows.
bool blocks(const Sphere& sphere, glm::vec3 point, glm::vec3 direction) {
    const glm::vec3 m = sphere.center - point;
    const float along = glm::dot(m, direction);
    const float r2 = sphere.radius * sphere.radius;
    const float across2 = glm::dot(m, m) - along * along;
    if (across2 >= r2) return false;
    return along + std::sqrt(r2 - across2) > 0.12f * sphere.radius;
}

bool blocked(const std::vector<const Sphere*>& spheres, glm::vec3 point, glm::vec3 direction) {
    for (const Sphere* sphere : spheres)
        if (blocks(*sphere, point, direction)) return true;
    return false;
}

float segmentDistance(const Segment& segment, glm::vec3 point) {
    const glm::vec3 d = segment.b - segment.a;
    const float length2 = glm::dot(d, d);
    float t = length2 > 1e-12f ? glm::dot(point - segment.a, d) / length2 : 0.0f;
    t = std::clamp(t, 0.0f, 1.0f);
    return glm::length(point - (segment.a + d * t));
}

// The arrangement as one reference view sees it, looking along −(sin v, 0, cos v) with screen
// x = (cos v, 0, −sin v): the stems' silhouette as a left and right extent per height bin, and
// the bloom discs.
struct ReferenceView {
    float yaw = 0;
    glm::vec3 across{1, 0, 0};
    float foot = std::numeric_limits<float>::infinity();
    float top = -std::numeric_limits<float>::infinity();
    std::vector<float> left;
    std::vector<float> right;
    struct Disc {
        float x = 0, y = 0, radius = 0;
    };
    std::vector<Disc> discs;

    bool inside(float x, float y) const {
        if (!(y >= foot && y <= top)) return false;
        const size_t bin = std::min(size_t((y - foot) / silhouetteBin), left.size() - 1);
        return x >= left[bin] && x <= right[bin];
    }
};

// The stems as the silhouettes see them: spheres, each with the height bins it spans and its
// half-width in each. Heights do not change with the view, so this is shared by all of them.
struct StemBody {
    float foot = std::numeric_limits<float>::infinity();
    float top = -std::numeric_limits<float>::infinity();
    size_t bins = 0;
    std::vector<Sphere> spheres;
    std::vector<size_t> firstBin;  // per sphere
    std::vector<size_t> widthsAt;  // per sphere, where its half-widths start in `widths`
    std::vector<float> widths;
};

StemBody stemBody(const Obstacles& obstacles) {
    StemBody body;
    body.spheres.reserve(obstacles.stemSpheres.size() + 5 * obstacles.stemSegments.size());
    body.spheres.insert(body.spheres.end(), obstacles.stemSpheres.begin(),
                        obstacles.stemSpheres.end());
    for (const Segment& segment : obstacles.stemSegments)
        for (int k = 0; k <= 4; ++k) {
            const float t = float(k) / 4.0f;
            body.spheres.push_back({segment.a + (segment.b - segment.a) * t, segment.radius});
        }
    for (const Sphere& s : body.spheres) {
        body.foot = std::min(body.foot, s.center.y - s.radius);
        body.top = std::max(body.top, s.center.y + s.radius);
    }
    if (body.spheres.empty()) return body;
    body.bins = size_t(std::ceil((body.top - body.foot) / silhouetteBin)) + 1;
    for (const Sphere& s : body.spheres) {
        const size_t first = size_t((s.center.y - s.radius - body.foot) / silhouetteBin);
        const size_t last =
            std::min(size_t((s.center.y + s.radius - body.foot) / silhouetteBin), body.bins - 1);
        body.firstBin.push_back(first);
        body.widthsAt.push_back(body.widths.size());
        for (size_t b = first; b <= last; ++b) {
            const float y0 = body.foot + float(b) * silhouetteBin, y1 = y0 + silhouetteBin;
            const float dy = s.center.y < y0   ? y0 - s.center.y
                             : s.center.y > y1 ? s.center.y - y1
                                               : 0;
            body.widths.push_back(std::sqrt(std::max(s.radius * s.radius - dy * dy, 0.0f)));
        }
    }
    body.widthsAt.push_back(body.widths.size());
    return body;
}

ReferenceView referenceView(float yaw, const StemBody& body, const Obstacles& obstacles) {
    ReferenceView view;
    view.yaw = yaw;
    view.across = {std::cos(yaw), 0.0f, -std::sin(yaw)};
    view.foot = body.foot;
    view.top = body.top;
    for (const Sphere& bloom : obstacles.blooms)
        view.discs.push_back({glm::dot(bloom.center, view.across), bloom.center.y, bloom.radius});
    view.left.assign(body.bins, std::numeric_limits<float>::infinity());
    view.right.assign(body.bins, -std::numeric_limits<float>::infinity());
    for (size_t i = 0; i < body.spheres.size(); ++i) {
        const float x = glm::dot(body.spheres[i].center, view.across);
        size_t b = body.firstBin[i];
        for (size_t w = body.widthsAt[i]; w < body.widthsAt[i + 1]; ++w, ++b) {
            view.left[b] = std::min(view.left[b], x - body.widths[w]);
            view.right[b] = std::max(view.right[b], x + body.widths[w]);
        }
    }
    return view;
}

// Everything one search needs, and the obstacle lists narrowed to one card position.
struct SearchSpace {
    const Plan& plan;
    const Obstacles& obstacles;
    std::vector<const Sphere*> allSpheres;  // stems, then blooms
    std::vector<const Sphere*> bloomSpheres;
    // The blooms with their petals' full spread: a bloom is handed over as its solid core
    // (0.62 of the head's radius), but open petals hide a card out to the whole radius.
    std::vector<Sphere> petals;
    std::vector<const Sphere*> petalSpheres;
    std::vector<const Segment*> segments;
    std::vector<ReferenceView> views;
    // Per sphere of allSpheres: its azimuth and its distance from the axis.
    std::vector<float> azimuths;
    std::vector<float> distances;
    float radius = 0;  // the card's bounding radius about its centre

    SearchSpace(const Plan& p, const Obstacles& o) : plan(p), obstacles(o) {
        for (const Sphere& s : o.stemSpheres) allSpheres.push_back(&s);
        for (const Sphere& s : o.blooms) {
            allSpheres.push_back(&s);
            bloomSpheres.push_back(&s);
        }
        for (const Segment& s : o.stemSegments) segments.push_back(&s);
        petals.reserve(o.blooms.size());
        for (const Sphere& s : o.blooms) petals.push_back({s.center, s.radius / 0.62f});
        for (const Sphere& s : petals) petalSpheres.push_back(&s);
        const StemBody body = stemBody(o);
        for (int k = 0; k < referenceViews; ++k)
            views.push_back(referenceView(2 * pi * float(k) / referenceViews, body, o));
        for (const Sphere* s : allSpheres) {
            azimuths.push_back(std::atan2(s->center.x, s->center.z));
            distances.push_back(std::hypot(s->center.x, s->center.z));
        }
        radius = std::sqrt(0.25f * p.width * p.width + 0.25f * p.height * p.height +
                           0.25f * thickness * thickness) +
                 slack;
    }
};

// The obstacles that can matter to a card standing at one centre, whatever its facing.
struct Neighbourhood {
    std::vector<const Sphere*> ahead;   // may hide the face from a raised view ahead of it
    std::vector<const Sphere*> blooms;  // petals that may hide it along the level facing
    std::vector<const Sphere*> foot;    // level with the foot samples
    std::vector<const Sphere*> cut;     // blooms the card may pass through
    std::vector<const Segment*> cutSegments;
    std::vector<std::vector<int>> discs;  // per reference view, the bloom discs near the card
};

// Every obstacle, as the neighbourhood the narrowing starts from.
Neighbourhood everything(const SearchSpace& space) {
    Neighbourhood n;
    n.ahead = space.allSpheres;
    n.foot = space.allSpheres;
    n.blooms = space.petalSpheres;
    n.cut = space.bloomSpheres;
    n.cutSegments = space.segments;
    n.discs.resize(space.views.size());
    for (size_t v = 0; v < space.views.size(); ++v)
        for (size_t d = 0; d < space.views[v].discs.size(); ++d) n.discs[v].push_back(int(d));
    return n;
}

// Narrows `from` to a card centred at `centre`. Without `across`, only the tests that hold for
// every standoff along the azimuth are made (the centre given is then the nearest one, where the
// outward tests are loosest), so a whole row of standoffs can share the result.
Neighbourhood neighbourhood(const SearchSpace& space, const Neighbourhood& from, glm::vec3 centre,
                            float azimuth, bool across) {
    Neighbourhood n;
    // Sized for the worst case up front: this runs for every cell of the search, and growing
    // six lists element by element was a good part of its cost.
    n.ahead.reserve(from.ahead.size());
    n.foot.reserve(from.foot.size());
    n.blooms.reserve(from.blooms.size());
    n.cut.reserve(from.cut.size());
    n.cutSegments.reserve(from.cutSegments.size());
    const float rho = space.radius;
    const glm::vec3 outward = horizontal(azimuth);
    const float cardOut = glm::dot(centre, outward);
    const float footY = centre.y - std::cos(tilt) * 0.8f * space.plan.height;
    // Every view ray runs outwards (within a right angle of the azimuth) and upwards, so what
    // lies wholly inside or below the card cannot hide it.
    for (const Sphere* s : from.ahead)
        if (glm::dot(s->center, outward) + s->radius >= cardOut - rho - slack &&
            s->center.y + s->radius >= centre.y - rho - slack)
            n.ahead.push_back(s);
    for (const Sphere* s : from.foot)
        if (std::fabs(s->center.y - footY) < s->radius + slack) n.foot.push_back(s);
    for (const Sphere* s : from.blooms)
        if (glm::dot(s->center, outward) + s->radius >= cardOut - rho - slack &&
            std::fabs(s->center.y - centre.y) < s->radius + rho + slack)
            n.blooms.push_back(s);
    for (const Sphere* s : from.cut) {
        const float reach = s->radius + rho + slack;
        const glm::vec3 d = s->center - centre;
        if (across ? glm::dot(d, d) < reach * reach : std::fabs(d.y) < reach) n.cut.push_back(s);
    }
    const float reach = 0.5f * thickness + rho + slack;
    for (const Segment* s : from.cutSegments) {
        // The segment's box grown by its radius against the card's bounding sphere.
        const glm::vec3 low = glm::min(s->a, s->b) - s->radius,
                        high = glm::max(s->a, s->b) + s->radius;
        glm::vec3 gap = glm::max(glm::max(low - centre, centre - high), glm::vec3(0.0f));
        if (!across) gap.x = gap.z = 0;
        if (glm::dot(gap, gap) < reach * reach) n.cutSegments.push_back(s);
    }
    n.discs.resize(space.views.size());
    for (size_t v = 0; v < space.views.size(); ++v) {
        const ReferenceView& view = space.views[v];
        const float x = glm::dot(centre, view.across);
        n.discs[v].reserve(from.discs[v].size());
        for (int d : from.discs[v]) {
            const auto& disc = view.discs[size_t(d)];
            if ((!across || std::fabs(disc.x - x) < disc.radius + rho + slack) &&
                std::fabs(disc.y - centre.y) < disc.radius + rho + slack)
                n.discs[v].push_back(d);
        }
    }
    return n;
}

// The spheres of a list that can reach a ray from within the card's bounding sphere.
void nearRay(const std::vector<const Sphere*>& from, glm::vec3 centre, glm::vec3 direction,
             float rho, bool narrow, std::vector<const Sphere*>& into) {
    into.clear();
    if (!narrow) {
        into = from;
        return;
    }
    for (const Sphere* s : from) {
        const glm::vec3 m = s->center - centre;
        const float along = glm::dot(m, direction);
        const float reach = s->radius + rho + slack;
        if (along + rho + 0.88f * s->radius < -slack) continue;
        if (glm::dot(m, m) - along * along >= reach * reach) continue;
        into.push_back(s);
    }
}

struct ViewCounts {
    int hidden = 0;
    int left = 0;
    int right = 0;
};

ViewCounts countHidden(const std::array<glm::vec3, samples>& points,
                       const std::vector<const Sphere*>& spheres, glm::vec3 direction) {
    ViewCounts counts;
    if (spheres.empty()) return counts;
    for (int c = 0; c < columns; ++c)
        for (int r = 0; r < rows; ++r) {
            if (!blocked(spheres, points[size_t(c * rows + r)], direction)) continue;
            ++counts.hidden;
            if (c == 0) ++counts.left;
            if (c == columns - 1) ++counts.right;
        }
    return counts;
}

glm::vec3 raised(float yaw) {
    return {std::sin(yaw) * std::cos(viewPitch), std::sin(viewPitch),
            std::cos(yaw) * std::cos(viewPitch)};
}

struct Scored {
    Candidate candidate;
    Evaluation evaluation;
    float penalty = 0;
};

// The bare-edge penalty: how far the card's side columns hang out against the background in
// the reference views that see its side of the arrangement.
float bareEdgePenalty(const SearchSpace& space, const Neighbourhood& n,
                      const std::array<glm::vec3, samples>& points, float azimuth, float facing) {
    float worst = 0;
    for (size_t v = 0; v < space.views.size(); ++v) {
        const ReferenceView& view = space.views[v];
        if (std::cos(view.yaw - azimuth) <= 0) continue;
        auto bare = [&](glm::vec3 p) {
            const float x = glm::dot(p, view.across);
            if (view.inside(x, p.y)) return false;
            for (int d : n.discs[v]) {
                const auto& disc = view.discs[size_t(d)];
                const float dx = x - disc.x, dy = p.y - disc.y;
                if (dx * dx + dy * dy < disc.radius * disc.radius) return false;
            }
            return true;
        };
        int left = 0, right = 0;
        for (int c : {0, 1})
            for (int r = 0; r < rows; ++r) left += bare(points[size_t(c * rows + r)]);
        for (int c : {columns - 2, columns - 1})
            for (int r = 0; r < rows; ++r) right += bare(points[size_t(c * rows + r)]);
        const float m = float(std::max(left, right));
        worst = std::max(worst, std::sqrt(std::fabs(std::cos(view.yaw - facing))) * m / 10.0f);
    }
    return 2.2f * std::max(0.0f, worst - 0.1f);
}

// Whether a stem can come within its radius and half the card's thickness of a face sample: the
// face samples lie in the face's plane, lifted by half the thickness, inside the card's
// rectangle, so a segment wholly beyond one side of that slab or rectangle cannot.
bool nearCard(const Segment& segment, const CardFrame& frame, const Plan& plan) {
    const float reach = segment.radius + thickness + slack;
    const glm::vec3 a = segment.a - frame.centre, b = segment.b - frame.centre;
    auto apart = [](float da, float db, float limit) {
        return (da > limit && db > limit) || (da < -limit && db < -limit);
    };
    return !apart(glm::dot(a, frame.normal), glm::dot(b, frame.normal), reach) &&
           !apart(glm::dot(a, frame.right), glm::dot(b, frame.right), 0.5f * plan.width + reach) &&
           !apart(glm::dot(a, frame.up), glm::dot(b, frame.up), 0.5f * plan.height + reach);
}

// How many face samples lie inside a bloom or a stem. A stem can only hold the samples near
// where it passes through the face's slab, so the narrowed count tests just those.
int cutSamples(const Neighbourhood& n, std::vector<const Segment*>& crossing,
               const CardFrame& frame, const Plan& plan,
               const std::array<glm::vec3, samples>& points, bool narrow) {
    uint64_t inside = 0;
    for (size_t i = 0; i < points.size(); ++i)
        for (const Sphere* s : n.cut)
            if (glm::length(points[i] - s->center) < s->radius) {
                inside |= uint64_t(1) << i;
                break;
            }
    crossing.clear();
    for (const Segment* s : n.cutSegments)
        if (!narrow || nearCard(*s, frame, plan)) crossing.push_back(s);
    const float lift = 0.5f * thickness;
    for (const Segment* s : crossing) {
        const float reach = s->radius + 0.5f * thickness;
        float lo = 0, hi = 1;
        if (narrow) {
            // The part of the segment within reach of the samples' plane, then its box in
            // the face's own coordinates grown by the reach.
            const float da = glm::dot(s->a - frame.centre, frame.normal) - lift;
            const float db = glm::dot(s->b - frame.centre, frame.normal) - lift;
            const float limit = reach + slack;
            if (std::fabs(db - da) > 1e-9f) {
                float t0 = (-limit - da) / (db - da), t1 = (limit - da) / (db - da);
                if (t0 > t1) std::swap(t0, t1);
                lo = std::max(lo, t0 - 1e-4f);
                hi = std::min(hi, t1 + 1e-4f);
                if (lo > hi) continue;
            } else if (std::fabs(da) > limit) {
                continue;
            }
        }
        const glm::vec3 pa = s->a + (s->b - s->a) * lo, pb = s->a + (s->b - s->a) * hi;
        const float xa = glm::dot(pa - frame.centre, frame.right);
        const float xb = glm::dot(pb - frame.centre, frame.right);
        const float ya = glm::dot(pa - frame.centre, frame.up);
        const float yb = glm::dot(pb - frame.centre, frame.up);
        const float grow = reach + slack;
        const float x0 = std::min(xa, xb) - grow, x1 = std::max(xa, xb) + grow;
        const float y0 = std::min(ya, yb) - grow, y1 = std::max(ya, yb) + grow;
        for (int c = 0; c < columns; ++c) {
            const float x = columnX(c, plan.width);
            if (narrow && (x < x0 || x > x1)) continue;
            for (int r = 0; r < rows; ++r) {
                const float y = rowY(r, plan.height);
                if (narrow && (y < y0 || y > y1)) continue;
                const size_t i = size_t(c * rows + r);
                if (inside & (uint64_t(1) << i)) continue;
                if (segmentDistance(*s, points[i]) < reach) inside |= uint64_t(1) << i;
            }
        }
    }
    return std::popcount(inside);
}

// The facing search: of nine views about the facing, the one that shows most of the face
// (smallest 0.45 a + 0.55 b; the first on ties). A view that hides nothing cannot be beaten, so
// the narrowed search stops there.
struct Facing {
    float a = 0;
    float b = 0;
};

Facing facingSearch(const SearchSpace& space, const Neighbourhood& n, glm::vec3 centre,
                    const std::array<glm::vec3, samples>& points, float facing, bool narrow,
                    std::vector<const Sphere*>& nearby) {
    Facing kept;
    float keptScore = 0;
    for (int j = 0; j <= 8; ++j) {
        const float view = facing + (float(j) / 4.0f - 1.0f) * 1.15f;
        const glm::vec3 direction = raised(view);
        nearRay(n.ahead, centre, direction, space.radius, narrow, nearby);
        const ViewCounts counts = countHidden(points, nearby, direction);
        const float fa = float(counts.hidden) / float(samples);
        const float fb = float(std::min(counts.left, counts.right)) / float(rows);
        const float score = 0.45f * fa + 0.55f * fb;
        if (j == 0 || score < keptScore) {
            keptScore = score;
            kept = {fa, fb};
        }
        if (narrow && keptScore == 0) break;
    }
    return kept;
}

// The readable share of the kept view: its hidden fractions count against the seat, as they do
// in the facing search that chose it.
float readable(float a, float b) {
    return 0.45f * (1 - a) + 0.55f * (1 - b);
}

// One candidate of the grid: its seat and the score's terms that need no obstacle.
struct Pending {
    Seat seat;
    int row = 0;   // azimuth and rise
    int cell = 0;  // azimuth, rise and standoff
    int k = 0;
    float factor = 1;
    float offset = 0;
    float fixed = 0;  // the deductions for leaving the aim, the standoff, the facing and the height
    float bound = 0;  // the highest total the candidate could reach
};

// The deductions that need the obstacles, added to the fixed ones. Rounding is monotonic, so
// adding these non-negative terms never raises a bound.
float deductions(const Pending& c, const Evaluation& e) {
    return c.fixed + (1.15f * e.cut + 0.4f * e.hidden + 0.45f * e.foot +
                      6.0f * std::max(0.0f, e.cut + e.hidden / 2 - 0.05f));
}

SeatChoice search(const Plan& plan, const Obstacles& obstacles, float aim, int cardIndex,
                  bool narrow) {
    if (cardIndex < 0 || cardIndex > 1)
        programmingError("PlacardBuilder::searchSeat: card index %d is not 0 or 1", cardIndex);
    const SearchSpace space(plan, obstacles);
    const float spread = cardIndex == 0 ? 0.3f : 0.35f;
    const float r = plan.drop;
    const float h = plan.height;
    const Neighbourhood all = everything(space);

    // The grid, in candidate order, with the base standoff of each azimuth and rise.
    struct Row {
        float azimuth = 0;
        float rise = 0;
        float base = 0;
    };
    std::vector<Row> gridRows;
    std::vector<glm::vec3> centres;
    std::vector<Pending> pending;
    for (int k = -10; k <= 10; ++k) {
        const float azimuth = aim + (spread / 10.0f) * float(k);
        for (float riseFactor : riseFactors) {
            // A zero factor gives a rise of exactly zero, not −0 from a negative drop.
            const float rise = riseFactor == 0 ? 0.0f : riseFactor * r;
            const float bandLow = plan.centreHeight + rise - 0.5f * h;
            const float bandHigh = plan.centreHeight + rise + 0.5f * h;
            float largest = 0;
            bool any = false;
            for (size_t i = 0; i < space.allSpheres.size(); ++i) {
                const Sphere* s = space.allSpheres[i];
                const float overlap = std::min(bandHigh, s->center.y + s->radius) -
                                      std::max(bandLow, s->center.y - s->radius);
                if (overlap <= 0) continue;
                if (std::fabs(wrapped(space.azimuths[i] - azimuth)) >= 0.5f) continue;
                const float value = space.distances[i] + std::min(s->radius, overlap);
                largest = any ? std::max(largest, value) : value;
                any = true;
            }
            const float base = (!any || largest <= 0)
                                   ? plan.standoff
                                   : std::clamp(largest + 0.42f * h, plan.floor, plan.standoff);
            const int row = int(gridRows.size());
            gridRows.push_back({azimuth, rise, base});
            for (float factor : standoffFactors) {
                const float standoff = std::max(base * factor, plan.floor);
                const int cell = int(centres.size());
                centres.push_back(horizontal(azimuth) * standoff +
                                  glm::vec3(0, plan.centreHeight + rise, 0));
                for (float offset : facingOffsets) {
                    Pending c;
                    c.seat = Seat{azimuth, azimuth + offset, standoff, rise};
                    c.row = row;
                    c.cell = cell;
                    c.k = k;
                    c.factor = factor;
                    c.offset = offset;
                    c.fixed = 0.4f * float(std::abs(k)) / 10.0f + 0.15f * (1 - factor) +
                              0.1f * std::fabs(offset) +
                              0.05f * std::fabs(rise) / std::max(std::fabs(r), 0.000001f);
                    c.bound = readable(0, 0) - c.fixed;
                    pending.push_back(c);
                }
            }
        }
    }

    // Obstacle lists narrowed per row and per cell, made when first needed.
    std::vector<std::optional<Neighbourhood>> rowLists(gridRows.size()), cellLists(centres.size());
    auto cellList = [&](const Pending& c) -> const Neighbourhood& {
        if (!narrow) return all;
        std::optional<Neighbourhood>& cell = cellLists[size_t(c.cell)];
        if (!cell) {
            const Row& row = gridRows[size_t(c.row)];
            std::optional<Neighbourhood>& band = rowLists[size_t(c.row)];
            // The nearest standoff of the row, where the outward tests are loosest.
            if (!band)
                band =
                    neighbourhood(space, all,
                                  horizontal(row.azimuth) *
                                          std::max(row.base * standoffFactors.back(), plan.floor) +
                                      glm::vec3(0, plan.centreHeight + row.rise, 0),
                                  row.azimuth, false);
            cell = neighbourhood(space, *band, centres[size_t(c.cell)], row.azimuth, true);
        }
        return *cell;
    };

    // The plain search scores every candidate in order. The narrowed one takes them from the
    // highest bound down, tightening each bound as it learns more (obstacle terms, then the
    // bare-edge penalty, then the facing search), and stops once no bound can reach the best
    // total; on equal totals the earlier candidate still wins, as in candidate order.
    std::vector<int> order(pending.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    if (narrow)
        std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
            return pending[size_t(x)].bound > pending[size_t(y)].bound;
        });

    SeatChoice choice;
    choice.aim = aim;
    choice.candidatesScored = int(pending.size());
    int bestIndex = -1;
    float bestTotal = 0;
    std::vector<const Sphere*> nearby;
    std::vector<const Segment*> crossing;
    auto hopeless = [&](float bound, int index) {
        return narrow && bestIndex >= 0 &&
               (bound < bestTotal || (bound == bestTotal && index > bestIndex));
    };
    for (int index : order) {
        const Pending& c = pending[size_t(index)];
        if (hopeless(c.bound, index)) {
            if (c.bound < bestTotal) break;
            continue;
        }
        const Neighbourhood& n = cellList(c);
        const glm::vec3 centre = centres[size_t(c.cell)];
        const CardFrame frame = cardFrame(centre, c.seat.facing);
        const auto points = faceSamples(frame, plan);

        Evaluation e;
        e.cut = float(cutSamples(n, crossing, frame, plan, points, narrow)) / float(samples);
        const glm::vec3 level = horizontal(c.seat.facing);
        nearRay(n.blooms, centre, level, space.radius, narrow, nearby);
        e.hidden = float(countHidden(points, nearby, level).hidden) / float(samples);
        const auto foot = footSamples(frame, plan);
        // The foot samples lie on a line 0.8 card widths long about its middle one.
        nearRay(n.foot, foot[2], -level, 0.4f * plan.width + slack, narrow, nearby);
        int bareFoot = 0;
        for (const glm::vec3& q : foot) bareFoot += !blocked(nearby, q, -level);
        e.foot = float(bareFoot) / 5.0f;
        const float rest = deductions(c, e);
        if (hopeless(readable(0, 0) - rest, index)) continue;

        const float penalty = bareEdgePenalty(space, n, points, c.seat.azimuth, c.seat.facing);
        if (hopeless((readable(0, 0) - rest) - penalty, index)) continue;

        const Facing kept = facingSearch(space, n, centre, points, c.seat.facing, narrow, nearby);
        const float score = readable(kept.a, kept.b) - rest;
        const float total = score - penalty;
        if (bestIndex < 0 || total > bestTotal || (total == bestTotal && index < bestIndex)) {
            bestIndex = index;
            bestTotal = total;
            e.front = kept.a;
            e.edge = kept.b;
            choice.best = Candidate{c.seat, score};
            choice.penalty = penalty;
            choice.evaluation = e;
        }
    }
    return choice;
}

std::string format(const char* pattern, auto... values) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, pattern, values...);
    return buffer;
}

void diagnostic(std::vector<std::string>* diagnostics, std::string line) {
    trace(line);
    if (diagnostics) diagnostics->push_back(std::move(line));
}

const std::string& paperLockHook() {
    static const std::string hook =
        "#pragma arguments\n"
        "vec3 paper;\n"
        "float lock;\n"
        "#pragma body\n"
        "// Card paper keeps its own tint whatever colour the studio lights lend it.\n"
        "float paperLuma = dot(_output.color.rgb, vec3(0.2126, 0.7152, 0.0722));\n"
        "_output.color.rgb = mix(_output.color.rgb, paperLuma * paper, lock);\n";
    return hook;
}

void addPaperLock(Material& material) {
    if (!material.shaderHooks.fragment.empty() && material.shaderHooks.fragment.back() != '\n')
        material.shaderHooks.fragment += '\n';
    material.shaderHooks.fragment += paperLockHook();
    material.setArgument("paper", paperTint());
    material.setArgument("lock", 1.0f);
}

std::shared_ptr<Material> physical(const std::string& name, float roughness, bool doubleSided) {
    auto material = std::make_shared<Material>();
    material->name = name;
    material->lightingModel = LightingModel::physicallyBased;
    material->roughness.setNumber(roughness);
    material->metalness.setNumber(0);
    material->doubleSided = doubleSided;
    return material;
}

std::shared_ptr<Material> faceMaterial(QImage image) {
    auto material = physical("placard.face", 0.72f, false);
    material->diffuse.setImage(std::move(image));
    material->diffuse.minificationFilter = TextureFilter::linear;
    material->diffuse.magnificationFilter = TextureFilter::linear;
    material->diffuse.mipFilter = TextureFilter::linear;
    material->diffuse.wrapS = TextureWrap::clamp;
    material->diffuse.wrapT = TextureWrap::clamp;
    addPaperLock(*material);
    return material;
}

std::shared_ptr<Material> stockMaterial() {
    auto material = physical("placard.stock", 0.78f, true);
    material->diffuse.setImage(paperGrainTexture(halfLinear(bytes(237, 228, 211)), 0.045f));
    material->diffuse.wrapS = TextureWrap::repeat;
    material->diffuse.wrapT = TextureWrap::repeat;
    addPaperLock(*material);
    return material;
}

std::shared_ptr<Material> edgeMaterial() {
    auto material = physical("placard.edge", 0.94f, true);
    material->diffuse.setColor(halfLinear(bytes(199, 185, 160)));
    addPaperLock(*material);
    return material;
}

std::shared_ptr<Material> pickMaterial() {
    auto material = physical("placard.pick", 0.48f, false);
    material->diffuse.setColor(bytes(127, 138, 92));
    return material;
}

// The contact plane's falloff: dark where the card meets what stands behind it, fading to
// nothing at the plane's border.
const QImage& contactFalloff() {
    static const QImage image = [] {
        constexpr int width = 96, height = 60;
        QImage falloff(width, height, QImage::Format_ARGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const double u = 2 * (x + 0.5) / width - 1, v = 2 * (y + 0.5) / height - 1;
                const double d =
                    std::pow(std::pow(std::fabs(u), 4) + std::pow(std::fabs(v), 4), 0.25);
                const double t = std::clamp((d - 0.38) / 0.62, 0.0, 1.0);
                const double alpha = 0.5 * (1 - t * t * (3 - 2 * t));
                falloff.setPixel(x, y, qRgba(0, 0, 0, int(std::lround(alpha * 255))));
            }
        return falloff;
    }();
    return image;
}

std::shared_ptr<Material> contactMaterial() {
    auto material = std::make_shared<Material>();
    material->name = "placard.contact";
    material->lightingModel = LightingModel::constant;
    material->diffuse.setColor(glm::vec3(0));
    material->transparent.setImage(contactFalloff());
    material->transparencyMode = TransparencyMode::aOne;
    material->writesToDepthBuffer = false;
    material->doubleSided = true;
    return material;
}

void addQuad(MeshBuilder& mesh, glm::vec3 a, glm::vec3 b, glm::vec3 c, glm::vec3 d,
             glm::vec3 normal, glm::vec2 ua, glm::vec2 ub, glm::vec2 uc, glm::vec2 ud) {
    const uint32_t i = mesh.addVertex(a, normal, ua);
    mesh.addVertex(b, normal, ub);
    mesh.addVertex(c, normal, uc);
    mesh.addVertex(d, normal, ud);
    mesh.addTriangle(i, i + 1, i + 2);
    mesh.addTriangle(i, i + 2, i + 3);
}

std::unique_ptr<Node> named(std::unique_ptr<Node> node, std::string name) {
    if (!node) node = std::make_unique<Node>();
    node->setName(std::move(name));
    return node;
}

// Where the pick's stake is aimed, if anywhere.
struct PickTarget {
    glm::vec3 point{0.0f};
    bool intoMass = false;
};

std::optional<PickTarget> pickTarget(const Plan& plan, const Obstacles& obstacles, glm::vec3 base) {
    const float out = std::hypot(base.x, base.z);
    // A stake reaches at least 1.6 card widths, and as far as the axis of the stem column.
    const float reach = std::max(1.6f * plan.width, out);
    // Never into the vase: stakes end above the rim.
    const float lowest = plan.neckHeight + 0.01f;
    // The way into the mass: towards the axis, falling gently, as a florist pushes a pick in.
    const glm::vec3 mass(0.0f, std::max(lowest, base.y - 0.5f * out), 0.0f);
    const glm::vec3 inward =
        glm::length(mass - base) > 1e-6f ? glm::normalize(mass - base) : glm::vec3(0, -1, 0);
    std::optional<PickTarget> into, nearest;
    float bestAlign = std::cos(0.5f), bestDistance = std::numeric_limits<float>::infinity();
    for (const Segment& segment : obstacles.stemSegments)
        for (int k = 0; k <= 8; ++k) {
            const glm::vec3 p = segment.a + (segment.b - segment.a) * (float(k) / 8.0f);
            if (p.y < lowest) continue;
            const float distance = glm::length(p - base);
            if (distance <= 0.55f * plan.width || distance > reach) continue;
            const float align = glm::dot((p - base) / distance, inward);
            if (align > bestAlign) {
                bestAlign = align;
                into = PickTarget{p, true};
            }
            if (distance < bestDistance) {
                bestDistance = distance;
                nearest = PickTarget{p, false};
            }
        }
    return into ? into : nearest;
}

void addTube(MeshBuilder& mesh, glm::vec3 from, glm::vec3 to, float radiusFrom, float radiusTo) {
    std::array<glm::vec3, 6> points;
    for (size_t i = 0; i < points.size(); ++i)
        points[i] = from + (to - from) * (float(i) / float(points.size() - 1));
    TubeSweep sweep;
    sweep.sides = 8;
    sweep.startCap = true;
    sweep.endCap = true;
    mesh.sweepTube(points, sweep,
                   [=](float t) { return radiusFrom + (radiusTo - radiusFrom) * t; });
}

std::unique_ptr<Node> makeCard(int index, const SeatChoice& choice, const Plan& plan,
                               const Obstacles& obstacles, QImage face,
                               std::vector<std::string>* diagnostics) {
    const Seat& seat = choice.best.seat;
    const std::string name = "placard" + std::to_string(index);
    auto card = std::make_unique<Node>(name);
    card->setAttribute("cardFacing", double(seat.facing));
    card->setPosition(horizontal(seat.azimuth) * seat.standoff +
                      glm::vec3(0, plan.centreHeight + seat.rise, 0));
    card->setEulerAngles({-tilt, seat.facing, 0});

    const float w = plan.width, h = plan.height, z = 0.5f * thickness;
    const float x0 = -0.5f * w, x1 = 0.5f * w, y0 = -0.5f * h, y1 = 0.5f * h;

    MeshBuilder faceMesh;
    // Texture rows run top to bottom.
    addQuad(faceMesh, {x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}, {0, 0, 1}, {0, 1}, {1, 1},
            {1, 0}, {0, 0});
    card->addChild(named(faceMesh.node(faceMaterial(std::move(face))), name + "Face"));

    // The stock: the back of the front leaf and the folded-over leaf behind it, opened a little
    // at the foot as a folded card stands in its holder. Grain in texture units of 4 cm.
    MeshBuilder stock;
    auto grain = [](float x, float y) { return glm::vec2(x / 0.04f, y / 0.04f); };
    addQuad(stock, {x1, y0, -z}, {x0, y0, -z}, {x0, y1, -z}, {x1, y1, -z}, {0, 0, -1},
            grain(x1, y0), grain(x0, y0), grain(x0, y1), grain(x1, y1));
    const float open = 0.16f, leaf = 0.97f * h;
    const glm::vec3 leafDown(0, -std::cos(open) * leaf, -std::sin(open) * leaf);
    const glm::vec3 hingeLeft(x0, y1, -z - 0.0004f), hingeRight(x1, y1, -z - 0.0004f);
    const glm::vec3 leafNormal = glm::normalize(glm::vec3(0, std::sin(open), -std::cos(open)));
    addQuad(stock, hingeRight + leafDown, hingeLeft + leafDown, hingeLeft, hingeRight, leafNormal,
            grain(x1, y1 - leaf), grain(x0, y1 - leaf), grain(x0, y1), grain(x1, y1));
    card->addChild(named(stock.node(stockMaterial()), name + "Stock"));

    MeshBuilder edge;
    addQuad(edge, {x0, y0, -z}, {x1, y0, -z}, {x1, y0, z}, {x0, y0, z}, {0, -1, 0}, {0, 0}, {1, 0},
            {1, 1}, {0, 1});
    addQuad(edge, {x1, y1, -z}, {x0, y1, -z}, {x0, y1, z}, {x1, y1, z}, {0, 1, 0}, {0, 0}, {1, 0},
            {1, 1}, {0, 1});
    addQuad(edge, {x1, y0, -z}, {x1, y1, -z}, {x1, y1, z}, {x1, y0, z}, {1, 0, 0}, {0, 0}, {1, 0},
            {1, 1}, {0, 1});
    addQuad(edge, {x0, y1, -z}, {x0, y0, -z}, {x0, y0, z}, {x0, y1, z}, {-1, 0, 0}, {0, 0}, {1, 0},
            {1, 1}, {0, 1});
    card->addChild(named(edge.node(edgeMaterial()), name + "Edge"));

    auto contactGeometry = Geometry::makePlane(2 * w, 2 * h);
    contactGeometry->materials = {contactMaterial()};
    auto contact = std::make_unique<Node>(name + "Contact");
    contact->geometry = std::move(contactGeometry);
    // Just behind the folded leaf, where the card meets the flowers it stands against.
    contact->setPosition({0, 0, -z - std::sin(open) * leaf - 0.002f});
    contact->setRenderingOrder(40);
    contact->setCastsShadow(false);
    card->addChild(std::move(contact));

    // The pick: a holder clipped behind the card's foot, and the stake from it into the stems.
    MeshBuilder pick;
    const glm::vec3 clipTop(0, y0 + 0.012f, -z - 0.0013f);
    const glm::vec3 holderEnd(0, y0 - 0.22f * h, -z - 0.0013f);
    addTube(pick, clipTop, holderEnd, 0.0012f, 0.0012f);
    const glm::vec3 base = card->convertPositionTo(holderEnd, nullptr);
    if (auto target = pickTarget(plan, obstacles, base)) {
        const glm::vec3 end = card->convertPositionFrom(target->point, nullptr);
        addTube(pick, holderEnd, end, 0.0011f, 0.0008f);
        diagnostic(diagnostics, format("PLACARD %d pick: %s mass, run %.1f mm", index,
                                       target->intoMass ? "into" : "nearest",
                                       double(glm::length(target->point - base) * 1000)));
    } else {
        diagnostic(diagnostics, format("PLACARD %d pick: nothing to aim at, stake omitted", index));
    }
    card->addChild(named(pick.node(pickMaterial()), name + "Pick"));
    return card;
}

}  // namespace

std::string_view rawValue(Layout layout) {
    return layout == Layout::opposite ? "opposite" : "single";
}

Layout layoutFromRaw(std::optional<std::string_view> raw) {
    return raw && *raw == "opposite" ? Layout::opposite : Layout::single;
}

std::vector<float> aims(Layout layout) {
    if (layout == Layout::opposite) return {0.81f, 0.81f + pi};
    return {0.81f};
}

std::string Plan::line() const {
    return format(
        "PLACARD plan w=%.4f h=%.4f standoff=%.4f floor=%.4f centre=%.4f neck=%.4f domeR=%.4f "
        "domeH=%.4f blooms=%d foliage=%d",
        double(width), double(height), double(standoff), double(floor), double(centreHeight),
        double(neckHeight), double(domeRadius), double(domeHeight), bloomCount, foliageCount);
}

Plan plan(const Measures& m) {
    Plan p;
    const float R = m.columnRadius;
    p.width = std::clamp(0.85f * R, 0.056f, 0.092f);
    p.height = 0.625f * p.width;
    p.floor = 0.94f * R;
    p.standoff = std::min(std::max(m.domeRadius + 0.42f * p.height, 1.05f * R), 1.55f * R);
    p.centreHeight = m.neckHeight + 0.46f * m.domeHeight;
    p.neckHeight = m.neckHeight;
    p.drop = std::min(m.neckHeight - p.centreHeight, 0.0f);
    p.domeRadius = m.domeRadius;
    p.domeHeight = m.domeHeight;
    p.bloomCount = m.bloomCount;
    p.foliageCount = m.foliageCount;
    return p;
}

SeatChoice searchSeat(const Plan& plan, const Obstacles& obstacles, float aim, int cardIndex) {
    return search(plan, obstacles, aim, cardIndex, true);
}

SeatChoice searchSeatReference(const Plan& plan, const Obstacles& obstacles, float aim,
                               int cardIndex) {
    return search(plan, obstacles, aim, cardIndex, false);
}

std::unique_ptr<Node> build(Occasion occasion, const CardMessage& front, const CardMessage& back,
                            Layout layout, const Measures& measures, const Obstacles& obstacles,
                            std::vector<std::string>* diagnostics) {
    const Plan p = plan(measures);
    diagnostic(diagnostics, p.line());
    auto group = std::make_unique<Node>("placard");
    const std::vector<float> aimed = aims(layout);
    for (size_t i = 0; i < aimed.size(); ++i) {
        const int index = int(i);
        const SeatChoice choice = searchSeat(p, obstacles, aimed[i], index);
        const Seat& seat = choice.best.seat;
        const Evaluation& e = choice.evaluation;
        diagnostic(diagnostics,
                   format("PLACARD %d aim=%.4f azimuth=%.4f facing=%.4f standoff=%.4f rise=%.4f "
                          "front=%.3f edge=%.3f cut=%.3f hidden=%.3f foot=%.3f base=%.4f "
                          "penalty=%.4f",
                          index, double(choice.aim), double(seat.azimuth), double(seat.facing),
                          double(seat.standoff), double(seat.rise), double(e.front), double(e.edge),
                          double(e.cut), double(e.hidden), double(e.foot), double(choice.best.base),
                          double(choice.penalty)));
        const CardType::Setting setting = cardSetting(occasion, index == 0 ? front : back);
        group->addChild(makeCard(index, choice, p, obstacles,
                                 faceImage(setting.lines, occasion, setting.pointSize),
                                 diagnostics));
    }
    return group;
}

void reprint(Node& root, Occasion occasion, const CardPair& cards) {
    if (occasion == Occasion::none) return;
    const auto [front, back] = cardSettings(occasion, cards);
    const CardType::Setting* settings[2] = {&front, &back};
    for (int i = 0; i < 2; ++i) {
        Node* face = root.childNamed("placard" + std::to_string(i) + "Face");
        if (!face || !face->geometry || face->geometry->materials.empty()) continue;
        face->geometry->firstMaterial()->diffuse.setImage(
            faceImage(settings[i]->lines, occasion, settings[i]->pointSize));
    }
}

std::optional<int> cardIndex(const Node& node) {
    constexpr std::string_view prefix = "placard";
    for (const Node* n = &node; n; n = n->parent()) {
        const std::string& name = n->name();
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        std::string_view digits(name);
        digits.remove_prefix(prefix.size());
        bool negative = false;
        if (digits.front() == '+' || digits.front() == '-') {
            negative = digits.front() == '-';
            digits.remove_prefix(1);
        }
        if (digits.empty() ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        // A name of the form decides, even when it names no card: a node under "placard-3" is
        // not also under some outer card.
        long long value = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
        if (negative) value = -value;
        if (value < 0 || value > std::numeric_limits<int>::max()) return std::nullopt;
        return int(value);
    }
    return std::nullopt;
}

float contactOpacity(float yaw, float facing) {
    float d = std::fmod(std::fabs(yaw - facing), 2 * pi);
    if (d > pi) d = 2 * pi - d;
    if (d <= 0.349f) return 1;
    if (d >= 0.733f) return 0;
    const float s = (d - 0.349f) / 0.384f;
    return 1 - s * s * (3 - 2 * s);
}

void updateForYaw(Node& root, float yaw) {
    Node* group = root.name() == "placard" ? &root : root.childNamed("placard");
    if (!group) return;
    for (const auto& child : group->children()) {
        const std::optional<double> facing = child->number("cardFacing");
        if (!facing) continue;
        if (Node* contact = child->childNamed(child->name() + "Contact"))
            contact->setOpacity(contactOpacity(yaw, float(*facing)));
    }
}

glm::vec3 paperTint() {
    // The paper's own colour in linear light over its luma: the lock then keeps the card's
    // lightness from the lighting and its hue from the paper.
    const glm::vec3 paper(float(linearFromSrgb(242 / 255.0)), float(linearFromSrgb(232 / 255.0)),
                          float(linearFromSrgb(213 / 255.0)));
    return paper / glm::dot(paper, glm::vec3(0.2126f, 0.7152f, 0.0722f));
}

}  // namespace posella::PlacardBuilder
