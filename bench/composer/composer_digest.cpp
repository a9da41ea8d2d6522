// composer_digest [--repeat N] [RECIPE…]: builds a fixed set of recipes (or the given ones,
// written seed:style:flowers:vase:tint:occasion) and prints one digest line per node of each
// arrangement and per measure of its contents: names, transforms, flags, every byte of the
// vertex data and indices, the materials (properties, images, hooks, arguments), the slots,
// audit, obstacles and diagnostic lines. Two builds of the program print the same lines exactly
// when they build the same arrangements, which is how speed work is checked to change nothing.
// --repeat builds each recipe N more times without printing, for profiling the warm builds.
#include <QImage>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "cards/gui_session.h"
#include "composer/composer.h"
#include "platform/fnv1a.h"

using namespace posella;

namespace {

// Lengths go in before variable-sized contents, so that moved boundaries change the digest.
struct Digest : Fnv1a {
    // The length goes in first, so "ab" followed by "c" digests differently from "a" followed by
    // "bc".
    void text(const std::string& s) {
        add(s.size());
        bytes(s.data(), s.size());
    }
    template <typename T>
    void array(const std::vector<T>& values) {
        // Adds the element count and then the elements, so two vectors that split the same bytes
        // differently still differ.
        add(values.size());
        elements(values);
    }
};

void property(Digest& d, const MaterialProperty& p) {
    // Adds the variant's alternative index first, so which kind of content is held counts even
    // when that alternative adds nothing else.
    d.add(p.contents.index());
    if (const auto* color = std::get_if<glm::vec4>(&p.contents)) d.add(*color);
    if (const auto* number = std::get_if<float>(&p.contents)) d.add(*number);
    if (const QImage* image = p.image()) {
        // Converting to RGBA8888 makes the digest depend on the pixels rather than on the image's
        // storage format, and exactly width × 4 bytes are hashed from each row.
        const QImage rgba = image->convertToFormat(QImage::Format_RGBA8888);
        d.add(rgba.width());
        d.add(rgba.height());
        for (int y = 0; y < rgba.height(); ++y)
            d.bytes(rgba.constScanLine(y), size_t(rgba.width()) * 4);
    }
    d.add(p.intensity);
    d.add(p.minificationFilter);
    d.add(p.magnificationFilter);
    d.add(p.mipFilter);
    d.add(p.wrapS);
    d.add(p.wrapT);
}

// Each material is reduced to one 64-bit value, which printNodes folds into the node digest; a
// null material slot contributes 0 there.
uint64_t materialDigest(const Material& m) {
    Digest d;
    d.text(m.name);
    d.add(m.lightingModel);
    // The eleven properties go in a fixed order, so swapping two property values changes the
    // digest.
    for (const MaterialProperty* p :
         {&m.diffuse, &m.specular, &m.emission, &m.metalness, &m.roughness, &m.clearCoat,
          &m.clearCoatRoughness, &m.transparent, &m.reflective, &m.ambientOcclusion, &m.normal})
        property(d, *p);
    d.add(m.transparency);
    d.add(m.transparencyMode);
    d.add(m.blendMode);
    d.add(m.doubleSided);
    d.add(m.readsFromDepthBuffer);
    d.add(m.writesToDepthBuffer);
    d.add(m.fresnelExponent);
    d.add(m.shininess);
    d.add(m.locksAmbientWithDiffuse);
    d.text(m.shaderHooks.geometry);
    d.text(m.shaderHooks.surface);
    d.text(m.shaderHooks.fragment);
    for (const auto& [key, argument] : m.shaderArguments) {
        d.text(key);
        d.add(argument.index());
        // Each shader argument adds its key, its variant index and then its value.
        std::visit([&](const auto& v) { d.add(v); }, argument);
    }
    return d.value;
}

// Walks the tree depth first and prints one line per node: its slash-joined path, its vertex and
// triangle counts (0 without geometry) and a 16-digit hex digest of its own state, not its
// children's.
void printNodes(const Node& root) {
    std::vector<std::string> path;
    // The generic lambda receives itself as self so that it can recurse without a named function.
    auto visit = [&](auto&& self, const Node& node) -> void {
        path.push_back(node.name());
        std::string joined;
        // For a node b under root a, joined becomes "a/b/".
        for (const std::string& name : path) joined += name + "/";
        Digest d;
        d.add(node.position());
        d.add(node.orientation());
        d.add(node.scale());
        d.add(node.isHidden());
        d.add(node.opacity());
        d.add(node.renderingOrder());
        d.add(node.castsShadow());
        for (const auto& [key, attribute] : node.attributes()) {
            d.text(key);
            d.add(attribute.index());
            std::visit([&](const auto& v) { d.add(v); }, attribute);
        }
        // Only whether a light or camera is attached is digested, not its settings.
        d.add(bool(node.light));
        d.add(bool(node.camera));
        size_t vertices = 0, triangles = 0;
        if (node.geometry) {
            const Geometry& g = *node.geometry;
            d.array(g.positions());
            d.array(g.normals());
            d.array(g.texcoords());
            for (const GeometryElement& e : g.elements()) {
                d.array(e.indices);
                d.add(e.materialIndex);
            }
            for (const auto& material : g.materials)
                d.add(material ? materialDigest(*material) : uint64_t(0));
            vertices = g.vertexCount();
            triangles = g.triangleCount();
        }
        std::printf("  node %s v%zu t%zu %016llx\n", joined.c_str(), vertices, triangles,
                    static_cast<unsigned long long>(d.value));
        for (const auto& child : node.children()) self(self, *child);
        // The name is popped after the children are visited, so the next sibling's path is built
        // from the parent.
        path.pop_back();
    };
    visit(visit, root);
}

void printContents(const PosellaContents& c) {
    Digest d;
    d.add(c.stemCount);
    d.add(c.triangleEstimate);
    for (const InventoryItem& item : c.inventory) {
        d.text(item.name);
        d.add(item.count);
    }
    // A missing waterline is digested as -1, which keeps the number of values fixed.
    for (float v : {c.topY, c.widestRadius, c.vaseRadius, c.vaseFootRadius, c.vaseHeight,
                    c.waterline.value_or(-1.0f), c.vaseFloorY, c.vaseColumnRadius, c.bundleRadius})
        d.add(v);
    d.array(c.focalSlots);
    d.array(c.focalKinds);
    for (const Color& color : c.focalColors) d.add(color);
    d.array(c.collisionSpheres);
    d.array(c.accentSlots);
    d.array(c.fillerSlots);
    d.array(c.stemFeet);
    d.array(c.cardObstacles.blooms);
    d.array(c.cardObstacles.stemSpheres);
    d.array(c.cardObstacles.stemSegments);
    std::printf("  contents triangles %lld %016llx\n", static_cast<long long>(c.triangleEstimate),
                static_cast<unsigned long long>(d.value));
    for (const std::string& line : c.diagnostics) std::printf("  %s\n", line.c_str());
    // Head node names are printed in order, so a reordering of heads shows even when the geometry
    // digests match.
    for (size_t i = 0; i < c.headNodes.size(); ++i)
        std::printf("  head %zu %s\n", i, c.headNodes[i]->name().c_str());
}

std::vector<PosellaRecipe> defaultRecipes() {
    // Every style, vase, tint and a spread of flower counts (the floors of 0 and 1 included).
    std::vector<PosellaRecipe> recipes;
    // Ten counts cycle twice over the twenty recipes.
    const int counts[] = {0, 1, 5, 9, 12, 17, 21, 26, 30, 40};
    for (int i = 0; i < 20; ++i) {
        PosellaRecipe r;
        // Seeds run 17, 1000020, 2000023 and so on, one per recipe.
        r.seed = uint32_t(1000003u * uint32_t(i) + 17u);
        // Styles, vases, tints and occasions each cycle by the recipe index, so each style and
        // vase is covered whenever there are no more than twenty of them.
        r.styleID = int64_t(i % int(styles().size()));
        r.flowerCount = counts[i % 10];
        r.vaseStyle = allVaseStyles[size_t(i) % allVaseStyles.size()];
        r.tint = GlassTint(i % 8);
        r.occasion = allOccasions[size_t(i * 5) % allOccasions.size()];
        recipes.push_back(r);
    }
    return recipes;
}

// Kept out of line so that a profiler can collect the warm builds alone
// (valgrind --tool=callgrind --toggle-collect='*repeatBuilds*').
[[gnu::noinline]] void repeatBuilds(const PosellaRecipe& recipe, int times) {
    // The result is discarded; only the build work matters here.
    for (int k = 0; k < times; ++k) PosellaComposer::build(recipe, false, true);
}

}  // namespace

int main(int argc, char** argv) {
    ensureGuiApplication();
    int repeat = 0;
    std::vector<PosellaRecipe> recipes;
    for (int i = 1; i < argc; ++i) {
        // A --repeat with nothing after it is not taken as the flag; it falls through to recipe
        // parsing, fails the six-field scan and exits with 2.
        if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
            // Text that std::atoi cannot read gives 0, which means no repeat builds.
            repeat = std::atoi(argv[++i]);
            continue;
        }
        unsigned seed = 0;
        long long style = 0, flowers = 0;
        int vase = 0, tint = 0, occasion = 0;
        if (std::sscanf(argv[i], "%u:%lld:%lld:%d:%d:%d", &seed, &style, &flowers, &vase, &tint,
                        &occasion) != 6) {
            std::fprintf(stderr, "composer_digest: not seed:style:flowers:vase:tint:occasion: %s\n",
                         argv[i]);
            return 2;
        }
        PosellaRecipe r;
        r.seed = seed;
        r.styleID = style;
        r.flowerCount = flowers;
        r.vaseStyle = VaseStyle(vase);
        r.tint = GlassTint(tint);
        r.occasion = Occasion(occasion);
        recipes.push_back(r);
    }
    // The fixed recipe set is used only when no recipe arguments were given.
    if (recipes.empty()) recipes = defaultRecipes();
    for (const PosellaRecipe& r : recipes) {
        std::printf("recipe %u:%lld:%lld:%d:%d:%d\n", r.seed, static_cast<long long>(r.styleID),
                    static_cast<long long>(r.flowerCount), int(r.vaseStyle), int(r.tint),
                    int(r.occasion));
        // Every recipe is built and printed twice, first for the non-desktop flag and then for
        // desktop, both with the third argument true.
        for (const bool desktop : {false, true}) {
            const PosellaContents contents = PosellaComposer::build(r, desktop, true);
            std::printf(" desktop %d\n", int(desktop));
            printNodes(*contents.root);
            printContents(contents);
        }
        // The repeat builds use only the non-desktop flag and come after that recipe's digest
        // lines.
        repeatBuilds(r, repeat);
    }
    return 0;
}
