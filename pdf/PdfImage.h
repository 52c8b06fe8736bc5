// Image resources of a PDF document: an image stream (TIFF page, JPEG or
// Windows bitmap) becomes one image XObject. CCITT and JPEG data pass through
// unchanged; uncompressed, LZW and Deflate TIFF strips are decoded here and
// written as raw samples (Flate-compressed on request). TPDFTIFF is the
// engine's own small TIFF reader for this job.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf/PdfObjects.h"
#include "platform/core/Streams.h"

QUILLET_DECLARE_EXCEPTION(EPdfImageError, Exception);

class TPDFDataChecks;

// Compression kinds of a TIFF page as the embedding sees them.
enum TTiffKind : uint8_t {
  tkOther = 0,
  tkG4 = 1,
  tkNone = 2,
  tkLzw = 3,
  tkG3_1D = 4,
  tkG3_2D = 5,
  tkPackBits = 6,
  tkDeflate = 7,
};

struct TTIFFPage {
  int Width = 0;
  int Height = 0;
  TTiffKind Kind = tkOther;
  uint8_t Photometric = 0;  // low byte of the photometric interpretation
  int XDpi = 0, YDpi = 0;   // dots per inch, rounded (with unit 1, the pixels' shape only)
  int ResolutionUnit = 2;   // 1 none (XDpi:YDpi is the pixels' shape), else inches (centimetres converted)
  int RowsPerStrip = 0;
  bool BlackIsZero = false;  // photometric 1
  int BitsPerSample = 8;
  int SampleFormat = 1;  // 1 unsigned integers, 2 signed, 3 floating point
  int SamplesPerPixel = 1;
  int Predictor = 1;
  int FillOrder = 1;
  int Planar = 1;
  // The first ExtraSamples value: 1 when the fourth sample of an RGB page is
  // associated (pre-multiplied) alpha, the colour samples then being scaled
  // by it.
  int ExtraSamples = 0;
  std::vector<uint16_t> ColorMap;  // 3 x 2^bits entries (red, green, blue), palette pages only
  // A tiled page keeps its tiles in Strips (left to right, top to bottom).
  int TileWidth = 0, TileLength = 0;
  bool Tiled() const { return TileWidth > 0 || TileLength > 0; }
  std::vector<std::string> Strips;
};

// Why a page's samples cannot be embedded (its sample layout, colour model
// or tiling), or "" when they can.
std::string UnsupportedTiffLayout(const TTIFFPage& page);

// Samples decoded from strips: rows top to bottom, samples in file order,
// each row ceil(width x bits x samples / 8) bytes.
struct TPDFWorkBitmap {
  int Width = 0;
  int Height = 0;
  int BitsPerSample = 0;
  int Samples = 0;
  std::string Data;
  size_t RowBytes() const;
};

class TPDFTIFF {
public:
  // Largest decoded page accepted (bytes of samples); 1 GiB by default.
  static int64_t MaxDecodedBytes;

  void LoadFromStream(TStream& stream);
  // stripsOfPage: 0 reads every page with its strips; n > 0 page n alone
  // (the last page when n is past it) with its strips, the other pages'
  // records left empty; -1 every page's record without strips (to count or
  // look at the pages).
  void ParseTiff(std::string_view file, int stripsOfPage = 0);
  // What LoadFromStream passes to ParseTiff as stripsOfPage.
  void SetStripsOfPage(int n) { FStripsOfPage = n; }
  bool Valid() const { return FValid; }
  int PageCount() const { return static_cast<int>(FPages.size()); }
  // A copy of page n (1-based); false outside 1..count.
  bool PageRecord(int n, TTIFFPage& page) const;
  const TTIFFPage& Page(int n) const { return FPages[static_cast<size_t>(n - 1)]; }
  // Hands strip s (0-based) of page n over, leaving it empty (data that
  // passes into the PDF as it is moves there without a copy).
  std::string TakeStrip(int n, size_t s) {
    return std::exchange(FPages[static_cast<size_t>(n - 1)].Strips[s], std::string());
  }
  // Fill the work bitmap from page n's strips; raise EPdfImageError for
  // layouts that cannot be decoded.
  void DecodeRawStrips(int n);
  void DecodeLzwStrips(int n);
  void DecodeDeflateStrips(int n);
  void DecodePackBitsStrips(int n);
  const TPDFWorkBitmap& WorkBitmap() const { return FWork; }
  // Hands the decoded samples over, leaving the work bitmap empty.
  TPDFWorkBitmap TakeWorkBitmap() { return std::exchange(FWork, TPDFWorkBitmap()); }

private:
  void DecodeStrips(int n, int how);
  bool FValid = false;
  int FStripsOfPage = 0;
  std::vector<TTIFFPage> FPages;
  TPDFWorkBitmap FWork;
};

// Kinds of image streams.
enum TPdfImageKind : uint8_t {
  ikNone = 0, ikJpeg = 1, ikBmp = 2, ikTiff = 3, ikPng = 4, ikWmf = 5, ikEmf = 6, ikGif = 7
};
TPdfImageKind SniffImageKind(TStream& stream);

struct TJpegHeader {
  int Width = 0, Height = 0, Components = 3;
  int DensityX = 0, DensityY = 0, DensityUnit = -1;
};
TJpegHeader ReadJpegHeader(TStream& stream);

// The check of JPEG data the engine embeds as it is: "" when the data
// decodes whole, else why not ("the JPEG data ends early ..."). The engine
// links no JPEG decoder; the image library installs one here when it starts
// (PxFormatsInitialize), and every road that embeds pages starts it. Unset,
// JPEG data is embedded unchecked.
using TPdfJpegCheck = std::string (*)(std::string_view data);
extern TPdfJpegCheck PdfJpegCheckProc;

class TPDFImage {
public:
  TPDFImage(TPDFStructure* pool, std::string name);

  bool LoadImageStream(TStream& stream, int pageIndex);
  void AddJpegImage(TStream& stream, const TJpegHeader& header);
  // Both take the strips of a CCITT page over (the page keeps empty strips).
  void AddTiffPage(TPDFTIFF& tiff, int pageIndex);
  void AddCcittImage(TPDFTIFF& tiff, int pageIndex);
  void AddPackBitsImage(const TTIFFPage& page);
  // Raw samples of a decoded bitmap; page gives photometric, palette and
  // resolution when the bitmap came from a TIFF page.
  void AddBitmapImage(const TPDFWorkBitmap& bitmap, const TTIFFPage* page);
  // The same, taking over the samples (no second copy of a large page).
  void AddBitmapImage(TPDFWorkBitmap&& bitmap, const TTIFFPage* page);
  int MaskKind() const;

  const std::string& Name() const { return FName; }
  TPDFIndRef* Reference() const { return FReference; }
  TPDFDictionary* Dictionary() const { return FDict; }
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  int SourceKind() const { return FKind; }
  int Compress() const { return FCompress; }
  void SetCompress(int c) { FCompress = c; }
  int XResolution() const { return FXRes; }
  int YResolution() const { return FYRes; }
  // 1 no unit (the resolutions give the pixels' shape only), 2 inches, 3
  // centimetres; 0 unknown.
  int ResolutionUnit() const { return FResUnit; }
  void SetFont(TPDFIndRef* font) { FFont = font; }
  // Where the check of data embedded as it is goes (the document's queue,
  // page the number of the page that shows the image); without, the data
  // is checked at once.
  void SetDataChecks(TPDFDataChecks* checks, int page) {
    FChecks = checks;
    FCheckPage = page;
  }
  // A number unique to this image among live images (strip names use it).
  uint64_t Serial() const { return FSerial; }

private:
  void MakeIndirect(TPDFObject* object);
  TPDFObject* PaletteColorSpace(const TTIFFPage& page, int bits);

  TPDFStructure* FPool;
  std::string FName;
  TPDFIndRef* FReference = nullptr;
  int FWidth = 0, FHeight = 0;
  TPDFDictionary* FDict = nullptr;
  int FKind = 0;
  int FCompress = 0;
  int FXRes = 0, FYRes = 0, FResUnit = 0;
  TPDFIndRef* FFont = nullptr;
  uint64_t FSerial;
  TPDFDataChecks* FChecks = nullptr;
  int FCheckPage = 1;
};

// The resolution, in dots per inch, a page for the image is sized by: the
// image's own; 300 dpi when it has none; where it gives only the shape of
// its pixels (TIFF resolution unit 1, JPEG density unit 0), 300 dpi across
// and the height in the shape it gives.
void PdfImageResolution(const TPDFImage& image, double& xdpi, double& ydpi);

// Loads an uncompressed Windows bitmap (1, 4, 8, 24 or 32 bits) into a work
// bitmap of 1-bit, 8-bit gray or 24-bit RGB samples; raises on bad data.
// firstPaletteRedZero tells whether palette entry 0 has red 0 (1-bit only).
TPDFWorkBitmap LoadBmpBitmap(std::string_view file, bool& firstPaletteRedZero);
