#pragma once

#include <QByteArray>
#include <QImage>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <glm/vec3.hpp>

#include "cards/placard_builder.h"
#include "engine/subject.h"
#include "recipe/color.h"
#include "recipe/recipe.h"
#include "render/renderer.h"
#include "scene/scene.h"

namespace posella {

class HeadlessRenderer;

// The photographic overrides a still may carry on top of the presentation's own look.
struct StageLook {
    std::optional<double> fStop;  // 0 or less turns depth of field off
    std::optional<double> lightScale;
    std::optional<double> exposure, vignette, bloom, fringe;
    bool noFog = false;
    std::optional<double> fogStart, fogEnd;
    bool noTable = false;
    bool ssr = false, noSsr = false;

    friend bool operator==(const StageLook&, const StageLook&) = default;
};

// What to put on the stage and how to look at it: the one typed way in for every still of an
// arrangement (the offline runner, the gift portrait, the live snapshot).
struct StageRequest {
    PosellaRecipe recipe;
    bool desktop = false;         // transparent desktop presentation
    bool desktopFraming = false;  // the desktop widget's tighter, lower framing
    PlacardBuilder::Layout placards = PlacardBuilder::Layout::opposite;
    std::optional<Color> petal;         // recolours every bloom
    std::optional<std::string> flower;  // one bloom of this kind instead of the arrangement
    int widthPixels = 1100;
    int heightPixels = 1100;
    double yaw = 0.55;
    double pitch = 0.17;
    double zoom = 1.0;
    std::optional<std::string> reprint;  // card text as typed into the card panel
    StageLook look;

    friend bool operator==(const StageRequest&, const StageRequest&) = default;
};

// A composed scene in the studio. After composeStage the subject stands in the scene and the
// light rig waits apart; lightAndFrame hangs the camera rig and the lights and sets the camera.
// Owns everything it points at; belongs to one thread at a time (any thread may build one).
struct Stage {
    std::unique_ptr<Scene> scene;
    Node* subject = nullptr;  // the arrangement root "posella" (or the single bloom)
    RenderSubject measures;   // the subject's measures; its root has moved into the scene
    // Filled by lightAndFrame.
    Node* cameraNode = nullptr;
    std::shared_ptr<Camera> camera;
    float distance = 0;
    glm::vec3 aim{0};
    float fStop = 0;

    // The studio's light rig until lightAndFrame hangs it under the camera rig.
    std::unique_ptr<Node> lights;
};

// Why a stage could not be composed.
enum class StageProblem { unknownFlower };

// Builds the studio for the presentation and the subject in it: the arrangement of the recipe
// (or one bloom of request.flower), the placards turned to the request's yaw and reprinted with
// request.reprint. Needs the process's QGuiApplication (cards/gui_session.h) for the cards.
std::variant<Stage, StageProblem> composeStage(const StageRequest& request);

// Sizes the contact shadow, hangs the camera rig with the lights, frames the subject by the
// application's framing rules and applies the look. Call once, after any hiding.
void lightAndFrame(Stage& stage, const StageRequest& request);

// composeStage and lightAndFrame together.
std::variant<Stage, StageProblem> buildStage(const StageRequest& request);

// The image row at which a world point projects, counted in output pixels.
double projectedRow(const Stage& stage, glm::vec3 world, int widthPixels, int heightPixels);

// How a render is made: multisampling, supersampling (k > 1 draws k times larger and boxes
// down) and whether passes are timed into the renderer's stats.
struct StageRender {
    int samples = 8;
    int supersample = 2;
    bool profile = false;
};

// Why a render gave no picture.
struct RenderRefusal {
    enum class Case { tooLarge, failed };
    Case kind = Case::failed;
    int largestSide = 0;  // the largest width or height the context can draw, for tooLarge
};

// Renders a framed stage at the request's size. Thread safety: the renderer's (any thread, one
// call at a time).
std::variant<QImage, RenderRefusal> renderStage(HeadlessRenderer& renderer, const Stage& stage,
                                                int widthPixels, int heightPixels,
                                                const StageRender& how);

// The gift portrait of a recipe: 1200 × 1200, supersampled twice, the fallen petals hidden,
// encoded as PNG. Absent when no GL context can be made or the picture cannot be drawn or
// encoded. Makes its own headless context, so it may run on a worker thread while a window
// renders; needs the process's QGuiApplication.
std::optional<QByteArray> renderPortrait(const PosellaRecipe& recipe);

// PNG bytes of an image; absent when encoding fails.
std::optional<QByteArray> encodePNG(const QImage& image);

}  // namespace posella
