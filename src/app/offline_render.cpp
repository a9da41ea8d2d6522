// The offline runner: from the arguments to a PNG of the arrangement in the studio.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

#include "app/offline_runner.h"
#include "app/self_checks.h"
#include "cards/gui_session.h"
#include "engine/stage.h"
#include "geometry/curve.h"
#include "geometry/detail_scale.h"
#include "platform/atomic_file.h"
#include "platform/environment.h"
#include "platform/trace.h"
#include "recipe/gift_code.h"
#include "render/headless_renderer.h"

namespace posella {
namespace {

// Self-checks in the order the runner tries them.
constexpr std::array<std::string_view, 11> selfCheckOrder{
    "--card-fit",      "--card-store",  "--card-gate",   "--card-seats",
    "--card-field",    "--card-motion", "--camera-hold", "--rebuild-time",
    "--occasion-time", "--tint-hold",   "--ax-windows"};

// Formats through snprintf into a 512-byte buffer, so longer output is cut at 511 characters. The
// values go through C varargs unchanged, which is why callers cast floats to double and pass
// size_t only for %zu.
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
    // Every Qt message, whatever its type, becomes one trace line with the "[qt] " prefix.
    trace("[qt] " + message.toStdString());
}

// Printed after a --hide name that matched nothing; it is help text only, and hideNodes does not
// read it.
const std::string hideKnown =
    "posella, arrangement, blooms, foliage, vase, stems.submerged, fallenPetals, foliage.N, "
    "table, glass.water, glass.waterSurface, glass.surface";

// Hides the named nodes. "posella" is the arrangement root; "arrangement" every direct child of
// it but the vase; "foliage" every foliage group when no node carries that exact name. Returns
// the names that matched nothing.
std::vector<std::string> hideNodes(Node& sceneRoot, Node& arrangement,
                                   const std::vector<std::string>& names) {
    // Names are handled in order and each is checked on its own, so a name given twice simply
    // hides the same nodes again and is never reported twice as unmatched.
    std::vector<std::string> unmatched;
    for (const std::string& name : names) {
        bool matched = false;
        // "posella" hides the arrangement node passed in, not the scene root, so the table and the
        // rest of the studio stay visible.
        if (name == "posella") {
            arrangement.setHidden(true);
            matched = true;
        } else if (name == "arrangement") {
            for (const auto& child : arrangement.children())
                if (child->name() != "vase") child->setHidden(true);
            // "arrangement" counts as matched even when the arrangement has no children to hide.
            matched = true;
        } else {
            for (Node* node : sceneRoot.descendantsNamed(name)) {
                node->setHidden(true);
                matched = true;
            }
            // The "foliage." prefix is searched only when no node carries the exact name
            // "foliage"; names other than "foliage" have no such second search.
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
    // A matching node returns at once without visiting its children, so its whole subtree keeps
    // whatever visibility it had. Example: root > a > b with names {b}: b answers true, a and root
    // see a match below and stay shown, and a sibling c of a with no match below hides itself.
    const bool matches = std::find(names.begin(), names.end(), node.name()) != names.end();
    if (matches) return true;
    bool below = false;
    // The recursive call comes first in the expression so that each child is visited; written the
    // other way round, the || would skip every child after the first match.
    for (const auto& child : node.children()) below = isolateNodes(*child, names) || below;
    if (!below) node.setHidden(true);
    return below;
}

}  // namespace

// Only a headless process quiets Qt: inside the running application (a gift portrait) its own
// handler stays in charge.
void quietQt() {
    // The decision is made once per process: the flag is set even when an application already
    // existed, so a later call never installs the handler.
    static bool installed = false;
    if (!installed && !QCoreApplication::instance()) qInstallMessageHandler(traceQtMessage);
    installed = true;
}

namespace {

// Joins the raw value of each kind in allFlowerKinds with ", ".
std::string flowerKinds() {
    std::string kinds;
    for (FlowerKind k : allFlowerKinds)
        kinds += (kinds.empty() ? "" : ", ") + std::string(rawValue(k));
    return kinds;
}

std::string unknownFlowerMessage(const std::string& kind) {
    return "--flower: no kind named \"" + kind + "\". Known kinds: " + flowerKinds() +
           ".\n(The daisy is drawn by \"gerbera\"; baby's breath is filler and has no kind.)\n";
}

}  // namespace

// A field-by-field copy; the look groups the optional post-processing overrides, each still absent
// when its flag was not given.
StageRequest stageRequest(const RunSettings& s) {
    StageRequest r;
    r.recipe = s.recipe;
    r.desktop = s.desktop;
    r.desktopFraming = s.desktopFraming;
    r.placards = s.placards;
    r.petal = s.petal;
    r.flower = s.flower;
    r.widthPixels = s.widthPixels;
    r.heightPixels = s.heightPixels;
    r.yaw = s.yaw;
    r.pitch = s.pitch;
    r.zoom = s.zoom;
    r.reprint = s.reprint;
    r.look = {.fStop = s.fStop,
              .lightScale = s.lightScale,
              .exposure = s.exposure,
              .vignette = s.vignette,
              .bloom = s.bloom,
              .fringe = s.fringe,
              .noFog = s.noFog,
              .fogStart = s.fogStart,
              .fogEnd = s.fogEnd,
              .noTable = s.noTable,
              .ssr = s.ssr,
              .noSsr = s.noSsr};
    return r;
}

std::optional<QByteArray> renderGiftPortrait(const PosellaRecipe& recipe) {
    // Quieting comes before ensureGuiApplication because quietQt only takes effect while no
    // application exists yet.
    quietQt();
    ensureGuiApplication();
    return renderPortrait(recipe);
}

int runOffline(const Arguments& arguments) {
    // Consistency is checked before any Qt set-up, so a refused combination of flags writes only
    // its own message.
    if (auto refusal = checkSelfCheckConsistency(arguments)) {
        writeError(refusal->standardError);
        return refusal->status;
    }
    quietQt();
    // The first flag present in selfCheckOrder decides, and only that one check runs.
    // "--card-field" is listed but has no branch here, so it reaches the not-available message
    // with status 2.
    for (auto check : selfCheckOrder) {
        if (!flagPresent(check, arguments)) continue;
        // Windows need a QApplication, which the check makes itself.
        if (check == "--ax-windows") return runAxWindowsCheck(arguments);
        ensureGuiApplication();
        if (check == "--card-fit") return runCardFitCheck(arguments);
        if (check == "--card-store") return runCardStoreCheck(arguments);
        if (check == "--card-gate") return runCardGateCheck(arguments);
        if (check == "--card-seats") return runCardSeatsCheck(arguments);
        if (check == "--card-motion") return runCardMotionCheck(arguments);
        if (check == "--camera-hold") return runCameraHoldCheck(arguments);
        if (check == "--rebuild-time") return runRebuildTimeCheck(arguments);
        if (check == "--occasion-time") return runOccasionTimeCheck(arguments);
        if (check == "--tint-hold") return runTintHoldCheck(arguments);
        writeError(std::string(check) + ": this self-check is not available in this build\n");
        return 2;
    }
    // --with-studio is refused here, after the self-checks, so it stops only picture, audit and
    // probe runs.
    if (flagPresent("--with-studio", arguments)) {
        writeError(
            "--with-studio: only --export reads it, and a flag accepted and then ignored answers "
            "the question that was asked with somebody else's answer. Try --help.\n\n");
        return 2;
    }
    try {
        // As in the export, the detail scale is set before the stage is composed, and a refused
        // value exits with status 2.
        if (auto detail = detailFlag(arguments)) setDetailScale(*detail);
    } catch (const BadFlag& bad) {
        writeError(bad.message + "\n");
        return 2;
    }
    ensureGuiApplication();
    auto read = readRunSettings(arguments);
    if (auto* failure = std::get_if<RunFailure>(&read)) {
        writeError(failure->standardError);
        return failure->status;
    }
    const RunSettings& settings = std::get<RunSettings>(read);
    // The code is encoded once from the recipe after every override, so the audit and report lines
    // show the arrangement actually drawn.
    const std::string code = encodeGiftCode(settings.recipe);

    // A probe draws no stage and needs no output path: without --flower it probes "rose", prints
    // each line and stops; a kind probeBloom does not know gives exit 2.
    if (settings.probe) {
        const std::string kind = settings.flower.value_or("rose");
        auto lines = probeBloom(settings.recipe, kind);
        if (!lines) {
            writeError(unknownFlowerMessage(kind));
            return 2;
        }
        for (const auto& line : *lines) writeOut(line + "\n");
        return 0;
    }

    const StageRequest request = stageRequest(settings);
    auto composed = composeStage(request);
    // Any StageProblem is reported as an unknown --flower kind, using the name given with
    // --flower.
    if (std::holds_alternative<StageProblem>(composed)) {
        writeError(unknownFlowerMessage(*settings.flower));
        return 2;
    }
    Stage& stage = std::get<Stage>(composed);
    const RenderSubject& subject = stage.measures;
    // An audit without --render prints only the code and audit line and stops before hiding,
    // lighting or rendering; with an output path it goes on and its line also gets the projected
    // rows.
    if (settings.audit && !settings.outputPath) {
        writeOut(code + " " + subject.auditLine + "\n");
        return 0;
    }

    Node& sceneRoot = stage.scene->rootNode();
    // Hiding runs before isolation; every unmatched name is listed in one message with the names
    // that do exist, and the run stops with status 2.
    if (!settings.hide.empty()) {
        const auto unmatched = hideNodes(sceneRoot, *stage.subject, settings.hide);
        if (!unmatched.empty()) {
            std::string list;
            for (const auto& n : unmatched) list += (list.empty() ? "" : ", ") + n;
            writeError("--hide: nothing named " + list + ". Known: " + hideKnown + "\n");
            return 2;
        }
    }
    if (flagPresent("--isolate", arguments)) {
        // A list with no names left after dropping the empty pieces can match no node.
        if (settings.isolate.empty() || !isolateNodes(sceneRoot, settings.isolate)) {
            std::string list;
            for (const auto& n : settings.isolate) list += (list.empty() ? "" : ", ") + n;
            writeError("--isolate: nothing named " + list + ".\n");
            return 2;
        }
        sceneRoot.setHidden(false);
    }

    // Lighting and framing come after hiding and isolation, and the audit rows below are projected
    // through the framed stage.
    lightAndFrame(stage, request);
    const Scene& scene = *stage.scene;
    const Camera& camera = *stage.camera;

    if (settings.audit) {
        const int w = settings.widthPixels, h = settings.heightPixels;
        // With no waterline the water row is projected at height 0.
        const float water = subject.waterline.value_or(0);
        writeOut(code + " " + subject.auditLine +
                 format(" | rows rim %.1f water %.1f floor %.1f",
                        projectedRow(stage, {0, subject.vaseHeight, 0}, w, h),
                        projectedRow(stage, {0, water, 0}, w, h),
                        projectedRow(stage, {0, subject.vaseFloorY, 0}, w, h)) +
                 "\n");
    }

    std::string failure;
    // The reason for the failure goes only to the trace log; standard error gets one fixed line
    // and status 2.
    auto renderer = makeHeadless(&failure);
    if (!renderer) {
        trace("[render] no GL 3.3 core context: " + failure);
        writeError("no Metal device\n");
        return 2;
    }
    trace("[render] " + renderer->description());
    // With a trace log, time each pass (the waits make the whole render a little slower).
    const StageRender how{.samples = settings.samples,
                          .supersample = settings.supersample,
                          .profile = environment::diagnose() != nullptr};
    auto rendered = renderStage(*renderer, stage, settings.widthPixels, settings.heightPixels, how);
    if (how.profile) {
        const RenderStats& st = renderer->lastStats();
        trace(
            format("[render] %zu draws %zu triangles; upload %.0f ms shadow %.0f reflection %.0f "
                   "depth %.0f opaque %.0f transparent %.0f post %.0f total %.0f",
                   st.drawCalls, st.trianglesSubmitted, st.uploadMs, st.shadowMs, st.reflectionMs,
                   st.prepassMs, st.opaqueMs, st.transparentMs, st.postMs, st.totalMs));
    }
    // Example of the tooLarge answer: 3000 × 2000 at supersample 2 against a largest side of 4096
    // gives 4096 / 2 = 2048 pixels a side, so at most 2048 × 2000 would work. max(…, 1) keeps the
    // divisor at 1 or more.
    if (auto* refusal = std::get_if<RenderRefusal>(&rendered)) {
        if (refusal->kind == RenderRefusal::Case::tooLarge) {
            // Nothing was drawn, let alone encoded: say what would fit instead.
            const int k = std::max(settings.supersample, 1);
            writeError(
                format("picture too large: %d × %d pixels drawn at %d× supersampling "
                       "exceeds this renderer’s %d pixels a side; at most %d × %d would "
                       "work\n",
                       settings.widthPixels, settings.heightPixels, k, refusal->largestSide,
                       std::min(settings.widthPixels, refusal->largestSide / k),
                       std::min(settings.heightPixels, refusal->largestSide / k)));
            return 2;
        }
        writeError("render failed\n");
        return 2;
    }
    QImage image = std::get<QImage>(std::move(rendered));
    // --over flattens the picture onto an opaque canvas of the given colour, so the PNG has no
    // transparent pixels; the painter is ended before the copy so that the drawing is complete.
    if (settings.over) {
        QImage canvas(image.size(), QImage::Format_RGBA8888);
        const Color c = *settings.over;
        canvas.fill(QColor::fromRgbF(float(c.r), float(c.g), float(c.b), 1));
        QPainter painter(&canvas);
        painter.drawImage(0, 0, image);
        painter.end();
        image = canvas;
    }

    const std::optional<QByteArray> png = encodePNG(image);
    if (!png) {
        writeError("encode failed\n");
        return 3;
    }
    // outputPath is always set here: readRunSettings demands it unless --audit or --probe is given
    // without --render, the probe has returned, and an audit with no path returned above.
    const QString path = QString::fromStdString(*settings.outputPath);
    QString error;
    if (!writeFileAtomically(path, *png, &error)) {
        writeError("write failed: " + error.toStdString() + "\n");
        return 4;
    }

    const float distance = stage.distance;
    const glm::vec3 aim = stage.aim;
    std::string line = "rendered " + *settings.outputPath + "  code=" + code + "  " +
                       std::to_string(subject.stemCount) + " stems  [" + subject.inventory + "]" +
                       format("  camera dist=%.3f topY=%.3f radius=%.3f fStop=%.1f fog=%.2f..%.2f",
                              double(distance), double(subject.topY), double(subject.widestRadius),
                              double(stage.fStop), double(scene.fog.startDistance),
                              double(scene.fog.endDistance)) +
                       " bloom=" + shortestText(camera.bloomIntensity) + "@" +
                       shortestText(camera.bloomThreshold);
    // The fit line is added only when the stage fitted the camera to a single bloom, and it
    // repeats the camera distance and aim used.
    if (subject.fit) {
        line += format(
            "  bloom fitted to fill: r=%.4f aimed at (%.4f, %.4f, %.4f) from %.4f at "
            "yaw %.2f pitch %.2f",
            double(subject.fit->radius), double(aim.x), double(aim.y), double(aim.z),
            double(distance), settings.yaw, settings.pitch);
    }
    writeOut(line + "\n");
    return 0;
}

// Whole lines, flushed at once, so that a caller reading both streams sees them in order.
void writeError(const std::string& text) {
    // Each piece of text goes out with a single fwrite followed by a flush, so nothing waits in
    // the buffer between messages.
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void writeOut(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace posella
