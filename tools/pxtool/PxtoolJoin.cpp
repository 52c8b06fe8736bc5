// join and pages: files through a grid's multi-image component, as the
// application's Target assembly and saving use it (an offscreen grid).
#ifdef QUILLET_PXTOOL_GUI
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "imaging/io/PxIOParams.h"
#include "imaging/views/ImagoMIO.h"
#include "imaging/views/ImagoMView.h"
#include "imaging/views/PxViewModule.h"
#include "platform/gui/Application.h"
#include "tools/pxtool/PxtoolCommands.h"

namespace {

// Joins files into one multi-page TIFF, or lists the pages of a single file, by way of a grid that
// holds the loaded images. Both commands get the grid from MakeGrid, fill it through LoadAll and
// then work on the per-item parameters kept by its TImagoMIO. Join changes the compression there
// between loading and saving, so an input that LoadAll refuses ends the run before the save is
// called. Usage errors return 2, later failures 1.
int CompressionByName(std::string name) {
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const struct {
    const char* Name;
    int Value;
  } names[] = {{"NONE", ioTIFF_UNCOMPRESSED}, {"CCITT1D", ioTIFF_CCITT1D}, {"G3FAX1D", ioTIFF_G3FAX1D},
               {"G3FAX2D", ioTIFF_G3FAX2D},   {"G4FAX", ioTIFF_G4FAX},     {"LZW", ioTIFF_LZW},
               {"JPEG", ioTIFF_JPEG},         {"PACKEDBITS", ioTIFF_PACKBITS}, {"ZIP", ioTIFF_ZIP}};
  for (const auto& n : names)
    if (name == n.Name) return n.Value;
  // No value found: PxtoolJoin takes anything below zero as an unknown name, and starts from the
  // same -1 to mean that no compression was asked for.
  return -1;
}

std::unique_ptr<TImagoMView> MakeGrid() {
  // Qt chooses its platform plugin when the application object is made, so this has to come before
  // Application(). A plugin already named in QT_QPA_PLATFORM is kept, as is a running X11 or
  // Wayland display.
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  Application();
  InitViewModule();
  auto grid = std::make_unique<TImagoMView>();
  grid->ThreadPoolSize = 0;
  return grid;
}

// Loads every input at the end of the grid; false when one fails. A page
// that cannot be read whole is refused, named by file and page (from 1):
// the grid would hold it with its damage unsaid.
bool LoadAll(TImagoMView& grid, const std::vector<std::string>& inputs, const char* command) {
  TImagoMIO* mio = grid.GetMIO();
  for (const std::string& in : inputs) {
    // Marks where this file's items start. With three items already in the grid, before is 3, and
    // a damaged item at index 4 is reported as page 2 of its own file.
    const int before = grid.ImageCount();
    grid.DeselectAll();
    mio->LoadFromFile(in);
    // The count is compared as well, so a load that raises no error but adds nothing is also a
    // failure.
    if (mio->Aborting != 0 || grid.ImageCount() == before) {
      std::fprintf(stderr, "pxtool %s: cannot read every page of %s\n", command, in.c_str());
      return false;
    }
    for (int i = before; i < grid.ImageCount(); ++i) {
      const TPxIOParams* p = mio->GetParams(i);
      if (p && p->PageDamaged) {
        std::fprintf(stderr, "pxtool %s: page %d of %s cannot be read whole (%s); nothing written\n", command,
                     i - before + 1, in.c_str(), p->ReadMessage.c_str());
        return false;
      }
    }
  }
  return true;
}

}  // namespace

int PxtoolJoin(const std::vector<std::string>& args) {
  int compression = -1;
  std::vector<std::string> files;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--compression" && i + 1 < args.size()) {
      // The increment moves i onto the value, so the message below names the compression given and
      // the loop then steps past it.
      compression = CompressionByName(args[++i]);
      if (compression < 0) {
        std::fprintf(stderr, "pxtool join: unknown compression %s\n", args[i].c_str());
        return 2;
      }
    } else {
      files.push_back(args[i]);
    }
  }
  // The first name is the output, so two names mean at least one input.
  if (files.size() < 2) {
    std::fprintf(stderr, "usage: pxtool join [--compression NAME] OUT.tif IN...\n");
    return 2;
  }
  try {
    auto grid = MakeGrid();
    if (!LoadAll(*grid, std::vector<std::string>(files.begin() + 1, files.end()), "join")) return 1;
    TImagoMIO* mio = grid->GetMIO();
    // Without the option each page keeps the compression its parameters hold after loading; with
    // it, every page gets the same one.
    if (compression >= 0)
      for (int i = 0; i < mio->ParamsCount(); ++i)
        mio->GetParams(i)->TiffCompression = static_cast<TPxTIFFCompression>(compression);
    if (!mio->SaveTiffToFile(files[0])) {
      const std::string& why = mio->LastWriteFailure;
      // The joined text is a temporary that lives until the whole call ends, so its c_str() stays
      // valid while fprintf reads it.
      std::fprintf(stderr, "pxtool join: cannot write %s%s\n", files[0].c_str(), why.empty() ? "" : (": " + why).c_str());
      return 1;
    }
    std::printf("%d pages\n", grid->ImageCount());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pxtool join: %s\n", e.what());
    return 1;
  }
}

int PxtoolPages(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: pxtool pages FILE\n");
    return 2;
  }
  try {
    auto grid = MakeGrid();
    // The only argument is the input, so args serves as the input list unchanged.
    if (!LoadAll(*grid, args, "pages")) return 1;
    TImagoMIO* mio = grid->GetMIO();
    // Items count from 1, as pages do everywhere.
    for (int i = 0; i < grid->ImageCount(); ++i) {
      const TPxIOParams* p = mio->GetParams(i);
      // Bits are per pixel: 8 bits in 3 samples print as 24. The compression is printed as its
      // enum number, not as a name that --compression takes.
      std::printf("%d %dx%d bits %d compression %d\n", i + 1, p->Width, p->Height, p->BitsPerSample * p->SamplesPerPixel,
                  static_cast<int>(p->TiffCompression));
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pxtool pages: %s\n", e.what());
    return 1;
  }
}
#endif
