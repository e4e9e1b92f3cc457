#pragma once

namespace tarvo::video {

// Where the webcam window sits: in a corner of the recorded area, or following the mouse.
enum class CameraLocationType : int { corner = 0, followMouse = 1 };

}  // namespace tarvo::video
