/*
 * Runs one command and turns a standard exception into a message with the command's name and exit
 * status 1.
 */
#include <cstdio>
#include <exception>

#include "tools/pxtool/PxtoolCommands.h"

int PxtoolRunGuarded(const char* name, int (*run)(const std::vector<std::string>& args),
                     const std::vector<std::string>& args) {
  try {
    return run(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pxtool %s: %s\n", name, e.what());
    return 1;
  }
}
