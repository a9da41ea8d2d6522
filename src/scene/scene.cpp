#include "scene/scene.h"

namespace posella {

Scene::Scene() : root_(std::make_unique<Node>()) {}

}  // namespace posella
