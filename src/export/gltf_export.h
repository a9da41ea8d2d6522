#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/stage.h"

namespace posella {

// The two ways a glTF 2.0 asset is stored: one binary .glb file, or a .gltf JSON file with its
// buffer in a .bin file beside it.
enum class GltfContainer { binary, text };

// Which container a file name asks for, from its extension (either case); absent for any other.
std::optional<GltfContainer> gltfContainerFor(const std::filesystem::path& path);

struct GltfExportOptions {
    GltfContainer container = GltfContainer::binary;
    // The text container's buffer file, as the .gltf names it (a bare file name beside it).
    std::string bufferFileName = "posella.bin";
    // The table, the contact shadow and the studio's surroundings as well as the arrangement.
    bool withStudio = false;
    // The camera's width ÷ height.
    double aspectRatio = 1;
    // The glass vase's wall, the thickness its transmission volume stands for (metres).
    float glassWallThickness = 0.0055f;
};

// An exported asset: the bytes of its files and what it holds.
struct GltfAsset {
    std::string document;  // the .glb, or the .gltf JSON
    std::string buffer;    // the .bin of the text container; empty for the binary one
    size_t triangles = 0;  // every drawn triangle, counted once per node that draws it
    size_t nodes = 0;
    size_t meshes = 0;
    size_t materials = 0;
    size_t textures = 0;
};

// Converts a framed stage (after lightAndFrame) into glTF 2.0: the arrangement's node tree with
// its names and transforms (hidden nodes left out), meshes with normals and texture coordinates,
// materials in the metallic-roughness model, the stage's camera and its lights. Vertex data is
// packed in one buffer, indices are 16-bit where the vertices allow, the elements of a mesh that
// share a material become one primitive and unnamed-alike sibling leaves of one material one
// mesh. Identical input gives identical bytes. Reads the stage only; any thread that owns it.
// Absent, with the reason in `error`, only when the encoder refuses the model.
std::optional<GltfAsset> exportGltf(const Stage& stage, const GltfExportOptions& options,
                                    std::string* error);

// Writes an asset to `path` (and, for the text container, its buffer beside it under
// options.bufferFileName): each file goes through a temporary file renamed into place, the
// buffer first so that a .gltf never names a missing or half-written .bin. False with the
// operating system's reason in `error` on failure.
bool writeGltfAsset(const GltfAsset& asset, const std::filesystem::path& path,
                    const GltfExportOptions& options, std::string* error);

}  // namespace posella
