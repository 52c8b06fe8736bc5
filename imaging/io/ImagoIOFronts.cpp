// The per-format fronts of the formats other than TIFF and JPEG: each is the
// generic load or save road of its file type.
#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxIOParams.h"

// Gives file types their own named load and save methods by passing a type constant to the shared
// format methods. The GIF loads are written out because they return an image count; the macro-made
// fronts return nothing. Cur is load only, while PS and Pdf are save only.
int TImagoIO::LoadGifFromFile(const std::string& fileName) {
  // Asked before the load starts: an asynchronous load may still be running when the call below
  // returns, so the caller gets -1 instead of a count.
  const bool async = WillRunAsync();
  // Zeroed so that a load failing before it sets a count does not return the previous one.
  Params().SetImageCount(0);
  LoadFromFileFormat(fileName, ioGIF);
  return async ? -1 : Params().ImageCount();
}

int TImagoIO::LoadGifFromStream(TStream& stream) {
  const bool async = WillRunAsync();
  Params().SetImageCount(0);
  LoadFromStreamFormat(stream, ioGIF);
  return async ? -1 : Params().ImageCount();
}

// Name is pasted into the method names: Pnm with ioPXM defines LoadPnmFromFile and
// LoadPnmFromStream.
#define QUILLET_LOAD_FRONTS(Name, type)                                                        \
  void TImagoIO::Load##Name##FromFile(const std::string& fileName) { LoadFromFileFormat(fileName, type); } \
  void TImagoIO::Load##Name##FromStream(TStream& stream) { LoadFromStreamFormat(stream, type); }
#define QUILLET_SAVE_FRONTS(Name, type)                                                        \
  void TImagoIO::Save##Name##ToFile(const std::string& fileName) { SaveToFileFormat(fileName, type); } \
  void TImagoIO::Save##Name##ToStream(TStream& stream) { SaveToStreamFormat(stream, type); }

QUILLET_SAVE_FRONTS(Gif, ioGIF)
QUILLET_LOAD_FRONTS(Pcx, ioPCX)
QUILLET_SAVE_FRONTS(Pcx, ioPCX)
QUILLET_LOAD_FRONTS(Bmp, ioBMP)
QUILLET_SAVE_FRONTS(Bmp, ioBMP)
QUILLET_LOAD_FRONTS(Ico, ioICO)
QUILLET_SAVE_FRONTS(Ico, ioICO)
QUILLET_LOAD_FRONTS(Cur, ioCUR)
QUILLET_LOAD_FRONTS(Png, ioPNG)
QUILLET_SAVE_FRONTS(Png, ioPNG)
QUILLET_LOAD_FRONTS(Tga, ioTGA)
QUILLET_SAVE_FRONTS(Tga, ioTGA)
QUILLET_LOAD_FRONTS(Pnm, ioPXM)
QUILLET_SAVE_FRONTS(Pnm, ioPXM)
QUILLET_LOAD_FRONTS(Jp2, ioJP2)
QUILLET_SAVE_FRONTS(Jp2, ioJP2)
QUILLET_LOAD_FRONTS(J2k, ioJ2K)
QUILLET_SAVE_FRONTS(J2k, ioJ2K)
QUILLET_LOAD_FRONTS(Wbmp, ioWBMP)
QUILLET_SAVE_FRONTS(Wbmp, ioWBMP)
QUILLET_SAVE_FRONTS(PS, ioPS)
QUILLET_SAVE_FRONTS(Pdf, ioPDF)
QUILLET_LOAD_FRONTS(Dcx, ioDCX)
QUILLET_SAVE_FRONTS(Dcx, ioDCX)
QUILLET_LOAD_FRONTS(Psd, ioPSD)
QUILLET_SAVE_FRONTS(Psd, ioPSD)
