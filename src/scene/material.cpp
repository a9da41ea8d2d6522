#include "scene/material.h"

namespace posella {

glm::vec4 MaterialProperty::color() const {
    if (auto c = std::get_if<glm::vec4>(&contents)) return *c;
    if (auto n = std::get_if<float>(&contents)) return glm::vec4(*n, *n, *n, 1);
    return glm::vec4(1);
}

float MaterialProperty::number() const {
    if (auto n = std::get_if<float>(&contents)) return *n;
    if (auto c = std::get_if<glm::vec4>(&contents)) return c->r;
    return 1;
}

bool Material::isTransparent() const {
    if (transparency < 1 || blendMode != BlendMode::alpha) return true;
    // A modifier that writes its own coverage says so, as SceneKit's "#pragma transparent" does.
    for (const std::string* hook : {&shaderHooks.surface, &shaderHooks.fragment})
        if (hook->find("#pragma transparent") != std::string::npos) return true;
    if (transparent.hasImage()) return true;
    if (transparencyMode == TransparencyMode::rgbZero) {
        const glm::vec4 c = transparent.color();
        return c.r > 0 || c.g > 0 || c.b > 0;
    }
    if (transparent.color().a < 1) return true;
    if (const QImage* image = diffuse.image()) return image->hasAlphaChannel();
    return diffuse.color().a < 1;
}

}  // namespace posella
