// Machine facts: memory and time.
#pragma once

#include <cstdint>

// Available physical memory in bytes (MemAvailable of /proc/meminfo);
// 0 when it cannot be read.
uint64_t AvailablePhysicalMemory();
// Milliseconds from a monotonic clock.
uint64_t GetTickCount64();
// Sleeps the calling thread.
void Sleep(uint32_t milliseconds);
