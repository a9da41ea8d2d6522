#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "scene/camera.h"
#include "scene/geometry.h"
#include "scene/light.h"

namespace posella {

// A node of the scene graph: a named transform in a tree, optionally carrying geometry, a light
// or a camera. A node owns its children; geometry, lights and cameras are shared.
// The local transform is position · orientation · scale (applied to points in that order from
// the right); the world transform is cached and recomputed only after a change above or at the
// node. Thread safety: none; a tree and everything hanging off it belongs to one thread at a
// time (a background thread may build or render its own tree).
class Node {
  public:
    explicit Node(std::string name = {});
    ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }

    // --- hierarchy ---
    Node* parent() const { return parent_; }
    const std::vector<std::unique_ptr<Node>>& children() const { return children_; }
    // Appends the child and returns it for further setup. A null child is a programming error.
    Node& addChild(std::unique_ptr<Node> child);
    Node& insertChild(std::unique_ptr<Node> child, size_t index);
    // Convenience: makes, appends and returns a new named child.
    Node& addChild(std::string name);
    // Detaches `child` and hands it back; null when it is not a child of this node.
    std::unique_ptr<Node> removeChild(const Node* child);
    // Detaches this node from its parent; null when it has none (it then stays owned elsewhere).
    std::unique_ptr<Node> removeFromParent();
    void removeAllChildren();

    // The first descendant (not this node) with exactly this name in a depth-first, pre-order
    // walk; with `recursively` false only direct children are searched.
    Node* childNamed(std::string_view name, bool recursively = true) const;
    // Every descendant with exactly this name, in walk order.
    std::vector<Node*> descendantsNamed(std::string_view name) const;
    // Visits this node and every descendant depth-first, pre-order. The visitor returns false to
    // stop the whole walk; the walk itself then returns false.
    bool walk(const std::function<bool(Node&)>& visitor);
    bool walk(const std::function<bool(const Node&)>& visitor) const;
    // Whether `ancestor` is this node or lies above it.
    bool isDescendantOf(const Node* ancestor) const;

    // --- local transform ---
    glm::vec3 position() const { return position_; }
    glm::quat orientation() const { return orientation_; }
    glm::vec3 scale() const { return scale_; }
    void setPosition(glm::vec3 position);
    void setOrientation(glm::quat orientation);
    void setScale(glm::vec3 scale);
    void setScale(float uniform) { setScale(glm::vec3(uniform)); }
    // Radians: x pitch, y yaw, z roll. The rotation is yaw · pitch · roll (roll applied first to
    // the node's points, yaw last), so a camera turned by yaw and pitch keeps its horizon level.
    glm::vec3 eulerAngles() const;
    void setEulerAngles(glm::vec3 pitchYawRoll);
    glm::mat4 localTransform() const;
    // Replaces position, orientation and scale with those decomposed from the matrix (which
    // must be a translation · rotation · positive scale).
    void setLocalTransform(const glm::mat4& parentFromLocal);

    // --- world transform and spaces ---
    const glm::mat4& worldFromLocal() const;
    glm::mat4 localFromWorld() const;
    glm::vec3 worldPosition() const;
    glm::quat worldOrientation() const;
    // Points and directions between spaces; a null node means world space.
    glm::vec3 convertPositionTo(glm::vec3 point, const Node* to) const;
    glm::vec3 convertPositionFrom(glm::vec3 point, const Node* from) const;
    glm::vec3 convertVectorTo(glm::vec3 direction, const Node* to) const;
    glm::vec3 convertVectorFrom(glm::vec3 direction, const Node* from) const;
    // Turns the node so that its −z axis points at `worldTarget` with its +y as close to
    // `worldUp` as possible. Nothing changes when the target is at the node's position.
    void lookAt(glm::vec3 worldTarget, glm::vec3 worldUp = {0, 1, 0});

    // --- appearance ---
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden) { hidden_ = hidden; }
    // Multiplies down the tree: a child of a half-opaque node is at most half opaque.
    float opacity() const { return opacity_; }
    void setOpacity(float opacity) { opacity_ = opacity; }
    // Larger orders draw later (on top among transparent layers); equal orders keep tree order.
    int renderingOrder() const { return renderingOrder_; }
    void setRenderingOrder(int order) { renderingOrder_ = order; }
    bool castsShadow() const { return castsShadow_; }
    void setCastsShadow(bool casts) { castsShadow_ = casts; }

    // --- named attributes ("cardFacing", "contactShadowCore", …) ---
    using Attribute = std::variant<double, bool>;
    void setAttribute(const std::string& key, double value) { attributes_[key] = value; }
    void setAttribute(const std::string& key, bool value) { attributes_[key] = value; }
    void removeAttribute(const std::string& key) { attributes_.erase(key); }
    std::optional<Attribute> attribute(const std::string& key) const;
    // The attribute as a number (a Boolean reads as 0 or 1); absent when not set.
    std::optional<double> number(const std::string& key) const;
    // The attribute as a Boolean (a number reads as non-zero); absent when not set.
    std::optional<bool> flag(const std::string& key) const;
    const std::map<std::string, Attribute>& attributes() const { return attributes_; }

    // --- attachments ---
    std::shared_ptr<Geometry> geometry;
    std::shared_ptr<Light> light;
    std::shared_ptr<Camera> camera;

  private:
    void invalidateWorld() const;

    std::string name_;
    Node* parent_ = nullptr;
    std::vector<std::unique_ptr<Node>> children_;

    glm::vec3 position_{0};
    glm::quat orientation_{1, 0, 0, 0};
    glm::vec3 scale_{1};
    mutable glm::mat4 worldFromLocal_{1};
    mutable bool worldDirty_ = true;

    bool hidden_ = false;
    float opacity_ = 1;
    int renderingOrder_ = 0;
    bool castsShadow_ = true;
    std::map<std::string, Attribute> attributes_;
};

}  // namespace posella
