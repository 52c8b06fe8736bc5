#include "tools/pxtool/PxtoolCommands.h"

#include "imaging/model/PxModule.h"

const std::vector<TPxtoolCommand>& PxtoolCommandTable() {
  static const std::vector<TPxtoolCommand> table = {
      {"info", "FILE    format, width, height, bits per pixel and page count on one line", PxtoolInfo},
  };
  return table;
}

void PxtoolInitialize() { PxImagingInitialize(); }
