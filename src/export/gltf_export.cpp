/*
 * Turns a framed Stage into a glTF 2.0 asset and writes it to disk. exportGltf builds an
 * AssetBuilder, lets it measure the water column, then calls finish. finish walks the visible
 * subject, adds the camera and lights at their world poses and, when asked, the studio's table,
 * contact shadow and surrounding sphere. It then serialises the model as .glb bytes or as .gltf
 * text with a separate buffer. Every vertex, index and image goes into one shared byte buffer.
 * Images, samplers, textures, materials and meshes are each stored once through caches, and
 * sibling leaves that share a name and a single material become one mesh. writeGltfAsset stages
 * both files and commits the buffer before the document.
 */
#include "export/gltf_export.h"

#include <tiny_gltf.h>

#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <list>
#include <map>
#include <numbers>
#include <set>
#include <sstream>

#include <glm/gtc/matrix_inverse.hpp>
#include <glm/gtc/quaternion.hpp>

#include "platform/atomic_file.h"
#include "studio/glass_materials.h"

namespace posella {
namespace {

using tinygltf::Value;

// Buffer-view targets for vertex attributes and for triangle indices.
constexpr int arrayBuffer = TINYGLTF_TARGET_ARRAY_BUFFER;
constexpr int elementArrayBuffer = TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER;

// glTF lights are photometric (lux for the sun, candela for the others), where the platform's
// 1000 is a neutral key light. A key of 1000 becomes 5 lux: what glTF viewers that read the
// number as a multiplier show as a bright but unclipped light, and what Blender takes as a
// 5 W/m² sun. The rig's ratios are kept.
constexpr double luxPerPlatformUnit = 1.0 / 200.0;

// Beyond the studio's fog nothing of the table shows, so the exported table is a square of this
// side instead of the platform's 200-metre floor.
constexpr float tableSideMetres = 8;
// The studio surroundings are a sphere inside the camera's far plane.
constexpr float environmentRadiusMetres = 20;

// The blended coverage of glass and water where a viewer knows no transmission: low, because
// a look through the vase crosses two walls and the water's two faces, four layers in all.
constexpr double glassFallbackAlpha = 0.15;
constexpr double waterFallbackAlpha = 0.12;

// Layers the platform draws over another layer's surface to fake what a transmissive glTF
// material does by itself: exported as nodes without a mesh, or the glass and the water would
// be doubled.
bool isOverlayLayer(const std::string& materialName) {
    // Exact names; any other material is exported as a surface.
    return materialName == "glass.surface" || materialName == "glass.waterSurface";
}

Value number(double value) {
    return Value(value);
}

// A vector as a three-number JSON array, for extension values.
Value triple(glm::vec3 v) {
    return Value(Value::Array{number(v.x), number(v.y), number(v.z)});
}

Value object(Value::Object members) {
    return Value(std::move(members));
}

// Doubles for tinygltf's translation, scale, colour and emissive fields.
std::vector<double> doubles(glm::vec3 v) {
    return {double(v.x), double(v.y), double(v.z)};
}

// A linear blend: t = 0 gives a and t = 1 gives b.
glm::vec3 mixv(glm::vec3 a, glm::vec3 b, float t) {
    return a + (b - a) * t;
}

float srgbFromLinear(float v) {
    v = std::clamp(v, 0.0f, 1.0f);
    return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1 / 2.4f) - 0.055f;
}

uint8_t byteOf(float v) {
    // Clamps to 0…1 and scales to 0…255, rounding half away from zero, so 0.5 gives 128.
    return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

// A missing key, or an argument of another type, gives nothing.
std::optional<glm::vec3> vec3Argument(const Material& material, const std::string& key) {
    auto it = material.shaderArguments.find(key);
    if (it == material.shaderArguments.end()) return std::nullopt;
    if (auto v = std::get_if<glm::vec3>(&it->second)) return *v;
    return std::nullopt;
}

// Coverage read from a material's transparent property, 0…1, as the renderer reads it.
float coverageOf(QRgb pixel, const Material& material, bool imageHasAlpha) {
    // Luma weighs the channels 0.2126, 0.7152 and 0.0722. In rgbZero mode black is fully covering;
    // otherwise alpha is used when the image has it, else luma. For example, rgbZero mid-grey 128
    // gives luma 0.502 and coverage 0.498, which transparency 0.5 halves to 0.249.
    const float luma =
        (0.2126f * qRed(pixel) + 0.7152f * qGreen(pixel) + 0.0722f * qBlue(pixel)) / 255.0f;
    float coverage;
    if (material.transparencyMode == TransparencyMode::rgbZero)
        coverage = 1 - luma;
    else
        coverage = imageHasAlpha ? qAlpha(pixel) / 255.0f : luma;
    return std::clamp(coverage * material.transparency, 0.0f, 1.0f);
}

// Where a mesh's vertex data comes from: one geometry, or several sibling nodes' geometry
// merged into the first one's space.
struct MeshSource {
    std::vector<float> positions, normals, texcoords;
    std::vector<std::pair<const Material*, std::vector<uint32_t>>> parts;  // per material
};

// Accumulates one tinygltf model from one stage. bytes_ grows with each buffer view, and the
// caches map platform objects to model indices. measureWater must come before finish, and finish
// runs once because it moves bytes_ into the buffer.
class AssetBuilder {
  public:
    AssetBuilder(const Stage& stage, const GltfExportOptions& options)
        : stage_(stage), options_(options) {
        model_.asset.version = "2.0";
        model_.asset.generator = "Posella";
        // The single buffer, index 0, that every view points into.
        model_.buffers.emplace_back();
    }

    GltfAsset finish(std::string* error, bool* ok) {
        tinygltf::Scene scene;
        scene.name = "posella";
        // A hidden subject exports no geometry at all.
        if (stage_.subject && !stage_.subject->isHidden())
            scene.nodes.push_back(addNode(*stage_.subject));
        // The camera exists only once lightAndFrame has set both pointers.
        if (stage_.cameraNode && stage_.camera) scene.nodes.push_back(addCamera());
        if (int lights = addLights(); lights >= 0) scene.nodes.push_back(lights);
        if (options_.withStudio) {
            const Node& root = stage_.scene->rootNode();
            for (const char* name : {"table", "contactShadow"}) {
                // Only direct children of the root, and only when they are shown.
                const Node* node = root.childNamed(name, false);
                if (node && !node->isHidden()) scene.nodes.push_back(addNode(*node));
            }
            if (int environment = addEnvironment(); environment >= 0)
                scene.nodes.push_back(environment);
        }
        model_.scenes.push_back(std::move(scene));
        model_.defaultScene = 0;
        // Filled from the set collected while materials were added, so this must follow every
        // addition.
        model_.extensionsUsed.assign(extensions_.begin(), extensions_.end());

        tinygltf::Buffer& buffer = model_.buffers.front();
        // Moves the bytes out, so no view may be added after this point.
        buffer.data = std::move(bytes_);
        // A .gltf refers to its buffer by this file name, and writeGltfAsset writes the buffer
        // under the same name. A .glb embeds the buffer.
        if (options_.container == GltfContainer::text) buffer.uri = options_.bufferFileName;

        GltfAsset asset;
        asset.triangles = triangles_;
        asset.nodes = model_.nodes.size();
        asset.meshes = model_.meshes.size();
        asset.materials = model_.materials.size();
        asset.textures = model_.textures.size();
        *ok = serialise(asset, error);
        return asset;
    }

  private:
    // --- the buffer ---
    int addView(const void* data, size_t size, int target) {
        while (bytes_.size() % 4 != 0) bytes_.push_back(0);
        tinygltf::BufferView view;
        view.buffer = 0;
        view.byteOffset = bytes_.size();
        view.byteLength = size;
        view.target = target;
        const auto* begin = static_cast<const unsigned char*>(data);
        bytes_.insert(bytes_.end(), begin, begin + size);
        model_.bufferViews.push_back(std::move(view));
        return int(model_.bufferViews.size() - 1);
    }

    int addAccessor(int view, int componentType, size_t count, int type,
                    std::vector<double> min = {}, std::vector<double> max = {}) {
        tinygltf::Accessor accessor;
        accessor.bufferView = view;
        accessor.componentType = componentType;
        accessor.count = count;
        accessor.type = type;
        accessor.minValues = std::move(min);
        accessor.maxValues = std::move(max);
        model_.accessors.push_back(std::move(accessor));
        return int(model_.accessors.size() - 1);
    }

    // The count is the number of floats over the components, so 6 floats as VEC3 give 2. With
    // bounds, a per-component min and max are recorded; POSITION is always bounded.
    int addFloats(const std::vector<float>& values, int type, int components, bool bounds) {
        std::vector<double> lo, hi;
        if (bounds) {
            lo.assign(size_t(components), std::numeric_limits<double>::max());
            hi.assign(size_t(components), std::numeric_limits<double>::lowest());
            for (size_t i = 0; i < values.size(); ++i) {
                const size_t c = i % size_t(components);
                lo[c] = std::min(lo[c], double(values[i]));
                hi[c] = std::max(hi[c], double(values[i]));
            }
        }
        const int view = addView(values.data(), values.size() * sizeof(float), arrayBuffer);
        return addAccessor(view, TINYGLTF_COMPONENT_TYPE_FLOAT, values.size() / size_t(components),
                           type, std::move(lo), std::move(hi));
    }

    // 16-bit indices while every vertex can be named by one below the restart value 0xFFFF.
    int addIndices(const std::vector<uint32_t>& indices, size_t vertexCount) {
        // At most 65535 vertices take 16-bit indices, halving the index bytes; 70000 vertices fall
        // to 32-bit. The narrowing copy assumes each index is below vertexCount.
        if (vertexCount <= 0xFFFF) {
            const std::vector<uint16_t> narrow(indices.begin(), indices.end());
            const int view =
                addView(narrow.data(), indices.size() * sizeof(uint16_t), elementArrayBuffer);
            return addAccessor(view, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, indices.size(),
                               TINYGLTF_TYPE_SCALAR);
        }
        const int view =
            addView(indices.data(), indices.size() * sizeof(uint32_t), elementArrayBuffer);
        return addAccessor(view, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, indices.size(),
                           TINYGLTF_TYPE_SCALAR);
    }

    // --- images, samplers, textures ---
    int addImage(const QImage& image) {
        // Keyed by the encoded PNG bytes, so identical pixels used by several materials are stored
        // once. A failed encode gives -1, which leaves the material without that texture.
        auto png = encodePNG(image);
        if (!png) return -1;
        const std::string bytes(png->constData(), size_t(png->size()));
        if (auto it = images_.find(bytes); it != images_.end()) return it->second;
        tinygltf::Image out;
        out.mimeType = "image/png";
        // Target 0: an image view is neither vertex nor index data.
        out.bufferView = addView(bytes.data(), bytes.size(), 0);
        model_.images.push_back(std::move(out));
        const int index = int(model_.images.size() - 1);
        images_.emplace(bytes, index);
        return index;
    }

    static int filterCode(TextureFilter filter) {
        // Any filter other than nearest becomes linear.
        return filter == TextureFilter::nearest ? TINYGLTF_TEXTURE_FILTER_NEAREST
                                                : TINYGLTF_TEXTURE_FILTER_LINEAR;
    }

    static int wrapCode(TextureWrap wrap) {
        switch (wrap) {
            case TextureWrap::clamp:
                return TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE;
            case TextureWrap::repeat:
                return TINYGLTF_TEXTURE_WRAP_REPEAT;
            case TextureWrap::mirror:
                return TINYGLTF_TEXTURE_WRAP_MIRRORED_REPEAT;
        }
        // Reached only for a value outside the enum.
        return TINYGLTF_TEXTURE_WRAP_REPEAT;
    }

    int addSampler(const MaterialProperty& property) {
        tinygltf::Sampler sampler;
        sampler.magFilter = filterCode(property.magnificationFilter);
        const bool nearest = property.minificationFilter == TextureFilter::nearest;
        // glTF folds the mip filter into minFilter. Linear minification with nearest mips gives
        // LINEAR_MIPMAP_NEAREST, and no mips give plain LINEAR.
        switch (property.mipFilter) {
            case TextureFilter::none:
                sampler.minFilter = filterCode(property.minificationFilter);
                break;
            case TextureFilter::nearest:
                sampler.minFilter = nearest ? TINYGLTF_TEXTURE_FILTER_NEAREST_MIPMAP_NEAREST
                                            : TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST;
                break;
            case TextureFilter::linear:
                sampler.minFilter = nearest ? TINYGLTF_TEXTURE_FILTER_NEAREST_MIPMAP_LINEAR
                                            : TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR;
                break;
        }
        sampler.wrapS = wrapCode(property.wrapS);
        sampler.wrapT = wrapCode(property.wrapT);
        // Equal samplers share one index, found by linear search.
        for (size_t i = 0; i < model_.samplers.size(); ++i)
            if (model_.samplers[i] == sampler) return int(i);
        model_.samplers.push_back(std::move(sampler));
        return int(model_.samplers.size() - 1);
    }

    // A texture of an image sampled as the property says; -1 when the image cannot be encoded.
    int addTexture(const QImage& image, const MaterialProperty& sampling) {
        const int source = addImage(image);
        if (source < 0) return -1;
        const int sampler = addSampler(sampling);
        // A texture is shared when both its image and its sampler match.
        for (size_t i = 0; i < model_.textures.size(); ++i)
            if (model_.textures[i].source == source && model_.textures[i].sampler == sampler)
                return int(i);
        tinygltf::Texture texture;
        texture.source = source;
        texture.sampler = sampler;
        model_.textures.push_back(std::move(texture));
        return int(model_.textures.size() - 1);
    }

    // --- materials ---
    int addMaterial(tinygltf::Material material) {
        // Compared by full value, so platform materials that export alike share one glTF material.
        // addMesh relies on this to merge their parts.
        for (size_t i = 0; i < model_.materials.size(); ++i)
            if (model_.materials[i] == material) return int(i);
        model_.materials.push_back(std::move(material));
        return int(model_.materials.size() - 1);
    }

    int materialIndex(const Material& material) {
        // Cached by the platform material's address, so each Material object is converted once.
        // Only its name chooses the converter.
        if (auto it = materials_.find(&material); it != materials_.end()) return it->second;
        tinygltf::Material out;
        if (material.name == "glass.transmission")
            out = glassMaterial(material);
        else if (material.name == "glass.water")
            out = waterMaterial(material);
        else
            out = surfaceMaterial(material);
        const int index = addMaterial(std::move(out));
        materials_.emplace(&material, index);
        return index;
    }

    // The petal's colour texture with the subsurface lift the platform adds while shading baked
    // in, so that the petals keep their glow where no such shader runs.
    static QImage bakeSubsurface(const QImage& albedo, glm::vec3 sss, glm::vec3 tint) {
        // Works per pixel in linear space. shade = 1 − colour, and the lift is (sss.y·shade +
        // sss.x·shade^sss.z)·tint. A channel at 0.5 with sss (0.2, 0.1, 2) and tint 1 gains 0.05 +
        // 0.05, giving 0.6. Alpha is left as converted.
        QImage out = albedo.convertToFormat(QImage::Format_RGBA8888);
        for (int y = 0; y < out.height(); ++y) {
            uchar* row = out.scanLine(y);
            for (int x = 0; x < out.width(); ++x) {
                uchar* p = row + 4 * x;
                const glm::vec3 c = linearFromSRGB({p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f});
                const glm::vec3 shade = glm::vec3(1) - glm::clamp(c, 0.0f, 1.0f);
                const glm::vec3 lifted =
                    c + (sss.y * shade + sss.x * glm::vec3(std::pow(shade.r, sss.z),
                                                           std::pow(shade.g, sss.z),
                                                           std::pow(shade.b, sss.z))) *
                            tint;
                for (int k = 0; k < 3; ++k) p[k] = byteOf(srgbFromLinear(lifted[k]));
            }
        }
        return out;
    }

    // The colour and coverage of a material as one RGBA image, for materials whose coverage
    // is an image of its own (the cards' contact shade, the table's contact shadow).
    static QImage colourWithCoverage(const Material& material, const QImage& coverage) {
        const QImage* colourImage = material.diffuse.image();
        // The output takes the colour image's size, or the mask's size without one. A mask of
        // another size is smoothly rescaled to match.
        const QSize size = colourImage ? colourImage->size() : coverage.size();
        const QImage mask = coverage.size() == size ? coverage
                                                    : coverage.scaled(size, Qt::IgnoreAspectRatio,
                                                                      Qt::SmoothTransformation);
        const bool maskAlpha = mask.hasAlphaChannel();
        const glm::vec4 colour = material.diffuse.color();
        QImage out(size, QImage::Format_RGBA8888);
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                // Without a colour image each pixel takes the diffuse colour's RGB, with its alpha
                // ignored; the alpha always comes from coverageOf.
                const QColor c = colourImage ? colourImage->pixelColor(x, y)
                                             : QColor::fromRgbF(colour.r, colour.g, colour.b);
                const float a = coverageOf(mask.pixel(x, y), material, maskAlpha);
                out.setPixelColor(x, y, QColor(c.red(), c.green(), c.blue(), byteOf(a)));
            }
        }
        return out;
    }

    // Roughness in green and metalness in blue, as glTF keeps them in one texture.
    static QImage metallicRoughnessImage(const Material& material) {
        const QImage* rough = material.roughness.image();
        const QImage* metal = material.metalness.image();
        // Called only when at least one of the two maps has an image, as surfaceMaterial checks.
        const QSize size = rough ? rough->size() : metal->size();
        QImage out(size, QImage::Format_RGB888);
        const uint8_t roughValue = byteOf(material.roughness.number());
        const uint8_t metalValue = byteOf(material.metalness.number());
        for (int y = 0; y < size.height(); ++y) {
            uchar* row = out.scanLine(y);
            for (int x = 0; x < size.width(); ++x) {
                // Red, which glTF's metallic-roughness texture does not read, is filled with 255.
                row[3 * x] = 255;
                row[3 * x + 1] =
                    rough ? uint8_t(qRed(rough->pixel(x % rough->width(), y % rough->height())))
                          : roughValue;
                row[3 * x + 2] =
                    metal ? uint8_t(qRed(metal->pixel(x % metal->width(), y % metal->height())))
                          : metalValue;
            }
        }
        return out;
    }

    tinygltf::Material surfaceMaterial(const Material& material) {
        tinygltf::Material out;
        out.name = material.name.empty() ? "material" : material.name;
        out.doubleSided = material.doubleSided;
        tinygltf::PbrMetallicRoughness& pbr = out.pbrMetallicRoughness;
        bool blended = false;

        const QImage* colourImage = material.diffuse.image();
        const QImage* coverageImage = material.transparent.image();
        // A coverage image takes precedence. Colour and coverage are packed into one RGBA texture,
        // sampled as the diffuse property says, and the material always blends.
        if (coverageImage) {
            pbr.baseColorTexture.index =
                addTexture(colourWithCoverage(material, *coverageImage), material.diffuse);
            blended = true;
        } else if (colourImage) {
            const auto sss = vec3Argument(material, "sss");
            const auto tint = vec3Argument(material, "sssTint");
            // The subsurface lift is baked in only when both arguments are present as vectors.
            const QImage image =
                sss && tint ? bakeSubsurface(*colourImage, *sss, *tint) : *colourImage;
            pbr.baseColorTexture.index = addTexture(image, material.diffuse);
            // Otherwise blending follows the material's own transparency flag.
            blended = material.isTransparent();
        }
        if (pbr.baseColorTexture.index >= 0) {
            // With a texture the factor is white, and the transparency scales the texture's alpha.
            pbr.baseColorFactor = {1, 1, 1, std::clamp(double(material.transparency), 0.0, 1.0)};
        } else {
            const glm::vec4 c = material.diffuse.color();
            // Without a texture the colour is linearised, because glTF factors are linear. Any
            // alpha below 1 turns on blending, as diffuse alpha 1 with transparency 0.8 does.
            const glm::vec3 rgb = linearFromSRGB(glm::clamp(glm::vec3(c), 0.0f, 1.0f));
            const double alpha = std::clamp(double(c.a * material.transparency), 0.0, 1.0);
            pbr.baseColorFactor = {rgb.r, rgb.g, rgb.b, alpha};
            blended = blended || alpha < 1;
        }
        if (blended) out.alphaMode = "BLEND";

        switch (material.lightingModel) {
            case LightingModel::physicallyBased:
                // Either map having an image makes a packed texture, sampled as the roughness map
                // says when it has one. The factors go to 1, so the texture values apply
                // unchanged.
                if (material.roughness.hasImage() || material.metalness.hasImage()) {
                    pbr.metallicRoughnessTexture.index = addTexture(
                        metallicRoughnessImage(material),
                        material.roughness.hasImage() ? material.roughness : material.metalness);
                    pbr.metallicFactor = 1;
                    pbr.roughnessFactor = 1;
                } else {
                    pbr.metallicFactor = std::clamp(double(material.metalness.number()), 0.0, 1.0);
                    pbr.roughnessFactor = std::clamp(double(material.roughness.number()), 0.0, 1.0);
                }
                break;
            case LightingModel::blinn:
                // The Phong exponent's usual counterpart in the microfacet model.
                pbr.metallicFactor = 0;
                // Shininess 50 gives √(2/52) ≈ 0.196, and shininess 0 gives 1; the result is
                // clamped to 0.04…1.
                pbr.roughnessFactor =
                    std::clamp(std::sqrt(2.0 / (double(material.shininess) + 2.0)), 0.04, 1.0);
                break;
            case LightingModel::constant:
                // The platform's constant-lit surfaces (fallen petals, contact shades) carry
                // their light in their colours, but as glTF's unlit materials some importers
                // (VTK's) drop their textures and draw them white: they are matte surfaces here.
                // Only the studio's surroundings, which must not be lit, stay unlit.
                pbr.metallicFactor = 0;
                pbr.roughnessFactor = 1;
                // Compared by address, so only the builder's own environment material is unlit.
                if (&material == &environmentMaterial_) {
                    out.extensions["KHR_materials_unlit"] = object({});
                    extensions_.insert("KHR_materials_unlit");
                }
                break;
        }

        // Emission with an image is not exported. A colour emission is clamped, scaled by an
        // intensity clamped to 0…1 and linearised, and it is left out when it comes to black.
        if (!material.emission.hasImage()) {
            const glm::vec3 e = glm::clamp(glm::vec3(material.emission.color()), 0.0f, 1.0f) *
                                std::clamp(material.emission.intensity, 0.0f, 1.0f);
            if (e != glm::vec3(0)) out.emissiveFactor = doubles(linearFromSRGB(e));
        }
        if (const QImage* normal = material.normal.image())
            out.normalTexture.index = addTexture(*normal, material.normal);
        return out;
    }

    // Clear or tinted glass: transmission through a wall of the vase's thickness, the tint as
    // the colour light takes on along its path and as the base colour. Viewers without the
    // extensions blend that colour at a low alpha, so the glass still shows what stands inside.
    tinygltf::Material glassMaterial(const Material& material) {
        // Without an absorb argument the glass is untinted white.
        const glm::vec3 absorb = vec3Argument(material, "absorb").value_or(glm::vec3(1));
        // With a floor of 1 mm: a 4 mm wall gives an attenuation distance of about 13.3 mm.
        const float wall = std::max(options_.glassWallThickness, 0.001f);
        // The platform keeps absorb^0.3 through one wall seen square on: the same colour is
        // reached after wall / 0.3.
        return transmissive("glass", absorb, glassFallbackAlpha, 0.04, 1.5, wall, absorb,
                            wall / 0.3f);
    }

    tinygltf::Material waterMaterial(const Material& material) {
        // The water's colour, linearised.
        const glm::vec3 water = linearFromSRGB(glm::vec3(material.diffuse.color()));
        // The water body's own density (its `depth` argument's third part) says how far the
        // tint reaches across the column.
        const float density = std::clamp(
            vec3Argument(material, "depth").value_or(glm::vec3(0, 0, 0.15f)).z, 0.0f, 1.0f);
        // The density blends from white towards the water colour. At the default 0.15, colour
        // (0.2, 0.5, 0.6) keeps (0.88, 0.925, 0.94).
        const glm::vec3 kept = mixv(glm::vec3(1), water, density);
        // Set by measureWater. It is floored at 1 cm, which also covers a stage with no water
        // node, where it stays 0.
        const float column = std::max(waterColumn_, 0.01f);
        return transmissive("water", kept, waterFallbackAlpha, 0.02, 1.333, column, kept, column);
    }

    tinygltf::Material transmissive(const char* name, glm::vec3 base, double alpha,
                                    double roughness, double ior, float thickness,
                                    glm::vec3 attenuation, float distance) {
        tinygltf::Material out;
        out.name = name;
        // A volume needs a closed surface whose back faces bound it, so it is single-sided.
        out.alphaMode = "BLEND";
        // The colour and its coverage sit in a small texture rather than in the factor: the
        // same base colour by glTF's rules, and the only alpha some importers (VTK's, so f3d's)
        // read at all.
        QImage fallback(4, 4, QImage::Format_RGBA8888);
        // A 4 × 4 fill in sRGB bytes, with the fallback alpha in its alpha channel.
        fallback.fill(QColor(byteOf(srgbFromLinear(base.r)), byteOf(srgbFromLinear(base.g)),
                             byteOf(srgbFromLinear(base.b)), byteOf(float(alpha))));
        MaterialProperty sampling;
        // Mipmaps are turned off for the tiny fill.
        sampling.mipFilter = TextureFilter::none;
        out.pbrMetallicRoughness.baseColorTexture.index = addTexture(fallback, sampling);
        out.pbrMetallicRoughness.metallicFactor = 0;
        out.pbrMetallicRoughness.roughnessFactor = roughness;
        out.extensions["KHR_materials_transmission"] =
            object({{"transmissionFactor", number(1.0)}});
        out.extensions["KHR_materials_ior"] = object({{"ior", number(ior)}});
        // The attenuation colour is clamped to 0…1 and its distance floored at 0.1 mm.
        out.extensions["KHR_materials_volume"] =
            object({{"thicknessFactor", number(thickness)},
                    {"attenuationColor", triple(glm::clamp(attenuation, 0.0f, 1.0f))},
                    {"attenuationDistance", number(std::max(distance, 1e-4f))}});
        // Recorded in the set that finish writes as extensionsUsed.
        for (const char* e :
             {"KHR_materials_transmission", "KHR_materials_ior", "KHR_materials_volume"})
            extensions_.insert(e);
        return out;
    }

    // --- meshes ---
    static MeshSource sourceOf(const Geometry& geometry) {
        MeshSource source;
        source.positions = geometry.positions();
        source.normals = geometry.normals();
        source.texcoords = geometry.texcoords();
        // Elements sharing a material are joined into one index list, in first-seen order.
        // Elements without indices are skipped.
        for (size_t e = 0; e < geometry.elements().size(); ++e) {
            const GeometryElement& element = geometry.elements()[e];
            if (element.indices.empty()) continue;
            const auto material = geometry.materialForElement(e);
            const Material* key = material.get();
            auto part = std::find_if(source.parts.begin(), source.parts.end(),
                                     [&](const auto& p) { return p.first == key; });
            if (part == source.parts.end()) {
                source.parts.emplace_back(key, std::vector<uint32_t>{});
                part = std::prev(source.parts.end());
            }
            part->second.insert(part->second.end(), element.indices.begin(), element.indices.end());
        }
        return source;
    }

    // Unit normals for every vertex: the validator rejects any other, and a platform mesh may
    // carry a zero normal on a degenerate corner.
    static std::vector<float> unitNormals(const MeshSource& source) {
        const size_t vertices = source.positions.size() / 3;
        std::vector<float> normals(vertices * 3, 0.0f);
        // Given normals are used only when there is exactly one per vertex.
        if (source.normals.size() == vertices * 3) {
            normals = source.normals;
        } else {
            // No normals given: area-weighted face normals summed at each corner.
            for (const auto& part : source.parts) {
                const auto& ix = part.second;
                for (size_t t = 0; t + 2 < ix.size(); t += 3) {
                    glm::vec3 p[3];
                    for (int k = 0; k < 3; ++k)
                        p[k] = {source.positions[3 * ix[t + k]],
                                source.positions[3 * ix[t + k] + 1],
                                source.positions[3 * ix[t + k] + 2]};
                    // The cross product's length is twice the triangle's area, so larger faces
                    // weigh more in the corner's sum.
                    const glm::vec3 n = glm::cross(p[1] - p[0], p[2] - p[0]);
                    for (int k = 0; k < 3; ++k)
                        for (int c = 0; c < 3; ++c) normals[3 * ix[t + k] + c] += n[c];
                }
            }
        }
        for (size_t v = 0; v < vertices; ++v) {
            glm::vec3 n(normals[3 * v], normals[3 * v + 1], normals[3 * v + 2]);
            const float length = glm::length(n);
            // A zero, tiny or non-finite sum falls back to straight up.
            n = std::isfinite(length) && length > 1e-20f ? n / length : glm::vec3(0, 1, 0);
            for (int c = 0; c < 3; ++c) normals[3 * v + size_t(c)] = n[c];
        }
        return normals;
    }

    // A mesh of the source's parts, overlay layers left out; -1 when nothing is left to draw.
    int addMesh(const MeshSource& source, const std::string& name) {
        const size_t vertices = source.positions.size() / 3;
        std::vector<std::pair<int, const std::vector<uint32_t>*>> parts;
        for (const auto& [material, indices] : source.parts) {
            // Overlay parts are dropped, so the glass and water are not drawn twice.
            if (material && isOverlayLayer(material->name)) continue;
            if (indices.empty()) continue;
            // Parts without a material get the shared default white.
            const int index = material ? materialIndex(*material) : defaultMaterial();
            // Parts whose materials export alike become one primitive.
            auto same = std::find_if(parts.begin(), parts.end(),
                                     [&](const auto& p) { return p.first == index; });
            if (same == parts.end()) {
                parts.emplace_back(index, &indices);
            } else {
                // The joined copy lives in merged_. A std::list keeps earlier lists at fixed
                // addresses while more are added, so the pointers kept in parts stay valid.
                merged_.push_back(*same->second);
                merged_.back().insert(merged_.back().end(), indices.begin(), indices.end());
                same->second = &merged_.back();
            }
        }
        // When nothing is left to draw there is no mesh, and meshForGeometry caches the -1 for
        // this geometry.
        if (parts.empty() || vertices == 0) return -1;

        std::map<std::string, int> attributes;
        // One accessor per attribute, shared by every primitive of the mesh.
        attributes["POSITION"] = addFloats(source.positions, TINYGLTF_TYPE_VEC3, 3, true);
        attributes["NORMAL"] = addFloats(unitNormals(source), TINYGLTF_TYPE_VEC3, 3, false);
        // Texture coordinates always, so that any material may carry a texture.
        attributes["TEXCOORD_0"] = addFloats(source.texcoords.size() == vertices * 2
                                                 ? source.texcoords
                                                 : std::vector<float>(vertices * 2, 0.0f),
                                             TINYGLTF_TYPE_VEC2, 2, false);
        tinygltf::Mesh mesh;
        mesh.name = name;
        size_t triangles = 0;
        for (const auto& [material, indices] : parts) {
            tinygltf::Primitive primitive;
            primitive.attributes = attributes;
            // Each primitive's index width depends on the mesh's vertex count.
            primitive.indices = addIndices(*indices, vertices);
            primitive.material = material;
            primitive.mode = TINYGLTF_MODE_TRIANGLES;
            mesh.primitives.push_back(std::move(primitive));
            triangles += indices->size() / 3;
        }
        model_.meshes.push_back(std::move(mesh));
        // Kept at the same index as model_.meshes, so each node that uses a mesh adds its
        // triangles again.
        meshTriangles_.push_back(triangles);
        return int(model_.meshes.size() - 1);
    }

    int defaultMaterial() {
        // A function-static default, so its address stays fixed and the materials_ cache finds it
        // after the first call.
        static const Material white;
        return materialIndex(white);
    }

    int meshForGeometry(const Node& node) {
        const Geometry* geometry = node.geometry.get();
        // Cached per geometry, so nodes sharing a geometry share one mesh, named after the first
        // such node. A floor geometry is replaced by the square.
        if (auto it = meshes_.find(geometry); it != meshes_.end()) return it->second;
        const int mesh = node.geometry->floor ? addMesh(tableSource(*node.geometry), node.name())
                                              : addMesh(sourceOf(*node.geometry), node.name());
        meshes_.emplace(geometry, mesh);
        return mesh;
    }

    // The floor as a square the studio's fog would leave visible, its texture coordinates in
    // metres like the platform's floor.
    static MeshSource tableSource(const Geometry& floor) {
        const float h = tableSideMetres / 2;
        MeshSource source;
        // The square is 8 m on a side, centred on the origin at y = 0, facing up. u equals x and v
        // equals z in metres, and it is split into two triangles along one diagonal.
        source.positions = {-h, 0, h, h, 0, h, h, 0, -h, -h, 0, -h};
        source.normals = {0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0};
        source.texcoords = {-h, h, h, h, h, -h, -h, -h};
        source.parts.push_back({floor.materials.empty() ? nullptr : floor.materials.front().get(),
                                {0, 1, 2, 0, 2, 3}});
        return source;
    }

    // --- nodes ---
    static void setTransform(tinygltf::Node& out, glm::vec3 translation, glm::quat rotation,
                             glm::vec3 scale) {
        // Identity parts are left out, since glTF supplies them as defaults.
        if (translation != glm::vec3(0)) out.translation = doubles(translation);
        if (rotation != glm::quat(1, 0, 0, 0)) {
            // glTF takes only unit quaternions; a platform rotation may have drifted off one.
            const glm::quat unit = glm::normalize(rotation);
            out.rotation = {unit.x, unit.y, unit.z, unit.w};
        }
        if (scale != glm::vec3(1)) out.scale = doubles(scale);
    }

    // A sibling leaf that may be merged with others of its name and material: it draws one
    // material and has nothing below it.
    static const Material* mergeKey(const Node& node) {
        // Null for any node with children, a light, a camera, a floor, no materials or no
        // geometry.
        if (!node.children().empty() || !node.geometry || node.light || node.camera ||
            node.geometry->floor || node.geometry->materials.empty())
            return nullptr;
        const Material* material = nullptr;
        for (size_t e = 0; e < node.geometry->elements().size(); ++e) {
            const Material* m = node.geometry->materialForElement(e).get();
            // Elements that draw different materials make the node unmergeable.
            if (material && m != material) return nullptr;
            material = m;
        }
        if (!material || isOverlayLayer(material->name)) return nullptr;
        return material;
    }

    int addNode(const Node& node) {
        tinygltf::Node out;
        out.name = node.name();
        // The local transform, since the hierarchy is kept as it is.
        setTransform(out, node.position(), node.orientation(), node.scale());
        int mesh = -1;
        if (node.geometry) mesh = meshForGeometry(node);
        if (mesh >= 0) {
            out.mesh = mesh;
            triangles_ += meshTriangles_[size_t(mesh)];
        }
        // The node goes in before its children, because addChildren appends more nodes. The
        // children are then set through the index, since model_.nodes may have reallocated in the
        // meantime.
        const int index = int(model_.nodes.size());
        model_.nodes.push_back(std::move(out));
        std::vector<int> children = addChildren(node);
        model_.nodes[size_t(index)].children = std::move(children);
        return index;
    }

    std::vector<int> addChildren(const Node& node) {
        // Group the visible children: mergeable leaves by name and material, the rest alone.
        std::vector<std::vector<const Node*>> groups;
        std::map<std::pair<std::string, const Material*>, size_t> byKey;
        for (const auto& child : node.children()) {
            // Hidden children are left out, with their whole subtrees.
            if (child->isHidden()) continue;
            if (const Material* key = mergeKey(*child)) {
                // Keyed by name and material, so equal names with different materials stay apart.
                // Groups keep their first-seen order.
                auto [it, fresh] = byKey.emplace(std::pair{child->name(), key}, groups.size());
                if (fresh)
                    groups.push_back({child.get()});
                else
                    groups[it->second].push_back(child.get());
            } else {
                groups.push_back({child.get()});
            }
        }
        std::vector<int> indices;
        for (const auto& group : groups)
            indices.push_back(group.size() == 1 ? addNode(*group.front()) : addMerged(group));
        return indices;
    }

    // Sibling leaves of one name and material as one node and mesh, in the first one's space.
    int addMerged(const std::vector<const Node*>& group) {
        const Node& first = *group.front();
        // Each member's vertices are carried into the first member's space through first⁻¹ ·
        // member, so the merged node keeps the first's transform.
        const glm::mat4 firstFromParent = glm::inverse(first.localTransform());
        MeshSource source;
        std::vector<uint32_t> indices;
        for (const Node* member : group) {
            const Geometry& g = *member->geometry;
            const glm::mat4 firstFromMember = firstFromParent * member->localTransform();
            // The inverse transpose keeps normals perpendicular under non-uniform scale.
            const glm::mat3 normalFromMember = glm::inverseTranspose(glm::mat3(firstFromMember));
            // The member's vertices follow those already gathered, so its indices are offset by
            // their count.
            const uint32_t base = uint32_t(source.positions.size() / 3);
            const MeshSource own = sourceOf(g);
            const std::vector<float> normals = unitNormals(own);
            for (size_t v = 0; v < g.vertexCount(); ++v) {
                const glm::vec3 p = glm::vec3(
                    firstFromMember * glm::vec4(g.positions()[3 * v], g.positions()[3 * v + 1],
                                                g.positions()[3 * v + 2], 1));
                const glm::vec3 n =
                    glm::normalize(normalFromMember * glm::vec3(normals[3 * v], normals[3 * v + 1],
                                                                normals[3 * v + 2]));
                source.positions.insert(source.positions.end(), {p.x, p.y, p.z});
                source.normals.insert(source.normals.end(), {n.x, n.y, n.z});
                if (g.texcoords().size() == 2 * g.vertexCount())
                    source.texcoords.insert(source.texcoords.end(),
                                            {g.texcoords()[2 * v], g.texcoords()[2 * v + 1]});
                else
                    source.texcoords.insert(source.texcoords.end(), {0.0f, 0.0f});
            }
            // Every member shares the one material mergeKey accepted, so all their indices form a
            // single part.
            for (const auto& part : own.parts)
                for (uint32_t i : part.second) indices.push_back(base + i);
        }
        source.parts.push_back({mergeKey(first), std::move(indices)});

        tinygltf::Node out;
        out.name = first.name();
        setTransform(out, first.position(), first.orientation(), first.scale());
        // Merged meshes are not cached; each group gets a mesh of its own.
        const int mesh = addMesh(source, first.name());
        if (mesh >= 0) {
            out.mesh = mesh;
            triangles_ += meshTriangles_[size_t(mesh)];
        }
        model_.nodes.push_back(std::move(out));
        return int(model_.nodes.size() - 1);
    }

    static bool visible(const Node& node) {
        // Any hidden ancestor hides the node.
        for (const Node* n = &node; n; n = n->parent())
            if (n->isHidden()) return false;
        return true;
    }

    // A node at a world pose, for the camera and the lights whose rigs are not exported.
    int addPosed(const std::string& name, const Node& node) {
        tinygltf::Node out;
        out.name = name;
        // The world pose is flattened because the rigs are not exported, and scale is dropped.
        setTransform(out, node.worldPosition(), glm::normalize(node.worldOrientation()),
                     glm::vec3(1));
        model_.nodes.push_back(std::move(out));
        return int(model_.nodes.size() - 1);
    }

    int addCamera() {
        const Camera& camera = *stage_.camera;
        tinygltf::Camera out;
        out.type = "perspective";
        out.name = "camera";
        out.perspective.yfov = camera.fieldOfViewY();
        // The camera's aspect comes from the options.
        out.perspective.aspectRatio = options_.aspectRatio;
        out.perspective.znear = camera.zNear;
        out.perspective.zfar = camera.zFar;
        model_.cameras.push_back(std::move(out));
        const int node = addPosed("camera", *stage_.cameraNode);
        model_.nodes[size_t(node)].camera = int(model_.cameras.size() - 1);
        return node;
    }

    // The light rig at its world poses under one "lights" node; -1 without lights.
    int addLights() {
        std::vector<const Node*> lit;
        // Walks the whole scene, lights under the camera rig included, and keeps those without a
        // hidden ancestor.
        stage_.scene->rootNode().walk([&](const Node& n) {
            if (n.light && visible(n)) lit.push_back(&n);
            return true;
        });
        if (lit.empty()) return -1;
        std::vector<int> children;
        for (const Node* n : lit) {
            const Light& light = *n->light;
            tinygltf::Light out;
            out.name = n->name();
            // Clamped and linearised, because glTF light colours are linear.
            const glm::vec3 colour = linearFromSRGB(glm::clamp(light.color, 0.0f, 1.0f));
            out.color = doubles(colour);
            switch (light.type) {
                case LightType::directional:
                    out.type = "directional";
                    // A key of 1000 becomes 5.
                    out.intensity = light.intensity * luxPerPlatformUnit;
                    break;
                case LightType::omni:
                    out.type = "point";
                    out.intensity = light.intensity * luxPerPlatformUnit;
                    break;
                case LightType::spot:
                    out.type = "spot";
                    out.intensity = light.intensity * luxPerPlatformUnit;
                    {
                        // Full cone angles in degrees become glTF's half angles in radians.
                        const double outer =
                            std::clamp(double(light.spotOuterAngle) * std::numbers::pi / 360.0,
                                       1e-3, std::numbers::pi / 2);
                        const double inner =
                            std::clamp(double(light.spotInnerAngle) * std::numbers::pi / 360.0, 0.0,
                                       outer - 1e-4);
                        out.spot.innerConeAngle = inner;
                        out.spot.outerConeAngle = outer;
                    }
                    break;
            }
            // A range is given only for point and spot lights, and only when it is positive.
            if (light.type != LightType::directional && light.attenuationEndDistance > 0)
                out.range = light.attenuationEndDistance;
            model_.lights.push_back(std::move(out));
            const int node = addPosed(n->name(), *n);
            // The node refers to its light by index in the lights list.
            model_.nodes[size_t(node)].extensions["KHR_lights_punctual"] =
                object({{"light", Value(int(model_.lights.size() - 1))}});
            children.push_back(node);
        }
        tinygltf::Node group;
        group.name = "lights";
        group.children = std::move(children);
        model_.nodes.push_back(std::move(group));
        return int(model_.nodes.size() - 1);
    }

    // The studio's surroundings as an unlit sphere seen from inside, its image laid on in the
    // mapping the platform's lighting environment uses; -1 for the desktop's transparent ground.
    int addEnvironment() {
        const Scene& scene = *stage_.scene;
        // -1 also when the lighting environment has no image.
        if (scene.background.isTransparent() || scene.lightingEnvironment.image.isNull()) return -1;
        // 25 rows of 49 vertices. The seam column appears twice, so u runs 0…1 without a triangle
        // wrapping across it.
        constexpr int rows = 24, columns = 48;
        MeshSource source;
        for (int i = 0; i <= rows; ++i) {
            const float v = float(i) / rows;
            const float theta = std::numbers::pi_v<float> * v;
            for (int j = 0; j <= columns; ++j) {
                const float u = float(j) / columns;
                // phi runs −π…π; at u = 0.5 the direction is −Z.
                const float phi = 2 * std::numbers::pi_v<float> * (u - 0.5f);
                const glm::vec3 d(std::sin(theta) * std::sin(phi), std::cos(theta),
                                  -std::sin(theta) * std::cos(phi));
                const glm::vec3 p = d * environmentRadiusMetres;
                source.positions.insert(source.positions.end(), {p.x, p.y, p.z});
                // The normals point inwards, towards the camera inside the sphere.
                source.normals.insert(source.normals.end(), {-d.x, -d.y, -d.z});
                source.texcoords.insert(source.texcoords.end(), {u, v});
            }
        }
        std::vector<uint32_t> indices;
        for (int i = 0; i < rows; ++i) {
            for (int j = 0; j < columns; ++j) {
                const uint32_t a = uint32_t(i * (columns + 1) + j), b = a + 1,
                               c = a + uint32_t(columns + 1), d = c + 1;
                // The poles' rows would give triangles of no area.
                if (i != 0) indices.insert(indices.end(), {a, c, b});
                if (i != rows - 1) indices.insert(indices.end(), {b, c, d});
            }
        }
        // A member, so its address stays fixed for the unlit check in surfaceMaterial.
        environmentMaterial_.name = "environment";
        environmentMaterial_.lightingModel = LightingModel::constant;
        environmentMaterial_.diffuse.setImage(scene.lightingEnvironment.image);
        // Repeats across the seam in u.
        environmentMaterial_.diffuse.wrapS = TextureWrap::repeat;
        environmentMaterial_.doubleSided = true;
        source.parts.push_back({&environmentMaterial_, std::move(indices)});
        const int mesh = addMesh(source, "environment");
        if (mesh < 0) return -1;
        tinygltf::Node out;
        out.name = "environment";
        out.mesh = mesh;
        triangles_ += meshTriangles_[size_t(mesh)];
        model_.nodes.push_back(std::move(out));
        return int(model_.nodes.size() - 1);
    }

    bool serialise(GltfAsset& asset, std::string* error) {
        tinygltf::TinyGLTF writer;
        if (options_.container == GltfContainer::binary) {
            std::ostringstream out;
            // No pretty-printing, binary output.
            if (!writer.WriteGltfSceneToStream(&model_, out, false, true)) {
                if (error) *error = "the glTF encoder refused the model";
                return false;
            }
            asset.document = out.str();
            return true;
        }
        // The encoder writes a .gltf's buffer only to a file beside it: let it write both into
        // a private folder and read them back, so that the caller stages them like any file.
        QTemporaryDir folder;
        if (!folder.isValid()) {
            if (error) *error = folder.errorString().toStdString();
            return false;
        }
        const QString document = folder.filePath(QStringLiteral("asset.gltf"));
        // Writes text with its buffer as a separate file, named by the buffer's uri. Images
        // already sit in buffer views.
        if (!writer.WriteGltfSceneToFile(&model_, document.toStdString(), false, false, true,
                                         false)) {
            if (error) *error = "the glTF encoder could not write its files";
            return false;
        }
        auto read = [&](const QString& path, std::string& into) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                if (error) *error = file.errorString().toStdString();
                return false;
            }
            const QByteArray bytes = file.readAll();
            into.assign(bytes.constData(), size_t(bytes.size()));
            return true;
        };
        // The buffer is read only after the document has been read.
        return read(document, asset.document) &&
               read(folder.filePath(QString::fromStdString(options_.bufferFileName)), asset.buffer);
    }

    const Stage& stage_;
    const GltfExportOptions& options_;
    tinygltf::Model model_;
    // The contents of the single buffer, padded between views.
    std::vector<unsigned char> bytes_;
    std::set<std::string> extensions_;
    // Images by their PNG bytes.
    std::map<std::string, int> images_;
    // Converted materials by the platform material's address.
    std::map<const Material*, int> materials_;
    // Meshes by geometry address; -1 when a geometry drew nothing.
    std::map<const Geometry*, int> meshes_;
    std::vector<size_t> meshTriangles_;
    // Index lists joined by addMesh, which primitives refer to by pointer.
    std::list<std::vector<uint32_t>> merged_;
    Material environmentMaterial_;
    size_t triangles_ = 0;
    // The widest water found, 0 until measureWater runs.
    float waterColumn_ = 0;

  public:
    // The water's volume is as thick as its column is wide.
    void measureWater() {
        // Must run before finish, since waterMaterial reads the result. It takes the widest x
        // extent of any "glass.water" geometry, scaled by that node's own x scale only.
        if (!stage_.subject) return;
        for (const Node* water : stage_.subject->descendantsNamed("glass.water")) {
            if (!water->geometry) continue;
            const BoundingBox box = water->geometry->boundingBox();
            waterColumn_ = std::max(waterColumn_, box.size().x * water->scale().x);
        }
    }
};

}  // namespace

std::optional<GltfContainer> gltfContainerFor(const std::filesystem::path& path) {
    // The extension is lower-cased, so ".GLB" maps to binary; any other extension gives nothing.
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (extension == ".glb") return GltfContainer::binary;
    if (extension == ".gltf") return GltfContainer::text;
    return std::nullopt;
}

std::optional<GltfAsset> exportGltf(const Stage& stage, const GltfExportOptions& options,
                                    std::string* error) {
    AssetBuilder builder(stage, options);
    builder.measureWater();
    bool ok = false;
    GltfAsset asset = builder.finish(error, &ok);
    // When serialising fails there is no asset, and the builder has set *error.
    if (!ok) return std::nullopt;
    return asset;
}

bool writeGltfAsset(const GltfAsset& asset, const std::filesystem::path& path,
                    const GltfExportOptions& options, std::string* error) {
    std::optional<StagedFile> buffer;
    if (options.container == GltfContainer::text) {
        // The buffer sits beside the document, or in the working directory when the path has no
        // folder. Its name matches the uri that finish wrote into the document.
        const std::filesystem::path bufferPath =
            (path.has_parent_path() ? path.parent_path() : std::filesystem::path(".")) /
            options.bufferFileName;
        buffer = stageFile(bufferPath, asset.buffer, error);
        if (!buffer) return false;
    }
    auto document = stageFile(path, asset.document, error);
    if (!document) {
        // Nothing is left staged when the document cannot be staged.
        if (buffer) discardStaged(*buffer);
        return false;
    }
    // The buffer is committed first, so a committed document always has its buffer written. A
    // failed buffer commit discards the staged document.
    if (buffer && !commitStaged(*buffer, error)) {
        discardStaged(*document);
        return false;
    }
    return commitStaged(*document, error);
}

}  // namespace posella
