#pragma once

#include <QImage>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec3.hpp>

#include "recipe/card_pair.h"
#include "recipe/catalogues.h"
#include "scene/node.h"

namespace posella::PlacardBuilder {

// The greeting cards that stand in the arrangement: small folded cards on florist's picks, seated
// among the stems where they read from the opening view without hiding behind blooms.
//
// Coordinates are the arrangement root's: metres, y up, the vase axis on y. Azimuths and facings
// are yaws about y measured as the orbit camera measures its own, so a point at azimuth a lies
// along (sin a, 0, cos a) and a card with facing f is read square from camera yaw f.
//
// Thread safety: build, reprint, cardIndex and updateForYaw touch only the tree they are given
// and may run on any thread that owns it; face images come from a locked process-wide cache
// (cards/face_image.h), which needs the QGuiApplication of cards/gui_session.h.

// How many cards stand, and where they aim.
enum class Layout { single, opposite };
std::string_view rawValue(Layout layout);  // "single", "opposite"
// Only "opposite" asks for two cards; anything else, or nothing, gives one.
Layout layoutFromRaw(std::optional<std::string_view> raw);
// Azimuths the cards aim at: single 0.81; opposite 0.81 and 0.81 + π.
std::vector<float> aims(Layout layout);

// Where one card stands.
struct Seat {
    float azimuth = 0;   // radians around the vase axis
    float facing = 0;    // yaw the printed face looks along
    float standoff = 0;  // metres from the axis
    float rise = 0;      // metres, zero or negative: how far below the planned centre height

    friend bool operator==(const Seat&, const Seat&) = default;
};

// One seat of the search with its score before the bare-edge penalty.
struct Candidate {
    Seat seat;
    float base = 0;

    friend bool operator==(const Candidate&, const Candidate&) = default;
};

// What the composer hands over to seat the cards around.
struct Sphere {
    glm::vec3 center{0.0f};
    float radius = 0;
    friend bool operator==(const Sphere&, const Sphere&) = default;
};
struct Segment {
    glm::vec3 a{0.0f};
    glm::vec3 b{0.0f};
    float radius = 0;
    friend bool operator==(const Segment&, const Segment&) = default;
};
struct Obstacles {
    // Stem pieces above the rim, each as a sphere (midpoint, stem radius + half its length) and
    // as the segment itself.
    std::vector<Sphere> stemSpheres;
    std::vector<Segment> stemSegments;
    // Blooms: radius 0.62 r centred at position + 0.27 r × direction.
    std::vector<Sphere> blooms;

    friend bool operator==(const Obstacles&, const Obstacles&) = default;
};

// The arrangement measures the plan is made from.
struct Measures {
    float neckHeight = 0;    // height of the vase mouth (the rim)
    float columnRadius = 0;  // radius R of the stem column
    float domeRadius = 0;
    float domeHeight = 0;
    int bloomCount = 0;
    int foliageCount = 0;

    friend bool operator==(const Measures&, const Measures&) = default;
};

// Card size and the band the cards are seated in.
struct Plan {
    float width = 0;         // w = clamp(0.85 R, 0.056, 0.092)
    float height = 0;        // 0.625 w, the face image's aspect
    float standoff = 0;      // the farthest a card stands from the axis
    float floor = 0;         // the nearest a card stands from the axis
    float centreHeight = 0;  // neck height + 0.46 × dome height
    float neckHeight = 0;
    float drop = 0;  // allowed rise r, zero or negative: a card may sit as low as the neck
    float domeRadius = 0;
    float domeHeight = 0;
    int bloomCount = 0;
    int foliageCount = 0;

    // "PLACARD plan w=… h=… standoff=… floor=… centre=… neck=… domeR=… domeH=… blooms=… foliage=…"
    std::string line() const;

    friend bool operator==(const Plan&, const Plan&) = default;
};
Plan plan(const Measures& measures);

// How a seat fares, five fractions 0…1, all of them "worse when larger":
//   front  the face samples hidden by blooms or stem pieces from the best of nine views about
//          the facing, each raised to the opening view's pitch (of 35);
//   edge   the smaller of the hidden samples in the leftmost and rightmost columns there (of 5);
//   cut    the face samples inside a bloom or a stem (of 35);
//   hidden the face samples hidden behind blooms looking level along the facing, each bloom
//          taken at its petals' full spread, the head radius (of 35);
//   foot   the samples under the card with no stem or bloom behind them, so that the pick would
//          be seen standing in the air (of 5).
// A sphere hides a sample only where the ray leaves it more than 0.12 of its radius ahead.
struct Evaluation {
    float front = 0;
    float edge = 0;
    float cut = 0;
    float hidden = 0;
    float foot = 0;

    friend bool operator==(const Evaluation&, const Evaluation&) = default;
};

// The outcome of one card's seat search.
struct SeatChoice {
    float aim = 0;
    Candidate best;         // the chosen candidate with its base score
    float penalty = 0;      // its bare-edge penalty
    Evaluation evaluation;  // its full evaluation (front and edge from the kept view)
    int candidatesScored = 0;

    friend bool operator==(const SeatChoice&, const SeatChoice&) = default;
};

// The full search over 21 azimuths × 4 rises × 6 standoffs × 5 facings around `aim` for card
// `cardIndex` (0 front, 1 back): the highest base score less bare-edge penalty, the earliest
// candidate on equal totals.
SeatChoice searchSeat(const Plan& plan, const Obstacles& obstacles, float aim, int cardIndex);
// The same search done plainly, one candidate at a time against every obstacle; slow, kept as
// the reference the fast search must agree with.
SeatChoice searchSeatReference(const Plan& plan, const Obstacles& obstacles, float aim,
                               int cardIndex);

// Card group "placard" for the occasion (never none: the composer passes birthday for none and
// hides the group itself) with one card per aim of the layout. The PLACARD diagnostic lines go
// to the trace log and, when `diagnostics` is given, are appended to it too.
std::unique_ptr<Node> build(Occasion occasion, const CardMessage& front, const CardMessage& back,
                            Layout layout, const Measures& measures, const Obstacles& obstacles,
                            std::vector<std::string>* diagnostics = nullptr);

// Replaces the face images of "placard0Face" and "placard1Face" under `root` with those of the
// pair's settings for the occasion; nothing changes for occasion none, nor anything else.
void reprint(Node& root, Occasion occasion, const CardPair& cards);

// The card a node belongs to: its own name or that of its nearest ancestor of the form
// "placard" followed by a decimal integer (optionally signed). Absent for every other node and
// for forms that name no card (negative or beyond int).
std::optional<int> cardIndex(const Node& node);

// Fades each card's contact plane by how squarely the camera at `yaw` sees the card.
void updateForYaw(Node& root, float yaw);
// The contact plane's opacity for a camera yaw and a card facing.
float contactOpacity(float yaw, float facing);

// The colour the card paper keeps under the studio lights (linear), handed to the paper lock.
glm::vec3 paperTint();

}  // namespace posella::PlacardBuilder
