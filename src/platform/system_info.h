// Facts about the machine: word size of the operating system and the screen.
#pragma once

#include <functional>

namespace FuntionImpl {

// True when the operating system is 64-bit (the kernel's machine name), whatever this build is.
bool IsWow64();

// Width and height of the current display mode in pixels; the result is the display scale (pixel
// width over the monitor's width in logical units). The window toolkit registers the real answer
// with SetScreenInfoProvider once a display is open. Before that, the first connected monitor's
// preferred mode is read from the kernel's display (DRM) information with a scale of 1.0, and with
// no monitor to be found the answer is 1920 x 1080 at 1.0.
double GetScreenInfo(int& width, int& height);

// The provider returns false when it cannot tell (then the fallbacks above apply). An empty
// function removes it.
using ScreenInfoProvider = std::function<bool(int& width, int& height, double& scale)>;
void SetScreenInfoProvider(ScreenInfoProvider provider);

}  // namespace FuntionImpl
