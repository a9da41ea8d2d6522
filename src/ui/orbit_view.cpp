#include "ui/orbit_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFramebufferObject>
#include <QPainter>
#include <QWheelEvent>
#include <QWindow>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>

#include "composer/composer.h"
#include "engine/posella_engine.h"
#include "geometry/detail_scale.h"
#include "platform/trace.h"
#include "recipe/catalogues.h"
#include "render/gl_context.h"
#include "render/headless_renderer.h"
#include "render/renderer.h"

namespace posella {
namespace {

// How far the moving frames' coarse build thins the blooms and everything else.
constexpr float coarseFactor = 0.2f;

// CPU time of the whole process, the rasteriser's threads included.
double processSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Pairs every geometry of a full build with the one at the same place in the coarse build; a
// subtree whose shape differs is left at full detail.
void pairGeometry(const Node& full, const Node& coarse,
                  std::unordered_map<const Geometry*, std::shared_ptr<Geometry>>& out) {
    if (full.name() != coarse.name() || full.children().size() != coarse.children().size()) return;
    // The stamen beads and the calyx are small or hidden behind the petals at the size a moving
    // frame draws them, yet they are a third of the coarse triangles: a moving frame leaves them
    // out, and the still puts them back.
    if (full.geometry && (full.name() == "stamens" || full.name() == "calyx")) {
        out[full.geometry.get()] = std::make_shared<Geometry>();
        return;
    }
    if (full.geometry && coarse.geometry && full.geometry != coarse.geometry &&
        coarse.geometry->triangleCount() < full.geometry->triangleCount())
        out[full.geometry.get()] = coarse.geometry;
    for (size_t i = 0; i < full.children().size(); ++i)
        pairGeometry(*full.children()[i], *coarse.children()[i], out);
}

}  // namespace

void preferSingleRasterThread() {
    ::setenv("LP_NUM_THREADS", "1", 0);
}

namespace {

// The view as a screen reader sees it: an image whose value is the arrangement described.
class OrbitViewAccessible : public QAccessibleWidget {
  public:
    explicit OrbitViewAccessible(OrbitView* view) : QAccessibleWidget(view, QAccessible::Graphic) {}

    QString text(QAccessible::Text t) const override {
        auto* view = static_cast<OrbitView*>(widget());
        PosellaEngine& engine = view->engine();
        switch (t) {
            case QAccessible::Name:
                return QString::fromStdString(engine.accessibilityLabel());
            case QAccessible::Description:
                return "posella";
            case QAccessible::Value:
                return QString::fromStdString(engine.accessibilityValue());
            case QAccessible::Help:
                return "Drag to turn the posella. Arrow keys turn and tilt it, space starts and "
                       "stops the turntable, plus and minus move closer and further away.";
            default:
                return QAccessibleWidget::text(t);
        }
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        auto* view = static_cast<OrbitView*>(widget());
        // On the desktop the arrangement is an ornament, not an element to visit.
        if (view->engine().isOnDesktop()) s.invisible = true;
        return s;
    }
};

QAccessibleInterface* accessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("posella::OrbitView") && object && object->isWidgetType())
        return new OrbitViewAccessible(static_cast<OrbitView*>(object));
    return nullptr;
}

}  // namespace

OrbitView::OrbitView(PosellaEngine& engine, QWidget* parent)
    : QOpenGLWidget(parent), engine_(engine), governor_(0.1) {
    static bool factoryInstalled = false;
    if (!factoryInstalled) {
        QAccessible::installFactory(accessibleFactory);
        factoryInstalled = true;
    }
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setDepthBufferSize(24);
    format.setAlphaBufferSize(8);
    setFormat(format);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_AcceptTouchEvents, false);
    setMinimumSize(200, 150);
    setAccessibleName(QString::fromStdString(engine_.accessibilityLabel()));

    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &OrbitView::tick);
    connect(&engine_, &PosellaEngine::sceneChanged, this, [this] {
        invalidate();
        if (engine_.buildSerial() != coarseSerial_) startCoarseBuild();
        schedule(0);
    });
    connect(&engine_, &PosellaEngine::autoSpinChanged, this, [this] { schedule(0); });
    connect(&engine_, &PosellaEngine::renderingPausedChanged, this, [this](bool paused) {
        if (!paused) schedule(0);
    });
    connect(&engine_, &PosellaEngine::accessibilityChanged, this, [this] {
        setAccessibleName(QString::fromStdString(engine_.accessibilityLabel()));
        QAccessibleValueChangeEvent event(this,
                                          QString::fromStdString(engine_.accessibilityValue()));
        QAccessible::updateAccessibility(&event);
    });
    engine_.sceneBusy = [this] { return workerBusy_.load(); };
    engine_.beforeSceneEdit = [this] { waitForWorker(); };
    engine_.setSnapshotSource([this] { return currentImage(); });
    startCoarseBuild();
}

OrbitView::~OrbitView() {
    // The base class destroys the GL context and leaves the window after this body has run:
    // their signals must not reach the members of a view that is already gone.
    if (context()) disconnect(context(), nullptr, this, nullptr);
    disconnect(watchConnection_);
    engine_.beforeSceneEdit = nullptr;
    engine_.sceneBusy = nullptr;
    engine_.setSnapshotSource(nullptr);
    waitForWorker();
    if (coarseBuilder_.joinable()) coarseBuilder_.join();
    // Swapped-in coarse meshes are always swapped back within a frame; nothing to restore.
    makeCurrent();
    renderer_.reset();
    lowTarget_.reset();
    blitter_.reset();
    doneCurrent();
    if (workerRenderer_) {
        std::thread releaser([r = std::move(workerRenderer_)]() mutable { r.reset(); });
        releaser.join();
    }
}

void OrbitView::releaseGL() {
    makeCurrent();
    renderer_.reset();
    lowTarget_.reset();
    blitter_.reset();
    doneCurrent();
}

void OrbitView::initializeGL() {
    context_ = std::make_unique<QtContext>(
        [this] {
            makeCurrent();
            return true;
        },
        [this] { doneCurrent(); }, [this] { return unsigned(defaultFramebufferObject()); });
    renderer_ = std::make_unique<Renderer>(*context_);
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &OrbitView::releaseGL,
            Qt::DirectConnection);
    trace("[frame] live view on " + renderer_->description());
}

void OrbitView::resizeGL(int, int) {
    engine_.camera().resize(width(), height());
    invalidate();
    schedule(0);
}

bool OrbitView::moving() const {
    const OrbitCamera& camera = engine_.camera();
    return camera.autoSpin || camera.turnTo.has_value() || camera.isDragging || engine_.breeze();
}

void OrbitView::invalidate() {
    ++serial_;
    fullShown_ = false;
}

void OrbitView::schedule(double delaySeconds) {
    const int ms = std::max(0, int(std::lround(delaySeconds * 1000)));
    if (timer_.isActive() && timer_.remainingTime() <= ms) return;
    timer_.start(ms);
}

void OrbitView::tick() {
    if (engine_.renderingPaused() || !isVisible()) return;
    OrbitCamera& camera = engine_.camera();
    const double t = engine_.now();
    camera.update(t);
    if (moving()) {
        invalidate();
        update();  // paintGL schedules the next tick
        return;
    }
    if (!camera.settled) {
        // Nothing moves, but the picture is only final once the view has settled.
        schedule(std::max(0.0, camera.lastInteraction + 1.5 - t) + 0.02);
        // The last moving frame already shows this pose unless input changed it since.
        if (drawnSerial_ != serial_) update();
        return;
    }
    if (fullShown_) return;
    const bool slow = governor_.level() > 0 || lastFrameSeconds_ > 0.05;
    if (slow) {
        startFullFrame();
    } else {
        fullRequested_ = true;
        update();
    }
}

void OrbitView::paintGL() {
    if (!renderer_) return;
    const bool still = !moving() && engine_.camera().settled;
    if (still && fullSerial_ == serial_ && !fullImage_.isNull()) {
        QPainter painter(this);
        // Replace, not blend: on the desktop the picture has see-through parts, and whatever
        // the last moving frame left there must not show through them.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(rect(), fullImage_);
        fullShown_ = true;
        return;
    }
    const bool full = still && fullRequested_;
    fullRequested_ = false;
    drawnSerial_ = serial_;
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = processSeconds();
    // What a frame really costs the process reaches past this function: Qt composes the widget
    // into the window and presents it after paintGL returns. So the rest after a moving frame
    // is worked out from the whole last cycle, paint to paint, less the rest it was given.
    if (cycleStarted_) {
        cycleCpu_ = cpuStart - cycleCpuStart_;
        cycleWork_ = std::max(
            0.0, std::chrono::duration<double>(start - cycleWallStart_).count() - cyclePause_);
    }
    cycleStarted_ = true;
    cycleCpuStart_ = cpuStart;
    cycleWallStart_ = start;
    drawLive(full ? FrameGovernor::quality(0) : governor_.live());
    // Once a frame has drawn a new build (its coarse stand-ins, or in full), the uploads of the
    // builds before it go: a rebuild must not leave its predecessor's meshes behind.
    if (engine_.buildSerial() != trimmedSerial_ &&
        (full || coarseSerial_ == engine_.buildSerial())) {
        renderer_->trimCaches();
        trimmedSerial_ = engine_.buildSerial();
    }
    context()->functions()->glFinish();
    const double cost = seconds(start);
    lastFrameSeconds_ = cost;
    ++framesDrawn_;
    if (full) {
        governor_.reportFullFrame(cost);
        fullShown_ = true;
        fullSerial_ = serial_;
    } else {
        governor_.reportFrame(cost);
    }
    if (framesDrawn_ <= 12 || framesDrawn_ % 50 == 0)
        trace("[frame] " + std::string(full ? "full" : "live") + " frame " +
              std::to_string(framesDrawn_) + " " + std::to_string(int(cost * 1000)) + " ms " +
              governor_.describe() + " " + std::to_string(renderer_->lastStats().drawCalls) +
              " draws " + std::to_string(renderer_->lastStats().trianglesSubmitted) +
              " triangles, shadow " + std::to_string(renderer_->lastStats().shadowTriangles) +
              (renderer_->lastStats().shadowMapsReused ? " reused" : "") + " reflection " +
              std::to_string(renderer_->lastStats().reflectionTriangles) + " depth " +
              std::to_string(renderer_->lastStats().prepassTriangles));
    emit frameDrawn(full, cost);
    if (moving()) {
        cyclePause_ = governor_.pauseSeconds(std::max(cost, cycleWork_),
                                             std::max(processSeconds() - cpuStart, cycleCpu_),
                                             engine_.camera().preferredFramesPerSecond);
        schedule(cyclePause_);
    } else {
        // The next moving frame starts a new cycle: the time standing still is no frame's cost.
        cycleStarted_ = false;
        cycleCpu_ = cycleWork_ = 0;
        schedule(0.02);
    }
}

void OrbitView::drawLive(const LiveQuality& quality) {
    Camera& camera = engine_.camera().camera();
    const Camera saved = camera;
    if (!quality.effects) {
        camera.wantsDepthOfField = false;
        camera.bloomIntensity = 0;
        camera.screenSpaceReflectionsEnabled = false;
    }
    // The coarse meshes stand in for the full ones for this frame only, with today's materials.
    std::vector<std::pair<Node*, std::shared_ptr<Geometry>>> swapped;
    if (quality.coarseGeometry && coarseSerial_ == engine_.buildSerial() && engine_.posellaRoot()) {
        engine_.posellaRoot()->walk([&](Node& node) {
            if (!node.geometry) return true;
            auto found = coarse_.find(node.geometry.get());
            if (found == coarse_.end()) return true;
            found->second->materials = node.geometry->materials;
            swapped.emplace_back(&node, node.geometry);
            node.geometry = found->second;
            return true;
        });
    }
    const qreal ratio = devicePixelRatioF();
    const int w = std::max(1, int(std::lround(width() * ratio)));
    const int h = std::max(1, int(std::lround(height() * ratio)));
    RenderOptions options;
    options.samples = quality.samples;
    options.timeSeconds = engine_.now();
    options.straightAlpha = false;
    // Now and then, with a trace log, a frame is timed pass by pass (the waits cost a little).
    options.profile = framesDrawn_ % 50 == 5 && traceEnabled();
    options.floorReflection = quality.effects;
    options.depthPrepass = quality.effects;
    // Shadows are redrawn every fourth moving frame: the shadow pass costs as many triangles as
    // the picture, and a turn of a few degrees in the shadows is not seen while all moves.
    options.keepShadowMaps = !quality.effects && framesDrawn_ % 4 != 0;
    // While the picture moves the lights stay where the last full picture had them, so that the
    // shadow maps are reused instead of redrawn every frame; the next still catches up.
    Node& lightYaw = engine_.camera().lightYawNode();
    const glm::quat lightsNow = lightYaw.orientation();
    if (!quality.effects) {
        if (!frozenLights_) frozenLights_ = lightsNow;
        lightYaw.setOrientation(*frozenLights_);
    } else {
        frozenLights_.reset();
    }
    const Node& pointOfView = engine_.camera().cameraNode();
    if (quality.resolutionScale >= 1) {
        renderer_->render(engine_.scene(), pointOfView, w, h, options, defaultFramebufferObject());
    } else {
        const int sw = std::max(1, int(std::lround(w * quality.resolutionScale)));
        const int sh = std::max(1, int(std::lround(h * quality.resolutionScale)));
        if (!lowTarget_ || lowTarget_->size() != QSize(sw, sh))
            lowTarget_ =
                std::make_unique<QOpenGLFramebufferObject>(sw, sh, QOpenGLFramebufferObject::Depth);
        QOpenGLFramebufferObject& target = *lowTarget_;
        renderer_->render(engine_.scene(), pointOfView, sw, sh, options, target.handle());
        // Scaled up as a filtered texture: a framebuffer blit may pick the nearest pixel and
        // leave blocks.
        QOpenGLExtraFunctions* gl = context()->extraFunctions();
        gl->glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
        gl->glViewport(0, 0, w, h);
        gl->glDisable(GL_DEPTH_TEST);
        gl->glDisable(GL_BLEND);
        gl->glDisable(GL_CULL_FACE);
        gl->glDisable(GL_SCISSOR_TEST);
        gl->glBindTexture(GL_TEXTURE_2D, target.texture());
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // A blitter cannot be created again once destroyed: each context gets a new one.
        if (!blitter_) {
            blitter_ = std::make_unique<QOpenGLTextureBlitter>();
            blitter_->create();
        }
        blitter_->bind();
        blitter_->blit(target.texture(), QMatrix4x4(), QOpenGLTextureBlitter::OriginBottomLeft);
        blitter_->release();
    }
    for (auto& [node, geometry] : swapped) node->geometry = std::move(geometry);
    lightYaw.setOrientation(lightsNow);
    if (options.profile) {
        const RenderStats& st = renderer_->lastStats();
        char line[256];
        std::snprintf(line, sizeof line,
                      "[frame] passes: upload %.0f ms shadow %.0f reflection %.0f depth %.0f "
                      "opaque %.0f transparent %.0f post %.0f total %.0f",
                      st.uploadMs, st.shadowMs, st.reflectionMs, st.prepassMs, st.opaqueMs,
                      st.transparentMs, st.postMs, st.totalMs);
        trace(line);
    }
    camera = saved;
}

void OrbitView::startFullFrame() {
    if (workerBusy_) return;
    if (worker_.joinable()) worker_.join();
    workerBusy_ = true;
    const qreal ratio = devicePixelRatioF();
    const int w = std::max(1, int(std::lround(width() * ratio)));
    const int h = std::max(1, int(std::lround(height() * ratio)));
    std::shared_ptr<Scene> copy = engine_.scene().cloneForDrawing();
    const int serial = serial_;
    const double t = engine_.now();
    worker_ = std::thread([this, copy, serial, w, h, t] {
        const auto start = std::chrono::steady_clock::now();
        QImage image;
        if (!workerRenderer_) {
            if (auto made = HeadlessRenderer::make())
                workerRenderer_ = std::make_unique<HeadlessRenderer>(std::move(*made));
        }
        const Node* cameraNode = copy->rootNode().childNamed("orbitCamera");
        if (workerRenderer_ && cameraNode) {
            RenderOptions options;
            options.samples = 4;
            options.timeSeconds = t;
            options.straightAlpha = false;
            image = workerRenderer_->render(*copy, *cameraNode, w, h, options, 1);
            // Only the current build stays uploaded.
            workerRenderer_->trimCaches();
        }
        const double cost = seconds(start);
        QMetaObject::invokeMethod(
            this, [this, image, serial, cost] { finishFullFrame(image, serial, cost); },
            Qt::QueuedConnection);
    });
}

void OrbitView::finishFullFrame(QImage image, int serial, double cost) {
    if (worker_.joinable()) worker_.join();
    workerBusy_ = false;
    // Edits that waited for the worker change the picture: this one is then stale.
    engine_.applyDeferredChange();
    governor_.reportFullFrame(cost);
    trace("[frame] full-quality frame " + std::to_string(int(cost * 1000)) + " ms" +
          (serial == serial_ ? "" : " (stale)"));
    if (serial == serial_ && !image.isNull()) {
        fullImage_ = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
        fullSerial_ = serial;
        update();
        emit frameDrawn(true, cost);
    } else if (!moving()) {
        schedule(0);
    }
}

void OrbitView::waitForWorker() {
    if (worker_.joinable()) worker_.join();
    // Its result still arrives through the event queue and is dropped when stale.
}

void OrbitView::startCoarseBuild() {
    if (coarseBuilder_.joinable()) return;  // one at a time; the serial check asks again
    const PosellaRecipe recipe = engine_.recipe();
    const bool desktop = engine_.isOnDesktop();
    const int serial = engine_.buildSerial();
    coarseBuilder_ = std::thread([this, recipe, desktop, serial] {
        PosellaContents contents;
        {
            CoarseBuildScope coarse(coarseFactor);
            contents =
                PosellaComposer::build(recipe, desktop, true, PlacardBuilder::Layout::opposite);
        }
        auto root = std::shared_ptr<Node>(std::move(contents.root));
        QMetaObject::invokeMethod(
            this,
            [this, root, serial] {
                if (coarseBuilder_.joinable()) coarseBuilder_.join();
                if (serial == engine_.buildSerial() && engine_.posellaRoot()) {
                    coarse_.clear();
                    pairGeometry(*engine_.posellaRoot(), *root, coarse_);
                    coarseSerial_ = serial;
                    size_t fullTriangles = 0, liveTriangles = 0;
                    engine_.posellaRoot()->walk([&](const Node& n) {
                        if (!n.geometry) return true;
                        fullTriangles += n.geometry->triangleCount();
                        auto found = coarse_.find(n.geometry.get());
                        const size_t live = found == coarse_.end() ? n.geometry->triangleCount()
                                                                   : found->second->triangleCount();
                        liveTriangles += live;
                        return true;
                    });
                    trace("[frame] coarse build ready: " + std::to_string(coarse_.size()) +
                          " meshes, moving frames draw " + std::to_string(liveTriangles) + " of " +
                          std::to_string(fullTriangles) + " triangles");
                } else if (serial != engine_.buildSerial()) {
                    startCoarseBuild();
                }
            },
            Qt::QueuedConnection);
    });
}

QImage OrbitView::currentImage() {
    if (fullShown_ && !fullImage_.isNull()) return fullImage_;
    return grabFramebuffer();
}

void OrbitView::mousePressEvent(QMouseEvent* event) {
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    lastMouse_ = event->position();
    pressMovesWindow_ =
        engine_.camera().mouseDown(event->position().x(), event->position().y(), ctrl);
    if (pressMovesWindow_) {
        if (QWindow* handle = window()->windowHandle()) handle->startSystemMove();
    } else {
        setFocus(Qt::MouseFocusReason);
    }
    invalidate();
    schedule(0);
}

void OrbitView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return;
    const QPointF delta = event->position() - lastMouse_;
    lastMouse_ = event->position();
    engine_.camera().mouseDragged(delta.x(), delta.y(), event->modifiers() & Qt::ControlModifier);
    invalidate();
    schedule(0);
}

void OrbitView::mouseReleaseEvent(QMouseEvent* event) {
    engine_.camera().mouseUp(event->position().x(), event->position().y(), clickCount_);
    clickCount_ = 1;
    pressMovesWindow_ = false;
    invalidate();
    schedule(0);
}

void OrbitView::mouseDoubleClickEvent(QMouseEvent* event) {
    clickCount_ = 2;
    mousePressEvent(event);
}

void OrbitView::wheelEvent(QWheelEvent* event) {
    const bool precise = !event->pixelDelta().isNull();
    // Wheel away from the user brings the arrangement closer, as in other 3D viewers.
    const double deltaY = precise ? -event->pixelDelta().y() : -event->angleDelta().y() / 120.0 * 3;
    engine_.camera().scroll(deltaY, precise);
    invalidate();
    schedule(0);
    event->accept();
}

void OrbitView::keyPressEvent(QKeyEvent* event) {
    std::optional<OrbitKey> key;
    switch (event->key()) {
        case Qt::Key_Plus:
        case Qt::Key_Equal:
            key = OrbitKey::zoomIn;
            break;
        case Qt::Key_Minus:
            key = OrbitKey::zoomOut;
            break;
        case Qt::Key_Left:
            key = OrbitKey::left;
            break;
        case Qt::Key_Right:
            key = OrbitKey::right;
            break;
        case Qt::Key_Down:
            key = OrbitKey::down;
            break;
        case Qt::Key_Up:
            key = OrbitKey::up;
            break;
        case Qt::Key_Space:
            key = OrbitKey::space;
            break;
        case Qt::Key_Escape:
            key = OrbitKey::escape;
            break;
        default:
            break;
    }
    if (key && engine_.camera().key(*key)) {
        invalidate();
        schedule(0);
        return;
    }
    QOpenGLWidget::keyPressEvent(event);
}

bool OrbitView::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            engine_.camera().pinch(gesture->value());
            invalidate();
            schedule(0);
            return true;
        }
    }
    return QOpenGLWidget::event(event);
}

void OrbitView::showEvent(QShowEvent* event) {
    QOpenGLWidget::showEvent(event);
    // Minimised or hidden windows get no hide event of the widget: follow the window itself.
    // The view moves between the studio window and the desktop panel: only the window it is in
    // now decides whether it is seen.
    if (QWindow* handle = window()->windowHandle(); handle && handle != watchedWindow_) {
        disconnect(watchConnection_);
        watchedWindow_ = handle;
        watchConnection_ =
            connect(handle, &QWindow::visibilityChanged, this, [this](QWindow::Visibility v) {
                engine_.setViewVisible(v != QWindow::Hidden && v != QWindow::Minimized);
            });
    }
    engine_.camera().windowArrived();
    engine_.setViewVisible(true);
    schedule(0);
}

void OrbitView::hideEvent(QHideEvent* event) {
    QOpenGLWidget::hideEvent(event);
    engine_.setViewVisible(false);
    engine_.releaseCardHold();
}

}  // namespace posella
