// The glTF export read back through TinyGLTF's own loader: what the file holds, not what the
// exporter meant to write.
#include <gtest/gtest.h>

#include <tiny_gltf.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <functional>
#include <set>

#include "cards/gui_session.h"
#include "export/gltf_export.h"
#include "recipe/gift_code.h"

namespace posella {
namespace {

// Parses the asset's bytes as a binary glTF container with TinyGLTF's own loader. A failed parse
// is recorded as a nonfatal failure with the loader's message, and the test goes on with whatever
// the model holds.
tinygltf::Model load(const GltfAsset& asset) {
    tinygltf::TinyGLTF loader;
    tinygltf::Model model;
    std::string error, warning;
    const bool ok = loader.LoadBinaryFromMemory(
        &model, &error, &warning, reinterpret_cast<const unsigned char*>(asset.document.data()),
        unsigned(asset.document.size()));
    EXPECT_TRUE(ok) << error;
    return model;
}

// Runs the exporter on a stage. When it yields nothing, the error is reported nonfatally and a
// default-constructed GltfAsset is returned, so the caller still has a value to load.
GltfAsset exported(const Stage& stage, GltfExportOptions options = {}) {
    std::string error;
    auto asset = exportGltf(stage, options, &error);
    EXPECT_TRUE(asset) << error;
    return asset ? *asset : GltfAsset{};
}

const tinygltf::Node* nodeNamed(const tinygltf::Model& model, const std::string& name) {
    for (const auto& node : model.nodes)
        if (node.name == name) return &node;
    return nullptr;
}

const tinygltf::Material* materialNamed(const tinygltf::Model& model, const std::string& name) {
    for (const auto& material : model.materials)
        if (material.name == name) return &material;
    return nullptr;
}

// Reads an index accessor back as 32-bit values: 16-bit components are widened one by one, and any
// other type is copied four bytes at a time. Elements are taken as packed back to back from the
// view's offset plus the accessor's, with no stride.
std::vector<uint32_t> readIndices(const tinygltf::Model& model, int accessorIndex) {
    const auto& accessor = model.accessors[size_t(accessorIndex)];
    const auto& view = model.bufferViews[size_t(accessor.bufferView)];
    const unsigned char* data =
        model.buffers[size_t(view.buffer)].data.data() + view.byteOffset + accessor.byteOffset;
    std::vector<uint32_t> out(accessor.count);
    for (size_t i = 0; i < accessor.count; ++i) {
        if (accessor.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT) {
            uint16_t v;
            std::memcpy(&v, data + 2 * i, 2);
            out[i] = v;
        } else {
            std::memcpy(&out[i], data + 4 * i, 4);
        }
    }
    return out;
}

// Copies a float accessor out in one block. VEC2 counts as two floats per element and every other
// type as three, so a 6-vertex normal accessor yields 18 floats, read packed from the view's
// offset plus the accessor's.
std::vector<float> readFloats(const tinygltf::Model& model, int accessorIndex) {
    const auto& accessor = model.accessors[size_t(accessorIndex)];
    const auto& view = model.bufferViews[size_t(accessor.bufferView)];
    const size_t components = accessor.type == TINYGLTF_TYPE_VEC2 ? 2 : 3;
    std::vector<float> out(accessor.count * components);
    std::memcpy(
        out.data(),
        model.buffers[size_t(view.buffer)].data.data() + view.byteOffset + accessor.byteOffset,
        out.size() * sizeof(float));
    return out;
}

// Triangles the file draws: every primitive's indices, once per node that uses its mesh.
size_t drawnTriangles(const tinygltf::Model& model) {
    // Counting per node rather than per mesh means a mesh drawn by two nodes adds its triangles
    // twice, as the shared-geometry test expects. Dividing the index count by three treats each
    // primitive as an indexed triangle list.
    size_t triangles = 0;
    for (const auto& node : model.nodes) {
        if (node.mesh < 0) continue;
        for (const auto& primitive : model.meshes[size_t(node.mesh)].primitives)
            triangles += model.accessors[size_t(primitive.indices)].count / 3;
    }
    return triangles;
}

// A grid of (columns + 1) × (rows + 1) vertices in the xy plane facing +z.
std::shared_ptr<Geometry> grid(int columns, int rows, std::shared_ptr<Material> material) {
    // Vertices are laid out row by row, 0.01 apart on x and y, with texture coordinates running
    // from 0 to 1 across the grid; two columns and one row give 3 × 2 = 6 vertices.
    std::vector<float> positions, normals, texcoords;
    for (int r = 0; r <= rows; ++r)
        for (int c = 0; c <= columns; ++c) {
            positions.insert(positions.end(), {float(c) * 0.01f, float(r) * 0.01f, 0});
            normals.insert(normals.end(), {0, 0, 1});
            texcoords.insert(texcoords.end(), {float(c) / float(columns), float(r) / float(rows)});
        }
    std::vector<uint32_t> indices;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            // For the cell at row r, column c, a is its lower-left vertex, b lower-right, d
            // upper-left and e upper-right. With columns = 2 the first cell is a = 0, b = 1, d =
            // 3, e = 4, drawn as (0, 1, 4) and (0, 4, 3), counter-clockwise seen from +z like the
            // normals.
            const uint32_t a = uint32_t(r * (columns + 1) + c), b = a + 1,
                           d = a + uint32_t(columns + 1), e = d + 1;
            indices.insert(indices.end(), {a, b, e, a, e, d});
        }
    auto geometry =
        std::make_shared<Geometry>(std::move(positions), std::move(normals), std::move(texcoords),
                                   std::vector<GeometryElement>{{indices, 0}});
    // The material pointer is shared, so grids built from one pointer, like the green stems below,
    // carry the same Material object.
    geometry->materials = {std::move(material)};
    return geometry;
}

std::shared_ptr<Material> colour(glm::vec3 srgb, const char* name = "matte") {
    auto material = std::make_shared<Material>();
    material->name = name;
    // Physically based lighting makes the diffuse colour the base colour, which the material test
    // reads back in linear light. The default name means the green and brown stems below differ by
    // colour, not by material name.
    material->lightingModel = LightingModel::physicallyBased;
    material->diffuse.setColor(srgb);
    return material;
}

// A stage made by hand: an empty scene with a subject node to hang test geometry under.
Stage handStage() {
    // The Scene sits behind a unique_ptr, so moving the Stage out on return leaves the subject
    // pointer aimed at a node that has not moved.
    Stage stage;
    stage.scene = std::make_unique<Scene>();
    stage.subject = &stage.scene->rootNode().addChild("posella");
    return stage;
}

TEST(GltfExport, IndicesAreSixteenBitsWhileEveryVertexFitsBelowTheRestartValue) {
    struct Case {
        int columns, rows;
        int componentType;
    };
    // 255 × 257 = 65535 vertices is the last count a 16-bit index can name without 0xFFFF.
    const Case cases[] = {{10, 10, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT},
                          {254, 256, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT},
                          {255, 255, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT},
                          {300, 300, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT}};
    // Each case builds a fresh stage with one sheet. 10 × 10 gives 121 vertices and 254 × 256
    // gives 65535, while 255 × 255 gives 65536 and 300 × 300 gives 90601, so only the first two
    // stay at 16 bits.
    for (const Case& c : cases) {
        Stage stage = handStage();
        stage.subject->addChild("sheet").geometry = grid(c.columns, c.rows, colour({1, 1, 1}));
        const GltfAsset asset = exported(stage);
        const tinygltf::Model model = load(asset);
        const tinygltf::Node* sheet = nodeNamed(model, "sheet");
        ASSERT_NE(sheet, nullptr);
        const auto& primitive = model.meshes[size_t(sheet->mesh)].primitives.at(0);
        const auto& indices = model.accessors[size_t(primitive.indices)];
        const size_t vertices = size_t(c.columns + 1) * size_t(c.rows + 1);
        EXPECT_EQ(indices.componentType, c.componentType) << vertices;
        EXPECT_EQ(model.accessors[size_t(primitive.attributes.at("POSITION"))].count, vertices);
        // Two triangles per cell, so the 10 × 10 case expects 200.
        EXPECT_EQ(asset.triangles, size_t(2 * c.columns * c.rows));
        // The highest corner survives the narrowing.
        const auto read = readIndices(model, primitive.indices);
        // For 254 × 256 the largest index read back must be 65534, the last vertex, so no value
        // was cut when it was written as 16 bits.
        EXPECT_EQ(*std::max_element(read.begin(), read.end()), vertices - 1);
    }
}

TEST(GltfExport, SiblingsOfOneNameAndMaterialShareAMeshAndHiddenNodesStayOut) {
    Stage stage = handStage();
    auto green = colour({0.2f, 0.6f, 0.2f});
    // Three identically named stems share the green material and differ only in position, so they
    // are expected to merge. The brown stem keeps its own node, and the hidden one must not appear
    // at all.
    Node& stems = stage.subject->addChild("stems");
    for (int i = 0; i < 3; ++i) {
        Node& stem = stems.addChild("stem");
        stem.geometry = grid(2, 2, green);
        stem.setPosition({0.1f * float(i), 0, 0});
    }
    stems.addChild("stem").geometry = grid(2, 2, colour({0.5f, 0.4f, 0.1f}));
    Node& hidden = stems.addChild("hiddenStem");
    hidden.geometry = grid(2, 2, green);
    hidden.setHidden(true);

    const GltfAsset asset = exported(stage);
    const tinygltf::Model model = load(asset);
    const tinygltf::Node* group = nodeNamed(model, "stems");
    ASSERT_NE(group, nullptr);
    // Two children: the merged green stem and the brown one.
    ASSERT_EQ(group->children.size(), 2u);
    EXPECT_EQ(nodeNamed(model, "hiddenStem"), nullptr);
    // The merged node is taken to be the group's first child, so the order in which siblings are
    // exported matters to this check.
    const auto& merged = model.nodes[size_t(group->children[0])];
    EXPECT_EQ(merged.name, "stem");
    const auto& primitive = model.meshes[size_t(merged.mesh)].primitives.at(0);
    const auto& positions = model.accessors[size_t(primitive.attributes.at("POSITION"))];
    // Three merged 2 × 2 grids of 3 × 3 = 9 vertices each make 27.
    EXPECT_EQ(positions.count, 27u);
    // The third stem stands 0.2 m along x from the first, in whose space the mesh is kept.
    EXPECT_NEAR(positions.maxValues[0], 0.22, 1e-6);
    // Four visible stems of 2 × 2 cells at two triangles per cell give 4 × 8 = 32; the hidden stem
    // adds nothing.
    EXPECT_EQ(asset.triangles, 4u * 8u);
    EXPECT_EQ(drawnTriangles(model), asset.triangles);
}

TEST(GltfExport, SharedGeometryIsOneMeshDrawnByEachNode) {
    Stage stage = handStage();
    auto geometry = grid(3, 3, colour({1, 0, 0}));
    stage.subject->addChild("left").geometry = geometry;
    Node& right = stage.subject->addChild("right");
    right.geometry = geometry;
    right.addChild("leaf");  // a child keeps it from merging with anything
    const GltfAsset asset = exported(stage);
    const tinygltf::Model model = load(asset);
    // One Geometry used by two nodes is written as one mesh, and both left and right point to it.
    EXPECT_EQ(model.meshes.size(), 1u);
    EXPECT_EQ(nodeNamed(model, "left")->mesh, nodeNamed(model, "right")->mesh);
    // A 3 × 3 grid has 18 triangles. Like drawnTriangles, the asset's count includes one draw per
    // node, so two nodes give 36.
    EXPECT_EQ(asset.triangles, 36u);
    EXPECT_EQ(drawnTriangles(model), 36u);
}

TEST(GltfExport, MaterialsBecomeMetallicRoughness) {
    Stage stage = handStage();
    auto pbr = colour({0.5f, 0.25f, 1.0f}, "pbr");
    pbr->roughness.setNumber(0.3f);
    pbr->metalness.setNumber(0.2f);
    pbr->doubleSided = true;
    // A Blinn material carries only a shininess, which the checks below expect turned into a
    // roughness. The constant-lit one with a transparency image becomes the blended shadow, and an
    // image in diffuse becomes a base-colour texture.
    auto shiny = std::make_shared<Material>();
    shiny->name = "shiny";
    shiny->lightingModel = LightingModel::blinn;
    shiny->shininess = 130;
    auto shadow = std::make_shared<Material>();
    shadow->name = "shadow";
    shadow->lightingModel = LightingModel::constant;
    shadow->diffuse.setColor(glm::vec3(0));
    QImage mask(4, 2, QImage::Format_ARGB32);
    // Alpha 51 out of 255 is a coverage of 0.2 on a black mask.
    mask.fill(QColor(0, 0, 0, 51));
    shadow->transparent.setImage(mask);
    auto painted = colour({1, 1, 1}, "painted");
    QImage picture(16, 8, QImage::Format_RGB888);
    picture.fill(QColor(200, 30, 90));
    painted->diffuse.setImage(picture);
    // Each material goes on its own 1 × 1 grid under node a, b, c or d. The checks find materials
    // by their own names, not by the nodes'.
    for (const auto& [name, material] : {std::pair{"a", pbr}, std::pair{"b", shiny},
                                         std::pair{"c", shadow}, std::pair{"d", painted}})
        stage.subject->addChild(name).geometry = grid(1, 1, material);

    // The exported asset is a temporary that is gone after this line; the loaded model holds its
    // own copy of every buffer and image the checks read.
    const tinygltf::Model model = load(exported(stage));
    const auto* a = materialNamed(model, "pbr");
    ASSERT_NE(a, nullptr);
    // sRGB 0.5 and 0.25 in linear light, from the sRGB transfer function's published values.
    EXPECT_NEAR(a->pbrMetallicRoughness.baseColorFactor[0], 0.214041, 1e-5);
    EXPECT_NEAR(a->pbrMetallicRoughness.baseColorFactor[1], 0.050876, 1e-5);
    EXPECT_NEAR(a->pbrMetallicRoughness.baseColorFactor[2], 1.0, 1e-6);
    EXPECT_NEAR(a->pbrMetallicRoughness.roughnessFactor, 0.3, 1e-6);
    EXPECT_NEAR(a->pbrMetallicRoughness.metallicFactor, 0.2, 1e-6);
    EXPECT_TRUE(a->doubleSided);
    // No transparency was set, so the material stays opaque even though it is double sided.
    EXPECT_EQ(a->alphaMode, "OPAQUE");

    const auto* b = materialNamed(model, "shiny");
    ASSERT_NE(b, nullptr);
    // The Blinn exponent maps to roughness as sqrt(2 / (shininess + 2)). Here 130 gives sqrt(2 /
    // 132), about 0.123, with no metalness.
    EXPECT_NEAR(b->pbrMetallicRoughness.roughnessFactor, std::sqrt(2.0 / 132.0), 1e-6);
    EXPECT_EQ(b->pbrMetallicRoughness.metallicFactor, 0);

    const auto* c = materialNamed(model, "shadow");
    ASSERT_NE(c, nullptr);
    // The transparency image makes the material blended rather than opaque.
    EXPECT_EQ(c->alphaMode, "BLEND");
    // Constant lighting is a matte surface; only the studio's surroundings are unlit.
    EXPECT_FALSE(c->extensions.count("KHR_materials_unlit"));
    EXPECT_EQ(c->pbrMetallicRoughness.roughnessFactor, 1);
    EXPECT_EQ(c->pbrMetallicRoughness.metallicFactor, 0);
    // TinyGLTF decodes the base-colour texture's source image into raw bytes, four per pixel as
    // the next check requires, so byte 3 is the first pixel's alpha.
    const auto& shadowImage = model.images[size_t(
        model.textures[size_t(c->pbrMetallicRoughness.baseColorTexture.index)].source)];
    EXPECT_EQ(shadowImage.mimeType, "image/png");
    ASSERT_EQ(shadowImage.component, 4);
    EXPECT_EQ(shadowImage.image[3], 51);  // the mask's coverage as the texture's alpha
    EXPECT_EQ(shadowImage.image[0], 0);

    const auto* d = materialNamed(model, "painted");
    ASSERT_NE(d, nullptr);
    const auto& paintedImage = model.images[size_t(
        model.textures[size_t(d->pbrMetallicRoughness.baseColorTexture.index)].source)];
    EXPECT_EQ(paintedImage.width, 16);
    EXPECT_EQ(paintedImage.height, 8);
    // Bytes 0 to 2 are the first pixel's red, green and blue whatever the decoded component count,
    // and they must match the RGB888 fill exactly.
    EXPECT_EQ(paintedImage.image[0], 200);
    EXPECT_EQ(paintedImage.image[1], 30);
    EXPECT_EQ(paintedImage.image[2], 90);
    // None of these four materials calls for an extension, since the constant-lit one is not
    // written as unlit.
    EXPECT_TRUE(model.extensionsUsed.empty());
}

TEST(GltfExport, EveryNormalIsUnitLength) {
    Stage stage = handStage();
    auto geometry = grid(2, 1, colour({1, 1, 1}));
    // grid(2, 1) gives six vertices. Vertex 0's normal is zeroed, and vertex 1's is set to (0, 3,
    // 4), of length 5.
    std::vector<float> normals = geometry->normals();
    normals[0] = normals[1] = normals[2] = 0;  // a degenerate corner
    normals[3] = 0, normals[4] = 3, normals[5] = 4;
    geometry->setNormals(normals);
    stage.subject->addChild("sheet").geometry = geometry;
    const tinygltf::Model model = load(exported(stage));
    const auto& primitive = model.meshes.at(0).primitives.at(0);
    const std::vector<float> read = readFloats(model, primitive.attributes.at("NORMAL"));
    // Every normal must read back at length 1 within 1e-6, the zeroed one included, so a zero
    // normal has to be replaced by some unit vector.
    for (size_t v = 0; v < read.size() / 3; ++v)
        EXPECT_NEAR(std::hypot(read[3 * v], read[3 * v + 1], read[3 * v + 2]), 1.0, 1e-6) << v;
    // (0, 3, 4) divided by its length 5 is (0, 0.6, 0.8), so floats 4 and 5, vertex 1's y and z,
    // are 0.6 and 0.8.
    EXPECT_NEAR(read[4], 0.6, 1e-6);
    EXPECT_NEAR(read[5], 0.8, 1e-6);
}

class ArrangementExport : public ::testing::Test {
  protected:
    // Runs once before the suite's first test, so every stage built below goes through buildStage
    // after ensureGuiApplication has run.
    static void SetUpTestSuite() { ensureGuiApplication(); }

    // The one desktop flag sets both desktop presentation and desktop framing. std::get throws
    // std::bad_variant_access if buildStage returned anything other than a Stage, which fails the
    // test.
    static Stage stageFor(const PosellaRecipe& recipe, bool desktop = false) {
        StageRequest request;
        request.recipe = recipe;
        request.desktop = desktop;
        request.desktopFraming = desktop;
        auto built = buildStage(request);
        return std::move(std::get<Stage>(built));
    }

    // Only seed, vase, tint and occasion vary between tests. The flower count is fixed at 11, and
    // the seed is converted to unsigned.
    static PosellaRecipe recipe(int seed, VaseStyle vase, GlassTint tint, Occasion occasion) {
        PosellaRecipe r;
        r.seed = uint32_t(seed);
        r.flowerCount = 11;
        r.vaseStyle = vase;
        r.tint = tint;
        r.occasion = occasion;
        return r;
    }
};

TEST_F(ArrangementExport, NodeNamesAndTrianglesFollowTheVisibleScene) {
    const Stage stage =
        stageFor(recipe(41, VaseStyle::glassBubble, GlassTint::clear, Occasion::birthday));
    const GltfAsset asset = exported(stage);
    const tinygltf::Model model = load(asset);

    std::set<std::string> sceneNames;
    size_t sceneTriangles = 0;
    // std::function lets the lambda call itself. A hidden node ends the walk for its whole
    // subtree, and the two glass surface layers are left out of the count because the file gives
    // them no mesh.
    std::function<void(const Node&)> visit = [&](const Node& node) {
        if (node.isHidden()) return;
        sceneNames.insert(node.name());
        if (node.geometry && node.name() != "glass.surface" && node.name() != "glass.waterSurface")
            sceneTriangles += node.geometry->triangleCount();
        for (const auto& child : node.children()) visit(*child);
    };
    visit(*stage.subject);
    std::set<std::string> fileNames;
    for (const auto& node : model.nodes) fileNames.insert(node.name);
    // Every visible scene name must appear in the file. The list that follows names nodes the file
    // must hold, including glass.surface even though it has no mesh.
    for (const std::string& name : sceneNames) EXPECT_TRUE(fileNames.count(name)) << name;
    for (const char* name :
         {"posella", "vase", "blooms", "bloom.0", "glass.transmission", "glass.surface",
          "glass.water", "glass.waterSurface", "stems.submerged", "foliage.stemLeaves", "placard0",
          "placard0Face", "camera", "lights", "key"})
        EXPECT_TRUE(fileNames.count(name)) << name;
    // The studio stays out unless asked for.
    EXPECT_FALSE(fileNames.count("table"));
    EXPECT_FALSE(fileNames.count("contactShadow"));
    // Both the asset's own count and the count over the file's nodes must equal the visible
    // scene's count without the two surface layers.
    EXPECT_EQ(asset.triangles, sceneTriangles);
    EXPECT_EQ(drawnTriangles(model), sceneTriangles);
    // The glass's reflection layer is the glass material's own specular now.
    EXPECT_EQ(nodeNamed(model, "glass.surface")->mesh, -1);
    EXPECT_GE(nodeNamed(model, "glass.transmission")->mesh, 0);
}

TEST_F(ArrangementExport, GlassAndWaterTransmitWithTheTintAsAttenuation) {
    const Stage stage =
        stageFor(recipe(5, VaseStyle::glassTaper, GlassTint::cobalt, Occasion::none));
    // A wall thickness of 0.0055 is passed so the glass's volume thickness can be checked against
    // it at the end.
    const tinygltf::Model model = load(exported(stage, {.glassWallThickness = 0.0055f}));
    const std::set<std::string> used(model.extensionsUsed.begin(), model.extensionsUsed.end());
    for (const char* e : {"KHR_materials_transmission", "KHR_materials_volume", "KHR_materials_ior",
                          "KHR_lights_punctual"})
        EXPECT_TRUE(used.count(e)) << e;
    struct Case {
        const char* name;
        double ior;
    };
    // Glass and water are each expected with their index of refraction, 1.5 and 1.333, full
    // transmission, and a volume of positive thickness.
    for (const Case& c : {Case{"glass", 1.5}, Case{"water", 1.333}}) {
        const auto* m = materialNamed(model, c.name);
        ASSERT_NE(m, nullptr) << c.name;
        EXPECT_EQ(m->alphaMode, "BLEND");
        // The fallback's coverage: low, so that viewers without the extensions see through.
        const int texture = m->pbrMetallicRoughness.baseColorTexture.index;
        ASSERT_GE(texture, 0) << c.name;
        const auto& image = model.images[size_t(model.textures[size_t(texture)].source)];
        ASSERT_EQ(image.component, 4);
        // The first texel's alpha must lie between 1 and 63 out of 255: under a quarter coverage,
        // yet not zero.
        EXPECT_LT(image.image[3], 64) << c.name;
        EXPECT_GT(image.image[3], 0) << c.name;
        EXPECT_EQ(m->extensions.at("KHR_materials_transmission")
                      .Get("transmissionFactor")
                      .GetNumberAsDouble(),
                  1.0);
        EXPECT_NEAR(m->extensions.at("KHR_materials_ior").Get("ior").GetNumberAsDouble(), c.ior,
                    1e-9);
        const auto& volume = m->extensions.at("KHR_materials_volume");
        EXPECT_GT(volume.Get("thicknessFactor").GetNumberAsDouble(), 0);
        // attenuationColor is an array, read as red at index 0 and blue at index 2.
        const auto& attenuation = volume.Get("attenuationColor");
        // Cobalt lets blue through and holds red back.
        EXPECT_GT(attenuation.Get(2).GetNumberAsDouble(), attenuation.Get(0).GetNumberAsDouble())
            << c.name;
    }
    // The glass's thickness is the option's 0.0055 as given; the water's only needs to be
    // positive.
    EXPECT_NEAR(materialNamed(model, "glass")
                    ->extensions.at("KHR_materials_volume")
                    .Get("thicknessFactor")
                    .GetNumberAsDouble(),
                0.0055, 1e-7);
}

TEST_F(ArrangementExport, TheCameraAndTheLightRigComeAlong) {
    const Stage stage =
        stageFor(recipe(9, VaseStyle::stoneCylinder, GlassTint::amber, Occasion::none));
    // The 1.5 aspect ratio passed in the options must come back unchanged in the perspective
    // camera.
    const tinygltf::Model model = load(exported(stage, {.aspectRatio = 1.5}));
    ASSERT_EQ(model.cameras.size(), 1u);
    // A 55 mm lens on a 24 mm high sensor.
    EXPECT_NEAR(model.cameras[0].perspective.yfov, 2 * std::atan(12.0 / 55.0), 1e-6);
    EXPECT_NEAR(model.cameras[0].perspective.aspectRatio, 1.5, 1e-9);
    const tinygltf::Node* camera = nodeNamed(model, "camera");
    ASSERT_NE(camera, nullptr);
    // The node's local translation is compared with the camera's world position, so the exported
    // camera node must carry its whole world placement. The field of view above, 2 × atan(12 /
    // 55), is about 0.4296 radians.
    const glm::vec3 eye = stage.cameraNode->worldPosition();
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(camera->translation[size_t(k)], eye[k], 1e-6);
    // The camera looks at the aim point: its −z axis, turned by the exported rotation.
    const glm::quat turn(float(camera->rotation[3]), float(camera->rotation[0]),
                         float(camera->rotation[1]), float(camera->rotation[2]));
    // glTF stores a rotation as x, y, z, w, while glm::quat's constructor takes w first, hence the
    // reordering above. A dot product of 1 within 1e-5 means forward and the direction to the aim
    // point coincide.
    const glm::vec3 forward = turn * glm::vec3(0, 0, -1);
    EXPECT_NEAR(glm::dot(forward, glm::normalize(stage.aim - eye)), 1.0, 1e-5);

    // Three lights whose types form the set of directional, point and spot means one light of each
    // type. The key light is found through the light index in its node's KHR_lights_punctual
    // extension.
    ASSERT_EQ(model.lights.size(), 3u);
    const tinygltf::Node* key = nodeNamed(model, "key");
    ASSERT_NE(key, nullptr);
    const int light = key->extensions.at("KHR_lights_punctual").Get("light").GetNumberAsInt();
    EXPECT_EQ(model.lights[size_t(light)].type, "directional");
    std::set<std::string> types;
    for (const auto& l : model.lights) types.insert(l.type);
    EXPECT_EQ(types, (std::set<std::string>{"directional", "point", "spot"}));
}

TEST_F(ArrangementExport, CardFacesAreEmbeddedPictures) {
    const Stage stage =
        stageFor(recipe(12, VaseStyle::ceramicBulb, GlassTint::rose, Occasion::thankYou));
    // The printed card face is looked up directly under the subject, and its diffuse image serves
    // as the reference picture.
    const Node* face = stage.subject->childNamed("placard0Face");
    ASSERT_NE(face, nullptr);
    const QImage* printed = face->geometry->materials.at(0)->diffuse.image();
    ASSERT_NE(printed, nullptr);

    const tinygltf::Model model = load(exported(stage));
    const tinygltf::Node* node = nodeNamed(model, "placard0Face");
    ASSERT_NE(node, nullptr);
    const auto& material =
        model.materials[size_t(model.meshes[size_t(node->mesh)].primitives.at(0).material)];
    const int texture = material.pbrMetallicRoughness.baseColorTexture.index;
    ASSERT_GE(texture, 0);
    const auto& image = model.images[size_t(model.textures[size_t(texture)].source)];
    EXPECT_EQ(image.mimeType, "image/png");
    EXPECT_EQ(image.width, printed->width());
    EXPECT_EQ(image.height, printed->height());
    // The middle pixel is the printed face's.
    const QColor expected = printed->pixelColor(printed->width() / 2, printed->height() / 2);
    // The middle pixel's byte offset is (height / 2 × width + width / 2) × components; a 4 × 2
    // image with four components gives (1 × 4 + 2) × 4 = 24.
    const size_t at = (size_t(image.height / 2) * size_t(image.width) + size_t(image.width / 2)) *
                      size_t(image.component);
    EXPECT_EQ(image.image[at], expected.red());
    EXPECT_EQ(image.image[at + 1], expected.green());
    EXPECT_EQ(image.image[at + 2], expected.blue());
}

TEST_F(ArrangementExport, TheStudioComesWhenAskedFor) {
    const Stage stage = stageFor(recipe(3, VaseStyle::glassTaper, GlassTint::sea, Occasion::none));
    // Asking for the studio adds the table, the contact shadow and the surroundings, whose
    // material must be unlit and textured.
    const tinygltf::Model model = load(exported(stage, {.withStudio = true}));
    for (const char* name : {"table", "contactShadow", "environment"})
        EXPECT_NE(nodeNamed(model, name), nullptr) << name;
    const auto* surroundings = materialNamed(model, "environment");
    ASSERT_NE(surroundings, nullptr);
    EXPECT_TRUE(surroundings->extensions.count("KHR_materials_unlit"));
    EXPECT_GE(surroundings->pbrMetallicRoughness.baseColorTexture.index, 0);
    const Stage desktop =
        stageFor(recipe(3, VaseStyle::glassTaper, GlassTint::sea, Occasion::none), true);
    // The same recipe on the desktop, still with the studio asked for.
    const tinygltf::Model ground = load(exported(desktop, {.withStudio = true}));
    // The desktop shows no table and no surroundings, only the shadow under the vase.
    EXPECT_EQ(nodeNamed(ground, "table"), nullptr);
    EXPECT_EQ(nodeNamed(ground, "environment"), nullptr);
    EXPECT_NE(nodeNamed(ground, "contactShadow"), nullptr);
}

TEST_F(ArrangementExport, TheSameRecipeGivesTheSameBytes) {
    const PosellaRecipe r =
        recipe(77, VaseStyle::glassBubble, GlassTint::amethyst, Occasion::congratulations);
    // Two stages built separately from one recipe must export to identical bytes. Comparing with
    // == inside EXPECT_TRUE reports a mismatch without printing both documents.
    const GltfAsset first = exported(stageFor(r));
    const GltfAsset second = exported(stageFor(r));
    EXPECT_FALSE(first.document.empty());
    EXPECT_TRUE(first.document == second.document);
}

TEST_F(ArrangementExport, TheTextContainerKeepsItsBufferBesideIt) {
    const Stage stage =
        stageFor(recipe(8, VaseStyle::ceramicBulb, GlassTint::moss, Occasion::none));
    // With the text container the document is the JSON text, and its buffer is named bouquet.bin,
    // which writeGltfAsset puts in the same folder.
    const GltfExportOptions options{.container = GltfContainer::text,
                                    .bufferFileName = "bouquet.bin"};
    const GltfAsset asset = exported(stage, options);
    QTemporaryDir dir;
    const std::filesystem::path path = dir.filePath("bouquet.gltf").toStdString();
    std::string error;
    ASSERT_TRUE(writeGltfAsset(asset, path, options, &error)) << error;
    // Nothing but the two files: the temporary files were renamed into place.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"bouquet.bin", "bouquet.gltf"}));
    // TinyGLTF's text loader resolves the buffer's uri relative to the .gltf file, so a successful
    // load shows the .bin landed beside it.
    tinygltf::TinyGLTF loader;
    tinygltf::Model model;
    std::string warning;
    ASSERT_TRUE(loader.LoadASCIIFromFile(&model, &error, &warning, path.string())) << error;
    EXPECT_EQ(model.buffers.at(0).uri, "bouquet.bin");
    EXPECT_EQ(drawnTriangles(model), asset.triangles);

    // A folder that cannot exist (its parent is a file) fails with the system's reason and
    // leaves what stood there alone.
    const std::filesystem::path blocked = path / "inside.gltf";
    // path is now a regular file, so no folder can be made under it, and the system reports that
    // case as "Not a directory".
    EXPECT_FALSE(writeGltfAsset(asset, blocked, options, &error));
    EXPECT_NE(error.find("Not a directory"), std::string::npos) << error;
    QFile kept(QString::fromStdString(path.string()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // After the failed write, the file at path must still hold the JSON document written first,
    // byte for byte.
    EXPECT_EQ(kept.readAll().toStdString(), asset.document);
}

}  // namespace
}  // namespace posella
