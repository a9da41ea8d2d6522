#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QOpenGLFramebufferObject>
#include <QOpenGLTextureBlitter>
#include <QOpenGLWidget>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>

#include <glm/gtc/quaternion.hpp>

#include "ui/frame_governor.h"

namespace posella {

class Geometry;
class HeadlessRenderer;
class Node;
class PosellaEngine;
class QtContext;
class Renderer;

// The interactive 3D view: a QOpenGLWidget that draws the engine's scene with the shared
// renderer and forwards mouse, wheel, pinch and keys to the engine's orbit camera (Ctrl stands
// in for the Command key). It draws only while something moves; while it moves, a frame
// governor picks what a frame may cost; once motion stops the full-quality picture is made, on
// a worker thread with its own headless context when frames are slow, so input never waits on
// it. Thread safety: main thread; the worker only reads its own copy of the scene.
// Call before the first GL context exists. A live view kept under one core draws more frames
// on Mesa's software rasteriser with a single rasteriser thread: the threads' hand-offs cost CPU
// time, which is what the pacing budgets, not wall time. A GPU driver ignores it; a value the
// user set is kept.
void preferSingleRasterThread();

class OrbitView : public QOpenGLWidget {
    Q_OBJECT
  public:
    explicit OrbitView(PosellaEngine& engine, QWidget* parent = nullptr);
    ~OrbitView() override;

    PosellaEngine& engine() { return engine_; }
    const FrameGovernor& governor() const { return governor_; }
    // The picture last shown, at the view's pixel size.
    QImage currentImage();
    // Whether the full-quality picture of the current state is on screen.
    bool showingFullQuality() const { return fullShown_; }
    // Frames drawn so far (moving and full).
    int framesDrawn() const { return framesDrawn_; }

  signals:
    void frameDrawn(bool fullQuality, double seconds);

  protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void tick();
    void schedule(double seconds);
    void invalidate();
    bool moving() const;
    void releaseGL();
    void startFullFrame();
    void finishFullFrame(QImage image, int serial, double seconds);
    void waitForWorker();
    void startCoarseBuild();
    void drawLive(const LiveQuality& quality);

    PosellaEngine& engine_;
    FrameGovernor governor_;
    QTimer timer_;
    std::unique_ptr<QtContext> context_;
    std::unique_ptr<Renderer> renderer_;
    std::unique_ptr<QOpenGLTextureBlitter> blitter_;  // made in the current context
    QImage fullImage_;
    int serial_ = 0;  // bumped whenever what the picture shows changes
    int fullSerial_ = -1;
    int drawnSerial_ = -1;  // the serial the last drawn frame showed
    bool fullShown_ = false;
    bool fullRequested_ = false;
    int framesDrawn_ = 0;
    double lastFrameSeconds_ = 0;
    // The lowered-resolution target of moving frames, kept while its size holds.
    std::unique_ptr<QOpenGLFramebufferObject> lowTarget_;
    // The last paint-to-paint cycle while moving: its CPU time, and its wall time less the rest.
    bool cycleStarted_ = false;
    double cycleCpuStart_ = 0;
    std::chrono::steady_clock::time_point cycleWallStart_;
    double cycleCpu_ = 0;
    double cycleWork_ = 0;
    double cyclePause_ = 0;
    QPointF lastMouse_;
    bool pressMovesWindow_ = false;
    int clickCount_ = 1;

    // Full-quality frames made off the main thread.
    std::unique_ptr<HeadlessRenderer> workerRenderer_;
    std::thread worker_;
    std::atomic<bool> workerBusy_{false};

    // The coarse geometry the moving frames draw, by the full geometry it stands in for.
    std::unordered_map<const Geometry*, std::shared_ptr<Geometry>> coarse_;
    std::unique_ptr<Node> coarseRoot_;
    int coarseSerial_ = -1;
    int trimmedSerial_ = -1;  // the build after whose first frame the caches were last trimmed
    std::thread coarseBuilder_;
    QWindow* watchedWindow_ = nullptr;
    QMetaObject::Connection watchConnection_;
    // Where the lights stood when the moving frames began.
    std::optional<glm::quat> frozenLights_;
};

}  // namespace posella
