// Libraries loaded at run time by path (the LoadLibrary/GetProcAddress pair).
#pragma once

#include <string>

using HMODULE = void*;

// Returns nullptr when the library cannot be loaded.
HMODULE LoadLibrary(const std::string& path);
void* GetProcAddress(HMODULE module, const char* name);
bool FreeLibrary(HMODULE module);
// Sets fn to the named function of module (typed as fn); false when missing.
template <typename F>
bool GetProc(HMODULE module, const char* name, F& fn) {
  fn = reinterpret_cast<F>(GetProcAddress(module, name));
  return fn != nullptr;
}
// The text of the last load failure (dlerror), empty when none.
std::string LastLibraryError();
