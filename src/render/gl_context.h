#pragma once

#include <functional>
#include <memory>
#include <string>

class QOpenGLContext;
class QSurface;

namespace posella {

// The GL 3.3 core context a renderer draws with. The renderer never knows whether it has a
// headless EGL context or a Qt window's; it only asks for its context to be current and for the
// framebuffer that the window shows (0 for a headless context, which draws into its own FBOs).
// Thread safety: a context is current on at most one thread at a time; makeCurrent() binds it
// to the calling thread.
class GLContext {
  public:
    virtual ~GLContext() = default;
    virtual bool makeCurrent() = 0;
    virtual void doneCurrent() = 0;
    virtual unsigned defaultFramebuffer() const = 0;
};

// Why a headless context could not be made, worded for a log line.
struct ContextFailure {
    std::string reason;
};

// A GL 3.3 core context on Mesa's surfaceless EGL platform: no display server and no window,
// software rendering (llvmpipe) when there is no GPU. It can be made, used and destroyed on any
// thread; use it from one thread at a time.
class HeadlessContext final : public GLContext {
  public:
    // Absent with `failure` filled when no 3.3 core context can be made.
    static std::unique_ptr<HeadlessContext> create(ContextFailure* failure = nullptr);
    ~HeadlessContext() override;

    bool makeCurrent() override;
    void doneCurrent() override;
    unsigned defaultFramebuffer() const override { return 0; }

  private:
    HeadlessContext() = default;
    void* display_ = nullptr;
    void* context_ = nullptr;
};

// A Qt context: a QOpenGLContext with the surface it draws on (a QWindow or an offscreen
// surface), or any host that can make its context current, such as a QOpenGLWidget (pass
// lambdas calling its makeCurrent(), doneCurrent() and defaultFramebufferObject()).
// Thread safety: the thread that owns the Qt context.
class QtContext final : public GLContext {
  public:
    QtContext(QOpenGLContext* context, QSurface* surface);
    QtContext(std::function<bool()> makeCurrent, std::function<void()> doneCurrent,
              std::function<unsigned()> defaultFramebuffer);

    bool makeCurrent() override { return makeCurrent_(); }
    void doneCurrent() override { doneCurrent_(); }
    unsigned defaultFramebuffer() const override { return defaultFramebuffer_(); }

  private:
    std::function<bool()> makeCurrent_;
    std::function<void()> doneCurrent_;
    std::function<unsigned()> defaultFramebuffer_;
};

// Scoped current context: makes it current on construction and releases it on destruction, so
// that GL objects are always released while their context is current.
class CurrentContext {
  public:
    explicit CurrentContext(GLContext& context) : context_(context), ok_(context.makeCurrent()) {}
    ~CurrentContext() {
        if (ok_) context_.doneCurrent();
    }
    CurrentContext(const CurrentContext&) = delete;
    CurrentContext& operator=(const CurrentContext&) = delete;
    explicit operator bool() const { return ok_; }

  private:
    GLContext& context_;
    bool ok_;
};

}  // namespace posella
