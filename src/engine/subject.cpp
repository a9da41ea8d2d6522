/*
 * Builds what a stage puts in front of the camera. One path generates a single bloom, places it
 * and fits a bounding sphere to its world-space vertices; the other repackages the composer's full
 * arrangement and copies its measures. probeBloom reports petal statistics of a bloom as text
 * lines. The single-bloom and probe paths seed their generator through the same function, so for
 * one recipe and kind both start from the same state and mean radius.
 */
#include "engine/subject.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <glm/geometric.hpp>

#include "composer/composer.h"
#include "geometry/flower_head.h"
#include "geometry/split_mix64.h"
#include "recipe/catalogues.h"
#include "studio/flower_materials.h"

namespace posella {
namespace {

// The single-bloom view draws from the same stream a composed arrangement starts with.
SplitMix64 bloomGenerator(uint32_t seed) {
    // Mixes the seed into the generator's starting state with fixed constants, so equal seeds
    // always give equal streams.
    return SplitMix64::fromState(0xDEADBEEFull + uint64_t(seed) * 0x18E572A2C7DF3AB1ull);
}

// The middle of each kind's head radius range, in metres.
float meanHeadRadius(FlowerKind kind) {
    const RadiusRange range = headRadiusRange(kind);
    // The midpoint: a range of 0.03 to 0.05 gives 0.04.
    return (range.min + range.max) / 2;
}

// Collects every vertex of a subtree in world space.
void worldVertices(const Node& node, std::vector<glm::vec3>& out) {
    if (node.geometry) {
        const auto& p = node.geometry->positions();
        const glm::mat4& worldFromLocal = node.worldFromLocal();
        // Positions are read as flat x, y, z triples, and a trailing partial triple is ignored.
        // Each vertex goes through the node's world matrix, so the bounds include the bloom's 0.2
        // m lift and any parent transforms.
        for (size_t i = 0; i + 2 < p.size(); i += 3)
            out.push_back(glm::vec3(worldFromLocal * glm::vec4(p[i], p[i + 1], p[i + 2], 1)));
    }
    for (const auto& child : node.children()) worldVertices(*child, out);
}

}  // namespace

std::optional<RenderSubject> buildBloomSubject(const PosellaRecipe& recipe,
                                               const std::optional<Color>& petal,
                                               const std::string& kindName, float aspect) {
    const auto kind = flowerKindFromRaw(kindName);
    // An unknown kind name gives no subject.
    if (!kind) return std::nullopt;
    SplitMix64 generator = bloomGenerator(recipe.seed);
    const PosellaStyle& look = style(recipe.styleID);
    // The style's first focal colour is used unless a petal colour is forced, with its first
    // foliage colour.
    auto head = buildHead(*kind, petal.value_or(look.focalColors[0]), look.foliage[0],
                          meanHeadRadius(*kind), generator, studioHeadMaterials());

    RenderSubject subject;
    subject.root = std::make_unique<Node>("posella");
    Node& blooms = subject.root->addChild("blooms");
    Node& placed = blooms.addChild(std::move(head));
    // Stand the bloom up at a height where it clears the (hidden) table.
    placed.setPosition({0, 0.2f, 0});

    std::vector<glm::vec3> vertices;
    worldVertices(*subject.root, vertices);
    // Sentinels of ±1e9 let the first vertex set both bounds. With no vertices they go unused, and
    // the centre falls back to the placed height.
    glm::vec3 lo(1e9f), hi(-1e9f);
    for (auto v : vertices) {
        lo = glm::min(lo, v);
        hi = glm::max(hi, v);
    }
    // The centre of the bounding box, not the vertices' average.
    const glm::vec3 centre = vertices.empty() ? glm::vec3(0, 0.2f, 0) : (lo + hi) * 0.5f;
    float radius = 0;
    // The largest distance from that centre, so the sphere encloses every vertex.
    for (auto v : vertices) radius = std::max(radius, glm::length(v - centre));
    // A 5 mm floor keeps the distance positive for a tiny or empty head.
    radius = std::max(radius, 0.005f);
    // The bounding sphere fills the shorter side of the frame with a small margin.
    const float tanHalf = 0.21818182f * std::min(aspect, 1.0f);
    // A sphere of radius r touches a cone of half-angle atan(t) at distance r / sin(atan(t)), and
    // 1.04 adds the margin. With r = 0.05 and t = 0.2: 0.052 / 0.196 ≈ 0.265.
    const float distance = radius * 1.04f / std::sin(std::atan(tanHalf));

    size_t triangles = 0;
    subject.root->walk([&](const Node& n) {
        if (n.geometry) triangles += n.geometry->triangleCount();
        return true;
    });
    subject.triangleEstimate = triangles;
    // A single entry in the arrangement's "countx name" form.
    subject.inventory = "1x " + std::string(displayName(*kind));
    subject.topY = hi.y;
    subject.widestRadius = radius;
    subject.fit = RenderSubject::Fit{centre, distance, radius};
    return subject;
}

RenderSubject buildArrangementSubject(const PosellaRecipe& recipe, bool desktop,
                                      PlacardBuilder::Layout placards,
                                      const std::optional<Color>& petal) {
    PosellaContents contents = PosellaComposer::build(recipe, desktop, false, placards);
    if (petal) {
        // A forced albedo recolours every bloom and leaves the geometry as the seed made it.
        const auto material = studioHeadMaterials().petal(*petal);
        for (Node* head : contents.headNodes) {
            head->walk([&](Node& n) {
                // Only nodes named from "petals" get the forced material. Each matching geometry's
                // whole material list becomes that one material, so other parts keep their own.
                if (n.geometry && n.name().starts_with("petals"))
                    n.geometry->materials = {material};
                return true;
            });
        }
    }
    RenderSubject subject;
    subject.root = std::move(contents.root);
    // Both kinds of subject share the root name "posella".
    subject.root->setName("posella");
    subject.stemCount = contents.stemCount;
    subject.triangleEstimate = size_t(contents.triangleEstimate);
    // Entries are joined with ", ". Items (3, Garden Rose) and (2, Peony) give "3x Garden Rose, 2x
    // Peony", and no items leave the string empty.
    for (const auto& item : contents.inventory)
        subject.inventory +=
            (subject.inventory.empty() ? "" : ", ") + std::to_string(item.count) + "x " + item.name;
    subject.topY = contents.topY;
    subject.widestRadius = contents.widestRadius;
    subject.vaseRadius = contents.vaseRadius;
    subject.vaseFootRadius = contents.vaseFootRadius;
    subject.vaseHeight = contents.vaseHeight;
    subject.waterline = contents.waterline;
    subject.vaseFloorY = contents.vaseFloorY;
    subject.auditLine = contents.audit.line();
    return subject;
}

std::optional<std::vector<std::string>> probeBloom(const PosellaRecipe& recipe,
                                                   const std::string& kindName) {
    const auto kind = flowerKindFromRaw(kindName);
    if (!kind) return std::nullopt;
    SplitMix64 generator = bloomGenerator(recipe.seed);
    HeadProbe probe;
    const HeadMeshes meshes = buildHeadMeshes(*kind, meanHeadRadius(*kind), generator, &probe);
    std::vector<std::string> lines;
    char header[160];
    // snprintf cuts a header longer than 160 bytes, such as one with a very long kind name.
    std::snprintf(header, sizeof header, "PROBE %s petals %zu scale %.4f", kindName.c_str(),
                  probe.petals().size(), double(meshes.scale));
    lines.push_back(header);
    for (auto& line : probe.report()) lines.push_back(line);
    return lines;
}

}  // namespace posella
