// vase_preview OUTDIR [tint…]: renders every vase style in the given tints (default clear,
// amber, cobalt) in the studio and writes vase-{style}-{tint}.png into OUTDIR.
#include <QGuiApplication>
#include <QImage>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "render/gl_context.h"
#include "render/renderer.h"
#include "studio/flower_materials.h"
#include "studio/studio_environment.h"
#include "studio/vase.h"

using namespace posella;

// Renders each vase style in each chosen tint through a headless GL context. Each 700 × 700 render
// is saved as its own PNG, and a 350 × 350 copy goes into one contact sheet. Every pass builds a
// fresh studio scene, adds the vase, adds submerged stems when the vase has a waterline, sizes the
// contact shadow, places a camera and takes a snapshot. The sheet has one column per tint and one
// row per style.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: vase_preview OUTDIR [tint…]\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::vector<GlassTint> tints;
    // Each extra argument is read as an integer raw tint value.
    for (int i = 2; i < argc; ++i) tints.push_back(*glassTintFromRaw(std::stoi(argv[i])));
    if (tints.empty()) tints = {GlassTint::clear, GlassTint::amber, GlassTint::cobalt};
    // Only whether PREVIEW_DESKTOP is set matters, not its value; when set, the scene, vase and
    // camera look all take their desktop variants.
    const bool desktop = std::getenv("PREVIEW_DESKTOP") != nullptr;

    ContextFailure failure;
    auto context = HeadlessContext::create(&failure);
    if (!context) {
        std::fprintf(stderr, "no GL context: %s\n", failure.reason.c_str());
        return 2;
    }
    // Declared before the renderer, so by reverse destruction order it outlives every use the
    // renderer makes of the context.
    CurrentContext current(*context);
    Renderer renderer(*context);
    // A contact sheet of everything at half size, for looking at in one go.
    const int cell = 350;
    // Rows are indexed by rawValue(style), so the four rows hold styles with raw values 0 to 3.
    QImage sheet(cell * int(tints.size()), cell * 4, QImage::Format_RGBA8888);
    sheet.fill(Qt::white);
    for (VaseStyle style : allVaseStyles) {
        for (const GlassTint& tint : tints) {
            // Rebuilt for every pass so that no vase, stems or camera from an earlier pass remain.
            auto scene = buildStudioScene(desktop);
            Vase vase = buildVase(style, tint, desktop, 0.02f);
            // A few green stems in the water so the glass and water have something to show.
            if (vase.waterline) {
                MeshBuilder stems;
                for (int i = 0; i < 7; ++i) {
                    // Successive stems turn 2.4 radians apart, and their base radius cycles
                    // through 0.004, 0.016 and 0.028 as i % 3 goes 0, 1, 2. Each top point sits
                    // 1.6 times farther out, at height 0.24.
                    const float a = float(i) * 2.4f, r = 0.004f + 0.012f * float(i % 3);
                    std::vector<glm::vec3> path{
                        {r * std::cos(a), vase.floorY, r * std::sin(a)},
                        {r * 1.6f * std::cos(a), 0.24f, r * 1.6f * std::sin(a)}};
                    TubeSweep sweep;
                    sweep.sides = 8;
                    stems.sweepTube(path, sweep, [](float) { return 0.0022f; });
                }
                auto node = stems.node(submergedStemMaterial(style, tint, {0.3f, 0.5f, 0.22f}));
                node->setName("stems.submerged");
                vase.node->addChild(std::move(node));
            }
            // Sized from the vase's measurements before vase.node is moved into the scene.
            sizeContactShadow(*scene->rootNode().childNamed("contactShadow"), vase.maxRadius,
                              vase.footRadius, vase.height);
            scene->rootNode().addChild(std::move(vase.node));
            Node& camNode = scene->rootNode().addChild("camera");
            camNode.camera = std::make_shared<Camera>();
            camNode.camera->focalLength = 55;
            camNode.camera->zNear = 0.02f;
            camNode.camera->zFar = 40;
            applyCameraLook(*camNode.camera, desktop);
            camNode.camera->wantsDepthOfField = false;
            camNode.setPosition({0.28f, 0.2f, 0.42f});
            camNode.lookAt({0, 0.085f, 0});
            RenderOptions options;
            options.samples = 4;
            QImage image = renderer.snapshot(*scene, camNode, 700, 700, options);
            const std::string path = dir + "/vase-" + std::to_string(rawValue(style)) + "-" +
                                     std::to_string(rawValue(tint)) + ".png";
            image.save(QString::fromStdString(path));
            const QImage small =
                image.scaled(cell, cell, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            // The column comes from the tint's address within the vector, so the third tint gives
            // column 2.
            const size_t column = size_t(&tint - tints.data());
            // Four bytes per RGBA8888 pixel: for example, style 1 in column 2 writes rows 350 to
            // 699 starting at byte 2800.
            for (int y = 0; y < cell; ++y)
                std::memcpy(sheet.scanLine(rawValue(style) * cell + y) + 4 * cell * column,
                            small.constScanLine(y), size_t(4 * cell));
            std::printf("%s\n", path.c_str());
        }
    }
    sheet.save(QString::fromStdString(dir + "/sheet.png"));
    return 0;
}
