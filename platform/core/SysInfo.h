// Machine facts: memory, time and the graphical display.
#pragma once

#include <cstdint>
#include <string>

// Available physical memory in bytes (MemAvailable of /proc/meminfo);
// 0 when it cannot be read.
uint64_t AvailablePhysicalMemory();
// Milliseconds from a monotonic clock.
uint64_t GetTickCount64();
// Sleeps the calling thread.
void Sleep(uint32_t milliseconds);

// Why no window system can be used, or "" when one can. QT_QPA_PLATFORM
// names the window systems Qt may use (a list separated by ";"; "xcb" or
// "wayland" when empty): X needs DISPLAY naming a server that accepts a
// connection, Wayland needs WAYLAND_DISPLAY naming a socket that does; any
// other platform (offscreen, vnc, a frame buffer) needs no display server.
// Checked before any Qt object exists: without a display Qt ends the
// process itself, with an abort.
std::string DisplayProblem();
// DisplayProblem() is empty.
bool GraphicalDisplayAvailable();
// What a windowed program tells the user when there is no display: that
// `program` needs a graphical display, why none can be used (DisplayProblem())
// and how to take a look without one (under xvfb-run).
std::string NoDisplayMessage(const std::string& program);
