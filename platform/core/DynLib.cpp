/*
 * Wraps the dl* calls; the text of a failed load is kept per thread and must be read on that
 * thread.
 */
#include "platform/core/DynLib.h"

#include <dlfcn.h>

namespace {
thread_local std::string gLastError;
}

HMODULE LoadLibrary(const std::string& path) {
  if (path.empty()) {
    gLastError = "empty library path";
    return nullptr;
  }
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    // Reading dlerror clears it, so the result is kept for both uses.
    const char* e = ::dlerror();
    gLastError = e ? e : "cannot load library";
  }
  return h;
}

void* GetProcAddress(HMODULE module, const char* name) {
  if (!module) return nullptr;
  return ::dlsym(module, name);
}

bool FreeLibrary(HMODULE module) { return module && ::dlclose(module) == 0; }

std::string LastLibraryError() { return gLastError; }
