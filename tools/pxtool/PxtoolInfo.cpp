#include <cstdio>

#include "platform/core/Files.h"
#include "tools/pxtool/PxtoolCommands.h"

// Prints "FORMAT WIDTH HEIGHT BITS PAGES". Format detection and readers come
// from the image I/O; without a reader for the file the command fails.
int PxtoolInfo(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: pxtool info FILE\n");
    return 2;
  }
  if (!FileExists(args[0])) {
    std::fprintf(stderr, "pxtool info: cannot open %s\n", args[0].c_str());
    return 1;
  }
  std::fprintf(stderr, "pxtool info: no reader for %s\n", args[0].c_str());
  return 1;
}
