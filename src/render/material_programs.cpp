#include "render/material_programs.h"

#include <cctype>
#include <sstream>

#include "platform/trace.h"
#include "render/shader_sources.h"

namespace posella {

namespace {

// Casting to unsigned char keeps std::isspace defined for bytes above 127; an all-space string
// yields "".
std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that itself contains `from` is
    // not expanded again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Each hook argument becomes a uniform, followed by the hook's own declarations verbatim. For
// example, type float and name amount give "uniform float amount;".
std::string declare(const ParsedHook& hook) {
    std::string text;
    for (const auto& argument : hook.arguments)
        text += "uniform " + argument.type + " " + argument.name + ";\n";
    return text + hook.declarations;
}

std::string body(const ParsedHook& hook) {
    std::string text;
    // Each body gets its own brace scope, so two bodies may declare the same local name.
    for (const auto& b : hook.bodies) text += "{\n" + b + "\n}\n";
    return text;
}

// A property with an image samples it; one without reads its colour and carries no texture
// lookup at all.
std::string propertyCode(unsigned maps) {
    std::string text;
    // Bit i of `maps` selects the textured form for property i. For a property named n, the code
    // declares nColor, nMap and nIntensity and a function sampleN(st). In the textured form the
    // intensity scales the colour but leaves the map's alpha as it is.
    for (int i = 0; i < kPropertyCount; ++i) {
        std::string name = kPropertyNames[i];
        std::string capital = name;
        capital[0] = char(std::toupper(static_cast<unsigned char>(capital[0])));
        text += "uniform vec4 " + name + "Color;\nuniform sampler2D " + name +
                "Map;\nuniform float " + name + "Intensity;\nvec4 sample" + capital +
                "(vec2 st) {\n    return ";
        if (maps & (1u << i))
            text += "texture(" + name + "Map, st) * vec4(vec3(" + name + "Intensity), 1.0);\n}\n";
        else
            text += name + "Color;\n}\n";
    }
    return text;
}

std::string flag(const char* name, bool on) {
    // Every flag is defined, as 0 or 1, so #if tests in the template see a value either way.
    return std::string("#define ") + name + (on ? " 1\n" : " 0\n");
}

// One call per light with its shape as literals, so that the compiler folds away the kinds,
// fades and shadow maps the light does not have.
std::string lightCalls(const ProgramFeatures& features, const char* function) {
    std::string text;
    for (size_t i = 0; i < features.lights.size(); ++i) {
        const LightShape& light = features.lights[i];
        // For light 0 of type 1 in shadow slot 2 with attenuation, this emits "    color +=
        // physicalLight(0, 1, 2, true, s);".
        text += "    color += " + std::string(function) + "(" + std::to_string(i) + ", " +
                std::to_string(light.type) + ", " + std::to_string(light.shadowSlot) + ", " +
                (light.attenuates ? "true" : "false") + ", s);\n";
    }
    return text;
}

// Uniform names whose locations build() looks up once per program; GL gives -1 for any the
// compiled program does not use.
const char* const kFixedUniforms[] = {"posellaWorldFromLocal",
                                      "posellaCameraFromWorld",
                                      "posellaClipFromCamera",
                                      "cameraNormalFromLocal",
                                      "posellaTime",
                                      "posellaOpacity",
                                      "worldClipPlane",
                                      "transparency",
                                      "transparencyMode",
                                      "transparentLuminanceCoverage",
                                      "shininess",
                                      "fresnelExponent",
                                      "locksAmbientWithDiffuse",
                                      "reflectiveIsEnvironment",
                                      "lightPosition",
                                      "lightDirection",
                                      "lightColor",
                                      "lightAttenuation",
                                      "lightSpot",
                                      "lightShadowColor",
                                      "shadowFromCamera",
                                      "shadowParams",
                                      "shIrradiance",
                                      "environmentIntensity",
                                      "environmentMaxLod",
                                      "worldFromCameraRotation",
                                      "ambientColor",
                                      "fogParams",
                                      "fogColor",
                                      "floorReflectivity",
                                      "viewportSize",
                                      "reflectionPlane",
                                      "reflectionFalloff"};

}  // namespace

// Each light becomes a letter for its kind, its shadow slot and an f when it attenuates; then come
// the map bits and four feature digits. For example, one attenuating light of type 1 in slot 0,
// maps 5, and clear coat and fog on gives "b0f,51010".
std::string ProgramFeatures::key() const {
    std::string text;
    for (const LightShape& light : lights)
        text += char('a' + light.type) + std::to_string(light.shadowSlot) +
                (light.attenuates ? "f" : "") + ",";
    text += std::to_string(maps);
    for (bool b : {clearCoat, environment, fog, floorReflection}) text += b ? '1' : '0';
    return text;
}

ParsedHook parseHook(const std::string& text) {
    ParsedHook hook;
    enum class Section { body, arguments, declarations } section = Section::body;
    std::string currentBody;
    // A body is kept only when it has non-space text. Consecutive body sections become separate
    // entries, each later wrapped in its own scope.
    auto flushBody = [&] {
        if (!trim(currentBody).empty()) hook.bodies.push_back(currentBody);
        currentBody.clear();
    };
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string t = trim(line);
        if (t.rfind("#pragma", 0) == 0) {
            const std::string what = trim(t.substr(7));
            if (what == "arguments" || what == "declarations" || what == "body") {
                if (section == Section::body) flushBody();
                section = what == "arguments"      ? Section::arguments
                          : what == "declarations" ? Section::declarations
                                                   : Section::body;
                continue;
            }
            // Other pragmas (SceneKit's "transparent", "opaque") have no meaning here.
            continue;
        }
        switch (section) {
            case Section::body:
                currentBody += line + "\n";
                break;
            case Section::declarations:
                hook.declarations += line + "\n";
                break;
            // Arguments are type-name pairs separated by ';', and anything after // is dropped.
            // For example, "float amount; float2 offset; // x" gives float amount and vec2 offset.
            // Pieces without both words, such as the empty one after a final ';', are skipped.
            case Section::arguments: {
                std::string declaration = t;
                if (auto comment = declaration.find("//"); comment != std::string::npos)
                    declaration = trim(declaration.substr(0, comment));
                std::istringstream words(declaration);
                std::string word;
                while (std::getline(words, word, ';')) {
                    std::istringstream parts(trim(word));
                    ParsedHook::Argument argument;
                    if (!(parts >> argument.type >> argument.name)) continue;
                    // float2, float3 and float4 are rewritten to the GLSL vector types; every
                    // other type passes through unchanged.
                    if (argument.type == "float2") argument.type = "vec2";
                    if (argument.type == "float3") argument.type = "vec3";
                    if (argument.type == "float4") argument.type = "vec4";
                    hook.arguments.push_back(argument);
                }
                break;
            }
        }
    }
    // The final flush keeps a body that runs to the end of the text.
    flushBody();
    return hook;
}

const MaterialProgram* MaterialPrograms::get(const ShaderHooks& hooks, ProgramVariant variant,
                                             LightingModel model, const ProgramFeatures& features) {
    // Depth programs ignore the lighting model, so forcing one model makes all models share them.
    if (variant == ProgramVariant::depth) model = LightingModel::physicallyBased;
    std::string key;
    key.reserve(hooks.geometry.size() + hooks.surface.size() + hooks.fragment.size() + 8);
    // Variant and model are single characters. '\x1f' separates the variable-length parts so that
    // different hook texts cannot run together into the same key.
    key += char('0' + int(variant));
    key += char('0' + int(model));
    // The depth passes run only the geometry hook, so materials that differ in their other
    // hooks share one depth program.
    if (variant == ProgramVariant::depth)
        key += '\x1f' + hooks.geometry;
    else
        key += '\x1f' + features.key() + '\x1f' + hooks.geometry + '\x1f' + hooks.surface + '\x1f' +
               hooks.fragment;
    auto it = programs_.find(key);
    if (it != programs_.end()) {
        if (it->second) return it->second.get();
        // A remembered failure falls back to the program without hooks. If that hook-less program
        // failed too, null is returned, and the recursion stops there because its hooks are empty.
        return hooks.empty() ? nullptr : get(ShaderHooks{}, variant, model, features);
    }

    std::string log;
    std::unique_ptr<MaterialProgram> program = build(hooks, variant, model, features, &log);
    const MaterialProgram* result = program.get();
    // The program is stored even when null, so the failure is cached. It lives on the heap, so
    // `result` stays valid while the cache holds it.
    programs_[key] = std::move(program);
    if (!result) {
        // Remembered as failed, so the log says it once and later frames do not recompile.
        trace("[render] material program failed to compile; drawing it without its hooks: " + log);
        return hooks.empty() ? nullptr : get(ShaderHooks{}, variant, model, features);
    }
    return result;
}

std::unique_ptr<MaterialProgram> MaterialPrograms::build(const ShaderHooks& hooks,
                                                         ProgramVariant variant,
                                                         LightingModel model,
                                                         const ProgramFeatures& features,
                                                         std::string* log) {
    // In the depth variant the surface and fragment hooks are replaced by empty ones, so their
    // arguments are not registered either.
    const ParsedHook geometry = parseHook(hooks.geometry);
    // The depth pass only needs where the surface is.
    const ParsedHook surface =
        variant == ProgramVariant::depth ? ParsedHook{} : parseHook(hooks.surface);
    const ParsedHook fragment =
        variant == ProgramVariant::depth ? ParsedHook{} : parseHook(hooks.fragment);

    std::string header = "#version 330 core\n";
    if (variant == ProgramVariant::reflection) header += "#define POSELLA_REFLECTION 1\n";
    // Physically based maps to 0, blinn to 1 and every other model to 2.
    header += "#define POSELLA_LIGHTING_MODEL " +
              std::to_string(model == LightingModel::physicallyBased ? 0
                             : model == LightingModel::blinn         ? 1
                                                                     : 2) +
              "\n";

    std::string vertex = header + shaders::materialVertex;
    // Every occurrence of each marker is replaced; a marker absent from the template simply
    // receives nothing.
    replaceAll(vertex, "//@GEOMETRY_DECLARATIONS", declare(geometry));
    replaceAll(vertex, "//@GEOMETRY_BODY", body(geometry));

    std::string fragmentSource;
    if (variant == ProgramVariant::depth) {
        fragmentSource = header + shaders::depthFragment;
    } else {
        fragmentSource = header;
        // Depth is tested before shading where the driver allows it and nothing in the hooks
        // could move or drop the fragment; after the depth pre-pass this shades each sample
        // position once instead of once per covering layer.
        const bool canTestEarly = fragment.declarations.find("discard") == std::string::npos &&
                                  body(fragment).find("discard") == std::string::npos &&
                                  body(surface).find("discard") == std::string::npos &&
                                  body(fragment).find("gl_FragDepth") == std::string::npos;
        // The early-test layout is emitted only when the driver reports
        // GL_ARB_shader_image_load_store, which provides it in GLSL 3.30.
        if (canTestEarly && epoxy_has_gl_extension("GL_ARB_shader_image_load_store"))
            fragmentSource +=
                "#extension GL_ARB_shader_image_load_store : require\n"
                "layout(early_fragment_tests) in;\n";
        // The normal-map flag follows the last property's map bit, kPropertyCount - 1.
        fragmentSource += flag("POSELLA_NORMAL_MAP", features.maps & (1u << (kPropertyCount - 1)));
        fragmentSource += flag("POSELLA_CLEAR_COAT", features.clearCoat);
        fragmentSource += flag("POSELLA_ENVIRONMENT", features.environment);
        fragmentSource += flag("POSELLA_FOG", features.fog);
        fragmentSource += flag("POSELLA_FLOOR_REFLECTION", features.floorReflection);
        fragmentSource += shaders::materialFragment;
        replaceAll(fragmentSource, "//@PROPERTIES", propertyCode(features.maps));
        // Both light markers get the same per-light calls, each with its own function name.
        replaceAll(fragmentSource, "//@PHYSICAL_LIGHTS", lightCalls(features, "physicalLight"));
        replaceAll(fragmentSource, "//@BLINN_LIGHTS", lightCalls(features, "blinnLight"));
        replaceAll(fragmentSource, "//@SURFACE_DECLARATIONS", declare(surface));
        replaceAll(fragmentSource, "//@FRAGMENT_DECLARATIONS", declare(fragment));
        replaceAll(fragmentSource, "//@SURFACE_BODY", body(surface));
        replaceAll(fragmentSource, "//@FRAGMENT_BODY", body(fragment));
    }

    gl::Program linked = gl::linkProgram(vertex, fragmentSource, log);
    // linkProgram has already appended any compile or link message to `log`.
    if (!linked) return nullptr;

    auto program = std::make_unique<MaterialProgram>();
    program->program = std::move(linked);
    const GLuint p = program->program.get();
    for (const char* name : kFixedUniforms)
        program->locations[name] = glGetUniformLocation(p, name);
    for (int i = 0; i < kPropertyCount; ++i) {
        const std::string name = kPropertyNames[i];
        program->properties[i].color = glGetUniformLocation(p, (name + "Color").c_str());
        program->properties[i].intensity = glGetUniformLocation(p, (name + "Intensity").c_str());
    }
    // Arguments from all three hooks share one list, in geometry, surface, fragment order.
    for (const ParsedHook* hook : {&geometry, &surface, &fragment})
        for (const auto& argument : hook->arguments)
            program->arguments.push_back(
                {argument.type, argument.name, glGetUniformLocation(p, argument.name.c_str())});

    // Sampler units never change, so they are set once here.
    glUseProgram(p);
    // Property i's map reads texture unit i, and the other samplers get fixed units, so drawing
    // code must bind textures to these same units.
    for (int i = 0; i < kPropertyCount; ++i)
        glUniform1i(glGetUniformLocation(p, (std::string(kPropertyNames[i]) + "Map").c_str()), i);
    glUniform1i(glGetUniformLocation(p, "environmentSpecular"), kUnitEnvironmentSpecular);
    glUniform1i(glGetUniformLocation(p, "dfgTable"), kUnitDfg);
    glUniform1i(glGetUniformLocation(p, "shadowMap0"), kUnitShadow0);
    glUniform1i(glGetUniformLocation(p, "shadowMap1"), kUnitShadow1);
    glUniform1i(glGetUniformLocation(p, "reflectionMap"), kUnitReflection);
    // Afterwards no program is bound, so callers must bind the program themselves before setting
    // its uniforms.
    glUseProgram(0);
    return program;
}

}  // namespace posella
