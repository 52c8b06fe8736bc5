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

// True when a window system can be reached or chosen: DISPLAY,
// WAYLAND_DISPLAY or QT_QPA_PLATFORM is set and not empty. Checked before
// any Qt object exists: without a display Qt ends the process itself.
bool GraphicalDisplayAvailable();
// What a windowed program tells the user when there is no display: that
// `program` needs a graphical display, and how to take a look without one
// (under xvfb-run).
std::string NoDisplayMessage(const std::string& program);
