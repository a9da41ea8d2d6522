/*
 * Exercises Node's hierarchy, name lookup, transforms and attributes on small scenes built fresh
 * in each test. Tree builds a fixed hierarchy where names repeat at different depths, so the
 * expected results show the order of the search. The transform tests compare world positions with
 * hand-worked values after changing a node, an ancestor or its parent, and they check conversions
 * by round trips. expectNear compares vectors component by component within 1e-5 by default.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "scene/node.h"
#include "scene/scene.h"

namespace posella {
namespace {

constexpr float kTolerance = 1e-5f;

void expectNear(glm::vec3 a, glm::vec3 b, float tolerance = kTolerance) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

// root ─┬─ a ─┬─ a1 "target"
//       │     └─ a2 ── a21 "deep"
//       └─ b ─┬─ b1 "target"
//             └─ "deep"
struct Tree {
    Scene scene;
    // These are raw pointers into nodes the scene owns. They stay valid while the scene still
    // holds those nodes.
    Node *a, *a1, *a2, *a21, *b, *b1, *bDeep;
    Tree() {
        Node& root = scene.rootNode();
        a = &root.addChild("a");
        a1 = &a->addChild("target");
        a2 = &a->addChild("a2");
        a21 = &a2->addChild("deep");
        b = &root.addChild("b");
        b1 = &b->addChild("target");
        bDeep = &b->addChild("deep");
    }
};

TEST(NodeLookup, FindsFirstMatchInDepthFirstPreOrder) {
    Tree t;
    Node& root = t.scene.rootNode();
    // Depth-first pre-order reaches a's subtree before b's, so the first "target" is a1.
    EXPECT_EQ(root.childNamed("target"), t.a1);
    // "deep" exists at depth 3 under a and at depth 2 under b: depth-first finds a's first,
    // where a breadth-first search would find b's.
    EXPECT_EQ(root.childNamed("deep"), t.a21);
    EXPECT_EQ(t.b->childNamed("deep"), t.bDeep);
    // A non-recursive search looks only at root's direct children, and none of them is named
    // "deep".
    EXPECT_EQ(root.childNamed("deep", /*recursively=*/false), nullptr);
    EXPECT_EQ(root.childNamed("b", false), t.b);
    EXPECT_EQ(root.childNamed("missing"), nullptr);
    // The node itself is not its own child.
    EXPECT_EQ(t.a->childNamed("a"), nullptr);
    // descendantsNamed returns every match, in the same pre-order.
    EXPECT_EQ(root.descendantsNamed("target"), (std::vector<Node*>{t.a1, t.b1}));
}

TEST(NodeLookup, WalkVisitsPreOrderAndStops) {
    Tree t;
    std::vector<std::string> names;
    t.scene.rootNode().walk([&](Node& n) {
        names.push_back(n.name());
        return true;
    });
    // The root has an empty name and comes first. Each node comes before its children, and
    // siblings come in the order they were added.
    EXPECT_EQ(names,
              (std::vector<std::string>{"", "a", "target", "a2", "deep", "b", "target", "deep"}));
    int visited = 0;
    // When the visitor returns false, the walk stops and walk returns false.
    const bool finished = t.scene.rootNode().walk([&](Node& n) {
        ++visited;
        return n.name() != "a2";
    });
    EXPECT_FALSE(finished);
    // The walk visits root, a, target and a2. The fourth call returns false, so a21 and all of b
    // are never visited.
    EXPECT_EQ(visited, 4);
}

TEST(NodeHierarchy, RemoveHandsBackOwnershipAndResetsParent) {
    Tree t;
    // Removal hands back the owning pointer, so the subtree lives on only while a2 holds it.
    std::unique_ptr<Node> a2 = t.a2->removeFromParent();
    ASSERT_EQ(a2.get(), t.a2);
    EXPECT_EQ(a2->parent(), nullptr);
    // With a2's subtree detached, the only "deep" left is b's.
    EXPECT_EQ(t.scene.rootNode().childNamed("deep"), t.bDeep);
    // removeChild on a node that is not a direct child returns null.
    EXPECT_EQ(t.a->removeChild(t.b1), nullptr);  // not a's child
    // The subtree moves under b. a21 goes with it because it stayed a2's child.
    Node& back = t.b->addChild(std::move(a2));
    EXPECT_EQ(back.parent(), t.b);
    EXPECT_TRUE(t.a21->isDescendantOf(t.b));
}

TEST(NodeTransform, WorldTransformsComposeAndFollowParentChanges) {
    Scene scene;
    Node& parent = scene.rootNode().addChild("parent");
    parent.setPosition({1, 0, 0});
    parent.setOrientation(glm::angleAxis(float(M_PI / 2), glm::vec3(0, 1, 0)));
    parent.setScale(2);
    Node& child = parent.addChild("child");
    child.setPosition({0, 0, 1});

    // Local +z of the parent is world +x after a quarter turn about y; scaled by 2.
    expectNear(child.worldPosition(), {3, 0, 0});
    // The child's world matrix must equal the parent's world matrix times the child's local
    // transform.
    const glm::mat4 expected = parent.worldFromLocal() * child.localTransform();
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) EXPECT_NEAR(child.worldFromLocal()[c][r], expected[c][r], 1e-6);

    // The cached world transform must notice a change above it.
    parent.setPosition({0, 5, 0});
    // The child is still 2 along world +x from its parent, so after the parent moves to (0,5,0) it
    // sits at (2,5,0).
    expectNear(child.worldPosition(), {2, 5, 0});
    // Moving the root shifts every descendant, even two levels down.
    scene.rootNode().setPosition({0, 0, -1});
    expectNear(child.worldPosition(), {2, 5, -1});
    // …and a move to another parent.
    Node& other = scene.rootNode().addChild("other");
    other.setPosition({10, 0, 0});
    other.addChild(child.removeFromParent());
    // Other sits at world (10,0,-1) because of the root's offset. The child's own z of +1 cancels
    // that offset, giving (10,0,0).
    expectNear(other.childNamed("child")->worldPosition(), {10, 0, 0});
}

TEST(NodeTransform, PointAndDirectionConversionRoundTrips) {
    Scene scene;
    Node& a = scene.rootNode().addChild("a");
    a.setPosition({0.3f, -1.2f, 2});
    a.setEulerAngles({0.4f, 1.1f, -0.3f});
    // Translation, rotation and non-uniform scale together make each round trip pass through the
    // full inverse transform.
    a.setScale({1.5f, 0.5f, 2});
    // b sits under a rotated parent in another branch, so conversions between a and b cross both
    // branches.
    Node& b = scene.rootNode().addChild("b").addChild("b.inner");
    b.parent()->setOrientation(glm::angleAxis(0.7f, glm::normalize(glm::vec3(1, 2, 3))));
    b.setPosition({-2, 0.5f, 0});

    const glm::vec3 p(0.25f, 0.75f, -0.5f);
    // convertPositionTo(p, &b) maps a point from a's space into b's space. Mapping it back from b
    // to a must return p.
    expectNear(b.convertPositionTo(a.convertPositionTo(p, &b), &a), p);
    expectNear(a.convertPositionFrom(a.convertPositionTo(p, &b), &b), p);
    // A null target or source stands for world space.
    expectNear(a.convertPositionFrom(a.convertPositionTo(p, nullptr), nullptr), p);
    const glm::vec3 d(0, 0, -1);
    expectNear(b.convertVectorTo(a.convertVectorTo(d, &b), &a), d);
    // Directions ignore translation: the same vector from two points maps to the same vector.
    const glm::vec3 moved = a.convertPositionTo(p + d, nullptr) - a.convertPositionTo(p, nullptr);
    expectNear(a.convertVectorTo(d, nullptr), moved);
}

TEST(NodeTransform, EulerAnglesRoundTripAndKeepHorizonLevel) {
    Node n;
    const glm::vec3 angles(0.3f, -2.0f, 0.2f);
    n.setEulerAngles(angles);
    // Reading the angles back must give the ones that were set, within tolerance.
    expectNear(n.eulerAngles(), angles);
    // Yaw and pitch without roll keep the local x axis horizontal.
    n.setEulerAngles({-0.5f, 0.9f, 0});
    EXPECT_NEAR(n.convertVectorTo({1, 0, 0}, nullptr).y, 0, kTolerance);
}

TEST(NodeTransform, LookAtPointsMinusZAtTargetUnderATurnedParent) {
    Scene scene;
    Node& rig = scene.rootNode().addChild("rig");
    // The parent is turned 1 radian about y, so lookAt has to undo that turn to aim at a
    // world-space target.
    rig.setOrientation(glm::angleAxis(1.0f, glm::vec3(0, 1, 0)));
    Node& camera = rig.addChild("camera");
    camera.setPosition({0, 1, 3});
    const glm::vec3 target(0.5f, 0.2f, -0.3f);
    camera.lookAt(target);
    const glm::vec3 forward = camera.convertVectorTo({0, 0, -1}, nullptr);
    // Local -z, taken to world space, points from the camera's world position to the target.
    expectNear(glm::normalize(forward), glm::normalize(target - camera.worldPosition()));
    // The local x axis stays horizontal, so lookAt adds no roll.
    EXPECT_NEAR(camera.convertVectorTo({1, 0, 0}, nullptr).y, 0, kTolerance);
}

TEST(NodeAttributes, NumbersAndFlagsReadEachOther) {
    Node n;
    // An attribute that was never set has no number.
    EXPECT_FALSE(n.number("contactShadowCore"));
    n.setAttribute("contactShadowCore", 0.3);
    n.setAttribute("contactShadowStudio", true);
    EXPECT_EQ(n.number("contactShadowCore"), 0.3);
    // A nonzero number reads as a true flag, and true reads as the number 1.0.
    EXPECT_EQ(n.flag("contactShadowCore"), true);
    EXPECT_EQ(n.number("contactShadowStudio"), 1.0);
    n.removeAttribute("contactShadowStudio");
    // A removed attribute reads as no flag.
    EXPECT_FALSE(n.flag("contactShadowStudio"));
}

}  // namespace
}  // namespace posella
