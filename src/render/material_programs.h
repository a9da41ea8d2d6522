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

// How one light enters a program: its kind (0 directional, 1 omni, 2 spot), its shadow map
// slot or -1, and whether it fades with distance.
struct LightShape {
    int type = 0;
    int shadowSlot = -1;
    bool attenuates = false;
    friend bool operator==(const LightShape&, const LightShape&) = default;
};

// What is known about a draw before it is issued and is compiled into its program. A software
// rasteriser runs both sides of every branch for every pixel block, so code behind a uniform
// that is false (a property without a map, a second shadow map, fog that is off) costs as much
// as code that runs; compiling it out is what keeps the shading pass affordable there.
struct ProgramFeatures {
    std::vector<LightShape> lights;
    unsigned maps = 0;  // bit i: property i samples its image
    bool clearCoat = false;
    bool environment = false;
    bool fog = false;
    bool floorReflection = false;
    friend bool operator==(const ProgramFeatures&, const ProgramFeatures&) = default;
    // A compact spelling for the program cache's key.
    std::string key() const;
};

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
};

// A linked material program with the locations the renderer sets per draw.
struct MaterialProgram {
    gl::Program program;
    struct Property {
        GLint color = -1, intensity = -1;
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
    // The depth variant ignores the features: only where the surface is matters there.
    const MaterialProgram* get(const ShaderHooks& hooks, ProgramVariant variant,
                               LightingModel model = LightingModel::physicallyBased,
                               const ProgramFeatures& features = {});
    size_t size() const { return programs_.size(); }
    void clear() { programs_.clear(); }

  private:
    std::unique_ptr<MaterialProgram> build(const ShaderHooks& hooks, ProgramVariant variant,
                                           LightingModel model, const ProgramFeatures& features,
                                           std::string* log);
    std::unordered_map<std::string, std::unique_ptr<MaterialProgram>> programs_;
};

}  // namespace posella
