#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <glm/vec3.hpp>

#include "scene/camera.h"
#include "scene/node.h"
#include "scene/scene.h"

namespace posella {

// What the orbit camera asks of whoever hosts it (the scene engine). Without a host the camera
// still works with its own turntable.
class OrbitHost {
  public:
    virtual ~OrbitHost() = default;
    // Moves the breeze to media time t (nothing moves while the breeze is off).
    virtual void applyBreeze(double t) = 0;
    // The space bar: the host's turntable, switched as a user would.
    virtual void userToggledAutoSpin() = 0;
    // A click landed on card `index` of the arrangement.
    virtual void clickedCard(int index) = 0;
    // Escape on the desktop presentation.
    virtual void leaveDesktop() = 0;
    virtual bool desktopShowing() const = 0;
    // The arrangement root whose placards fade by yaw; null when there is none.
    virtual Node* arrangementRoot() = 0;
};

// Keys the orbit camera acts on, whatever the toolkit calls them.
enum class OrbitKey { zoomIn, zoomOut, left, right, down, up, space, escape };

// The interactive camera of the live view, apart from any window: the orbit rig, framing and
// camera hold, the turntable and eased turns, mouse, scroll, pinch and keys, the depth of field
// and fog rules and the frame rate. A widget forwards its events here; tests drive it directly.
// Angles in radians, lengths in metres, times in seconds of media time (the injected clock).
// Thread safety: the thread that owns the scene (the main thread).
class OrbitCamera {
  public:
    using Clock = std::function<double()>;
    explicit OrbitCamera(Clock clock);
    ~OrbitCamera();
    OrbitCamera(const OrbitCamera&) = delete;
    OrbitCamera& operator=(const OrbitCamera&) = delete;

    // Hangs the rig under the scene's root and applies the camera. The light rig, when given,
    // hangs under the light-yaw node so that it follows the camera by `lightFollow`.
    void install(Scene& scene, std::unique_ptr<Node> lightRig = nullptr);
    void setHost(OrbitHost* host) { host_ = host; }

    // --- state (public fields as the view's vocabulary; the operations keep them in range) ---
    float yaw = 0.55f;
    float pitch = 0.17f;
    float distance = 1.3f;
    glm::vec3 target{0, 0.28f, 0};
    float minDistance = 0.45f;
    float maxDistance = 3.2f;
    bool autoSpin = true;
    float spinSpeed = 0.13f;
    double lastInteraction = 0;
    bool settled = false;
    float lightFollow = 0.3f;
    double lastTime = 0;
    bool isDragging = false;
    float turnFrom = 0;
    std::optional<float> turnTo;
    float turnElapsed = 0;
    bool isTranslating = false;
    float framedHeight = 0.4f;
    float framedRadius = 0.2f;
    double titleStripHeight = 28;
    float homeDistance = 1.3f;
    glm::vec3 homeTarget{0, 0.28f, 0};
    double downX = 0, downY = 0;

    // The rate the view should draw at and whether it jitters.
    int preferredFramesPerSecond = 60;
    bool jittering = false;

    Node& cameraNode() { return *cameraNode_; }
    const Node& cameraNode() const { return *cameraNode_; }
    Camera& camera() { return *camera_; }
    Node& lightYawNode() { return *lightYawNode_; }

    // View size in points; 1 × 1 until the first resize.
    double viewWidth() const { return width_; }
    double viewHeight() const { return height_; }

    // Writes yaw, pitch, distance and target into the rig, the placards' fade, the depth of
    // field and the fog.
    void applyCamera();
    // Starts a half-second eased turn to `yaw` the shorter way round.
    void turnToYaw(float yaw);
    // One frame at media time t: settling, turntable, eased turn, breeze, camera.
    void update(double t);
    // Home for the current framed measures; the user's view is held unless it was at home.
    void reframe();
    // The view's new size in points (logs "[frame] setFrameSize …" on a real change).
    void resize(double width, double height);
    bool isAtHome() const;

    // Mouse, in view points from the top-left. Returns true when the press starts a window
    // move (Ctrl held, or inside the title strip off the desktop) rather than a spin.
    bool mouseDown(double x, double y, bool ctrl);
    void mouseDragged(double deltaX, double deltaY, bool ctrl);
    // clickCount 2 returns home; a single click that did not move the window and moved less
    // than 3 points hit-tests the cards.
    void mouseUp(double x, double y, int clickCount);
    // deltaY as the toolkit reports it; precise for trackpads.
    void scroll(double deltaY, bool precise);
    void pinch(double magnification);
    // False for keys the camera does not take.
    bool key(OrbitKey key);
    // The view arrived in a window.
    void windowArrived();

    // Stamps the last interaction with now, unsettles and updates the frame rate.
    void stamp();
    void updateFrameRate();

    // Which card, if any, a point of the view shows (closest visible hit).
    std::optional<int> cardAt(double x, double y);

  private:
    struct Home {
        float distance;
        glm::vec3 target;
    };
    Home computeHome() const;
    bool desktopShowing() const { return host_ && host_->desktopShowing(); }

    Clock clock_;
    OrbitHost* host_ = nullptr;
    Scene* scene_ = nullptr;
    double width_ = 1, height_ = 1;
    std::unique_ptr<Node> rigStorage_;
    Node* rigNode_ = nullptr;
    Node* yawNode_ = nullptr;
    Node* lightYawNode_ = nullptr;
    Node* pitchNode_ = nullptr;
    Node* cameraNode_ = nullptr;
    std::shared_ptr<Camera> camera_;
};

}  // namespace posella
