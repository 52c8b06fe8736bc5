/*
 * Keeps the list of file-format records and decides which format a name or a stream belongs to.
 * PxIOInitialize must come first: it clears the codec hooks, builds the list and installs the
 * signature tests, and format libraries then fill the records' slots by type. Lookups stop at the
 * first matching record, so registration order decides between records sharing a type or
 * extension. Content detection runs a fixed chain of tests and asks the records' own tests near
 * its end. List, hooks and test table are globals without a lock, so no thread may change them
 * while another uses them.
 */
#include "imaging/io/PxFormatRegistry.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/io/PxColorSpaceRow.h"
#include "imaging/model/PxModule.h"
#include "platform/core/Files.h"
#include "platform/core/Streams.h"

TTiffLzwDecodeProc TiffLzwDecodeProc = nullptr;
TTiffLzwEncodeProc TiffLzwEncodeProc = nullptr;
TGifLzwDecodeProc GifLzwDecodeProc = nullptr;
TGifLzwEncodeProc GifLzwEncodeProc = nullptr;

TPxSignatureTests SignatureTests;

namespace {
// The records are held by pointer, so an address given out by a lookup stays good when the list
// grows. It dies when its record is unregistered or the registry is rebuilt or freed.
std::vector<std::unique_ptr<TPxFileFormatInfo>>& Registry() {
  static std::vector<std::unique_ptr<TPxFileFormatInfo>> list;
  return list;
}
// The GIF reader and writer as registered; the GIF record exposes them only
// while the GIF codec hooks are installed.
TPxReadProc gGifReader = nullptr;
// Both are kept even while a hook is missing, so that a later UpdateGifFormatEntry can still put
// them into the record.
TPxWriteProc gGifWriter = nullptr;
bool gIOInitialized = false;

// Built-in records answer "no" to the run-time content test; detection of the
// built-in formats is the fixed chain of FindStreamFormat.
bool BuiltInTest(TStream&, int) { return false; }

std::string Lower(std::string s) { return LowerCase(std::move(s)); }

// Restores a stream position on every way out.
class TPositionKeeper {
public:
  explicit TPositionKeeper(TStream& s) : FStream(s), FPos(s.Position()) {}
  // Nothing may leave the destructor: it also runs while another exception unwinds, and a second
  // one would end the program.
  ~TPositionKeeper() {
    try {
      FStream.Seek(FPos, soBeginning);
    } catch (...) {
    }
  }
  int64_t Start() const { return FPos; }

private:
  TStream& FStream;
  int64_t FPos;
};

// Reads up to n bytes at the start position; the rest of buf is zero.
int64_t ReadHead(TStream& s, int64_t start, uint8_t* buf, int64_t n) {
  std::memset(buf, 0, static_cast<size_t>(n));
  s.Seek(start, soBeginning);
  int64_t got = 0;
  // Read may deliver less than asked, so it is repeated until n bytes are there or nothing more
  // comes. The count tells callers about a short stream.
  while (got < n) {
    const int64_t r = s.Read(buf + got, n - got);
    if (r <= 0) break;
    got += r;
  }
  return got;
}

// The first 12 bytes as a text ending at the first zero byte (at most 5
// characters), compared with tag.
bool HeadTextIs(const uint8_t* head, const char* tag) {
  // The sixth byte stays zero and ends the text. "JFIF" followed by a zero matches the tag "JFIF";
  // "JFIFX" is copied as five characters and does not.
  char text[6] = {};
  for (int i = 0; i < 5 && head[i]; ++i) text[i] = static_cast<char>(head[i]);
  return std::strcmp(text, tag) == 0;
}
}  // namespace

// Starts from an empty list, so records added by RegisterFileFormat and slots filled earlier are
// lost, and format libraries must fill theirs after this call.
void BuildFormatRegistry() {
  auto& reg = Registry();
  reg.clear();
  gGifReader = nullptr;
  gGifWriter = nullptr;
  struct TRow {
    int Type;
    const char* Name;
    const char* Ext;
    uint16_t Pages;
  };
  static const TRow rows[] = {
      {ioTIFF, "TIFF Bitmap", "TIF;TIFF;FAX;G3N;G3F;XIF", ppTIFF},
      {ioGIF, "CompuServe Bitmap", "GIF", ppGIF},
      {ioJPEG, "JPEG Bitmap", "JPG;JPEG;JPE;JIF", ppJPEG},
      {ioPCX, "PaintBrush", "PCX", ppPCX},
      {ioBMP, "Windows Bitmap", "BMP;DIB;RLE", ppBMP},
      {ioICO, "Windows Icon", "ICO", 0},
      {ioCUR, "Windows Cursor", "CUR", 0},
      {ioPNG, "Portable Network Graphics", "PNG", ppPNG},
      {ioWMF, "Windows Metafile", "WMF", 0},
      {ioEMF, "Enhanced Windows Metafile", "EMF", 0},
      {ioTGA, "Targa Bitmap", "TGA;TARGA;VDA;ICB;VST;PIX", ppTGA},
      {ioPXM, "Portable Pixmap, GrayMap, BitMap", "PXM;PPM;PGM;PBM", 0},
      {ioWBMP, "Wireless Bitmap", "WBMP", 0},
      {ioJP2, "JPEG2000", "JP2", ppJ2000},
      {ioJ2K, "JPEG2000 Code Stream", "J2K;JPC;J2C", ppJ2000},
      {ioPS, "PostScript Level 2", "PS;EPS", 0},
      {ioPDF, "Adobe PDF", "PDF", 0},
      {ioDCX, "Multipage PCX", "DCX", 0},
      {ioRAW, "Camera RAW", "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;SR2", 0},
      {ioPSD, "Photoshop PSD", "PSD", 0},
  };
  for (const TRow& r : rows) {
    TPxFileFormatInfo info;
    info.FileType = r.Type;
    info.DisplayName = r.Name;
    info.Extensions = r.Ext;
    info.BuiltIn = true;
    info.DialogPages = r.Pages;
    // Reader and writer stay empty until the format library fills them.
    info.Test = BuiltInTest;
    reg.push_back(std::make_unique<TPxFileFormatInfo>(info));
  }
}

void FreeFormatRegistry() {
  Registry().clear();
  gGifReader = nullptr;
  gGifWriter = nullptr;
}

void RegisterFileFormat(const TPxFileFormatInfo& info) {
  auto copy = std::make_unique<TPxFileFormatInfo>(info);
  // The limit is applied to the copy; the caller's record keeps its full texts.
  if (copy->DisplayName.size() > 80) copy->DisplayName.resize(80);
  if (copy->Extensions.size() > 80) copy->Extensions.resize(80);
  Registry().push_back(std::move(copy));
}

void UnregisterFileFormat(int fileType) {
  auto& reg = Registry();
  for (auto it = reg.begin(); it != reg.end(); ++it)
    if ((*it)->FileType == fileType) {
      // The erase invalidates the iterator, hence the immediate return. A later record of the same
      // type now becomes the one that lookups find.
      reg.erase(it);
      return;
    }
}

int FileFormatCount() { return static_cast<int>(Registry().size()); }

const TPxFileFormatInfo* FileFormatAt(int index) {
  auto& reg = Registry();
  return index >= 0 && index < static_cast<int>(reg.size()) ? reg[index].get() : nullptr;
}

namespace {
TPxFileFormatInfo* MutableByType(int fileType) {
  for (auto& r : Registry())
    if (r->FileType == fileType) return r.get();
  return nullptr;
}

std::vector<std::string> SplitExtensions(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  // With "TIF;TIFF", the first pass takes 0 to 3 and moves start to 4; the second finds no
  // semicolon, takes the rest and stops. Empty pieces, as in "TIF;;FAX" or after a closing
  // semicolon, are skipped.
  while (start <= list.size()) {
    const size_t semi = list.find(';', start);
    const size_t end = semi == std::string::npos ? list.size() : semi;
    if (end > start) out.push_back(list.substr(start, end - start));
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  return out;
}
}  // namespace

const TPxFileFormatInfo* FileFormatByType(int fileType) { return MutableByType(fileType); }

const TPxFileFormatInfo* FileFormatByExtension(const std::string& extension) {
  std::string ext = Lower(extension);
  // ".TIF" becomes "tif", and "." becomes empty and finds nothing, so a name without an extension
  // has no format.
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  if (ext.empty()) return nullptr;
  for (auto& r : Registry())
    for (const std::string& e : SplitExtensions(r->Extensions))
      if (Lower(e) == ext) return r.get();
  return nullptr;
}

int FileTypeByExtension(const std::string& extension) {
  const TPxFileFormatInfo* info = FileFormatByExtension(extension);
  return info ? info->FileType : 0;
}

std::string FileFormatExtension(int fileType, int n) {
  const TPxFileFormatInfo* info = FileFormatByType(fileType);
  if (!info || n < 0) return std::string();
  const auto list = SplitExtensions(info->Extensions);
  return n < static_cast<int>(list.size()) ? list[n] : std::string();
}

int FileFormatExtensionCount(int fileType) {
  const TPxFileFormatInfo* info = FileFormatByType(fileType);
  return info ? static_cast<int>(SplitExtensions(info->Extensions).size()) : 0;
}

bool IsKnownFileFormat(const std::string& fileName) {
  const TPxFileFormatInfo* info = FileFormatByExtension(ExtractFileExt(fileName));
  // Only the name is looked at, the file is not opened. A registered extension still answers false
  // until its reader slot is filled.
  return info && info->Reader;
}

// The hooks are plain variables that report no change, so this has to be called after one is set
// or cleared. Reading and writing are switched separately, each by its own hook.
void UpdateGifFormatEntry() {
  if (TPxFileFormatInfo* gif = MutableByType(ioGIF)) {
    gif->Reader = GifLzwDecodeProc ? gGifReader : nullptr;
    gif->Writer = GifLzwEncodeProc ? gGifWriter : nullptr;
  }
}

bool SetFormatReader(int fileType, TPxReadProc reader) {
  TPxFileFormatInfo* info = MutableByType(fileType);
  if (!info) return false;
  // The built-in GIF reader is parked and reaches the record through UpdateGifFormatEntry. True is
  // therefore returned even when the slot stays empty for want of a decoder. A GIF record that is
  // not built in takes its reader directly, whatever the hooks are.
  if (fileType == ioGIF && info->BuiltIn) {
    gGifReader = reader;
    UpdateGifFormatEntry();
  } else {
    info->Reader = reader;
  }
  return true;
}

bool SetFormatWriter(int fileType, TPxWriteProc writer) {
  TPxFileFormatInfo* info = MutableByType(fileType);
  if (!info) return false;
  if (fileType == ioGIF && info->BuiltIn) {
    gGifWriter = writer;
    UpdateGifFormatEntry();
  } else {
    info->Writer = writer;
  }
  return true;
}

bool SetFormatCounter(int fileType, TPxCountProc counter) {
  TPxFileFormatInfo* info = MutableByType(fileType);
  if (!info) return false;
  info->Counter = counter;
  return true;
}

bool SetFormatDamageCounter(int fileType, TPxDamageCountProc counter) {
  TPxFileFormatInfo* info = MutableByType(fileType);
  if (!info) return false;
  info->DamageCounter = counter;
  return true;
}

// ---------------------------------------------------------------------------
// Detection

bool IsAviStream(TStream& stream) {
  TPositionKeeper keep(stream);
  uint8_t b[12];
  // Bytes 4 to 7 lie between the two tags and are not checked, but all 12 must be there.
  if (ReadHead(stream, keep.Start(), b, 12) < 12) return false;
  return std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "AVI ", 4) == 0;
}

namespace {
// A Windows bitmap without its file header (as the clipboard holds one): an
// info header of a known size, one plane, a known depth and compression and
// a size that is not empty.
bool IsHeaderlessDib(TStream& stream, int64_t start) {
  uint8_t h[16];
  if (ReadHead(stream, start, h, 16) < 16) return false;
  auto le32 = [&](int at) {
    return uint32_t(h[at]) | uint32_t(h[at + 1]) << 8 | uint32_t(h[at + 2]) << 16 | uint32_t(h[at + 3]) << 24;
  };
  auto le16 = [&](int at) { return unsigned(h[at]) | unsigned(h[at + 1]) << 8; };
  const uint32_t size = le32(0);
  if (size != 40 && size != 52 && size != 56 && size != 108 && size != 124) return false;
  const int32_t width = int32_t(le32(4)), height = int32_t(le32(8));
  const unsigned bits = le16(14);
  // A negative height is accepted, as DIBs use it for rows stored top-down. INT32_MIN is refused
  // because it has no positive counterpart in 32 bits.
  if (width <= 0 || height == 0 || height == INT32_MIN || le16(12) != 1) return false;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  uint8_t c[4];
  // The compression field starts at byte 16, just behind the part read above. This read moves the
  // stream, so the caller must seek back.
  if (ReadHead(stream, start + 16, c, 4) < 4) return false;
  return (uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 | uint32_t(c[3]) << 24) <= 6;
}

// The first hit wins, so the order of the tests is part of the result: moving a loose test ahead
// of a strict one changes what files are taken for.
int DetectChain(TStream& stream, int64_t start) {
  const int64_t size = stream.Size();
  uint8_t head[12];
  // The count is not needed: missing bytes are zero, and the size conditions below guard the short
  // tags.
  ReadHead(stream, start, head, 12);
  stream.Seek(start, soBeginning);
  const TPxSignatureTests& t = SignatureTests;
  // Seeks to the start before and after each call, so that a test which moves the stream cannot
  // mislead the next one. A nil test counts as "no".
  auto test = [&](bool (*fn)(TStream&)) {
    if (!fn) return false;
    stream.Seek(start, soBeginning);
    const bool r = fn(stream);
    stream.Seek(start, soBeginning);
    return r;
  };
  // Sizes are those of the whole stream, as the chain has always used them.
  if (size > 12 && HeadTextIs(head, "JFIF")) return ioJPEG;
  if (size > 13 && head[0] == 'G' && head[1] == 'I' && head[2] == 'F') return ioGIF;
  if (size > 12 && HeadTextIs(head, "PCX2")) return ioPCX;
  if (size > 4 && head[0] == 'P' && head[1] == 'C' && head[2] == 'X' && head[3] == 0) return ioPCX;
  if (size > 14 && head[0] == 'B' && head[1] == 'M') return ioBMP;
  // Only two bytes are compared here, so the longer "PCX" tags and the BMP tag are tried before
  // it.
  if (size > 128 && head[0] == 10 && head[1] <= 5) return ioPCX;
  if (size > 12 && HeadTextIs(head, "TIFF")) return ioTIFF;
  // A camera-RAW file built on TIFF is passed over here and goes on down the chain, to IsCameraRaw
  // at the end if nothing else claims it. Without an IsCameraRawTiff test it would be reported as
  // plain TIFF.
  if (test(t.IsTiffHeader) && !test(t.IsCameraRawTiff)) return ioTIFF;
  if (size > 8 && test(t.IsPngSignature)) return ioPNG;
  if (test(t.IsIcoFile)) return ioICO;
  if (test(t.IsCurFile)) return ioCUR;
  if (test(t.IsTgaHeader)) return ioTGA;
  if (test(t.IsPnmHeader)) return ioPXM;
  if (IsHeaderlessDib(stream, start)) {
    stream.Seek(start, soBeginning);
    return ioBMP;
  }
  if (t.FindJpegSoi) {
    stream.Seek(start, soBeginning);
    // The result is a position, not a yes or no: zero counts as found, and only a negative value
    // means none.
    const int64_t p = t.FindJpegSoi(stream);
    stream.Seek(start, soBeginning);
    if (p >= 0) return ioJPEG;
  }
  if (test(t.IsJp2Signature)) return ioJP2;
  if (test(t.IsJ2kCodestream)) return ioJ2K;
  if (IsAviStream(stream)) return ioAVI;
  if (test(t.IsDcxFile)) return ioDCX;
  if (test(t.IsWmfHeader)) return ioWMF;
  if (test(t.IsEmfHeader)) return ioEMF;
  if (test(t.IsPsdSignature)) return ioPSD;
  // Registered formats are asked after the built-in tests, so a record's own test cannot take
  // content that the chain above already recognises. Among themselves they are asked in registry
  // order.
  for (int i = 0; i < FileFormatCount(); ++i) {
    const TPxFileFormatInfo* r = FileFormatAt(i);
    if (!r->Test) continue;
    stream.Seek(start, soBeginning);
    const bool hit = r->Test(stream, r->FileType);
    stream.Seek(start, soBeginning);
    if (hit) return r->FileType;
  }
  if (test(t.IsCameraRaw)) return ioRAW;
  return ioUnknown;
}
}  // namespace

// An exception from one test ends the whole detection as unknown; the tests after it are not
// tried. The position is restored on that way out too.
int FindStreamFormat(TStream& stream) {
  TPositionKeeper keep(stream);
  try {
    return DetectChain(stream, keep.Start());
  } catch (...) {
    return ioUnknown;
  }
}

int FindFileFormat(const std::string& fileName, bool checkExtension) {
  if (fileName.empty()) return 0;
  int content = 0;
  try {
    // A file that cannot be opened raises here and gives 0. The stream is closed at the end of the
    // block, before the extension is compared.
    TFileStream fs(fileName, fmOpenRead);
    content = FindStreamFormat(fs);
  } catch (...) {
    return 0;
  }
  const TPxFileFormatInfo* byExt = FileFormatByExtension(ExtractFileExt(fileName));
  // Many camera files look like TIFF inside. A ".NEF" file with TIFF content is reported as ioRAW,
  // with or without checkExtension, and then also agrees with its extension below.
  if (byExt && byExt->FileType == ioRAW && content == ioTIFF) content = ioRAW;
  if (!checkExtension) return content;
  // AVI content has no built-in record, so with checkExtension it gives 0 unless a matching record
  // has been registered.
  if (content == 0 || !byExt) return 0;
  // Icon content in a ".CUR" file gives ioCUR, where the plain comparison below would give 0.
  if (content == ioICO || content == ioCUR) return byExt->FileType;
  return content == byExt->FileType ? content : 0;
}

void InstallDefaultSignatureTests() {
  // The table is filled aside and assigned whole, so tests that a library had put in place are
  // replaced as well. Libraries must install theirs after this.
  TPxSignatureTests t;
  t.IsTiffHeader = PxIsTiffHeader;
  t.IsCameraRawTiff = PxIsCameraRawTiff;
  t.IsPngSignature = PxIsPngSignature;
  t.IsIcoFile = PxIsIcoFile;
  t.IsCurFile = PxIsCurFile;
  t.IsTgaHeader = PxIsTgaHeader;
  t.IsPnmHeader = PxIsPnmHeader;
  t.FindJpegSoi = PxFindJpegSoi;
  t.IsJp2Signature = PxIsJp2Signature;
  t.IsJ2kCodestream = PxIsJ2kCodestream;
  t.IsDcxFile = PxIsDcxFile;
  t.IsWmfHeader = PxIsWmfHeader;
  t.IsEmfHeader = PxIsEmfHeader;
  t.IsPsdSignature = PxIsPsdSignature;
  t.IsCameraRaw = nullptr;
  SignatureTests = t;
}

void PxIOInitialize() {
  if (gIOInitialized) return;
  // Later calls return before they can clear hooks or rebuild the list, which would throw away
  // what the format libraries have filled in since.
  gIOInitialized = true;
  GifLzwDecodeProc = nullptr;
  GifLzwEncodeProc = nullptr;
  TiffLzwDecodeProc = nullptr;
  TiffLzwEncodeProc = nullptr;
  BuildFormatRegistry();
  InstallDefaultSignatureTests();
  SetTraceFileName(std::string());
  ConvertColorSpaceRowProc = ConvertColorSpaceRow;
  PxRegisterFinalizer(PxIOFinalize);
}

void PxIOFinalize() {
  // May run both directly and as the registered finalizer; the second call does nothing. Clearing
  // the flag lets PxIOInitialize build everything anew.
  if (!gIOInitialized) return;
  gIOInitialized = false;
  FreeFormatRegistry();
  SetTraceFileName(std::string());
}
