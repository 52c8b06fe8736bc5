// pxtool info --dialog FILE: the five lines of the image open dialog's
// information strip (PicLabel1..3, InfoLabel1..2), made by the same code
// as the dialog's, without a window.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxFormatRegistry.h"
#include "imaging/io/PxImageDialogsInfo.h"
#include "pdf/PdfFacade.h"
#include "platform/core/Streams.h"

// Sorts the file by its name: one ending in .pdf goes to the PDF direct-access reader for its page
// count and first page's size, anything else to the format registry and a TImagoIO for its
// parameters and frame count. Both branches fill the same TPxDialogInfo, which is printed in one
// place at the end. A failure handled here returns 1 before that point, leaving standard output
// empty.
int PxtoolDialogInfo(const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(name, ec))) {
    std::fprintf(stderr, "pxtool info: not a regular file: %s\n", name.c_str());
    return 1;
  }
  const uint64_t size = fs::file_size(name, ec);
  TPxDialogInfo info;
  std::string lower = fs::path(name).filename().string();
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The length test keeps the unsigned subtraction from wrapping and asks for at least one
  // character before the suffix: "A.PDF", lowered to "a.pdf", passes, while a file named just
  // ".pdf" is tried as an image.
  if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".pdf") == 0) {
    TrEVEDododOVE facade;
    std::string why;
    const TDAHandle h = facade.DAOpenFile(name, std::nullopt, &why);
    if (!h) {
      std::fprintf(stderr, "pxtool info: cannot read the PDF %s: it %s\n", name.c_str(), why.c_str());
      return 1;
    }
    const int pages = facade.DAGetPageCount(h);
    const TDAPageRef page = facade.DAFindPage(h, 1);
    const double w = facade.DAGetPageWidth(h, page), hgt = facade.DAGetPageHeight(h, page);
    facade.DACloseFile(h);
    info = PdfDialogInfo(w, hgt, pages, size, msEnglish);
  } else {
    const int type = FindFileFormat(name, false);
    const TPxFileFormatInfo* f = FileFormatByType(type);
    TImagoIO io;
    // The format entry is tested before its Reader is touched, and ParamsFromFileFormat comes last
    // because it fills the io.Params() used below.
    if (!f || !f->Reader || !io.ParamsFromFileFormat(name, type)) {
      std::fprintf(stderr, "pxtool info: unknown image format: %s\n", name.c_str());
      return 1;
    }
    int frames = 1;
    if (f->Counter) {
      TFileStream s(name, fmOpenRead);
      // A counter that answers zero or less still gives one frame.
      frames = std::max(1, f->Counter(s));
    }
    info = ImageDialogInfo(io.Params(), size, frames, msEnglish);
  }
  for (const std::string* line : {&info.PicLabel1, &info.PicLabel2, &info.PicLabel3, &info.InfoLabel1, &info.InfoLabel2})
    std::printf("%s\n", line->c_str());
  return 0;
}
