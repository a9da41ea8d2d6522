#pragma once

namespace posella {

// How the default view frames an arrangement: the camera distance and aim height that fit its
// height and widest radius into the frame at an aspect ratio. Shared by the orbit view and the
// offline runner, so a still matches what the application shows.
struct Framing {
    float distance = 1.3f;
    float aimHeight = 0.28f;
    friend bool operator==(const Framing&, const Framing&) = default;
};

// The studio camera's lens, for the offline picture, the live view and the framing alike.
struct StudioLens {
    static constexpr float focalLength = 55;   // millimetres
    static constexpr float sensorHeight = 24;  // millimetres
    // The tangent of half the vertical field of view.
    static constexpr float tanHalfFov = sensorHeight / 2 / focalLength;
};

inline constexpr float minCameraDistance = 0.45f;
inline constexpr float maxCameraDistance = 3.2f;

// aspect = width ÷ height; desktopFraming selects the desktop widget's tighter, lower aim.
Framing frameArrangement(float topY, float widestRadius, float aspect, bool desktopFraming);

// The f-number that keeps the whole arrangement (15 % beyond its widest radius around the focus
// distance) sharp with a 55 mm lens and a 1/35 mm circle of confusion; 32 when the camera is too
// close for that.
float depthOfFieldFStop(float distance, float widestRadius);

// The studio fog for a camera distance: it starts beyond the arrangement and ends 2.05 m later.
struct FogRange {
    float start = 0;
    float end = 0;
    friend bool operator==(const FogRange&, const FogRange&) = default;
};
FogRange studioFogRange(float distance, float widestRadius);

}  // namespace posella
