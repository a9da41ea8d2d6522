#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cards/gui_session.h"
#include "composer/composer.h"
#include "platform/fnv1a.h"
#include "scene/node.h"

namespace posella::testing {

// FNV-1a over raw bytes.
inline uint64_t fnv(const void* data, size_t size, uint64_t h = Fnv1a{}.value) {
    Fnv1a hash{h};
    hash.bytes(data, size);
    return hash.value;
}

// One line per node of the tree: its path of names and a checksum of its geometry's vertex data,
// indices and local transform. Materials are left out.
inline std::vector<std::string> meshChecksums(const Node& root) {
    std::vector<std::string> lines;
    std::vector<std::string> path;
    auto visit = [&](auto&& self, const Node& node) -> void {
        path.push_back(node.name());
        uint64_t h = Fnv1a{}.value;
        const glm::mat4 local = node.localTransform();
        h = fnv(&local, sizeof local, h);
        if (node.geometry) {
            const auto& g = *node.geometry;
            h = fnv(g.positions().data(), g.positions().size() * sizeof(float), h);
            h = fnv(g.normals().data(), g.normals().size() * sizeof(float), h);
            h = fnv(g.texcoords().data(), g.texcoords().size() * sizeof(float), h);
            for (const auto& e : g.elements())
                h = fnv(e.indices.data(), e.indices.size() * sizeof(uint32_t), h);
        }
        std::string joined;
        for (const auto& p : path) joined += p + "/";
        lines.push_back(joined + " " + std::to_string(h));
        for (const auto& child : node.children()) self(self, *child);
        path.pop_back();
    };
    visit(visit, root);
    return lines;
}

// The cards print their faces with fonts, which need the process's QGuiApplication; it is made
// on the main thread before the first test.
class GuiEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { ensureGuiApplication(); }
};
inline ::testing::Environment* const guiEnvironment =
    ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

inline std::vector<std::string> childNames(const Node& root) {
    std::vector<std::string> names;
    for (const auto& child : root.children()) names.push_back(child->name());
    return names;
}

}  // namespace posella::testing
