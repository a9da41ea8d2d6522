/*
 * Builds a still of an arrangement in steps and can render it. composeStage puts the studio and
 * the subject into a scene and detaches the light rig. lightAndFrame hangs a new camera rig that
 * carries those lights, frames the subject and applies the request's look. renderStage then draws
 * the finished stage through a headless renderer. A Stage carries the state shared between these
 * steps: the scene it owns, raw pointers into that scene, and the light rig held apart until
 * framing. buildStage chains the first two steps; renderPortrait calls them separately so that it
 * can hide nodes in between.
 */
#include "engine/stage.h"

#include <QBuffer>

#include <algorithm>
#include <cstdio>

#include <glm/gtc/quaternion.hpp>

#include "cards/card_messages.h"
#include "engine/framing.h"
#include "geometry/curve.h"
#include "platform/trace.h"
#include "render/headless_renderer.h"
#include "studio/studio_environment.h"

namespace posella {
namespace {

// Formats into a fixed 256-byte buffer; snprintf cuts longer output at the buffer's end instead of
// writing past it, so a long trace line arrives shortened.
std::string format(const char* pattern, auto... values) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, pattern, values...);
    return buffer;
}

}  // namespace

std::variant<Stage, StageProblem> composeStage(const StageRequest& request) {
    Stage stage;
    // The studio, with the light rig taken out so that it can hang under the camera rig.
    stage.scene = buildStudioScene(request.desktop);
    Node& sceneRoot = stage.scene->rootNode();
    // The false argument keeps the lookup to the root's direct children. The detached node is
    // owned by stage.lights until lightAndFrame re-parents it.
    stage.lights = sceneRoot.removeChild(sceneRoot.childNamed("lights", false));

    if (request.flower) {
        // Width over height: 1600 × 900 gives about 1.78. buildBloomSubject narrows its fit only
        // for aspects below 1.
        const float aspect = float(request.widthPixels) / float(request.heightPixels);
        auto subject = buildBloomSubject(request.recipe, request.petal, *request.flower, aspect);
        // An unrecognised flower name is the only way composition fails; the partly built stage is
        // dropped.
        if (!subject) return StageProblem::unknownFlower;
        stage.measures = std::move(*subject);
        // A single bloom stands at its own height, so the table and its contact shadow are hidden
        // rather than removed.
        for (const char* name : {"table", "contactShadow"})
            if (Node* n = sceneRoot.childNamed(name)) n->setHidden(true);
    } else {
        stage.measures = buildArrangementSubject(request.recipe, request.desktop, request.placards,
                                                 request.petal);
    }

    // The subject's root moves into the scene. stage.measures keeps only the numbers, its root now
    // empty, and stage.subject points at the node inside the scene.
    Node& subject = sceneRoot.addChild(std::move(stage.measures.root));
    stage.subject = &subject;
    // The placards turn by the same yaw that lightAndFrame later gives the camera's yaw node.
    PlacardBuilder::updateForYaw(subject, float(request.yaw));
    if (request.reprint) {
        // As the card panel does while somebody types: the text goes to both cards, linked.
        CardPair linked = request.recipe.cards;
        linked.linked = true;
        const CardEdit edit =
            editCard(linked, CardSide::front, *request.reprint, request.recipe.occasion);
        PlacardBuilder::reprint(subject, request.recipe.occasion, edit.pair);
    }
    return stage;
}

void lightAndFrame(Stage& stage, const StageRequest& request) {
    Scene& scene = *stage.scene;
    Node& sceneRoot = scene.rootNode();
    const RenderSubject& subject = stage.measures;
    // Only arrangements with a vase set vaseRadius; a single bloom leaves it 0, and its contact
    // shadow, already hidden, keeps its size.
    if (subject.vaseRadius > 0) {
        if (Node* shadow = sceneRoot.childNamed("contactShadow", false))
            sizeContactShadow(*shadow, subject.vaseRadius, subject.vaseFootRadius,
                              subject.vaseHeight);
    }

    // The camera rig: root at the aim point, yaw and light-yaw under it, pitch under the yaw,
    // the camera under the pitch.
    Node& rig = sceneRoot.addChild("cameraRig");
    Node& yawNode = rig.addChild("yaw");
    Node& lightYaw = rig.addChild("lightYaw");
    Node& pitchNode = yawNode.addChild("pitch");
    Node& cameraNode = pitchNode.addChild("camera");
    // Skipped when stage.lights is already empty, as it is after the first call, because the
    // lights were moved out then.
    if (stage.lights) lightYaw.addChild(std::move(stage.lights));
    auto camera = std::make_shared<Camera>();
    camera->focalLength = StudioLens::focalLength;
    camera->sensorHeight = StudioLens::sensorHeight;
    // A fixed clip range in metres; the glTF export copies zNear and zFar to its camera.
    camera->zNear = 0.02f;
    camera->zFar = 40;
    applyCameraLook(*camera, request.desktop);
    cameraNode.camera = camera;
    stage.cameraNode = &cameraNode;
    stage.camera = camera;
    trace(format("triangles: %zu topY: %s widestRadius: %s", subject.triangleEstimate,
                 shortestText(subject.topY).c_str(), shortestText(subject.widestRadius).c_str()));

    const float aspect = float(request.widthPixels) / float(request.heightPixels);
    float distance;
    glm::vec3 aim;
    // A fitted bloom brings its own aim and distance. Zoom divides the distance, so zoom 2 halves
    // it, and only a 1 mm floor applies, not the arrangement's clamp.
    if (subject.fit) {
        distance = std::max(subject.fit->distance / float(request.zoom), 0.001f);
        aim = subject.fit->aim;
    } else {
        const Framing framing =
            frameArrangement(subject.topY, subject.widestRadius, aspect, request.desktopFraming);
        // With a framed distance of 3 and zoom 1.5 the distance becomes 2, then it is clamped to
        // the application's camera range.
        distance = std::clamp(framing.distance / float(request.zoom), minCameraDistance,
                              maxCameraDistance);
        // The arrangement's aim lies on the vertical axis through the origin, at the framing's
        // height.
        aim = {0, framing.aimHeight, 0};
    }
    // The rig sits at the aim, so yaw and pitch orbit the camera around it. The camera stays at
    // the chosen distance along the pitch node's +Z.
    rig.setPosition(aim);
    yawNode.setOrientation(glm::angleAxis(float(request.yaw), glm::vec3(0, 1, 0)));
    // The lights follow 30% of the yaw. At the default yaw of 0.55 rad they turn 0.165 rad, so the
    // lighting shifts only partly as the camera orbits.
    lightYaw.setOrientation(glm::angleAxis(0.3f * float(request.yaw), glm::vec3(0, 1, 0)));
    // The pitch is negated about X, so a positive pitch raises the camera and it looks down on the
    // subject. For a distance d and pitch p, the camera ends up d·sin p above the aim.
    pitchNode.setOrientation(glm::angleAxis(-float(request.pitch), glm::vec3(1, 0, 0)));
    cameraNode.setPosition({0, 0, distance});
    // The focus is set at the aim point, so the subject stays sharp at any zoom.
    camera->focusDistance = distance;
    stage.distance = distance;
    stage.aim = aim;

    const StageLook& look = request.look;
    // An explicit stop wins; otherwise depthOfFieldFStop derives one from the distance and the
    // subject's size.
    const float fStop =
        look.fStop ? float(*look.fStop) : depthOfFieldFStop(distance, subject.widestRadius);
    // Depth of field is changed only for an explicit stop or in the studio. On the desktop without
    // an override, the camera keeps what applyCameraLook gave it, while stage.fStop still records
    // the derived value.
    if (look.fStop || !request.desktop) {
        camera->wantsDepthOfField = fStop > 0;
        camera->fStop = std::max(fStop, 0.0f);
    }
    stage.fStop = fStop;
    // Studio fog is fitted to the arrangement's distance and size; desktop and single-bloom stages
    // keep the scene's own fog.
    if (!request.desktop && !subject.fit) {
        const FogRange fog = studioFogRange(distance, subject.widestRadius);
        scene.fog.startDistance = fog.start;
        scene.fog.endDistance = fog.end;
    }
    if (look.lightScale) {
        const float scale = float(*look.lightScale);
        // The walk covers the whole scene, including the light rig re-hung above. Each light is
        // replaced by a scaled copy, so other holders of the same shared Light keep their
        // intensity.
        sceneRoot.walk([&](Node& n) {
            if (n.light) {
                auto scaled = std::make_shared<Light>(*n.light);
                scaled->intensity *= scale;
                n.light = scaled;
            }
            return true;
        });
        scene.lightingEnvironment.intensity *= scale;
    }
    if (look.exposure) camera->exposureOffset = float(*look.exposure);
    if (look.vignette) camera->vignettingIntensity = float(*look.vignette);
    if (look.bloom) camera->bloomIntensity = float(*look.bloom);
    if (look.fringe) camera->colorFringeStrength = float(*look.fringe);
    // noFog zeroes both ends before fogStart and fogEnd are applied, so explicit values given
    // alongside it still win.
    if (look.noFog) scene.fog.startDistance = scene.fog.endDistance = 0;
    if (look.fogStart) scene.fog.startDistance = float(*look.fogStart);
    if (look.fogEnd) scene.fog.endDistance = float(*look.fogEnd);
    if (look.noSsr) camera->screenSpaceReflectionsEnabled = false;
    // ssr is applied after noSsr, so when both are set, reflections end up enabled.
    if (look.ssr) camera->screenSpaceReflectionsEnabled = true;
    // Searches at any depth for every table, unlike the top-level lookups above.
    if (look.noTable)
        for (Node* table : sceneRoot.descendantsNamed("table")) table->setHidden(true);
}

std::variant<Stage, StageProblem> buildStage(const StageRequest& request) {
    auto composed = composeStage(request);
    // Framing runs only when composition succeeded; a StageProblem passes through unchanged.
    if (auto* stage = std::get_if<Stage>(&composed)) lightAndFrame(*stage, request);
    return composed;
}

// Takes the point into camera space through the inverse of the camera node's world matrix and
// projects it for the image's aspect. NDC y from +1 at the top to −1 at the bottom maps to rows 0
// to heightPixels, so ndcY 0 gives half the height. Needs a stage framed by lightAndFrame, since
// it dereferences cameraNode and camera.
double projectedRow(const Stage& stage, glm::vec3 world, int widthPixels, int heightPixels) {
    const glm::mat4 cameraFromWorld = glm::inverse(stage.cameraNode->worldFromLocal());
    const glm::vec4 clip = stage.camera->clipFromCamera(float(widthPixels) / float(heightPixels)) *
                           cameraFromWorld * glm::vec4(world, 1);
    const double ndcY = clip.y / clip.w;
    return (1 - ndcY) * 0.5 * heightPixels;
}

std::variant<QImage, RenderRefusal> renderStage(HeadlessRenderer& renderer, const Stage& stage,
                                                int widthPixels, int heightPixels,
                                                const StageRender& how) {
    // A supersample of 0 or less counts as 1.
    const int k = std::max(how.supersample, 1);
    // Larger than the context can allocate: say so before drawing, and which size would work.
    if (int64_t(widthPixels) * k > renderer.maxSize() ||
        int64_t(heightPixels) * k > renderer.maxSize())
        return RenderRefusal{RenderRefusal::Case::tooLarge, renderer.maxSize()};
    RenderOptions options;
    options.samples = how.samples;
    options.profile = how.profile;
    QImage image =
        renderer.render(*stage.scene, *stage.cameraNode, widthPixels, heightPixels, options, k);
    // A null image from the renderer is reported as failed, with no size.
    if (image.isNull()) return RenderRefusal{RenderRefusal::Case::failed, 0};
    return image;
}

std::optional<QByteArray> encodePNG(const QImage& image) {
    QByteArray png;
    // The buffer writes into png, which grows as the encoder writes.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return std::nullopt;
    return png;
}

std::optional<QByteArray> renderPortrait(const PosellaRecipe& recipe) {
    StageRequest request;
    request.recipe = recipe;
    // A square picture; every other field keeps its default, which is the studio presentation at
    // the default yaw, pitch and zoom.
    request.widthPixels = request.heightPixels = 1200;
    // composeStage and lightAndFrame are called separately rather than through buildStage, so that
    // the petals can be hidden before framing, as lightAndFrame requires.
    auto composed = composeStage(request);
    auto* stage = std::get_if<Stage>(&composed);
    if (!stage) return std::nullopt;
    // Petals lying on the table read as litter in a small picture.
    for (Node* node : stage->scene->rootNode().descendantsNamed("fallenPetals"))
        node->setHidden(true);
    lightAndFrame(*stage, request);
    std::string failure;
    // A fresh renderer on every call; on failure it fills `failure` with the reason.
    auto renderer = HeadlessRenderer::make(&failure);
    if (!renderer) {
        trace("[render] no GL 3.3 core context: " + failure);
        return std::nullopt;
    }
    // The size repeats the request's 1200 × 1200, so the image's aspect matches the aspect used
    // for framing.
    auto image = renderStage(*renderer, *stage, 1200, 1200,
                             {.samples = 8, .supersample = 2, .profile = false});
    if (auto* picture = std::get_if<QImage>(&image)) return encodePNG(*picture);
    return std::nullopt;
}

}  // namespace posella
