#pragma once

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "render/gl_objects.h"
#include "scene/material.h"

namespace posella {

// One material hook text taken apart into its sections.
struct ParsedHook {
    // "float sheen" / "vec3 sssTint", as declared under "#pragma arguments".
    struct Argument {
        std::string type;
        std::string name;
        friend bool operator==(const Argument&, const Argument&) = default;
    };
    std::vector<Argument> arguments;
    std::string declarations;
    // Each body in its own block, in order.
    std::vector<std::string> bodies;
};

// Splits a hook's text at its "#pragma arguments", "#pragma declarations" and "#pragma body"
// lines. SceneKit spellings float2/float3/float4 in arguments are read as vec2/vec3/vec4.
ParsedHook parseHook(const std::string& text);

enum class ProgramVariant { main, reflection, depth };

// The property names of a material, in texture-unit order (unit = index).
inline constexpr const char* kPropertyNames[] = {
    "diffuse",   "specular",  "emission",           "transparent",      "reflective", "metalness",
    "roughness", "clearCoat", "clearCoatRoughness", "ambientOcclusion", "normal"};
inline constexpr int kPropertyCount = 11;
enum TextureUnit {
    kUnitEnvironmentSpecular = kPropertyCount,
    kUnitDfg,
    kUnitShadow0,
    kUnitShadow1,
    kUnitReflection,
    kUnitFarthestDepth,
};

// A linked material program with the locations the renderer sets per draw.
struct MaterialProgram {
    gl::Program program;
    struct Property {
        GLint color = -1, hasMap = -1, intensity = -1;
    };
    Property properties[kPropertyCount];
    std::map<std::string, GLint> locations;
    struct ArgumentSlot {
        std::string type;
        std::string name;
        GLint location = -1;
    };
    std::vector<ArgumentSlot> arguments;

    GLint at(const std::string& name) const {
        auto it = locations.find(name);
        return it == locations.end() ? -1 : it->second;
    }
};

// Compiles each distinct hook text once per variant and keeps the result, so that thousands of
// materials sharing a few hook texts cost a few compiles. A hook text that fails to compile is
// reported once through the trace log and its materials are drawn without hooks.
// Thread safety: the thread whose context is current.
class MaterialPrograms {
  public:
    // One program per hook text, pass and lighting model: the model is compiled in, so a
    // constant material's fragments carry none of the physically based code.
    const MaterialProgram* get(const ShaderHooks& hooks, ProgramVariant variant,
                               LightingModel model = LightingModel::physicallyBased);
    size_t size() const { return programs_.size(); }
    void clear() { programs_.clear(); }

  private:
    std::unique_ptr<MaterialProgram> build(const ShaderHooks& hooks, ProgramVariant variant,
                                           LightingModel model, std::string* log);
    std::unordered_map<std::string, std::unique_ptr<MaterialProgram>> programs_;
};

}  // namespace posella
