#include "tools/pxtool/PxtoolCommands.h"

#include "imaging/model/PxModule.h"

const std::vector<TPxtoolCommand>& PxtoolCommandTable() {
  static const std::vector<TPxtoolCommand> table = {
      {"info", "FILE    format, width, height, bits per pixel and page count on one line", PxtoolInfo},
      {"pdf", "OUT IN...    one PDF page per single-page TIFF input, through the PDF engine", PxtoolPdf},
  };
  return table;
}

void PxtoolInitialize() { PxImagingInitialize(); }
