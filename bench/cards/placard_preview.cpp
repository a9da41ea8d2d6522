// placard_preview OUTDIR: writes the card faces of every occasion's printed card and of a few
// typed messages (face-*.png), and renders a small arrangement with its two cards in the studio
// from each card's own yaw (cards-*.png), headless.
#include <QGuiApplication>
#include <QImage>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "cards/card_messages.h"
#include "cards/card_type.h"
#include "cards/face_image.h"
#include "cards/placard_builder.h"
#include "cards/synthetic_arrangement.h"
#include "geometry/mesh_builder.h"
#include "render/gl_context.h"
#include "render/renderer.h"
#include "studio/flower_materials.h"
#include "studio/studio_environment.h"
#include "studio/vase.h"

using namespace posella;

namespace {

// Builds the face image for the given lines, occasion and point size, saves it to path with Qt
// choosing the format from the file extension, and prints the path, the number of lines and the
// point size so each file can be matched to its setting.
void writeFace(const std::string& path, const CardType::Setting& setting, Occasion occasion) {
    PlacardBuilder::faceImage(setting.lines, occasion, setting.pointSize)
        .save(QString::fromStdString(path));
    std::printf("%s: %zu lines at %.1f\n", path.c_str(), setting.lines.size(), setting.pointSize);
}

}  // namespace

int main(int argc, char** argv) {
    // The variable must be set before the QGuiApplication below is constructed, because Qt picks
    // its platform plugin then; with the offscreen plugin the program needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: placard_preview OUTDIR [size [distance [aim height]]]\n");
        return 2;
    }
    const std::string dir = argv[1];
    // Optional arguments are positional, so a distance can only be given after a size; std::stoi
    // and std::stof throw on text they cannot read, which ends the program.
    const int size = argc > 2 ? std::stoi(argv[2]) : 480;
    // Camera distance in metres, and the height it aims at above the vase rim.
    const float distance = argc > 3 ? std::stof(argv[3]) : 0.95f;
    const float aimAbove = argc > 4 ? std::stof(argv[4]) : 0.04f;

    for (Occasion occasion : allOccasions) {
        // Occasion::none is skipped, so only real occasions get a stock face.
        if (occasion == Occasion::none) continue;
        // Files are named by the occasion's raw value rather than its name, for example
        // face-3.png.
        writeFace(dir + "/face-" + std::to_string(rawValue(occasion)) + ".png",
                  cardSetting(occasion, CardMessage::stock()), occasion);
    }
    // Writes a face with no lines at all, at the setting's default point size, to show the empty
    // card.
    writeFace(dir + "/face-blank.png", {{}, CardType::setSize()}, Occasion::birthday);
    const std::vector<std::pair<std::string, std::string>> typed{
        {"one-line", "Hi Mum"},
        {"six-lines", "To\nmy\ndearest\nfriend\nwith\nlove"},
        {"four-lines", "To the kindest neighbours, with thanks for every single thing you did"},
        {"hyphen", "Congratulationsandcelebrationsforeverandever"},
        {"three-lines", "With all our love on your special day, from the two of us"}};
    // Each typed text is laid out by CardType::setting, which chooses the lines and point size
    // itself, and every one is printed on the love occasion's card.
    for (const auto& [name, text] : typed)
        writeFace(dir + "/face-" + name + ".png", CardType::setting(text), Occasion::love);

    // Faces are already written by this point, so a missing GL context still leaves them on disk
    // and only skips the two renders; the exit code is then 2.
    ContextFailure failure;
    auto context = HeadlessContext::create(&failure);
    if (!context) {
        std::fprintf(stderr, "no GL context: %s\n", failure.reason.c_str());
        return 2;
    }
    CurrentContext current(*context);
    Renderer renderer(*context);

    // Arguments are blooms, accents and fillers, then pieces per stem above the neck, kept small
    // so the render is quick.
    const auto arrangement = test::syntheticArrangement(14, 16, 10);
    std::vector<std::string> lines;
    // Both cards are placed around the same synthetic obstacles used for the search, and the
    // builder's report lines collected in lines are printed below.
    auto cards = PlacardBuilder::build(
        Occasion::birthday, CardMessage::stock(), CardMessage::custom("With love from us all"),
        PlacardBuilder::Layout::opposite, arrangement.measures, arrangement.obstacles, &lines);
    for (const std::string& line : lines) std::printf("%s\n", line.c_str());

    auto scene = buildStudioScene(false);
    Vase vase = buildVase(VaseStyle::ceramicBulb, GlassTint::clear, false, 0.02f);
    sizeContactShadow(*scene->rootNode().childNamed("contactShadow"), vase.maxRadius,
                      vase.footRadius, vase.height);
    // The synthetic arrangement stands on a rim at 0.16 m; lift it onto this vase's rim.
    const float lift = vase.height - arrangement.measures.neckHeight;
    scene->rootNode().addChild(std::move(vase.node));
    Node& root = scene->rootNode().addChild("arrangement");
    // Moving the parent node lifts the blooms, stems and cards together, so their arrangement
    // coordinates still match the obstacles the cards were placed against.
    root.setPosition({0, lift, 0});
    MeshBuilder blooms, stems;
    for (const auto& bloom : arrangement.obstacles.blooms)
        blooms.addSphere(bloom.center, bloom.radius, 1);
    for (const auto& segment : arrangement.obstacles.stemSegments) {
        const std::vector<glm::vec3> path{segment.a, segment.b};
        TubeSweep sweep;
        sweep.sides = 8;
        const float r = segment.radius;
        // Each stem segment becomes a straight two-point tube of 8 sides whose radius function
        // ignores its parameter, giving a constant radius.
        stems.sweepTube(path, sweep, [r](float) { return r; });
    }
    root.addChild(blooms.node(matteMaterial({0.86f, 0.42f, 0.5f}, 0.6f))).setName("blooms");
    root.addChild(stems.node(matteMaterial({0.32f, 0.48f, 0.24f}, 0.6f))).setName("stems");
    // group refers to the card node once it is owned by root, and is used below to look up each
    // card by name.
    Node& group = root.addChild(std::move(cards));

    Node& camNode = scene->rootNode().addChild("camera");
    camNode.camera = std::make_shared<Camera>();
    camNode.camera->focalLength = 55;
    camNode.camera->zNear = 0.02f;
    camNode.camera->zFar = 40;
    // Depth of field is switched off after applyCameraLook so that setting is not overwritten and
    // the card text stays sharp.
    applyCameraLook(*camNode.camera, false);
    camNode.camera->wantsDepthOfField = false;
    const glm::vec3 target(0, vase.height + aimAbove, 0);
    for (int i = 0; i < 2; ++i) {
        const float yaw =
            float(*group.childNamed("placard" + std::to_string(i))->number("cardFacing"));
        // Updates the arrangement for the yaw that the camera is about to take.
        PlacardBuilder::updateForYaw(root, yaw);
        const float pitch = 0.17f;
        // Puts the camera on a sphere round the target at the card's yaw, 0.17 rad above level;
        // for yaw 0 and distance 0.95 this is about (0, 0.161, 0.936) from the target, looking
        // back along the card's facing.
        camNode.setPosition(target + glm::vec3(std::sin(yaw) * std::cos(pitch), std::sin(pitch),
                                               std::cos(yaw) * std::cos(pitch)) *
                                         distance);
        camNode.lookAt(target);
        RenderOptions options;
        options.samples = 4;
        const std::string path = dir + "/cards-" + std::to_string(i) + ".png";
        renderer.snapshot(*scene, camNode, size, size, options).save(QString::fromStdString(path));
        std::printf("%s\n", path.c_str());
    }
    return 0;
}
