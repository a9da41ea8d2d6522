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

using namespace posella;

namespace {

// FNV-1a over raw bytes.
struct Digest {
    uint64_t h = 0xcbf29ce484222325ull;

    void bytes(const void* data, size_t size) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < size; ++i) {
            h ^= p[i];
            h *= 0x100000001b3ull;
        }
    }
    template <typename T>
    void value(const T& v) {
        static_assert(std::is_trivially_copyable_v<T>);
        bytes(&v, sizeof v);
    }
    void text(const std::string& s) {
        value(s.size());
        bytes(s.data(), s.size());
    }
    template <typename T>
    void array(const std::vector<T>& values) {
        value(values.size());
        bytes(values.data(), values.size() * sizeof(T));
    }
};

void property(Digest& d, const MaterialProperty& p) {
    d.value(p.contents.index());
    if (const auto* color = std::get_if<glm::vec4>(&p.contents)) d.value(*color);
    if (const auto* number = std::get_if<float>(&p.contents)) d.value(*number);
    if (const QImage* image = p.image()) {
        const QImage rgba = image->convertToFormat(QImage::Format_RGBA8888);
        d.value(rgba.width());
        d.value(rgba.height());
        for (int y = 0; y < rgba.height(); ++y)
            d.bytes(rgba.constScanLine(y), size_t(rgba.width()) * 4);
    }
    d.value(p.intensity);
    d.value(p.minificationFilter);
    d.value(p.magnificationFilter);
    d.value(p.mipFilter);
    d.value(p.wrapS);
    d.value(p.wrapT);
}

uint64_t materialDigest(const Material& m) {
    Digest d;
    d.text(m.name);
    d.value(m.lightingModel);
    for (const MaterialProperty* p :
         {&m.diffuse, &m.specular, &m.emission, &m.metalness, &m.roughness, &m.clearCoat,
          &m.clearCoatRoughness, &m.transparent, &m.reflective, &m.ambientOcclusion, &m.normal})
        property(d, *p);
    d.value(m.transparency);
    d.value(m.transparencyMode);
    d.value(m.blendMode);
    d.value(m.doubleSided);
    d.value(m.readsFromDepthBuffer);
    d.value(m.writesToDepthBuffer);
    d.value(m.fresnelExponent);
    d.value(m.shininess);
    d.value(m.locksAmbientWithDiffuse);
    d.text(m.shaderHooks.geometry);
    d.text(m.shaderHooks.surface);
    d.text(m.shaderHooks.fragment);
    for (const auto& [key, argument] : m.shaderArguments) {
        d.text(key);
        d.value(argument.index());
        std::visit([&](const auto& v) { d.value(v); }, argument);
    }
    return d.h;
}

void printNodes(const Node& root) {
    std::vector<std::string> path;
    auto visit = [&](auto&& self, const Node& node) -> void {
        path.push_back(node.name());
        std::string joined;
        for (const std::string& name : path) joined += name + "/";
        Digest d;
        d.value(node.position());
        d.value(node.orientation());
        d.value(node.scale());
        d.value(node.isHidden());
        d.value(node.opacity());
        d.value(node.renderingOrder());
        d.value(node.castsShadow());
        for (const auto& [key, attribute] : node.attributes()) {
            d.text(key);
            d.value(attribute.index());
            std::visit([&](const auto& v) { d.value(v); }, attribute);
        }
        d.value(bool(node.light));
        d.value(bool(node.camera));
        size_t vertices = 0, triangles = 0;
        if (node.geometry) {
            const Geometry& g = *node.geometry;
            d.array(g.positions());
            d.array(g.normals());
            d.array(g.texcoords());
            for (const GeometryElement& e : g.elements()) {
                d.array(e.indices);
                d.value(e.materialIndex);
            }
            for (const auto& material : g.materials)
                d.value(material ? materialDigest(*material) : uint64_t(0));
            vertices = g.vertexCount();
            triangles = g.triangleCount();
        }
        std::printf("  node %s v%zu t%zu %016llx\n", joined.c_str(), vertices, triangles,
                    static_cast<unsigned long long>(d.h));
        for (const auto& child : node.children()) self(self, *child);
        path.pop_back();
    };
    visit(visit, root);
}

void printContents(const PosellaContents& c) {
    Digest d;
    d.value(c.stemCount);
    d.value(c.triangleEstimate);
    for (const InventoryItem& item : c.inventory) {
        d.text(item.name);
        d.value(item.count);
    }
    for (float v : {c.topY, c.widestRadius, c.vaseRadius, c.vaseFootRadius, c.vaseHeight,
                    c.waterline.value_or(-1.0f), c.vaseFloorY, c.vaseColumnRadius, c.bundleRadius})
        d.value(v);
    d.array(c.focalSlots);
    d.array(c.focalKinds);
    for (const Color& color : c.focalColors) d.value(color);
    d.array(c.collisionSpheres);
    d.array(c.accentSlots);
    d.array(c.fillerSlots);
    d.array(c.stemFeet);
    d.array(c.cardObstacles.blooms);
    d.array(c.cardObstacles.stemSpheres);
    d.array(c.cardObstacles.stemSegments);
    std::printf("  contents triangles %lld %016llx\n", static_cast<long long>(c.triangleEstimate),
                static_cast<unsigned long long>(d.h));
    for (const std::string& line : c.diagnostics) std::printf("  %s\n", line.c_str());
    for (size_t i = 0; i < c.headNodes.size(); ++i)
        std::printf("  head %zu %s\n", i, c.headNodes[i]->name().c_str());
}

std::vector<PosellaRecipe> defaultRecipes() {
    // Every style, vase, tint and a spread of flower counts (the floors of 0 and 1 included).
    std::vector<PosellaRecipe> recipes;
    const int counts[] = {0, 1, 5, 9, 12, 17, 21, 26, 30, 40};
    for (int i = 0; i < 20; ++i) {
        PosellaRecipe r;
        r.seed = uint32_t(1000003u * uint32_t(i) + 17u);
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
    for (int k = 0; k < times; ++k) PosellaComposer::build(recipe, false, true);
}

}  // namespace

int main(int argc, char** argv) {
    ensureGuiApplication();
    int repeat = 0;
    std::vector<PosellaRecipe> recipes;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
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
    if (recipes.empty()) recipes = defaultRecipes();
    for (const PosellaRecipe& r : recipes) {
        std::printf("recipe %u:%lld:%lld:%d:%d:%d\n", r.seed, static_cast<long long>(r.styleID),
                    static_cast<long long>(r.flowerCount), int(r.vaseStyle), int(r.tint),
                    int(r.occasion));
        for (const bool desktop : {false, true}) {
            const PosellaContents contents = PosellaComposer::build(r, desktop, true);
            std::printf(" desktop %d\n", int(desktop));
            printNodes(*contents.root);
            printContents(contents);
        }
        repeatBuilds(r, repeat);
    }
    return 0;
}
