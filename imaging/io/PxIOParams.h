// TPxIOParams: the parameter record that travels with every page image. It
// holds what the last reader found in a file (size, bits, resolution,
// compression, page index and count, palette, metadata) and what the next
// writer is to produce (compression, quality, colour space, per-format
// options). Readers and writers read and write its fields by name.
//
// A few values are kept twice and mirrored by setters (page index and count,
// orientation, resolution, the load-thumbnail request): those fields are
// private and only readable through their getters.
//
// Nothing in the record is thread-safe; one thread uses it at a time.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "imaging/model/PxCore.h"

class TImagoIO;
class TPxBitmap;
class TPxView;
class TPxICC;
class TPxMarkerList;
class TPxIPTCInfoList;
class TPxImagingAnnot;
class TPxTagsHandler;
class TStream;

// File type numbers of the format registry.
using TPxFileType = int;
enum : int {
  ioUnknown = 0,
  ioTIFF = 1,
  ioGIF = 2,
  ioJPEG = 3,
  ioPCX = 4,
  ioBMP = 5,
  ioICO = 6,
  ioCUR = 7,
  ioPNG = 8,
  ioWMF = 9,
  ioEMF = 10,
  ioTGA = 11,
  ioPXM = 12,
  ioJP2 = 13,
  ioJ2K = 14,
  ioAVI = 15,
  ioWBMP = 16,
  ioPS = 17,
  ioPDF = 18,
  ioDCX = 19,
  ioRAW = 20,
  ioBMPRAW = 21,
  ioPSD = 24,
};

// TIFF compression of a page read, and the one to write.
using TPxTIFFCompression = uint8_t;
enum : uint8_t {
  ioTIFF_UNCOMPRESSED = 0,
  ioTIFF_CCITT1D = 1,
  ioTIFF_G3FAX1D = 2,
  ioTIFF_G3FAX2D = 3,
  ioTIFF_G4FAX = 4,
  ioTIFF_LZW = 5,
  ioTIFF_OLDJPEG = 6,
  ioTIFF_JPEG = 7,
  ioTIFF_PACKBITS = 8,
  ioTIFF_ZIP = 9,
  ioTIFF_UNKNOWN = 10,
};

// LZW codec routines (TIFF and GIF variants). Their state types belong to the
// codecs; the I/O only passes the references around.
struct TPxTiffLzwDecodeState;
struct TPxTiffLzwEncodeState;
// Decodes the next row of a strip. state nil: a new state on data (dataLength
// bytes) and the first row; data nil: frees the state, returns nil. Returns
// nil when no further row can be decoded.
using TTiffLzwDecodeProc = uint8_t* (*)(const uint8_t* data, int64_t dataLength, int rowLength,
                                        TPxTiffLzwDecodeState*& state);
// Codes one row as the continuation of the strip; data nil finishes the
// strip (pending code, EOI, flush) and frees the state.
using TTiffLzwEncodeProc = void (*)(const uint8_t* data, int length, TStream* stream,
                                    TPxTiffLzwEncodeState*& state);
// Reads one GIF image's data into pixels (width x height indices). On failure
// the stream stays where the call found it.
using TGifLzwDecodeProc = void (*)(TStream& stream, int height, int width, bool interlaced, uint8_t* pixels);
// Writes the minimum code size, the coded pixels and the closing sub-block.
using TGifLzwEncodeProc = void (*)(TStream& stream, int height, int width, bool interlaced, const uint8_t* pixels,
                                   int bitsPerPixel);

struct TPxIcoSize {
  int Width = 0;
  int Height = 0;
};

class TPxIOParams {
public:
  explicit TPxIOParams(TImagoIO* owner = nullptr);
  ~TPxIOParams();
  TPxIOParams(const TPxIOParams&) = delete;
  TPxIOParams& operator=(const TPxIOParams&) = delete;

  TImagoIO* Owner() const { return FOwner; }

  void SetDefaults();
  // Clears what a load replaces (metadata, texts, profile) and keeps the
  // encoding options and the page index.
  void ResetForLoad();
  void ClearExif();
  // Every EXIF value of source (texts, numbers, rationals, the XP texts, the
  // GPS fields, orientation and EXIF resolution through their setters) and a
  // copy of its maker note; ExifImageDescription takes source's
  // TiffImageDescription.
  void CopyExifFields(const TPxIOParams& source);
  // A deep copy of source; Owner and NativePixelFormat stay as they were.
  void Assign(const TPxIOParams& source);
  // Copies only the encoding options.
  void AssignCompression(const TPxIOParams& source);

  // Mirrored values.
  int DpiX() const { return FDpiX; }
  int DpiY() const { return FDpiY; }
  // Also tell an attached view of the owner, on the user-interface thread.
  void SetDpiX(int v);
  void SetDpiY(int v);
  // Sets both resolutions without the setters (EXIF values and view untold).
  void AssignDpiDirect(int x, int y) {
    FDpiX = x;
    FDpiY = y;
  }
  double ExifXResolution() const { return FExifXResolution; }
  double ExifYResolution() const { return FExifYResolution; }
  // Sets both EXIF resolutions without touching DpiX and DpiY.
  void AssignExifResolutionDirect(double x, double y) {
    FExifXResolution = x;
    FExifYResolution = y;
  }
  void SetExifXResolution(double d);
  void SetExifYResolution(double d);
  int ImageIndex() const { return FImageIndex; }
  int TiffImageIndex() const { return FTiffImageIndex; }
  int DcxImageIndex() const { return FDcxImageIndex; }
  int GifImageIndex() const { return FGifImageIndex; }
  int IcoImageIndex() const { return FIcoImageIndex; }
  int CurImageIndex() const { return FCurImageIndex; }
  void SetImageIndex(int v);
  int ImageCount() const { return FImageCount; }
  int TiffImageCount() const { return FTiffImageCount; }
  int AviFrameCount() const { return FAviFrameCount; }
  int GifImageCount() const { return FGifImageCount; }
  int MediaFrameCount() const { return FMediaFrameCount; }
  void SetImageCount(int v);
  // The frame counts of the video roads alone (ImageCount is not touched).
  void SetAviFrameCount(int v) { FAviFrameCount = v; }
  void SetMediaFrameCount(int v) { FMediaFrameCount = v; }
  bool LoadThumbnail() const { return FLoadThumbnail; }
  bool JpegLoadThumbnail() const { return FJpegLoadThumbnail; }
  void SetLoadThumbnail(bool b);
  bool RawLoadThumbnail() const { return FRawLoadThumbnail; }
  void SetRawLoadThumbnail(bool b) { FRawLoadThumbnail = b; }
  int TiffOrientation() const { return FTiffOrientation; }
  int ExifOrientation() const { return FExifOrientation; }
  void SetTiffOrientation(int v) { FTiffOrientation = FExifOrientation = v; }
  void SetExifOrientation(int v) { FTiffOrientation = FExifOrientation = v; }

  // Indexed EXIF values; the index range is the caller's to respect.
  int ExifISOSpeedRatings(int i) const { return FExifISOSpeedRatings[i]; }
  void SetExifISOSpeedRatings(int i, int v) { FExifISOSpeedRatings[i] = v; }
  double ExifReferenceBlackWhite(int i) const { return FExifReferenceBlackWhite[i]; }
  void SetExifReferenceBlackWhite(int i, double v) { FExifReferenceBlackWhite[i] = v; }
  double ExifWhitePoint(int i) const { return FExifWhitePoint[i]; }
  void SetExifWhitePoint(int i, double v) { FExifWhitePoint[i] = v; }
  double ExifPrimaryChromaticities(int i) const { return FExifPrimaryChromaticities[i]; }
  void SetExifPrimaryChromaticities(int i, double v) { FExifPrimaryChromaticities[i] = v; }
  double ExifYCbCrCoefficients(int i) const { return FExifYCbCrCoefficients[i]; }
  void SetExifYCbCrCoefficients(int i, double v) { FExifYCbCrCoefficients[i] = v; }

  // Owned objects.
  TPxMarkerList& JpegMarkers() { return *FJpegMarkers; }
  TPxIPTCInfoList& IptcInfo() { return *FIptcInfo; }
  TPxTagsHandler& ExifMakerNote() { return *FExifMakerNote; }
  // The annotations, or nil; GetImagingAnnot creates them on demand.
  TPxImagingAnnot* ImagingAnnot() const { return FImagingAnnot.get(); }
  TPxImagingAnnot& GetImagingAnnot();
  void FreeImagingAnnot();
  // Profile of the image read (created empty on demand) and the target
  // profile (created on demand holding sRGB).
  TPxICC* InputIcc() const { return FInputIcc.get(); }
  TPxICC* OutputIcc() const { return FOutputIcc.get(); }
  TPxICC& InputProfile();
  TPxICC& OutputProfile();
  void FreeInputIcc();
  // The EXIF thumbnail, or nil.
  TPxBitmap* ExifThumbnail() const { return FExifThumbnail.get(); }
  // Creates an empty thumbnail when there is none.
  TPxBitmap& GetExifThumbnail();
  void FreeExifThumbnail();

  // Palette of the image read (indexed files), PaletteCount entries.
  const TRGBColor* Palette() const { return FPalette.empty() ? nullptr : FPalette.data(); }
  int PaletteCount() const { return static_cast<int>(FPalette.size()); }
  void SetPalette(const TRGBColor* colors, int count);
  void FreePalette() { FPalette.clear(); }

  // ----- Common -----
  int BitsPerSample = 8;
  std::string FileName;
  int SamplesPerPixel = 3;
  int Width = 0;
  int Height = 0;
  TPxFileType FileType = ioUnknown;

  // What the last reader had to say beyond success or failure: why a file
  // could not be read, or which part of a damaged page is missing (the rows
  // read up to there are kept). Cleared by ResetForLoad.
  std::string ReadMessage;
  // The page the last reader gave holds only part of its pixels: its data is
  // damaged or cut short, and what could not be decoded is blank or grey.
  // Cleared by ResetForLoad.
  bool PageDamaged = false;
  // What is known to be missing of the page this record describes, for the
  // roads that write or print it later from memory: the program sets it
  // when it keeps a page a reader found damaged (the reader's message).
  // Readers never set it; Assign copies it, ResetForLoad clears it.
  std::string KnownDamage;
  // The last reader refused the page for its size alone (ReadMessage says
  // by how much), not for damage. Cleared by ResetForLoad.
  bool PageTooLarge = false;
  // What the last writer wrote other than the parameters asked (a
  // compression the page cannot take, a kind the format cannot hold); empty
  // when it wrote what was asked. Writers that say nothing leave it alone.
  std::string WriteMessage;
  // The extension (lower case, with its dot) of the file being saved, for
  // formats whose extensions name a kind (.pbm, .pgm, .ppm); empty when the
  // writer goes to a stream.
  std::string SaveExtension;

  // ----- TIFF -----
  TPxTIFFCompression TiffCompression = 0;
  uint8_t TiffPhotometric = 2;
  int TiffPlanarConfig = 1;
  int TiffXPos = 0;
  int TiffYPos = 0;
  std::string TiffDocumentName;
  std::string TiffImageDescription;
  std::string TiffPageName;
  // NewSubfileType (254) and the Photoshop image resources (34377) of the
  // page read, written back with it.
  uint32_t TiffNewSubfileType = 0;
  std::vector<uint8_t> TiffPhotoshop;
  int TiffPageNumber = -1;
  int TiffPageCount = -1;
  TTiffLzwDecodeProc TiffLzwDecompress = nullptr;
  TTiffLzwEncodeProc TiffLzwCompress = nullptr;
  bool TiffAutoOrient = false;
  int TiffJpegQuality = 80;
  uint8_t TiffJpegColorSpace = 2;
  int TiffZipLevel = 1;
  int TiffFillOrder = 1;

  // ----- GIF -----
  std::string GifVersion = "GIF89a";
  int GifXPos = 0;
  int GifYPos = 0;
  int GifDelayTime = 0;
  bool GifTransparent = false;
  TRGBColor GifTranspColor{};
  bool GifInterlaced = false;
  int GifWinWidth = 0;
  int GifWinHeight = 0;
  TRGBColor GifBackground{};
  int GifRatio = 0;
  std::vector<std::string> GifComments;
  uint8_t GifDisposal = 2;
  TGifLzwDecodeProc GifLzwDecompress = nullptr;
  TGifLzwEncodeProc GifLzwCompress = nullptr;

  // ----- JPEG and JPEG 2000 -----
  uint8_t JpegColorSpace = 2;  // 0 RGB, 1 gray, 2 YCbCr, 3 CMYK, 4 YCbCrK
  int JpegQuality = 80;
  uint8_t JpegDctMethod = 0;  // 0 ISLOW, 1 IFAST, 2 FLOAT
  bool JpegOptimalHuffman = false;
  int JpegSmoothing = 0;
  bool JpegProgressive = false;
  uint8_t JpegScale = 1;  // 0 automatic, 1 full, 2 half, 3 quarter, 4 eighth
  int JpegScaleUsed = 1;
  int JpegWarningTotal = 0;  // not reset by SetDefaults, not copied
  int JpegWarningCode = 0;   // not reset by SetDefaults, not copied
  std::string JpegWarningText;  // the last warning in the library's words; not reset, not copied
  int JpegOriginalWidth = 0;
  int JpegOriginalHeight = 0;
  bool JpegAutoOrient = false;
  uint8_t J2kColorSpace = 1;  // 0 gray, 1 RGB, 2 YCbCr
  double J2kRate = 1.0;
  uint8_t J2kProgression = 0;

  // ----- PCX, BMP, ICO, CUR, PNG -----
  int PcxVersion = 5;
  uint8_t PcxCompression = 1;
  uint8_t BmpVersion = 1;
  uint8_t BmpCompression = 0;
  bool BmpAlphaChannel = false;
  TRGBColor IcoBackground{255, 255, 255};
  int CurHotSpotX = 0;
  int CurHotSpotY = 0;
  TRGBColor CurBackground{255, 255, 255};
  bool PngInterlaced = false;
  // The file gamma of a gAMA chunk (0 when none), written back with the image.
  double PngGamma = 0;
  TRGBColor PngBackground{};
  uint8_t PngFilter = 0;
  int PngCompressionLevel = 5;
  std::vector<std::string> PngTextKeys;
  std::vector<std::string> PngTextValues;
  // How the file held each text of PngTextKeys (missing entries: a plain
  // tEXt before the image data): an international text (iTXt, UTF-8, with
  // its language tag and translated keyword), compressed (zTXt or a
  // compressed iTXt), placed after the image data. The writer keeps each form.
  struct TPngTextForm {
    bool International = false;
    bool Compressed = false;
    bool AfterImage = false;
    std::string Language, TranslatedKey;
  };
  std::vector<TPngTextForm> PngTextForms;

  // ----- TGA -----
  int TgaXPos = 0;
  int TgaYPos = 0;
  bool TgaCompressed = true;
  std::string TgaImageId;
  std::string TgaAuthor;
  double TgaDate = 0.0;  // days since 1899-12-30, no time part by default
  std::string TgaJobName;
  TRGBColor TgaBackground{};
  double TgaAspectRatio = 1.0;
  double TgaGamma = 2.2;
  bool TgaGrayLevel = false;

  // ----- Metadata -----
  std::vector<std::string> PnmComments;
  bool ExifPresent = false;

  // ----- Media, PostScript, PDF -----
  int AviFrameDelay = 0;
  int MediaFrameDelay = 0;  // not reset by SetDefaults, not copied
  int PsPaperWidth = 595;
  int PsPaperHeight = 842;
  uint8_t PsCompression = 1;  // 0 RunLength, 1 G4, 2 G3 2-D, 3 JPEG
  std::string PsTitle = "No Title";
  int PdfPaperWidth = 595;
  int PdfPaperHeight = 842;
  uint8_t PdfCompression = 2;  // 0 none, 1 RunLength, 2 G4, 3 G3 2-D, 4 JPEG, 5 LZW
  std::string PdfTitle, PdfAuthor, PdfSubject, PdfKeywords, PdfCreator, PdfProducer;

  // ----- Camera RAW and headerless raw bitmap -----
  bool RawHalfSize = false;
  double RawGamma = 0.6;
  double RawBrightness = 1.0;
  double RawRedScale = 1.0;
  double RawBlueScale = 1.0;
  bool RawQuickInterpolate = true;
  bool RawAutoWhiteBalance = false;
  bool RawCameraWhiteBalance = false;
  bool RawFourColorRGB = false;
  std::string RawCamera;
  bool RawAutoAdjustColors = false;
  bool RawBitmapBGR = false;
  uint8_t RawBitmapPlanar = 0;
  int RawBitmapRowAlign = 8;
  int RawBitmapDataOffset = 0;

  // ----- Remaining -----
  bool PsdLoadLayers = false;
  std::string Xmp;
  bool NativePixelFormat = false;  // not copied by Assign
  std::array<TPxIcoSize, 16> IcoSizes{};
  std::array<int, 16> IcoBitCounts{};

  // ----- EXIF values (cleared by ClearExif) -----
  std::string ExifImageDescription, ExifMake, ExifModel;
  int ExifResolutionUnit = 0;
  std::string ExifSoftware, ExifArtist, ExifDateTime;
  int ExifYCbCrPositioning = 0;
  std::string ExifCopyright;
  double ExifExposureTime = 0, ExifFNumber = 0;
  int ExifExposureProgram = 0;
  std::string ExifExifVersion, ExifDateTimeOriginal, ExifDateTimeDigitized;
  double ExifCompressedBitsPerPixel = 0, ExifShutterSpeedValue = 0, ExifApertureValue = 0,
         ExifBrightnessValue = 0, ExifExposureBiasValue = 0, ExifMaxApertureValue = 0,
         ExifSubjectDistance = 0;
  int ExifMeteringMode = 0, ExifLightSource = 0, ExifFlash = 0;
  double ExifFocalLength = 0;
  std::string ExifSubsecTime, ExifSubsecTimeOriginal, ExifSubsecTimeDigitized, ExifFlashPixVersion;
  int ExifColorSpace = 0, ExifPixelXDimension = 0, ExifPixelYDimension = 0;
  std::string ExifRelatedSoundFile;
  double ExifFocalPlaneXResolution = 0, ExifFocalPlaneYResolution = 0;
  int ExifFocalPlaneResolutionUnit = 0;
  double ExifExposureIndex = 0;
  int ExifSensingMethod = 0, ExifFileSource = 0, ExifSceneType = 0;
  std::string ExifUserComment, ExifUserCommentCode;
  std::u16string ExifXPTitle, ExifXPComment, ExifXPAuthor, ExifXPKeywords, ExifXPSubject;
  int ExifExposureMode = -1, ExifWhiteBalance = -1;
  double ExifDigitalZoomRatio = -1.0;
  int ExifFocalLengthIn35mmFilm = -1, ExifSceneCaptureType = -1, ExifGainControl = -1, ExifContrast = -1,
      ExifSaturation = -1, ExifSharpness = -1, ExifSubjectDistanceRange = -1;
  std::string ExifImageUniqueID;
  std::string ExifGPSVersionID, ExifGPSLatitudeRef;
  double ExifGPSLatitudeDegree = 0, ExifGPSLatitudeMinute = 0, ExifGPSLatitudeSecond = 0;
  std::string ExifGPSLongitudeRef;
  double ExifGPSLongitudeDegree = 0, ExifGPSLongitudeMinute = 0, ExifGPSLongitudeSecond = 0;
  std::string ExifGPSAltitudeRef;
  double ExifGPSAltitude = 0;
  double ExifGPSTimeStampHour = 0, ExifGPSTimeStampMinute = 0, ExifGPSTimeStampSecond = 0;
  std::string ExifGPSSatellites, ExifGPSStatus, ExifGPSMeasureMode;
  double ExifGPSDOP = 0;
  std::string ExifGPSSpeedRef;
  double ExifGPSSpeed = 0;
  std::string ExifGPSTrackRef;
  double ExifGPSTrack = 0;
  std::string ExifGPSImgDirectionRef;
  double ExifGPSImgDirection = 0;
  std::string ExifGPSMapDatum, ExifGPSDestLatitudeRef;
  double ExifGPSDestLatitudeDegree = 0, ExifGPSDestLatitudeMinute = 0, ExifGPSDestLatitudeSecond = 0;
  std::string ExifGPSDestLongitudeRef;
  double ExifGPSDestLongitudeDegree = 0, ExifGPSDestLongitudeMinute = 0, ExifGPSDestLongitudeSecond = 0;
  std::string ExifGPSDestBearingRef;
  double ExifGPSDestBearing = 0;
  std::string ExifGPSDestDistanceRef;
  double ExifGPSDestDistance = 0;
  std::string ExifGPSDateStamp;
  // The Exif (1) and GPS (2) tags the file held, as directory x 65536 + tag:
  // a saved block writes a tag whose value is 0 only when the file had it.
  std::set<uint32_t> ExifTagsRead;
  // Exif and GPS tags without a field above (lens, serial numbers, offsets
  // of the times...), kept as read (values little-endian) to be written back.
  struct TExifExtraTag {
    uint8_t Directory = 1;  // 1 Exif, 2 GPS
    uint16_t Tag = 0, Type = 0;
    uint32_t Count = 0;
    std::vector<uint8_t> Data;
  };
  std::vector<TExifExtraTag> ExifExtraTags;
  // The JPEG bytes of the Exif thumbnail as read, written back when no
  // thumbnail image is given.
  std::vector<uint8_t> ExifThumbnailJpeg;
  bool ExifHad(int directory, int tag) const { return ExifTagsRead.count(uint32_t(directory) << 16 | uint32_t(tag)) > 0; }

private:
  void TellView(const std::function<void(TPxView*)>& change);
  void ClearExifValues();
  void CopyExifValues(const TPxIOParams& s);

  TImagoIO* FOwner = nullptr;
  // TImagoIO::TakeLoadFrom hands a whole record from one component to another.
  friend class TImagoIO;
  int FDpiX = 0, FDpiY = 0;
  double FExifXResolution = 0, FExifYResolution = 0;
  int FImageIndex = 0, FTiffImageIndex = 0, FDcxImageIndex = 0, FGifImageIndex = 0, FIcoImageIndex = 0,
      FCurImageIndex = 0;
  int FImageCount = 0, FTiffImageCount = 0, FAviFrameCount = 0, FGifImageCount = 0, FMediaFrameCount = 0;
  bool FLoadThumbnail = false, FJpegLoadThumbnail = false, FRawLoadThumbnail = false;
  int FTiffOrientation = 1, FExifOrientation = 0;
  std::array<int, 2> FExifISOSpeedRatings{};
  std::array<double, 6> FExifReferenceBlackWhite{};
  std::array<double, 2> FExifWhitePoint{};
  std::array<double, 6> FExifPrimaryChromaticities{};
  std::array<double, 3> FExifYCbCrCoefficients{};

  std::unique_ptr<TPxMarkerList> FJpegMarkers;
  std::unique_ptr<TPxIPTCInfoList> FIptcInfo;
  std::unique_ptr<TPxTagsHandler> FExifMakerNote;
  std::unique_ptr<TPxImagingAnnot> FImagingAnnot;
  std::unique_ptr<TPxICC> FInputIcc;
  std::unique_ptr<TPxICC> FOutputIcc;
  std::unique_ptr<TPxBitmap> FExifThumbnail;
  std::vector<TRGBColor> FPalette;
};

// A one-line text naming the format of a record and its compression details.
std::string IOParamsDescription(const TPxIOParams& params);
