/*
 * Checks the placard builder: layout names and aim angles, the plan that sizes a card from an
 * arrangement's measures, the seat search over a fixed candidate grid against a plain reference
 * search, and the built node group with its parts, materials, diagnostic lines, pick and stake. It
 * also covers finding a card's index from any node's name chain, reprinting faces in place, and
 * fading contact planes with the camera's yaw. One synthetic arrangement and one opposite-layout
 * build are made once through function-local statics and only read by the tests that share them;
 * tests that hide, reprint or reparent a group build their own. The diagnostic test reads the
 * trace log whose path the test main sets before any test runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <regex>
#include <string>
#include <vector>

#include <glm/geometric.hpp>

#include "cards/card_messages.h"
#include "cards/cards_test_env.h"
#include "cards/face_image.h"
#include "cards/placard_builder.h"
#include "cards/synthetic_arrangement.h"

namespace posella {
namespace {

using namespace PlacardBuilder;

// Kept as float so the angle arithmetic stays in the float type the seats and facings use.
constexpr float pi = std::numbers::pi_v<float>;

float wrapped(float a) {
    // std::remainder maps an angle into [-pi, pi], so a facing difference of nearly 2 pi reads as
    // nearly zero.
    return std::remainder(a, 2 * pi);
}

// One arrangement for the tests that need a tree: building seats two cards, which takes a
// moment, so it is built once.
const test::SyntheticArrangement& arrangement() {
    // Built on first use and kept for the whole run, since seating two cards on it takes a moment.
    static const test::SyntheticArrangement a = test::syntheticArrangement(14, 12, 12);
    return a;
}

// The group together with the diagnostic lines that build writes through the pointer passed as its
// last argument.
struct Built {
    std::unique_ptr<Node> group;
    std::vector<std::string> lines;
};

Built buildOpposite(Occasion occasion = Occasion::birthday) {
    Built b;
    // The front card carries the occasion's stock message and the back a custom one, which
    // NodesMaterialsAndContactPlane relies on when it expects the two faces to differ.
    b.group = build(occasion, CardMessage::stock(), CardMessage::custom("With love from us all"),
                    Layout::opposite, arrangement().measures, arrangement().obstacles, &b.lines);
    return b;
}

const Built& opposite() {
    // Shared and read-only; tests that change a group call buildOpposite for a fresh one.
    static const Built b = buildOpposite();
    return b;
}

TEST(PlacardLayout, RawValuesAndAims) {
    EXPECT_EQ(rawValue(Layout::single), "single");
    EXPECT_EQ(rawValue(Layout::opposite), "opposite");
    // Only the exact lower-case "opposite" selects the opposite layout; other casing, an empty
    // string or no string at all fall back to single.
    const std::vector<std::pair<std::optional<std::string_view>, Layout>> cases{
        {"opposite", Layout::opposite},
        {"single", Layout::single},
        {"Opposite", Layout::single},
        {"", Layout::single},
        {std::nullopt, Layout::single}};
    for (const auto& [raw, expected] : cases)
        EXPECT_EQ(layoutFromRaw(raw), expected) << (raw ? std::string(*raw) : "(none)");
    EXPECT_EQ(aims(Layout::single), std::vector<float>{0.81f});
    ASSERT_EQ(aims(Layout::opposite).size(), 2u);
    // The second aim is the first turned half a turn: 0.81 + 3.14159 = 3.9516.
    EXPECT_NEAR(aims(Layout::opposite)[1], 3.9516f, 1e-4f);
}

TEST(PlacardPlan, SizesAndBands) {
    struct Case {
        Measures measures;
        float width, standoff, floor, centre, drop;
    };
    // Taking R as the second measure, the cases show width 0.85 R clamped between 0.056 and 0.092
    // (0.85 x 0.05 = 0.0425 rises to 0.056), standoff between 1.05 R and 1.55 R (0.084 and 0.186
    // here), and floor 0.94 R in all four (0.94 x 0.08 = 0.0752).
    const std::vector<Case> cases{
        // A narrow column: the card keeps its smallest width.
        {{0.16f, 0.05f, 0.08f, 0.1f, 0, 0}, 0.056f, 0.0775f, 0.047f, 0.206f, -0.046f},
        // A middling one: 0.85 R, and the dome decides the standoff.
        {{0.2f, 0.08f, 0.09f, 0.12f, 0, 0}, 0.068f, 0.10785f, 0.0752f, 0.2552f, -0.0552f},
        // A wide one: the card stops at its largest width; the standoff at 1.55 R.
        {{0.1f, 0.12f, 0.3f, 0.2f, 0, 0}, 0.092f, 0.186f, 0.1128f, 0.192f, -0.092f},
        // A dome too small: the standoff stays at 1.05 R; no dome height leaves no drop.
        {{0.1f, 0.08f, 0.0f, 0.0f, 0, 0}, 0.068f, 0.084f, 0.0752f, 0.1f, 0.0f},
    };
    for (const Case& c : cases) {
        const Plan p = plan(c.measures);
        EXPECT_NEAR(p.width, c.width, 1e-6f);
        EXPECT_NEAR(p.height, 0.625f * c.width, 1e-6f);
        EXPECT_NEAR(p.standoff, c.standoff, 1e-5f);
        EXPECT_NEAR(p.floor, c.floor, 1e-6f);
        EXPECT_NEAR(p.centreHeight, c.centre, 1e-6f);
        EXPECT_NEAR(p.drop, c.drop, 1e-6f);
        EXPECT_LE(p.drop, 0.0f);
    }
    // The plan's diagnostic line begins with width and height to four places: 0.625 x 0.056 gives
    // h=0.0350.
    EXPECT_EQ(plan(cases[0].measures).line().rfind("PLACARD plan w=0.0560 h=0.0350 ", 0), 0u)
        << plan(cases[0].measures).line();
}

// The fast search narrows the obstacles to those that can matter; it must choose exactly what
// the plain search over every obstacle chooses.
TEST(PlacardSeatSearch, NarrowedSearchAgreesWithThePlainOne) {
    // Arrangements of varied counts and seeds, including one whose first count is zero, so the
    // narrowing is tried on sparse and crowded surroundings alike.
    std::vector<test::SyntheticArrangement> arrangements{
        test::syntheticArrangement(6, 5, 8, 3), test::syntheticArrangement(12, 8, 10, 11),
        test::syntheticArrangement(24, 10, 6, 29), test::syntheticArrangement(0, 9, 8, 5)};
    for (uint64_t seed : {41u, 42u, 43u})
        arrangements.push_back(test::syntheticArrangement(8, 6, 6, seed));
    for (const auto& a : arrangements) {
        const Plan p = plan(a.measures);
        for (int i = 0; i < 2; ++i) {
            const float aim = aims(Layout::opposite)[size_t(i)];
            const SeatChoice fast = searchSeat(p, a.obstacles, aim, i);
            const SeatChoice plain = searchSeatReference(p, a.obstacles, aim, i);
            EXPECT_EQ(fast, plain) << "blooms " << a.measures.bloomCount << " card " << i;
            // Both searches score the whole grid, 21 azimuths x 5 facings x 24 further
            // combinations = 2520; narrowing the obstacles must not skip any candidate.
            EXPECT_EQ(fast.candidatesScored, 2520);
        }
    }
}

TEST(PlacardSeatSearch, ChosenSeatLiesOnTheCandidateGrid) {
    const auto& a = arrangement();
    const Plan p = plan(a.measures);
    for (int i = 0; i < 2; ++i) {
        const float aim = aims(Layout::opposite)[size_t(i)];
        // The azimuth grid spans this spread either side of the aim in tenths, so k runs over the
        // 21 whole numbers from -10 to 10.
        const float spread = i == 0 ? 0.3f : 0.35f;
        const Seat seat = searchSeat(p, a.obstacles, aim, i).best.seat;
        const float k = (seat.azimuth - aim) / (spread / 10);
        EXPECT_NEAR(k, std::round(k), 1e-3f);
        EXPECT_LE(std::fabs(k), 10.0f + 1e-3f);
        // Facing is turned off the azimuth in steps of 0.21, at most two steps either way.
        const float offset = (seat.facing - seat.azimuth) / 0.21f;
        EXPECT_NEAR(offset, std::round(offset), 1e-3f);
        EXPECT_LE(std::fabs(offset), 2.0f + 1e-3f);
        // Standoff lies between the plan's floor and its planned standoff, and rise between the
        // plan's drop and zero.
        EXPECT_GE(seat.standoff, p.floor);
        EXPECT_LE(seat.standoff, p.standoff);
        EXPECT_LE(seat.rise, 0.0f);
        EXPECT_GE(seat.rise, p.drop - 1e-6f);
    }
}

// With nothing around, every term but the grid's own preferences is equal or nearly so: the
// card stands on its aim, square, as far out as planned and at the planned height.
TEST(PlacardSeatSearch, EmptySurroundingsGiveTheAimedSeat) {
    const Plan p = plan(arrangement().measures);
    // An empty Obstacles gives the search nothing to avoid, so only the grid's own preferences
    // remain.
    const SeatChoice choice = searchSeat(p, Obstacles{}, 0.81f, 0);
    EXPECT_EQ(choice, searchSeatReference(p, Obstacles{}, 0.81f, 0));
    EXPECT_FLOAT_EQ(choice.best.seat.azimuth, 0.81f);
    EXPECT_FLOAT_EQ(choice.best.seat.facing, 0.81f);
    EXPECT_FLOAT_EQ(choice.best.seat.standoff, p.standoff);
    EXPECT_FLOAT_EQ(choice.best.seat.rise, 0.0f);
    EXPECT_EQ(choice.evaluation.front, 0.0f);
    EXPECT_EQ(choice.evaluation.foot, 1.0f);
    // Against an empty background both edges hang bare.
    EXPECT_GT(choice.penalty, 1.9f);
}

// A wall of blooms standing right in front of the aimed seat pushes the card aside or down.
TEST(PlacardSeatSearch, BloomsInFrontMoveTheCard) {
    const Plan p = plan(arrangement().measures);
    Obstacles wall;
    const float a = 0.81f;
    // Three blooms 0.06 apart in angle around the aim, 0.03 beyond the planned standoff at the
    // card's centre height, along the same (sin, 0, cos) direction a facing uses.
    for (int j = -1; j <= 1; ++j)
        wall.blooms.push_back(
            {glm::vec3(std::sin(a + 0.06f * float(j)), 0, std::cos(a + 0.06f * float(j))) *
                     (p.standoff + 0.03f) +
                 glm::vec3(0, p.centreHeight, 0),
             0.025f});
    const Seat seat = searchSeat(p, wall, a, 0).best.seat;
    const Seat free = searchSeat(p, Obstacles{}, a, 0).best.seat;
    // Only requires the seat to move, in any way; this crowded case also checks that the fast
    // search still matches the reference.
    EXPECT_NE(seat, free);
    EXPECT_EQ(searchSeat(p, wall, a, 0), searchSeatReference(p, wall, a, 0));
}

TEST(PlacardBuild, OppositeCardsFaceApartAndCarryTheirYaw) {
    const Built& b = opposite();
    Node* front = b.group->childNamed("placard0", false);
    Node* back = b.group->childNamed("placard1", false);
    ASSERT_TRUE(front && back);
    const float f0 = float(*front->number("cardFacing"));
    const float f1 = float(*back->number("cardFacing"));
    // After wrapping, the two facings must be half a turn apart to within 0.9.
    EXPECT_LT(std::fabs(wrapped(f1 - f0 - pi)), 0.9f) << f0 << " " << f1;
    for (Node* card : {front, back}) {
        const float f = float(*card->number("cardFacing"));
        // The camera at yaw f sits along (sin f, 0, cos f): the face must look that way.
        const glm::vec3 normal = card->convertVectorTo({0, 0, 1}, nullptr);
        const glm::vec3 toCamera(std::sin(f), 0, std::cos(f));
        // Only the horizontal part of the normal is compared, because the card is tilted back and
        // its normal has a vertical part.
        EXPECT_GT(glm::dot(glm::normalize(glm::vec3(normal.x, 0, normal.z)), toCamera), 0.999f);
        // Tilted back, looking a little up.
        EXPECT_NEAR(normal.y, std::sin(0.24f), 1e-4f);
    }
}

TEST(PlacardBuild, NodesMaterialsAndContactPlane) {
    const Built& b = opposite();
    EXPECT_EQ(b.group->name(), "placard");
    const Plan p = plan(arrangement().measures);
    for (int i = 0; i < 2; ++i) {
        const std::string name = "placard" + std::to_string(i);
        Node* card = b.group->childNamed(name, false);
        ASSERT_TRUE(card);
        // Every card has these five child parts, each with geometry holding at least one triangle.
        for (const char* part : {"Face", "Stock", "Edge", "Contact", "Pick"}) {
            Node* node = card->childNamed(name + part, false);
            ASSERT_TRUE(node && node->geometry) << name << part;
            EXPECT_GT(node->geometry->triangleCount(), 0u) << name << part;
        }
        // The face material carries the 1536 by 960 printed image, clamped rather than repeated,
        // single-sided, physically based with roughness 0.72.
        const Material& face = *card->childNamed(name + "Face")->geometry->materials.at(0);
        ASSERT_TRUE(face.diffuse.hasImage());
        EXPECT_EQ(face.diffuse.image()->size(), QSize(1536, 960));
        EXPECT_EQ(face.diffuse.wrapS, TextureWrap::clamp);
        EXPECT_FALSE(face.doubleSided);
        EXPECT_EQ(face.lightingModel, LightingModel::physicallyBased);
        EXPECT_FLOAT_EQ(face.roughness.number(), 0.72f);
        for (const char* part : {"Face", "Stock", "Edge"}) {
            const Material& m = *card->childNamed(name + part)->geometry->materials.at(0);
            // Face, stock and edge share a fragment hook that mixes the lit colour toward the
            // paper tint by lock; with lock at 1, GLSL mix returns the paper colour entirely.
            EXPECT_NE(
                m.shaderHooks.fragment.find("mix(_output.color.rgb, paperLuma * paper, lock)"),
                std::string::npos)
                << part;
            EXPECT_EQ(std::get<float>(m.shaderArguments.at("lock")), 1.0f);
            EXPECT_EQ(std::get<glm::vec3>(m.shaderArguments.at("paper")), paperTint());
        }
        // Unlike the face, the stock is drawn double-sided.
        EXPECT_TRUE(card->childNamed(name + "Stock")->geometry->materials[0]->doubleSided);
        const Material& pick = *card->childNamed(name + "Pick")->geometry->materials.at(0);
        // The pick has no hook, so it is shaded by its own material, with roughness 0.48.
        EXPECT_TRUE(pick.shaderHooks.fragment.empty());
        EXPECT_FLOAT_EQ(pick.roughness.number(), 0.48f);

        Node* contact = card->childNamed(name + "Contact");
        // The contact plane is drawn at rendering order 40, casts no shadow, is unlit, and spans
        // twice the card's width and height.
        EXPECT_EQ(contact->renderingOrder(), 40);
        EXPECT_FALSE(contact->castsShadow());
        const glm::vec3 size = contact->geometry->boundingBox().size();
        EXPECT_NEAR(size.x, 2 * p.width, 1e-6f);
        EXPECT_NEAR(size.y, 2 * p.height, 1e-6f);
        EXPECT_EQ(contact->geometry->materials.at(0)->lightingModel, LightingModel::constant);

        const glm::vec3 faceSize = card->childNamed(name + "Face")->geometry->boundingBox().size();
        EXPECT_NEAR(faceSize.x, p.width, 1e-6f);
        EXPECT_NEAR(faceSize.y, p.height, 1e-6f);
        const glm::vec3 edgeSize = card->childNamed(name + "Edge")->geometry->boundingBox().size();
        // The edge's depth along z is the card's thickness, 0.0022.
        EXPECT_NEAR(edgeSize.z, 0.0022f, 1e-6f);
    }
    // The back card prints its own message, the front the occasion's card.
    const auto& front =
        *b.group->childNamed("placard0Face")->geometry->materials[0]->diffuse.image();
    const auto& back =
        *b.group->childNamed("placard1Face")->geometry->materials[0]->diffuse.image();
    const CardType::Setting printed = cardSetting(Occasion::birthday, CardMessage::stock());
    // Equal cacheKeys show the builder printed the front through the same cached face that
    // faceImage returns for birthday's stock setting.
    EXPECT_EQ(front.cacheKey(),
              faceImage(printed.lines, Occasion::birthday, printed.pointSize).cacheKey());
    EXPECT_NE(front.cacheKey(), back.cacheKey());
}

TEST(PlacardBuild, SingleLayoutBuildsOneCard) {
    auto group = build(Occasion::love, CardMessage::stock(), CardMessage::stock(), Layout::single,
                       arrangement().measures, arrangement().obstacles);
    EXPECT_TRUE(group->childNamed("placard0"));
    EXPECT_FALSE(group->childNamed("placard1"));
}

TEST(PlacardBuild, DiagnosticLines) {
    const Built& b = opposite();
    // At least the plan line first, then an aim line and a pick line for each of the two cards.
    ASSERT_GE(b.lines.size(), 5u);
    EXPECT_EQ(b.lines[0].rfind("PLACARD plan w=", 0), 0u);
    const std::regex aim(R"(PLACARD [01] aim=[-0-9.]+ azimuth=.*)");
    // A pick line names whether the stake goes into the mass or to the nearest mass, and the run
    // length to one decimal in millimetres.
    const std::regex pick(R"(PLACARD [01] pick: (into|nearest) mass, run [0-9]+\.[0-9] mm)");
    int aims = 0, picks = 0;
    for (const std::string& line : b.lines) {
        aims += std::regex_match(line, aim);
        picks += std::regex_match(line, pick);
    }
    EXPECT_EQ(aims, 2);
    EXPECT_EQ(picks, 2);
    // The lines also reach the trace log.
    std::ifstream log(test::traceLogPath());
    const std::string text((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(text.find(b.lines[0]), std::string::npos);
}

TEST(PlacardBuild, WithoutStemsThePickHasNoStake) {
    Obstacles bloomsOnly;
    bloomsOnly.blooms = arrangement().obstacles.blooms;
    std::vector<std::string> lines;
    auto group = build(Occasion::birthday, CardMessage::stock(), CardMessage::stock(),
                       Layout::single, arrangement().measures, bloomsOnly, &lines);
    // With no stem segments there is nothing for the stake to aim at, and the build says so in its
    // own line.
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "PLACARD 0 pick: nothing to aim at, stake omitted"),
        lines.end());
    Node* pick = group->childNamed("placard0Pick");
    ASSERT_TRUE(pick && pick->geometry);
    // Only the holder: from 12 mm up the card's back to 0.22 card heights below it.
    const glm::vec3 size = pick->geometry->boundingBox().size();
    // The 0.003 is slack on top of the holder's expected height.
    EXPECT_LT(size.y, 0.012f + 0.22f * plan(arrangement().measures).height + 0.003f);
}

// Projects p onto the segment's line, clamps the parameter to [0, 1] so the nearest point stays
// between a and b, and measures the distance to that point.
float distanceToSegment(const Segment& s, glm::vec3 p) {
    const glm::vec3 d = s.b - s.a;
    const float t = std::clamp(glm::dot(p - s.a, d) / glm::dot(d, d), 0.0f, 1.0f);
    return glm::length(p - (s.a + d * t));
}

// The stake ends on a stem above the rim, well away from the card.
TEST(PlacardBuild, StakeRunsIntoTheStems) {
    const Built& b = opposite();
    const Plan p = plan(arrangement().measures);
    for (int i = 0; i < 2; ++i) {
        Node* card = b.group->childNamed("placard" + std::to_string(i));
        Node* pick = card->childNamed("placard" + std::to_string(i) + "Pick");
        const glm::vec3 centre = card->worldPosition();
        // Positions are a flat list of floats, three per vertex.
        const auto& positions = pick->geometry->positions();
        glm::vec3 end = centre;
        for (size_t v = 0; v < positions.size(); v += 3) {
            const glm::vec3 world = pick->convertPositionTo(
                {positions[v], positions[v + 1], positions[v + 2]}, nullptr);
            // The vertex farthest from the card's centre is taken as the stake's end.
            if (glm::length(world - centre) > glm::length(end - centre)) end = world;
        }
        // The end must lie more than 0.55 card widths from the centre, above the neck, and within
        // 4 mm of some stem segment.
        EXPECT_GT(glm::length(end - centre), 0.55f * p.width);
        EXPECT_GT(end.y, p.neckHeight);
        float nearest = 1e9f;
        for (const Segment& s : arrangement().obstacles.stemSegments)
            nearest = std::min(nearest, distanceToSegment(s, end));
        EXPECT_LT(nearest, 0.004f) << "card " << i;
    }
}

// Names and where they stand: every case is a chain of names from the top down; the index is
// that of the last node.
TEST(PlacardCardIndex, NamesAndAncestors) {
    struct Case {
        std::vector<std::string> chain;
        std::optional<int> expected;
    };
    // The nearest ancestor named placard plus an optional sign and digits decides: placard-0,
    // placard+1 and placard01 read as 0, 1 and 1, and placard-2 under placard1 gives no index
    // rather than 1; names with other text after the digits, such as placard1Face, are passed
    // over, so placard1Face under placard0 gives 0.
    const std::vector<Case> cases{
        {{"placard0"}, 0},
        {{"placard1"}, 1},
        {{"placard-0"}, 0},
        {{"placard+1"}, 1},
        {{"placard01"}, 1},
        {{"placard-1"}, std::nullopt},
        {{"placard99999999999999999999"}, std::nullopt},
        {{"placard"}, std::nullopt},
        {{"placards"}, std::nullopt},
        {{"placard 1"}, std::nullopt},
        {{"placard1Face"}, std::nullopt},
        {{"Placard0"}, std::nullopt},
        {{"xplacard0"}, std::nullopt},
        {{"placard+"}, std::nullopt},
        {{"placard", "placard1", "placard1Face"}, 1},
        {{"placard0", "placard1Face"}, 0},
        {{"placard0", "placard1", "stake"}, 1},
        {{"placard1", "placard-0", ""}, 0},
        {{"placard1", "placard-2", "x"}, std::nullopt},
        {{"blooms", "bloom.3"}, std::nullopt},
    };
    for (const Case& c : cases) {
        auto top = std::make_unique<Node>(c.chain[0]);
        Node* last = top.get();
        // addChild returns the new child, so each name is appended below the last one, forming a
        // single chain.
        for (size_t i = 1; i < c.chain.size(); ++i) last = &last->addChild(c.chain[i]);
        EXPECT_EQ(cardIndex(*last), c.expected) << c.chain.back() << " under " << c.chain[0];
    }
}

TEST(PlacardCardIndex, EveryMeshUnderACardMapsToIt) {
    auto root = std::make_unique<Node>("arrangement");
    for (const char* name : {"vase", "glass.surface", "blooms", "stems.submerged", "foliage.0",
                             "fallenPetals", "table", "contactShadow"})
        root->addChild(name).addChild(std::string(name) + ".mesh");
    // The card group sits beside arrangement parts and their meshes; every node under a card must
    // map to that card's index and every other node, the group itself included, to none.
    Node& group = root->addChild(buildOpposite().group);
    int cardNodes = 0, otherNodes = 0;
    root->walk([&](const Node& node) {
        std::optional<int> expected;
        // Walks up to the node whose parent is the group: placard0 gives 0, any other card gives
        // 1.
        for (const Node* n = &node; n; n = n->parent())
            if (n->parent() == &group) expected = n->name() == "placard0" ? 0 : 1;
        EXPECT_EQ(cardIndex(node), expected) << node.name();
        (expected ? cardNodes : otherNodes)++;
        return true;
    });
    // Two cards, each itself plus five parts, make 12 card nodes; the root, eight parts and eight
    // meshes make 17 others, with the group one more.
    EXPECT_GE(cardNodes, 12);
    EXPECT_GE(otherNodes, 17);
}

TEST(PlacardReprint, SameCardsReuseTheCachedImage) {
    Built b = buildOpposite(Occasion::love);
    const CardPair pair{CardMessage::stock(), CardMessage::custom("With love from us all"), false};
    auto faceKey = [&](int i) {
        return b.group->childNamed("placard" + std::to_string(i) + "Face")
            ->geometry->materials[0]
            ->diffuse.image()
            ->cacheKey();
    };
    const qint64 front = faceKey(0), back = faceKey(1);
    // Reprinting the same words must not repaint: both faces keep their image cacheKeys.
    reprint(*b.group, Occasion::love, pair);
    EXPECT_EQ(faceKey(0), front);
    EXPECT_EQ(faceKey(1), back);
}

// The engine hides the group for occasion none and, coming back, shows it and reprints it:
// nothing is rebuilt, only the faces change.
TEST(PlacardReprint, OccasionSwitchReprintsInPlace) {
    Built b = buildOpposite(Occasion::birthday);
    b.group->setHidden(true);
    Node* card = b.group->childNamed("placard0");
    const glm::vec3 where = card->position();
    const size_t children = card->children().size();
    const CardPair stock{};

    // The image is captured after this call, so it is the face that survives a reprint for none.
    reprint(*b.group, Occasion::none, stock);  // nothing to print: the faces stay
    const QImage before =
        *b.group->childNamed("placard0Face")->geometry->materials[0]->diffuse.image();

    b.group->setHidden(false);
    // A default CardPair prints the occasion's stock card on both faces, as the loop below checks.
    reprint(*b.group, Occasion::thankYou, stock);
    const CardType::Setting thanks = cardSetting(Occasion::thankYou, CardMessage::stock());
    for (int i = 0; i < 2; ++i) {
        const QImage* image = b.group->childNamed("placard" + std::to_string(i) + "Face")
                                  ->geometry->materials[0]
                                  ->diffuse.image();
        EXPECT_EQ(image->cacheKey(),
                  faceImage(thanks.lines, Occasion::thankYou, thanks.pointSize).cacheKey());
        EXPECT_NE(image->cacheKey(), before.cacheKey());
    }
    // The same node, at the same position with the same children: reprinting changes only the face
    // images.
    EXPECT_EQ(b.group->childNamed("placard0"), card);
    EXPECT_EQ(card->position(), where);
    EXPECT_EQ(card->children().size(), children);
}

TEST(PlacardYaw, ContactOpacityByAngle) {
    // Full opacity up to 0.349 off, 0.5 at 0.541 and none from 0.733, the same either side and
    // after whole turns; between, it fades as a smoothstep over 0.384, so 0.45 gives t = 0.263 and
    // opacity 1 - 0.171 = 0.829.
    const std::vector<std::pair<float, float>> cases{
        {0.0f, 1.0f},
        {0.349f, 1.0f},
        {-0.3f, 1.0f},
        {0.541f, 0.5f},
        {0.733f, 0.0f},
        {pi, 0.0f},
        {2 * pi, 1.0f},
        {2 * pi + 0.2f, 1.0f},
        {-2 * pi + 0.541f, 0.5f},
        {0.45f, 1 - ((0.45f - 0.349f) / 0.384f) * ((0.45f - 0.349f) / 0.384f) *
                        (3 - 2 * (0.45f - 0.349f) / 0.384f)}};
    for (const auto& [delta, opacity] : cases)
        EXPECT_NEAR(contactOpacity(1.0f + delta, 1.0f), opacity, 1e-3f) << delta;
}

TEST(PlacardYaw, FadesEachCardsContactPlane) {
    Built b = buildOpposite();
    auto root = std::make_unique<Node>("arrangement");
    Node& group = root->addChild(std::move(b.group));
    const float f0 = float(*group.childNamed("placard0")->number("cardFacing"));
    // Facing card 0 shows its contact plane fully and hides card 1's, which faces half a turn
    // away; turning half a turn hides card 0's.
    updateForYaw(*root, f0);
    EXPECT_FLOAT_EQ(group.childNamed("placard0Contact")->opacity(), 1.0f);
    EXPECT_FLOAT_EQ(group.childNamed("placard1Contact")->opacity(), 0.0f);
    updateForYaw(*root, f0 + pi);
    EXPECT_FLOAT_EQ(group.childNamed("placard0Contact")->opacity(), 0.0f);
}

}  // namespace
}  // namespace posella
