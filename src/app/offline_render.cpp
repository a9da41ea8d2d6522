// The offline runner: from the arguments to a PNG of the arrangement in the studio.
#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

#include <glm/gtc/quaternion.hpp>

#include "app/offline_runner.h"
#include "app/render_subject.h"
#include "app/self_checks.h"
#include "cards/card_messages.h"
#include "cards/gui_session.h"
#include "cards/placard_builder.h"
#include "engine/framing.h"
#include "geometry/curve.h"
#include "platform/atomic_file.h"
#include "platform/trace.h"
#include "recipe/gift_code.h"
#include "render/headless_renderer.h"
#include "render/image_tools.h"
#include "studio/studio_environment.h"

namespace posella {
namespace {

// Self-checks in the order the runner tries them.
constexpr std::array<std::string_view, 11> selfCheckOrder{
    "--card-fit",      "--card-store",  "--card-gate",   "--card-seats",
    "--card-field",    "--card-motion", "--camera-hold", "--rebuild-time",
    "--occasion-time", "--tint-hold",   "--ax-windows"};

void writeError(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void writeOut(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

std::string format(const char* pattern, auto... values) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, pattern, values...);
    return buffer;
}

// Text, fonts and images need a GUI application object; a headless run makes one on Qt's
// offscreen platform so that no display server is ever needed.
// Qt's own warnings (a missing runtime folder, font substitutions) would mix into the messages a
// script reads from standard error; a headless run sends them to the trace log instead.
void traceQtMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
    trace("[qt] " + message.toStdString());
}

// Only a headless process quiets Qt: inside the running application (a gift portrait) its own
// handler stays in charge.
void quietQt() {
    static bool installed = false;
    if (!installed && !QCoreApplication::instance()) qInstallMessageHandler(traceQtMessage);
    installed = true;
}

const std::string hideKnown =
    "posella, arrangement, blooms, foliage, vase, stems.submerged, fallenPetals, foliage.N, "
    "table, glass.water, glass.waterSurface, glass.surface";

// Hides the named nodes. "posella" is the arrangement root; "arrangement" every direct child of
// it but the vase; "foliage" every foliage group when no node carries that exact name. Returns
// the names that matched nothing.
std::vector<std::string> hideNodes(Node& sceneRoot, Node& arrangement,
                                   const std::vector<std::string>& names) {
    std::vector<std::string> unmatched;
    for (const std::string& name : names) {
        bool matched = false;
        if (name == "posella") {
            arrangement.setHidden(true);
            matched = true;
        } else if (name == "arrangement") {
            for (const auto& child : arrangement.children())
                if (child->name() != "vase") child->setHidden(true);
            matched = true;
        } else {
            for (Node* node : sceneRoot.descendantsNamed(name)) {
                node->setHidden(true);
                matched = true;
            }
            if (!matched && name == "foliage") {
                sceneRoot.walk([&](Node& node) {
                    if (node.name().starts_with("foliage.")) {
                        node.setHidden(true);
                        matched = true;
                    }
                    return true;
                });
            }
        }
        if (!matched) unmatched.push_back(name);
    }
    return unmatched;
}

// Keeps the matching nodes with everything below them and whatever they hang off; hides the
// rest. Returns whether anything matched.
bool isolateNodes(Node& node, const std::vector<std::string>& names) {
    const bool matches = std::find(names.begin(), names.end(), node.name()) != names.end();
    if (matches) return true;
    bool below = false;
    for (const auto& child : node.children()) below = isolateNodes(*child, names) || below;
    if (!below) node.setHidden(true);
    return below;
}

// The image row at which a world point projects, in output pixels.
double projectedRow(const Node& cameraNode, const Camera& camera, glm::vec3 world, int width,
                    int height) {
    const glm::mat4 cameraFromWorld = glm::inverse(cameraNode.worldFromLocal());
    const glm::vec4 clip =
        camera.clipFromCamera(float(width) / float(height)) * cameraFromWorld * glm::vec4(world, 1);
    const double ndcY = clip.y / clip.w;
    return (1 - ndcY) * 0.5 * height;
}

}  // namespace

int runOffline(const Arguments& arguments) {
    if (auto refusal = checkSelfCheckConsistency(arguments)) {
        writeError(refusal->standardError);
        return refusal->status;
    }
    quietQt();
    for (auto check : selfCheckOrder) {
        if (!flagPresent(check, arguments)) continue;
        ensureGuiApplication();
        if (check == "--card-fit") return runCardFitCheck(arguments);
        if (check == "--card-store") return runCardStoreCheck(arguments);
        if (check == "--card-gate") return runCardGateCheck(arguments);
        if (check == "--card-seats") return runCardSeatsCheck(arguments);
        if (check == "--rebuild-time") return runRebuildTimeCheck(arguments);
        writeError(std::string(check) + ": this self-check is not available in this build\n");
        return 2;
    }
    ensureGuiApplication();
    auto read = readRunSettings(arguments);
    if (auto* failure = std::get_if<RunFailure>(&read)) {
        writeError(failure->standardError);
        return failure->status;
    }
    const RunSettings& settings = std::get<RunSettings>(read);
    const std::string code = encodeGiftCode(settings.recipe);

    // The studio, with the light rig taken out so that it can hang under the camera rig.
    auto scene = buildStudioScene(settings.desktop);
    Node& sceneRoot = scene->rootNode();
    std::unique_ptr<Node> lights = sceneRoot.removeChild(sceneRoot.childNamed("lights", false));

    if (settings.probe) {
        const std::string kind = settings.flower.value_or("rose");
        auto lines = probeBloom(settings, kind);
        if (!lines) {
            writeError("--flower: no kind named \"" + kind +
                       "\". Known kinds: rose, peony, "
                       "ranunculus, tulip, gerbera, anemone.\n(The daisy is drawn by "
                       "\"gerbera\"; baby's breath is filler and has no kind.)\n");
            return 2;
        }
        for (const auto& line : *lines) writeOut(line + "\n");
        return 0;
    }

    std::optional<RenderSubject> subject;
    if (settings.flower) {
        subject = buildBloomSubject(settings, *settings.flower);
        if (!subject) {
            std::string kinds;
            for (FlowerKind k : allFlowerKinds)
                kinds += (kinds.empty() ? "" : ", ") + std::string(rawValue(k));
            writeError("--flower: no kind named \"" + *settings.flower +
                       "\". Known kinds: " + kinds +
                       ".\n(The daisy is drawn by \"gerbera\"; baby's breath is filler "
                       "and has no kind.)\n");
            return 2;
        }
        for (const char* name : {"table", "contactShadow"})
            if (Node* n = sceneRoot.childNamed(name)) n->setHidden(true);
    } else {
        subject = buildArrangementSubject(settings);
        if (!subject) {
            writeError("rendering a whole arrangement is not available in this build\n");
            return 2;
        }
    }

    if (settings.audit && !settings.outputPath) {
        writeOut(code + " " + subject->auditLine + "\n");
        return 0;
    }

    Node& arrangement = sceneRoot.addChild(std::move(subject->root));
    PlacardBuilder::updateForYaw(arrangement, float(settings.yaw));
    if (settings.reprint) {
        // As the card panel does while somebody types: the text goes to both cards, linked.
        CardPair linked = settings.recipe.cards;
        linked.linked = true;
        const CardEdit edit =
            editCard(linked, CardSide::front, *settings.reprint, settings.recipe.occasion);
        PlacardBuilder::reprint(arrangement, settings.recipe.occasion, edit.pair);
    }

    if (!settings.hide.empty()) {
        const auto unmatched = hideNodes(sceneRoot, arrangement, settings.hide);
        if (!unmatched.empty()) {
            std::string list;
            for (const auto& n : unmatched) list += (list.empty() ? "" : ", ") + n;
            writeError("--hide: nothing named " + list + ". Known: " + hideKnown + "\n");
            return 2;
        }
    }
    if (!settings.isolate.empty()) {
        if (!isolateNodes(sceneRoot, settings.isolate)) {
            std::string list;
            for (const auto& n : settings.isolate) list += (list.empty() ? "" : ", ") + n;
            writeError("--isolate: nothing named " + list + ".\n");
            return 2;
        }
        sceneRoot.setHidden(false);
    }

    if (subject->vaseRadius > 0) {
        if (Node* shadow = sceneRoot.childNamed("contactShadow", false))
            sizeContactShadow(*shadow, subject->vaseRadius, subject->vaseFootRadius,
                              subject->vaseHeight);
    }

    // The camera rig: root at the aim point, yaw and light-yaw under it, pitch under the yaw,
    // the camera under the pitch.
    Node& rig = sceneRoot.addChild("cameraRig");
    Node& yawNode = rig.addChild("yaw");
    Node& lightYaw = rig.addChild("lightYaw");
    Node& pitchNode = yawNode.addChild("pitch");
    Node& cameraNode = pitchNode.addChild("camera");
    if (lights) lightYaw.addChild(std::move(lights));
    auto camera = std::make_shared<Camera>();
    camera->focalLength = 55;
    camera->sensorHeight = 24;
    camera->zNear = 0.02f;
    camera->zFar = 40;
    applyCameraLook(*camera, settings.desktop);
    cameraNode.camera = camera;
    trace(format("triangles: %zu topY: %s widestRadius: %s", subject->triangleEstimate,
                 shortestText(subject->topY).c_str(), shortestText(subject->widestRadius).c_str()));

    const float aspect = float(settings.widthPixels) / float(settings.heightPixels);
    float distance;
    glm::vec3 aim;
    if (subject->fit) {
        distance = std::max(subject->fit->distance / float(settings.zoom), 0.001f);
        aim = subject->fit->aim;
    } else {
        const Framing framing =
            frameArrangement(subject->topY, subject->widestRadius, aspect, settings.desktopFraming);
        distance = std::clamp(framing.distance / float(settings.zoom), minCameraDistance,
                              maxCameraDistance);
        aim = {0, framing.aimHeight, 0};
    }
    rig.setPosition(aim);
    yawNode.setOrientation(glm::angleAxis(float(settings.yaw), glm::vec3(0, 1, 0)));
    lightYaw.setOrientation(glm::angleAxis(0.3f * float(settings.yaw), glm::vec3(0, 1, 0)));
    pitchNode.setOrientation(glm::angleAxis(-float(settings.pitch), glm::vec3(1, 0, 0)));
    cameraNode.setPosition({0, 0, distance});
    camera->focusDistance = distance;

    float fStop = settings.fStop ? float(*settings.fStop)
                                 : depthOfFieldFStop(distance, subject->widestRadius);
    if (settings.fStop || !settings.desktop) {
        camera->wantsDepthOfField = fStop > 0;
        camera->fStop = std::max(fStop, 0.0f);
    }
    if (!settings.desktop && !subject->fit) {
        const FogRange fog = studioFogRange(distance, subject->widestRadius);
        scene->fog.startDistance = fog.start;
        scene->fog.endDistance = fog.end;
    }
    if (settings.lightScale) {
        const float scale = float(*settings.lightScale);
        sceneRoot.walk([&](Node& n) {
            if (n.light) {
                auto scaled = std::make_shared<Light>(*n.light);
                scaled->intensity *= scale;
                n.light = scaled;
            }
            return true;
        });
        scene->lightingEnvironment.intensity *= scale;
    }
    if (settings.exposure) camera->exposureOffset = float(*settings.exposure);
    if (settings.vignette) camera->vignettingIntensity = float(*settings.vignette);
    if (settings.bloom) camera->bloomIntensity = float(*settings.bloom);
    if (settings.fringe) camera->colorFringeStrength = float(*settings.fringe);
    if (settings.noFog) scene->fog.startDistance = scene->fog.endDistance = 0;
    if (settings.fogStart) scene->fog.startDistance = float(*settings.fogStart);
    if (settings.fogEnd) scene->fog.endDistance = float(*settings.fogEnd);

    if (settings.audit) {
        const int w = settings.widthPixels, h = settings.heightPixels;
        const float water = subject->waterline.value_or(0);
        writeOut(code + " " + subject->auditLine +
                 format(" | rows rim %.1f water %.1f floor %.1f",
                        projectedRow(cameraNode, *camera, {0, subject->vaseHeight, 0}, w, h),
                        projectedRow(cameraNode, *camera, {0, water, 0}, w, h),
                        projectedRow(cameraNode, *camera, {0, subject->vaseFloorY, 0}, w, h)) +
                 "\n");
    }
    if (settings.noSsr) camera->screenSpaceReflectionsEnabled = false;
    if (settings.ssr) camera->screenSpaceReflectionsEnabled = true;
    if (settings.noTable)
        for (Node* table : sceneRoot.descendantsNamed("table")) table->setHidden(true);

    std::string failure;
    auto renderer = makeHeadless(&failure);
    if (!renderer) {
        trace("[render] no GL 3.3 core context: " + failure);
        writeError("no Metal device\n");
        return 2;
    }
    trace("[render] " + renderer->description());
    RenderOptions options;
    options.samples = settings.samples;
    // With a trace log, time each pass (the waits make the whole render a little slower).
    options.profile = std::getenv("POSELLA_DIAGNOSE") != nullptr;
    QImage image = renderer->render(*scene, cameraNode, settings.widthPixels, settings.heightPixels,
                                    options, settings.supersample);
    if (options.profile) {
        const RenderStats& st = renderer->lastStats();
        trace(
            format("[render] %zu draws %zu triangles; upload %.0f ms shadow %.0f reflection %.0f "
                   "depth %.0f opaque %.0f transparent %.0f post %.0f total %.0f",
                   st.drawCalls, st.trianglesSubmitted, st.uploadMs, st.shadowMs, st.reflectionMs,
                   st.prepassMs, st.opaqueMs, st.transparentMs, st.postMs, st.totalMs));
    }
    if (image.isNull()) {
        writeError("encode failed\n");
        return 3;
    }
    if (settings.over) {
        QImage canvas(image.size(), QImage::Format_RGBA8888);
        const Color c = *settings.over;
        canvas.fill(QColor::fromRgbF(float(c.r), float(c.g), float(c.b), 1));
        QPainter painter(&canvas);
        painter.drawImage(0, 0, image);
        painter.end();
        image = canvas;
    }

    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG")) {
            writeError("encode failed\n");
            return 3;
        }
    }
    const QString path = QString::fromStdString(*settings.outputPath);
    QString error;
    if (!writeFileAtomically(path, png, &error)) {
        writeError("write failed: " + error.toStdString() + "\n");
        return 4;
    }

    std::string line =
        "rendered " + *settings.outputPath + "  code=" + code + "  " +
        std::to_string(subject->stemCount) + " stems  [" + subject->inventory + "]" +
        format("  camera dist=%.3f topY=%.3f radius=%.3f fStop=%.1f fog=%.2f..%.2f",
               double(distance), double(subject->topY), double(subject->widestRadius),
               double(fStop), double(scene->fog.startDistance), double(scene->fog.endDistance)) +
        " bloom=" + shortestText(camera->bloomIntensity) + "@" +
        shortestText(camera->bloomThreshold);
    if (subject->fit) {
        line += format(
            "  bloom fitted to fill: r=%.4f aimed at (%.4f, %.4f, %.4f) from %.4f at "
            "yaw %.2f pitch %.2f",
            double(subject->fit->radius), double(aim.x), double(aim.y), double(aim.z),
            double(distance), settings.yaw, settings.pitch);
    }
    writeOut(line + "\n");
    return 0;
}

}  // namespace posella
