/*
 * Turns the lens fields into a vertical field of view and a perspective projection, clamping
 * degenerate values first.
 */
#include "scene/camera.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

namespace posella {

float Camera::fieldOfViewY() const {
    // The defaults of 24 mm and 50 mm give 2·atan(0.24), about 0.47 radians.
    return 2.0f * std::atan(0.5f * sensorHeight / std::max(focalLength, 1e-3f));
}

glm::mat4 Camera::clipFromCamera(float aspect) const {
    const float nearPlane = std::max(zNear, 1e-5f);
    // Keeps the far plane strictly past the near plane.
    const float farPlane = std::max(zFar, nearPlane * 1.001f);
    return glm::perspective(fieldOfViewY(), std::max(aspect, 1e-6f), nearPlane, farPlane);
}

}  // namespace posella
