// Renders the renderer's test scene to a PNG so that a person can look at it:
//   render_picture OUT.png [width height supersample]
#include <cstdio>
#include <cstdlib>

#include "render/headless_renderer.h"
#include "render/image_tools.h"
#include "render/studio_rig.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT.png [width height supersample]\n", argv[0]);
        return 2;
    }
    const int width = argc > 3 ? std::atoi(argv[2]) : 900;
    const int height = argc > 3 ? std::atoi(argv[3]) : 600;
    const int supersample = argc > 4 ? std::atoi(argv[4]) : 2;
    std::string failure;
    auto renderer = posella::makeHeadless(&failure);
    if (!renderer) {
        std::fprintf(stderr, "no Metal device (%s)\n", failure.c_str());
        return 2;
    }
    posella::test::StudioRig rig;
    rig.useShowcaseCamera();
    const QImage image = renderer->render(rig.scene, *rig.camera, width, height, 4, supersample);
    std::printf("%s\n", renderer->description().c_str());
    return posella::writePng(image, QString::fromLocal8Bit(argv[1])) ? 0 : 3;
}
