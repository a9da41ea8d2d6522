/*
 * A scene-graph node. It owns its children through unique_ptr and holds a raw pointer to its
 * parent. It stores a local position, orientation and scale, and caches its world matrix behind a
 * dirty flag. Every change to the local transform or to the parent marks the node and its whole
 * subtree dirty, and worldFromLocal recomputes lazily up the parent chain. Coordinate conversions,
 * name lookups, walks and typed attribute reads build on that tree.
 */
#include "scene/node.h"
#include "platform/check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtx/matrix_decompose.hpp>

namespace posella {

Node::Node(std::string name) : name_(std::move(name)) {}

Node::~Node() = default;

Node& Node::addChild(std::unique_ptr<Node> child) {
    return insertChild(std::move(child), children_.size());
}

Node& Node::insertChild(std::unique_ptr<Node> child, size_t index) {
    POSELLA_CHECK(child, "Node::insertChild: null child for \"%s\"", name_.c_str());
    // isDescendantOf also counts the node itself, so adding a node to itself is rejected as well
    // as adding one of its ancestors.
    POSELLA_CHECK(!isDescendantOf(child.get()),
                  "Node::insertChild: \"%s\" would become its own ancestor", child->name_.c_str());
    child->parent_ = this;
    // The child's world matrix now depends on this parent, so the child and its subtree must be
    // recomputed.
    child->invalidateWorld();
    // An index past the end appends.
    index = std::min(index, children_.size());
    auto it = children_.insert(children_.begin() + std::ptrdiff_t(index), std::move(child));
    return **it;
}

Node& Node::addChild(std::string name) {
    return addChild(std::make_unique<Node>(std::move(name)));
}

// Matching is by address. A node that is not a direct child yields null and leaves the tree
// unchanged.
std::unique_ptr<Node> Node::removeChild(const Node* child) {
    auto it = std::find_if(children_.begin(), children_.end(),
                           [child](const std::unique_ptr<Node>& c) { return c.get() == child; });
    if (it == children_.end()) return nullptr;
    std::unique_ptr<Node> owned = std::move(*it);
    children_.erase(it);
    owned->parent_ = nullptr;
    // With no parent, the detached node's world matrix becomes its local transform.
    owned->invalidateWorld();
    return owned;
}

std::unique_ptr<Node> Node::removeFromParent() {
    // A root has nothing to detach from and returns null.
    if (!parent_) return nullptr;
    return parent_->removeChild(this);
}

void Node::removeAllChildren() {
    for (auto& child : children_) child->parent_ = nullptr;
    children_.clear();
}

// Search is pre-order. Each child is compared before its own subtree is searched, and that subtree
// is finished before the next sibling, so the first match in that order wins.
Node* Node::childNamed(std::string_view name, bool recursively) const {
    for (const auto& child : children_) {
        if (child->name_ == name) return child.get();
        if (recursively)
            if (Node* found = child->childNamed(name, true)) return found;
    }
    return nullptr;
}

// The node itself is never included; matches from all depths come back in pre-order.
std::vector<Node*> Node::descendantsNamed(std::string_view name) const {
    std::vector<Node*> found;
    for (const auto& child : children_)
        child->walk([&](Node& node) {
            if (node.name_ == name) found.push_back(&node);
            return true;
        });
    return found;
}

// Pre-order walk. The visitor returning false stops the whole walk at once, including siblings,
// and walk then returns false.
bool Node::walk(const std::function<bool(Node&)>& visitor) {
    if (!visitor(*this)) return false;
    for (const auto& child : children_)
        if (!child->walk(visitor)) return false;
    return true;
}

bool Node::walk(const std::function<bool(const Node&)>& visitor) const {
    if (!visitor(*this)) return false;
    // The cast selects the const overload for the child.
    for (const auto& child : children_)
        if (!static_cast<const Node&>(*child).walk(visitor)) return false;
    return true;
}

// Walks up the parent chain; a node counts as its own descendant.
bool Node::isDescendantOf(const Node* ancestor) const {
    for (const Node* n = this; n; n = n->parent_)
        if (n == ancestor) return true;
    return false;
}

void Node::setPosition(glm::vec3 position) {
    position_ = position;
    invalidateWorld();
}

void Node::setOrientation(glm::quat orientation) {
    orientation_ = orientation;
    invalidateWorld();
}

void Node::setScale(glm::vec3 scale) {
    scale_ = scale;
    invalidateWorld();
}

// Returns (pitch, yaw, roll) in x, y, z, the same order setEulerAngles takes.
glm::vec3 Node::eulerAngles() const {
    // Inverse of R = Ry(yaw) · Rx(pitch) · Rz(roll), read from the rotation matrix.
    const glm::mat3 r = glm::mat3_cast(orientation_);
    // Column-major: r[col][row].
    const float m12 = r[2][1];  // row 1, col 2 = -sin(pitch)
    // Rounding can push the matrix entry slightly past ±1, where asin would give NaN.
    const float pitch = std::asin(std::clamp(-m12, -1.0f, 1.0f));
    float yaw, roll;
    // Near ±90° of pitch, yaw and roll turn about the same axis and cannot be told apart.
    if (std::abs(m12) < 0.99999f) {
        yaw = std::atan2(r[2][0], r[2][2]);
        roll = std::atan2(r[0][1], r[1][1]);
    } else {
        // Gimbal lock: put the whole turn into yaw.
        yaw = std::atan2(-r[0][2], r[0][0]);
        roll = 0;
    }
    return {pitch, yaw, roll};
}

void Node::setEulerAngles(glm::vec3 pitchYawRoll) {
    const glm::quat yaw = glm::angleAxis(pitchYawRoll.y, glm::vec3(0, 1, 0));
    const glm::quat pitch = glm::angleAxis(pitchYawRoll.x, glm::vec3(1, 0, 0));
    const glm::quat roll = glm::angleAxis(pitchYawRoll.z, glm::vec3(0, 0, 1));
    // yaw · pitch · roll applies roll first, then pitch, then yaw to a vector.
    setOrientation(yaw * pitch * roll);
}

// Scaling each rotation column gives R·S, then the translation column is set. Points are therefore
// scaled, rotated and then moved.
glm::mat4 Node::localTransform() const {
    glm::mat4 m = glm::mat4_cast(orientation_);
    m[0] *= scale_.x;
    m[1] *= scale_.y;
    m[2] *= scale_.z;
    m[3] = glm::vec4(position_, 1);
    return m;
}

// Skew and perspective are discarded. The rotation is renormalised so that later quaternion
// products stay unit length.
void Node::setLocalTransform(const glm::mat4& parentFromLocal) {
    glm::vec3 scale, translation, skew;
    glm::vec4 perspective;
    glm::quat rotation;
    POSELLA_CHECK(glm::decompose(parentFromLocal, scale, rotation, translation, skew, perspective),
                  "Node::setLocalTransform: singular matrix for \"%s\"", name_.c_str());
    position_ = translation;
    orientation_ = glm::normalize(rotation);
    scale_ = scale;
    invalidateWorld();
}

void Node::invalidateWorld() const {
    // A dirty node's whole subtree is already dirty, so the walk stops there; this keeps a burst
    // of changes to one node from walking its subtree each time.
    if (worldDirty_) return;
    worldDirty_ = true;
    for (const auto& child : children_) child->invalidateWorld();
}

// Recomputing asks the parent first, so every dirty ancestor is refreshed along the way and each
// node is computed once until it is invalidated again.
const glm::mat4& Node::worldFromLocal() const {
    if (worldDirty_) {
        worldFromLocal_ = parent_ ? parent_->worldFromLocal() * localTransform() : localTransform();
        worldDirty_ = false;
    }
    return worldFromLocal_;
}

// The inverse is computed anew on every call.
glm::mat4 Node::localFromWorld() const {
    return glm::inverse(worldFromLocal());
}

glm::vec3 Node::worldPosition() const {
    return glm::vec3(worldFromLocal()[3]);
}

// Composed from orientations up the chain rather than read from the world matrix.
glm::quat Node::worldOrientation() const {
    return parent_ ? parent_->worldOrientation() * orientation_ : orientation_;
}

// A null `to` returns the world-space point.
glm::vec3 Node::convertPositionTo(glm::vec3 point, const Node* to) const {
    const glm::vec3 world = glm::vec3(worldFromLocal() * glm::vec4(point, 1));
    return to ? glm::vec3(to->localFromWorld() * glm::vec4(world, 1)) : world;
}

glm::vec3 Node::convertPositionFrom(glm::vec3 point, const Node* from) const {
    const glm::vec3 world = from ? glm::vec3(from->worldFromLocal() * glm::vec4(point, 1)) : point;
    return glm::vec3(localFromWorld() * glm::vec4(world, 1));
}

// w = 0 applies rotation and scale but no translation.
glm::vec3 Node::convertVectorTo(glm::vec3 direction, const Node* to) const {
    const glm::vec3 world = glm::vec3(worldFromLocal() * glm::vec4(direction, 0));
    return to ? glm::vec3(to->localFromWorld() * glm::vec4(world, 0)) : world;
}

glm::vec3 Node::convertVectorFrom(glm::vec3 direction, const Node* from) const {
    const glm::vec3 world =
        from ? glm::vec3(from->worldFromLocal() * glm::vec4(direction, 0)) : direction;
    return glm::vec3(localFromWorld() * glm::vec4(world, 0));
}

void Node::lookAt(glm::vec3 worldTarget, glm::vec3 worldUp) {
    const glm::vec3 eye = worldPosition();
    glm::vec3 forward = worldTarget - eye;
    // With the target at the eye there is no direction to face, so the orientation is left
    // unchanged.
    if (glm::dot(forward, forward) < 1e-20f) return;
    forward = glm::normalize(forward);
    glm::vec3 up = worldUp;
    // An up vector parallel to the view has no usable cross product. It is replaced by +y, or by
    // +z when the view is nearly vertical.
    if (glm::length(glm::cross(forward, up)) < 1e-6f)
        up = std::abs(forward.y) < 0.9f ? glm::vec3(0, 1, 0) : glm::vec3(0, 0, 1);
    const glm::vec3 right = glm::normalize(glm::cross(forward, up));
    const glm::vec3 trueUp = glm::cross(right, forward);
    // The columns right, up and −forward make the node's −z axis point at the target.
    const glm::mat3 worldRotation(right, trueUp, -forward);
    const glm::quat worldTurn = glm::quat_cast(worldRotation);
    const glm::quat parentTurn = parent_ ? parent_->worldOrientation() : glm::quat(1, 0, 0, 0);
    // The world rotation is made relative to the parent's world orientation, because orientation_
    // is local. The position is left unchanged.
    setOrientation(glm::normalize(glm::inverse(parentTurn) * worldTurn));
}

std::optional<Node::Attribute> Node::attribute(const std::string& key) const {
    auto it = attributes_.find(key);
    if (it == attributes_.end()) return std::nullopt;
    return it->second;
}

std::optional<double> Node::number(const std::string& key) const {
    auto it = attributes_.find(key);
    if (it == attributes_.end()) return std::nullopt;
    // A boolean attribute reads as 1 or 0.
    if (auto b = std::get_if<bool>(&it->second)) return *b ? 1.0 : 0.0;
    return std::get<double>(it->second);
}

std::optional<bool> Node::flag(const std::string& key) const {
    auto it = attributes_.find(key);
    if (it == attributes_.end()) return std::nullopt;
    // A numeric attribute reads as true when it is non-zero.
    if (auto d = std::get_if<double>(&it->second)) return *d != 0;
    return std::get<bool>(it->second);
}

}  // namespace posella
