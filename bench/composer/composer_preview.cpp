// composer_preview OUTDIR SIZE CODE…: renders the arrangement of each gift code in the studio
// from the opening view's side and writes {code}.png into OUTDIR; prints each build's audit.
#include <QGuiApplication>
#include <QImage>

#include <cmath>
#include <cstdio>
#include <string>

#include "cards/gui_session.h"
#include "composer/composer.h"
#include "recipe/gift_code.h"
#include "render/gl_context.h"
#include "render/renderer.h"
#include "studio/studio_environment.h"

using namespace posella;

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: composer_preview OUTDIR SIZE CODE…\n");
        return 2;
    }
    const std::string dir = argv[1];
    const int size = std::stoi(argv[2]);
    // Only the variable's presence matters, whatever its value.
    const bool desktop = std::getenv("PREVIEW_DESKTOP") != nullptr;
    // PREVIEW_YAW is in radians, since it feeds sin and cos below; std::stof throws on text it
    // cannot read.
    const float yaw = std::getenv("PREVIEW_YAW") ? std::stof(std::getenv("PREVIEW_YAW")) : 0.55f;
    ensureGuiApplication();
    ContextFailure failure;
    auto context = HeadlessContext::create(&failure);
    if (!context) {
        std::fprintf(stderr, "no GL context: %s\n", failure.reason.c_str());
        return 2;
    }
    CurrentContext current(*context);
    Renderer renderer(*context);
    for (int i = 3; i < argc; ++i) {
        // A gift code, or seed:style:flowers:vase:tint:occasion.
        std::optional<PosellaRecipe> recipe = decodeGiftCode(argv[i]);
        unsigned seed = 0;
        int styleID = 0, flowers = 0, vase = 0, tint = 0, occasion = 0;
        if (std::sscanf(argv[i], "%u:%d:%d:%d:%d:%d", &seed, &styleID, &flowers, &vase, &tint,
                        &occasion) == 6) {
            recipe = PosellaRecipe{};
            recipe->seed = seed;
            recipe->styleID = styleID;
            recipe->flowerCount = flowers;
            recipe->vaseStyle = *vaseStyleFromRaw(vase);
            recipe->tint = *glassTintFromRaw(tint);
            recipe->occasion = *occasionFromRaw(occasion);
        }
        // Arguments that neither form accepts are reported and skipped, so later codes still
        // render.
        if (!recipe) {
            std::fprintf(stderr, "%s: not a gift code\n", argv[i]);
            continue;
        }
        auto scene = buildStudioScene(desktop);
        PosellaContents contents = PosellaComposer::build(*recipe, desktop, true);
        // The contact shadow is resized to the vase only when the studio scene has one.
        if (Node* shadow = scene->rootNode().childNamed("contactShadow"))
            sizeContactShadow(*shadow, contents.vaseRadius, contents.vaseFootRadius,
                              contents.vaseHeight);
        const float topY = contents.topY, radius = contents.widestRadius;
        // The arrangement is updated for the same yaw the camera takes below.
        PlacardBuilder::updateForYaw(*contents.root, yaw);
        std::printf("%s %s tris=%lld topY=%.3f radius=%.3f bundle=%.4f\n",
                    encodeGiftCode(*recipe).c_str(), contents.audit.line().c_str(),
                    (long long)contents.triangleEstimate, double(topY), double(radius),
                    double(contents.bundleRadius));
        for (const auto& line : contents.diagnostics) std::printf("  %s\n", line.c_str());
        // Triangles are counted for each top-level child of the arrangement, before the root is
        // moved into the scene.
        for (const auto& child : contents.root->children()) {
            size_t triangles = 0;
            child->walk([&](const Node& n) {
                if (n.geometry) triangles += n.geometry->triangleCount();
                return true;
            });
            std::printf("  %-20s %zu triangles\n", child->name().c_str(), triangles);
        }
        // After the move contents.root is empty, which is why topY, radius and the per-child
        // counts are taken above.
        scene->rootNode().addChild(std::move(contents.root));
        Node& camNode = scene->rootNode().addChild("camera");
        camNode.camera = std::make_shared<Camera>();
        camNode.camera->focalLength = 50;
        camNode.camera->zNear = 0.02f;
        camNode.camera->zFar = 40;
        applyCameraLook(*camNode.camera, desktop);
        camNode.camera->wantsDepthOfField = false;
        const float pitch = 0.17f;
        // Frame the whole arrangement and the table round it, as the opening view does.
        const float halfField = std::tan(0.5f * camNode.camera->fieldOfViewY());
        // The larger of height and width sets the distance: for topY 0.5, radius 0.2 and a 40°
        // vertical field, 0.62 × 0.5 / tan 20° gives about 0.85 m.
        const float distance = 0.62f * std::max(topY, 2.0f * radius) / halfField;
        // The camera aims at half the arrangement's height.
        const glm::vec3 aim{0, 0.5f * topY, 0};
        camNode.setPosition(aim + distance * glm::vec3(std::sin(yaw) * std::cos(pitch),
                                                       std::sin(pitch),
                                                       std::cos(yaw) * std::cos(pitch)));
        camNode.lookAt(aim);
        RenderOptions options;
        options.samples = 4;
        QImage image = renderer.snapshot(*scene, camNode, size, size, options);
        // The file is named by the recipe's gift code, so colon-form arguments are written under
        // their gift code too.
        const std::string path = dir + "/" + encodeGiftCode(*recipe) + ".png";
        image.save(QString::fromStdString(path));
        std::printf("  %s\n", path.c_str());
    }
    return 0;
}
