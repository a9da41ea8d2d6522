#include "scene/material.h"

#include <mutex>
#include <unordered_map>

namespace posella {

namespace {

// Whether any pixel is less than opaque. An image format with an alpha channel says nothing
// about its pixels, and a texture that is opaque everywhere must not be drawn as a transparent
// layer (it would stop writing depth). Cached by the image's key; images are immutable.
bool hasTransparentPixels(const QImage& image) {
    if (!image.hasAlphaChannel()) return false;
    static std::mutex mutex;
    static std::unordered_map<qint64, bool> cache;
    {
        std::lock_guard lock(mutex);
        if (auto it = cache.find(image.cacheKey()); it != cache.end()) return it->second;
    }
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    bool transparent = false;
    for (int y = 0; y < rgba.height() && !transparent; ++y) {
        const uchar* row = rgba.constScanLine(y);
        for (int x = 0; x < rgba.width(); ++x)
            if (row[4 * x + 3] != 255) {
                transparent = true;
                break;
            }
    }
    std::lock_guard lock(mutex);
    if (cache.size() > 4096) cache.clear();
    cache[image.cacheKey()] = transparent;
    return transparent;
}

}  // namespace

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
    if (const QImage* image = transparent.image()) {
        // aOne without alpha reads coverage from brightness, so any such mask is a layer.
        return transparencyMode != TransparencyMode::aOne || !image->hasAlphaChannel() ||
               hasTransparentPixels(*image);
    }
    if (transparencyMode == TransparencyMode::rgbZero) {
        const glm::vec4 c = transparent.color();
        return c.r > 0 || c.g > 0 || c.b > 0;
    }
    if (transparent.color().a < 1) return true;
    if (const QImage* image = diffuse.image()) return hasTransparentPixels(*image);
    return diffuse.color().a < 1;
}

}  // namespace posella
