#include <gtest/gtest.h>

#include "scene/hit_test.h"
#include "scene/scene.h"

namespace posella {
namespace {

// Three unit planes facing +z along the −z axis at z = −1, −2, −3, hit by a ray from the origin
// looking down −z.
struct Row {
    Scene scene;
    Node *near, *middle, *far;
    Row() {
        auto plane = Geometry::makePlane(1, 1);
        Node* nodes[3];
        for (int i = 0; i < 3; ++i) {
            // Added far to near so that the result order cannot come from the tree order.
            Node& n = scene.rootNode().addChild("plane" + std::to_string(2 - i));
            n.geometry = plane;
            n.setPosition({0, 0, -3.0f + float(i)});
            nodes[2 - i] = &n;
        }
        near = nodes[0];
        middle = nodes[1];
        far = nodes[2];
    }
};

std::vector<Node*> hitNodes(Scene& scene, Ray ray) {
    std::vector<Node*> nodes;
    for (const HitResult& hit : hitTest(scene.rootNode(), ray)) nodes.push_back(hit.node);
    return nodes;
}

TEST(HitTest, ReturnsNodesNearestFirstWithDistances) {
    Row row;
    const auto hits = hitTest(row.scene.rootNode(), Ray{{0.1f, 0.1f, 0}, {0, 0, -1}});
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].node, row.near);
    EXPECT_EQ(hits[1].node, row.middle);
    EXPECT_EQ(hits[2].node, row.far);
    EXPECT_NEAR(hits[0].distance, 1, 1e-5);
    EXPECT_NEAR(hits[2].worldPoint.z, -3, 1e-5);
    EXPECT_NEAR(std::abs(hits[0].worldNormal.z), 1, 1e-5);
}

TEST(HitTest, SkipsHiddenNodesAndTheirSubtrees) {
    Row row;
    row.middle->setHidden(true);
    EXPECT_EQ(hitNodes(row.scene, {{0, 0, 0}, {0, 0, -1}}),
              (std::vector<Node*>{row.near, row.far}));
    // A hidden parent hides a visible child.
    Node& child = row.middle->addChild("child");
    child.geometry = Geometry::makePlane(1, 1);
    child.setPosition({0, 0, 0.5f});
    EXPECT_EQ(hitNodes(row.scene, {{0, 0, 0}, {0, 0, -1}}),
              (std::vector<Node*>{row.near, row.far}));
    row.middle->setHidden(false);
    EXPECT_EQ(hitNodes(row.scene, {{0, 0, 0}, {0, 0, -1}}),
              (std::vector<Node*>{row.near, &child, row.middle, row.far}));
}

TEST(HitTest, MissesAndRaysPointingAwayFindNothing) {
    Row row;
    EXPECT_TRUE(hitNodes(row.scene, {{0.6f, 0, 0}, {0, 0, -1}}).empty());
    EXPECT_TRUE(hitNodes(row.scene, {{0, 0, 0}, {0, 0, 1}}).empty());
    // Transformed geometry: a plane scaled ×4 is hit where the unit one is missed.
    row.far->setScale(4);
    EXPECT_EQ(hitNodes(row.scene, {{1.5f, 0, 0}, {0, 0, -1}}), (std::vector<Node*>{row.far}));
}

TEST(HitTest, RayThroughImageCentreFollowsTheCameraNode) {
    Row row;
    Node& cameraNode = row.scene.rootNode().addChild("camera");
    cameraNode.camera = std::make_shared<Camera>();
    cameraNode.setPosition({0, 0, 5});
    cameraNode.lookAt({0, 0, 0});
    const Ray ray = rayThroughImage(cameraNode, 0, 0, 1.5f);
    EXPECT_EQ(hitNodes(row.scene, ray).front(), row.near);
    // The top edge of the image lies half the field of view above the axis.
    const Ray top = rayThroughImage(cameraNode, 0, 1, 1.0f);
    EXPECT_NEAR(std::atan2(top.direction.y, -top.direction.z),
                cameraNode.camera->fieldOfViewY() / 2, 1e-5);
}

}  // namespace
}  // namespace posella
