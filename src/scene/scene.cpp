/*
 * Builds a drawing copy of a scene. cloneForDrawing makes a fresh Scene and copies its environment
 * values. copyNode then walks the node tree recursively, copying each node's transform, appearance
 * and attributes. Geometry and light pointers are shared, and each camera is copied into a new
 * object.
 */
#include "scene/scene.h"

namespace posella {

Scene::Scene() : root_(std::make_unique<Node>()) {}

namespace {

void copyNode(const Node& from, Node& to) {
    to.setPosition(from.position());
    to.setOrientation(from.orientation());
    to.setScale(from.scale());
    to.setHidden(from.isHidden());
    to.setOpacity(from.opacity());
    to.setRenderingOrder(from.renderingOrder());
    to.setCastsShadow(from.castsShadow());
    for (const auto& [key, value] : from.attributes())
        std::visit([&, &k = key](auto v) { to.setAttribute(k, v); }, value);
    to.geometry = from.geometry;
    to.light = from.light;
    // A new Camera object lets the copy's camera change without affecting the source scene.
    if (from.camera) to.camera = std::make_shared<Camera>(*from.camera);
    for (const auto& child : from.children()) copyNode(*child, to.addChild(child->name()));
}

}  // namespace

std::unique_ptr<Scene> Scene::cloneForDrawing() const {
    auto copy = std::make_unique<Scene>();
    copy->lightingEnvironment = lightingEnvironment;
    copy->background = background;
    copy->fog = fog;
    copyNode(*root_, copy->rootNode());
    // copyNode names only the children it creates, so the root's name is copied separately.
    copy->rootNode().setName(root_->name());
    return copy;
}

}  // namespace posella
