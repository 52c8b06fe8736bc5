// The file-format registry: one record per file type (type, display name,
// extensions, parameter-dialog pages, reader, writer, content test), and
// format detection by content.
//
// The 20 built-in formats are registered at start-up with empty reader and
// writer slots; each format library fills its slots (SetFormatReader /
// SetFormatWriter) from its own initialise function. A slot that is still
// empty means the direction is not available: loading or saving that type is
// reported as unsupported.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxProgress.h"

class TPxBitmap;
class TStream;

// Reads from the stream's current position into bitmap; with paramsOnly set
// only the parameters are filled (bitmap may then be nil). Bad data sets the
// progress record's aborting flag; the reader may also raise.
using TPxReadProc = void (*)(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, bool paramsOnly,
                             TPxProgressRec& progress);
// Writes bitmap at the stream's current position.
using TPxWriteProc = void (*)(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress);
// The number of images (pages, frames) of the data at the stream's position,
// 0 when it cannot be read. Never raises on damaged data.
using TPxCountProc = int (*)(TStream& stream);
// The same count; damage says what cannot be reached when the file is cut
// short or its chain of images is broken (empty for a sound file).
using TPxDamageCountProc = int (*)(TStream& stream, std::string& damage);
// True when the stream at its current position holds this format (called
// with the record's own type). Must leave the position where it was.
using TPxTestProc = bool (*)(TStream& stream, int fileType);

// Parameter-dialog page bits.
enum : uint16_t {
  ppJPEG = 1 << 2,
  ppTIFF = 1 << 3,
  ppGIF = 1 << 4,
  ppBMP = 1 << 5,
  ppPCX = 1 << 6,
  ppPNG = 1 << 7,
  ppTGA = 1 << 8,
  ppJ2000 = 1 << 9,
};

struct TPxFileFormatInfo {
  TPxFileType FileType = ioUnknown;
  std::string DisplayName;  // at most 80 characters
  std::string Extensions;   // upper case, without dots, separated by ";"
  bool BuiltIn = false;
  uint16_t DialogPages = 0;
  TPxReadProc Reader = nullptr;
  TPxWriteProc Writer = nullptr;
  TPxTestProc Test = nullptr;
  // Multi-image formats count their images without decoding them.
  TPxCountProc Counter = nullptr;
  // Formats whose images are chained also tell what the chain loses.
  TPxDamageCountProc DamageCounter = nullptr;
};

// Start-up and shut-down of the registry (called by PxIOInitialize /
// PxIOFinalize).
void BuildFormatRegistry();
void FreeFormatRegistry();

// Appends a copy; several records may carry one type (lookups take the first).
void RegisterFileFormat(const TPxFileFormatInfo& info);
// Removes the first record of that type; nothing when there is none.
void UnregisterFileFormat(int fileType);
int FileFormatCount();
// Records in registry order; nil past the end.
const TPxFileFormatInfo* FileFormatAt(int index);

const TPxFileFormatInfo* FileFormatByType(int fileType);
// Case-insensitive, with or without one leading ".".
const TPxFileFormatInfo* FileFormatByExtension(const std::string& extension);
int FileTypeByExtension(const std::string& extension);
// The n-th (0-based) stored extension of the type, empty past the end.
std::string FileFormatExtension(int fileType, int n);
int FileFormatExtensionCount(int fileType);
// True when the file name's extension has a record that can be read.
bool IsKnownFileFormat(const std::string& fileName);
// The GIF record is readable / writable only while a GIF LZW codec is
// installed (and the GIF reader / writer are registered).
void UpdateGifFormatEntry();

// Format libraries fill the slots of a built-in record (or of any record of
// that type). Returns false when the registry has no record of the type.
bool SetFormatReader(int fileType, TPxReadProc reader);
bool SetFormatWriter(int fileType, TPxWriteProc writer);
bool SetFormatCounter(int fileType, TPxCountProc counter);
bool SetFormatDamageCounter(int fileType, TPxDamageCountProc counter);

// Content detection: the type of the content at the stream's current
// position, or 0. The position is where it was afterwards, whatever happens.
int FindStreamFormat(TStream& stream);
// 0 for an empty name or a file that cannot be opened. With checkExtension,
// the content type must agree with the extension's record (ICO / CUR content
// takes the extension's type), else 0.
int FindFileFormat(const std::string& fileName, bool checkExtension);
bool IsAviStream(TStream& stream);

// The content tests of the detection chain. Each leaves the stream position
// unchanged. The I/O supplies the signature tests; a format library may put
// its own in place. The camera-RAW tests need the RAW parser and are nil
// until the RAW reader installs them (nil counts as "no").
struct TPxSignatureTests {
  bool (*IsTiffHeader)(TStream&) = nullptr;
  bool (*IsCameraRawTiff)(TStream&) = nullptr;
  bool (*IsPngSignature)(TStream&) = nullptr;
  bool (*IsIcoFile)(TStream&) = nullptr;
  bool (*IsCurFile)(TStream&) = nullptr;
  bool (*IsTgaHeader)(TStream&) = nullptr;
  bool (*IsPnmHeader)(TStream&) = nullptr;
  int64_t (*FindJpegSoi)(TStream&) = nullptr;
  bool (*IsJp2Signature)(TStream&) = nullptr;
  bool (*IsJ2kCodestream)(TStream&) = nullptr;
  bool (*IsDcxFile)(TStream&) = nullptr;
  bool (*IsWmfHeader)(TStream&) = nullptr;
  bool (*IsEmfHeader)(TStream&) = nullptr;
  bool (*IsPsdSignature)(TStream&) = nullptr;
  bool (*IsCameraRaw)(TStream&) = nullptr;
};
extern TPxSignatureTests SignatureTests;
// Puts the I/O's own signature tests into SignatureTests.
void InstallDefaultSignatureTests();

// The I/O's own signature tests (see PxSignatures.cpp).
bool PxIsTiffHeader(TStream& s);
bool PxIsCameraRawTiff(TStream& s);
bool PxIsPngSignature(TStream& s);
bool PxIsIcoFile(TStream& s);
bool PxIsCurFile(TStream& s);
bool PxIsTgaHeader(TStream& s);
bool PxIsPnmHeader(TStream& s);
int64_t PxFindJpegSoi(TStream& s);
bool PxIsJp2Signature(TStream& s);
bool PxIsJ2kCodestream(TStream& s);
bool PxIsDcxFile(TStream& s);
bool PxIsWmfHeader(TStream& s);
bool PxIsEmfHeader(TStream& s);
bool PxIsPsdSignature(TStream& s);

// LZW codec hooks, nil until the codecs install them. Every new parameter
// record copies them (SetDefaults).
extern TTiffLzwDecodeProc TiffLzwDecodeProc;
extern TTiffLzwEncodeProc TiffLzwEncodeProc;
extern TGifLzwDecodeProc GifLzwDecodeProc;
extern TGifLzwEncodeProc GifLzwEncodeProc;

// Start-up and shut-down of the image I/O: LZW hooks cleared, registry built,
// signature tests and ConvertColorSpaceRowProc installed. Safe to call more
// than once; registers its finaliser with PxRegisterFinalizer.
void PxIOInitialize();
void PxIOFinalize();
