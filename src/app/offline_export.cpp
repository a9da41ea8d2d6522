// The glTF export: from the arguments to a .glb or .gltf file of the arrangement.
#include <cstdio>
#include <string>

#include "app/offline_runner.h"
#include "cards/gui_session.h"
#include "engine/stage.h"
#include "export/gltf_export.h"
#include "geometry/detail_scale.h"
#include "recipe/gift_code.h"
#include "studio/vase.h"

namespace posella {

// The exit status tells which stage stopped the export: 1 for a missing path, 2 for a refused
// container or flag, 3 when the export itself fails, 4 when the files cannot be written, 0 on
// success.
int runExport(const Arguments& arguments) {
    if (auto refusal = checkExportConsistency(arguments)) {
        writeError(refusal->standardError);
        return refusal->status;
    }
    // quietQt installs its handler only while no Qt application exists, so it runs here, before
    // readSubjectSettings or ensureGuiApplication can make one.
    quietQt();
    // An absent --export and one with no value both come out as the empty path and take exit 1.
    const std::string path = flagValue("--export", arguments).value_or(std::string());
    if (path.empty()) {
        writeError("--export requires an output path\n");
        return 1;
    }
    const std::filesystem::path target(path);
    // Only the extension chooses the container, and it is checked before any recipe or size flag
    // is read.
    const auto container = gltfContainerFor(target);
    if (!container) {
        writeError("--export " + path + ": expected a file name ending in .glb or .gltf\n");
        return 2;
    }
    try {
        // The detail scale is set before buildStage, which is the step that reads it; a refused
        // value arrives as BadFlag and exits with status 2.
        if (auto detail = detailFlag(arguments)) setDetailScale(*detail);
    } catch (const BadFlag& bad) {
        writeError(bad.message + "\n");
        return 2;
    }

    RunSettings settings;
    if (auto failure = readSubjectSettings(arguments, settings)) {
        writeError(failure->standardError);
        return failure->status;
    }
    ensureGuiApplication();
    const StageRequest request = stageRequest(settings);
    auto built = buildStage(request);
    // The export reads no --flower, so the arrangement is always there to build.
    Stage& stage = std::get<Stage>(built);

    GltfExportOptions options;
    options.container = *container;
    // For "out/vase.gltf" the buffer is named "vase.bin"; the report below names it beside the
    // document only for the text container.
    options.bufferFileName = target.stem().string() + ".bin";
    options.withStudio = flagPresent("--with-studio", arguments);
    // pixelSize keeps both sizes at 1 or more, so this division never divides by zero.
    options.aspectRatio = double(settings.widthPixels) / double(settings.heightPixels);
    options.glassWallThickness = VaseProfile::forStyle(settings.recipe.vaseStyle).wall();
    std::string error;
    const auto asset = exportGltf(stage, options, &error);
    if (!asset) {
        writeError("export failed: " + error + "\n");
        return 3;
    }
    if (!writeGltfAsset(*asset, target, options, &error)) {
        writeError("write failed: " + error + "\n");
        return 4;
    }

    // The reported size adds the document and the buffer, so for .gltf it counts both files.
    const size_t bytes = asset->document.size() + asset->buffer.size();
    std::string files = path;
    if (*container == GltfContainer::text) files += " + " + options.bufferFileName;
    writeOut("exported " + files + "  code=" + encodeGiftCode(settings.recipe) + "  " +
             std::to_string(bytes) + " bytes  " + std::to_string(asset->triangles) +
             " triangles  " + std::to_string(asset->nodes) + " nodes  " +
             std::to_string(asset->meshes) + " meshes  " + std::to_string(asset->materials) +
             " materials  " + std::to_string(asset->textures) + " textures  [" +
             stage.measures.inventory + "]\n");
    return 0;
}

}  // namespace posella
