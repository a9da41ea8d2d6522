/*
 * Checks Geometry and Material through what they return. The bounding box covers only vertices
 * that some element references, and it is recomputed after addElement raises the revision.
 * materialForElement picks a material by the element's material number modulo the list size. The
 * built-in plane and floor shapes carry matching normal and texcoord arrays. Arrays of the wrong
 * length abort with a message, and each of several material settings decides isTransparent on its
 * own.
 */
#include <gtest/gtest.h>

#include "scene/geometry.h"

namespace posella {
namespace {

TEST(Geometry, BoundingBoxCoversOnlyReferencedVerticesAndFollowsChanges) {
    // Positions are flat xyz triples. The one element uses vertices 0, 1 and 2, so vertex 3 at
    // (100,100,100) stays outside the box until an element names it.
    Geometry g({0, 0, 0, 1, 2, 3, -1, 0.5f, 0, 100, 100, 100}, {}, {}, {{{0, 1, 2}, 0}});
    // The minimum (-1,0,0) comes from vertices 2 and 0, and the maximum (1,2,3) from vertex 1.
    EXPECT_EQ(g.boundingBox(), (BoundingBox{{-1, 0, 0}, {1, 2, 3}}));
    const uint64_t before = g.revision();
    g.addElement({{0, 3, 1}, 1});
    EXPECT_GT(g.revision(), before);
    EXPECT_EQ(g.boundingBox(), (BoundingBox{{-1, 0, 0}, {100, 100, 100}}));
    EXPECT_EQ(g.vertexCount(), 4u);
    EXPECT_EQ(g.triangleCount(), 2u);
    // An empty geometry reports the default-constructed box.
    EXPECT_EQ(Geometry().boundingBox(), BoundingBox{});
}

TEST(Geometry, MaterialForElementWrapsAndFirstMaterialIsMadeOnDemand) {
    // The second element names material 3 while no material exists yet.
    Geometry g({0, 0, 0, 1, 0, 0, 0, 1, 0}, {}, {}, {{{0, 1, 2}, 0}, {{0, 2, 1}, 3}});
    // With an empty materials list, nothing is returned and nothing is created.
    EXPECT_EQ(g.materialForElement(0), nullptr);
    // firstMaterial makes a material when the list is empty, so after this the list holds one.
    auto first = g.firstMaterial();
    ASSERT_TRUE(first);
    auto second = std::make_shared<Material>();
    g.materials.push_back(second);
    EXPECT_EQ(g.materialForElement(0), first);
    EXPECT_EQ(g.materialForElement(1), second);  // 3 mod 2
}

TEST(Geometry, BuiltInShapes) {
    struct Case {
        std::shared_ptr<Geometry> geometry;
        BoundingBox box;
        bool floor;
    };
    // makePlane(2, 0.5f) spans 2 in x and 0.5 in y at z=0. makeFloor lies in y=0 with side 10, and
    // it is the only shape with floor set.
    const Case cases[] = {
        {Geometry::makePlane(2, 0.5f), {{-1, -0.25f, 0}, {1, 0.25f, 0}}, false},
        {Geometry::makeFloor({0.035f, 0.02f, 0.16f}, 10), {{-5, 0, -5}, {5, 0, 5}}, true},
    };
    // Each shape is two triangles. Texcoords are u,v pairs, so half their count equals the vertex
    // count.
    for (const Case& c : cases) {
        EXPECT_EQ(c.geometry->boundingBox(), c.box);
        EXPECT_EQ(c.geometry->triangleCount(), 2u);
        EXPECT_EQ(c.geometry->normals().size(), c.geometry->positions().size());
        EXPECT_EQ(c.geometry->texcoords().size() / 2, c.geometry->vertexCount());
        EXPECT_EQ(c.geometry->floor.has_value(), c.floor);
        EXPECT_EQ(c.geometry->materials.size(), 1u);
    }
}

// Two floats are not a whole xyz triple, and two indices are not a triangle. Both abort, and the
// death message must name the method.
TEST(GeometryDeath, RaggedArraysStopWithAMessage) {
    Geometry g;
    EXPECT_DEATH(g.setPositions({1, 2}), "Geometry::setPositions");
    EXPECT_DEATH(g.addElement({{0, 1}, 0}), "Geometry::addElement");
}

// Transparency, additive blending, a diffuse alpha below one and an image in the transparent
// channel each make the material transparent alone. Switching to rgbZero with nothing else changed
// leaves it opaque.
TEST(Material, TransparencyDecidesTheLayer) {
    struct Case {
        const char* what;
        void (*change)(Material&);
        bool transparent;
    };
    const Case cases[] = {
        {"default", [](Material&) {}, false},
        {"transparency", [](Material& m) { m.transparency = 0.5f; }, true},
        {"additive", [](Material& m) { m.blendMode = BlendMode::add; }, true},
        {"diffuse alpha", [](Material& m) { m.diffuse.setColor(glm::vec4(1, 1, 1, 0.4f)); }, true},
        {"transparent image",
         [](Material& m) { m.transparent.setImage(QImage(4, 4, QImage::Format_RGBA8888)); }, true},
        {"rgbZero black", [](Material& m) { m.transparencyMode = TransparencyMode::rgbZero; },
         false},
    };
    for (const Case& c : cases) {
        Material m;
        c.change(m);
        EXPECT_EQ(m.isTransparent(), c.transparent) << c.what;
    }
}

}  // namespace
}  // namespace posella
