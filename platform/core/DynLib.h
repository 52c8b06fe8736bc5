// Libraries loaded at run time by path (the LoadLibrary/GetProcAddress pair).
#pragma once

#include <string>

using HMODULE = void*;

// Returns nullptr when the library cannot be loaded.
HMODULE LoadLibrary(const std::string& path);
void* GetProcAddress(HMODULE module, const char* name);
bool FreeLibrary(HMODULE module);
// The text of the last load failure (dlerror), empty when none.
std::string LastLibraryError();
