#include <cmath>
#include <cstdio>
#include <string>

#include "studio/glass_materials.h"
#include "studio/vase.h"

namespace posella {
namespace {

// Stems in a glass vase are seen through two lenses: the water column, which magnifies what is
// inside the bore, and the curved wall, which pulls the edges outwards. Their image also breaks
// at the waterline. The modifier moves each stem vertex sideways, across the line of sight, in
// the vase's own space; above the rim nothing moves.
std::string refractionText(float waterline, float rimY, float columnRadius, float lens) {
    char numbers[512];
    std::snprintf(numbers, sizeof numbers,
                  "const float refractWaterline = %.6f;\n"
                  "const float refractRim = %.6f;\n"
                  "const float refractColumn = %.6f;\n"
                  "const float refractBand = 0.0007;\n"
                  "const float refractBore = %.6f;\n"
                  "const float refractWall = %.6f;\n",
                  double(waterline), double(rimY), double(columnRadius), 1.3 * double(lens),
                  0.26 * double(lens));
    return std::string("#pragma arguments\nvec4 water;\nfloat columnR;\n#pragma declarations\n") +
           numbers + R"GLSL(#pragma body
{
    vec4 local = _geometry.position;
    mat4 cameraFromLocal = posellaCameraFromWorld * posellaWorldFromLocal;
    vec3 eye = (inverse(cameraFromLocal) * vec4(0.0, 0.0, 0.0, 1.0)).xyz;
    vec2 toEye = eye.xz;
    float eyeDistance = length(toEye);
    if (eyeDistance > 1e-5) {
        vec2 across = vec2(-toEye.y, toEye.x) / eyeDistance;
        float lateral = dot(local.xz, across);
        float column = columnR > 0.0 ? columnR : refractColumn;
        float waterY = water.x != 0.0 ? water.x : refractWaterline;
        float rimY = water.y != 0.0 ? water.y : refractRim;
        // 1 below the waterline, 0 above, across a narrow band where the stem has a ring.
        float submerged = smoothstep(waterY + refractBand, waterY - refractBand, local.y);
        float inGlass = smoothstep(rimY + 0.0015, rimY - 0.0015, local.y);
        float edge = clamp(abs(lateral) / max(column, 1e-4), 0.0, 1.0);
        float magnified = lateral * mix(1.0, refractBore, submerged);
        magnified += lateral * refractWall * edge * edge;
        // The image never leaves the bore.
        magnified = clamp(magnified, -column, column);
        float moved = mix(lateral, magnified, inGlass);
        local.xz += across * (moved - lateral);
    }
    _geometry.position = local;
}
)GLSL";
}

}  // namespace

RefractionHook refractionHook(const VaseProfile& profile) {
    RefractionHook hook;
    hook.waterline = 0.58f * profile.height();
    hook.rimY = profile.height();
    hook.columnRadius = std::max(profile.radius(0.58f) - profile.wall() - 0.0006f, 0.003f);
    hook.geometry = refractionText(hook.waterline, hook.rimY, hook.columnRadius, lensFactor());
    return hook;
}

glm::vec3 submergedStemColor(glm::vec3 stemColor, GlassTint tint) {
    // Seen through tinted glass and water, a stem takes a little of the water's colour.
    const glm::vec3 water = waterAbsorption(tint);
    return stemColor * (0.82f + 0.18f * water);
}

std::shared_ptr<Material> submergedStemMaterial(VaseStyle style, GlassTint tint,
                                                glm::vec3 stemColor) {
    const VaseProfile& profile = VaseProfile::forStyle(style);
    const RefractionHook hook = refractionHook(profile);
    auto material = std::make_shared<Material>();
    material->name = "stems.submerged";
    material->lightingModel = LightingModel::physicallyBased;
    material->diffuse.setColor(submergedStemColor(stemColor, tint));
    material->roughness.setNumber(0.55f);
    material->metalness.setNumber(0);
    material->shaderHooks.geometry = hook.geometry;
    material->setArgument("water", glm::vec4(hook.waterline, hook.rimY, 0, 0));
    material->setArgument("columnR", hook.columnRadius);
    material->setArgument("stemColor", stemColor);
    return material;
}

}  // namespace posella
