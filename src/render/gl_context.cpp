/*
 * Creates OpenGL 3.3 core contexts without a window through EGL's surfaceless platform, and wraps
 * a Qt context as three callables. Headless contexts share one reference-counted EGL display.
 * acquireDisplay initialises it for the first user and releaseDisplay terminates it when the last
 * user goes, both under displayMutex. create acquires the display first and gives it back on any
 * later failure. The destructor gives it back after destroying its context.
 */
#include "render/gl_context.h"

#include <epoxy/egl.h>
#include <QOpenGLContext>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>

#include <cstring>
#endif

namespace posella {

namespace {

// EGL displays are process-wide and eglTerminate ends every context on them, so the display
// stays initialised while any headless context lives.
std::mutex displayMutex;
// Meaningful only while displayUsers is above zero.
EGLDisplay sharedDisplay = EGL_NO_DISPLAY;
int displayUsers = 0;

#if defined(__SANITIZE_ADDRESS__)
// Mesa keeps some allocations until the process ends and unloads its driver at eglTerminate, so
// the leak checker at exit would find them in a module it can no longer name, and no
// suppression could say whose they are. Under the sanitizers the driver stays loaded.
void keepDriversLoaded() {
    // Walks every loaded module. For each one whose name contains _dri.so, a no-load dlopen with
    // RTLD_NODELETE marks it never to be unloaded, without loading anything new. Returning 0 keeps
    // the walk going.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            if (info->dlpi_name && std::strstr(info->dlpi_name, "_dri.so"))
                (void)dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}
#endif

EGLDisplay acquireDisplay(std::string& why) {
    std::lock_guard lock(displayMutex);
    // Later users share the display that is already initialised; only the first user creates it.
    if (displayUsers > 0) {
        ++displayUsers;
        return sharedDisplay;
    }
    EGLDisplay display = EGL_NO_DISPLAY;
    if (epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless"))
        display =
            eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    // On failure displayUsers stays 0, so the next call tries again, and why carries the reason.
    if (display == EGL_NO_DISPLAY) {
        why = "EGL has no surfaceless platform";
        return EGL_NO_DISPLAY;
    }
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display, &major, &minor)) {
        why = "eglInitialize failed on the surfaceless platform";
        return EGL_NO_DISPLAY;
    }
    sharedDisplay = display;
    displayUsers = 1;
#if defined(__SANITIZE_ADDRESS__)
    keepDriversLoaded();
#endif
    return display;
}

void releaseDisplay() {
    std::lock_guard lock(displayMutex);
    // Only the last user terminates the display and drops this thread's EGL state; earlier
    // releases just decrement the count.
    if (--displayUsers == 0) {
        eglTerminate(sharedDisplay);
        eglReleaseThread();
        sharedDisplay = EGL_NO_DISPLAY;
    }
}

}  // namespace

std::unique_ptr<HeadlessContext> HeadlessContext::create(ContextFailure* failure) {
    std::string why;
    auto fail = [&](std::string reason) -> std::unique_ptr<HeadlessContext> {
        if (failure) failure->reason = std::move(reason);
        return nullptr;
    };
    EGLDisplay display = acquireDisplay(why);
    if (display == EGL_NO_DISPLAY) return fail(why);

    // Every failure after a successful acquire must give the display back, or the count would
    // never reach zero.
    auto release = [&](std::string reason) {
        releaseDisplay();
        return fail(std::move(reason));
    };
    if (!epoxy_has_egl_extension(display, "EGL_KHR_surfaceless_context"))
        return release("EGL display cannot make a context current without a surface");
    // The bound API is EGL per-thread state, and desktop OpenGL must be bound before the context
    // is created.
    if (!eglBindAPI(EGL_OPENGL_API)) return release("EGL cannot bind the desktop OpenGL API");

    const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE,
                                       EGL_OPENGL_BIT,
                                       EGL_RED_SIZE,
                                       8,
                                       EGL_GREEN_SIZE,
                                       8,
                                       EGL_BLUE_SIZE,
                                       8,
                                       EGL_ALPHA_SIZE,
                                       8,
                                       EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configCount = 0;
    const bool noConfig = epoxy_has_egl_extension(display, "EGL_KHR_no_config_context");
    // Asks for one 8-bit RGBA OpenGL config. When EGL_KHR_no_config_context is present, a missing
    // config becomes EGL_NO_CONFIG_KHR instead of a failure.
    if (!eglChooseConfig(display, configAttributes, &config, 1, &configCount) || configCount == 0) {
        if (!noConfig) return release("EGL has no OpenGL config");
        config = EGL_NO_CONFIG_KHR;
    }
    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                        3,
                                        EGL_CONTEXT_MINOR_VERSION,
                                        3,
                                        EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                        EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                        EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    if (context == EGL_NO_CONTEXT) return release("EGL cannot make an OpenGL 3.3 core context");

    std::unique_ptr<HeadlessContext> made(new HeadlessContext);
    made->display_ = display;
    made->context_ = context;
    return made;
}

HeadlessContext::~HeadlessContext() {
    EGLDisplay display = static_cast<EGLDisplay>(display_);
    // Unbinds first, but only when the context is current on this thread, since EGL defers
    // destroying a current context until it is released.
    if (eglGetCurrentContext() == static_cast<EGLContext>(context_))
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display, static_cast<EGLContext>(context_));
    // Comes after eglDestroyContext, because terminating the display would end this context as
    // well.
    releaseDisplay();
}

bool HeadlessContext::makeCurrent() {
    // Binds desktop OpenGL again because the bound API is per thread, and this call may run on a
    // thread that never bound it.
    eglBindAPI(EGL_OPENGL_API);
    return eglMakeCurrent(static_cast<EGLDisplay>(display_), EGL_NO_SURFACE, EGL_NO_SURFACE,
                          static_cast<EGLContext>(context_)) == EGL_TRUE;
}

void HeadlessContext::doneCurrent() {
    eglMakeCurrent(static_cast<EGLDisplay>(display_), EGL_NO_SURFACE, EGL_NO_SURFACE,
                   EGL_NO_CONTEXT);
}

// Captures raw pointers, so the context and surface must outlive this object.
QtContext::QtContext(QOpenGLContext* context, QSurface* surface)
    : makeCurrent_([context, surface] { return context->makeCurrent(surface); }),
      doneCurrent_([context] { context->doneCurrent(); }),
      defaultFramebuffer_([context] { return unsigned(context->defaultFramebufferObject()); }) {}

// Takes the three callables directly, for callers that have no QOpenGLContext.
QtContext::QtContext(std::function<bool()> makeCurrent, std::function<void()> doneCurrent,
                     std::function<unsigned()> defaultFramebuffer)
    : makeCurrent_(std::move(makeCurrent)),
      doneCurrent_(std::move(doneCurrent)),
      defaultFramebuffer_(std::move(defaultFramebuffer)) {}

}  // namespace posella
