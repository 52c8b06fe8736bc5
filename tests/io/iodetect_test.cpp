// Format registry lookups and detection by content.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeFormat.h"
#include "imaging/io/PxFormatRegistry.h"
#include "platform/core/Streams.h"
#include "tests/common/TestUtil.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds small file headers in memory and checks which format the registry reports for them, then
// tests lookups by extension, registration and the reader slots. The byte helpers assemble the
// headers, Cases() pairs each one with its expected type, and Detect() runs a header through a
// memory stream while checking that the stream position survives. Two tests share Cases(), once
// from the start of a stream and once from inside a larger one. The registry, the codec hooks and
// SignatureTests are global, so a test that changes them has to put them back, or the record
// counts and detections expected elsewhere no longer hold.
Bytes Pad(Bytes b, size_t size) {
  b.resize(size, 0);
  return b;
}
// The length is passed because signatures such as "II*\0" contain zero bytes, where a plain C
// string would end.
Bytes Str(const char* s, size_t n) { return Bytes(s, s + n); }
void Put16(Bytes& b, size_t o, uint16_t v, bool be = false) {
  // A write past the end grows the buffer and fills the gap with zeros, so fields can be placed by
  // offset alone. Put32 does the same.
  if (b.size() < o + 2) b.resize(o + 2);
  b[o] = be ? v >> 8 : v & 0xFF;
  b[o + 1] = be ? v & 0xFF : v >> 8;
}
void Put32(Bytes& b, size_t o, uint32_t v, bool be = false) {
  if (b.size() < o + 4) b.resize(o + 4);
  for (int i = 0; i < 4; ++i) b[o + i] = static_cast<uint8_t>(be ? v >> (24 - 8 * i) : v >> (8 * i));
}

// A TIFF whose first directory holds the given (tag, type, value) entries.
Bytes Tiff(bool be, std::vector<std::array<uint32_t, 3>> tags, size_t total = 64) {
  Bytes b = be ? Str("MM\0*", 4) : Str("II*\0", 4);
  // The directory starts at offset 8 with a two-byte entry count, so the 12-byte entries begin at
  // 10.
  Put32(b, 4, 8, be);
  Put16(b, 8, static_cast<uint16_t>(tags.size()), be);
  size_t o = 10;
  for (auto& t : tags) {
    Put16(b, o, static_cast<uint16_t>(t[0]), be);
    Put16(b, o + 2, static_cast<uint16_t>(t[1]), be);
    // Type 1 is BYTE: four of them fill the value field, as the DNG version tag needs. The other
    // types used here hold one value.
    Put32(b, o + 4, t[1] == 1 ? 4 : 1, be);
    // A SHORT sits in the first two bytes of the four-byte value field. Written as 32 bits in
    // big-endian order, the value 4 would become 00 00 00 04 and be read back as 0.
    if (t[1] == 3)
      Put16(b, o + 8, static_cast<uint16_t>(t[2]), be);
    else
      Put32(b, o + 8, t[2], be);
    o += 12;
  }
  // The four bytes after the last entry are the offset of the next directory, and zero ends the
  // chain. Two entries end at 34, so the table needs 38 bytes and is padded to 64.
  return Pad(b, std::max(total, o + 4));
}

// A six-byte header, one 16-byte entry for a 16 x 16 image, then data from offset 22. The ten
// bytes announced end at 32, inside the 40 there are.
Bytes Icon(uint16_t type) {
  Bytes b(40, 0);
  Put16(b, 2, type);
  Put16(b, 4, 1);
  b[6] = 16;
  b[7] = 16;
  Put32(b, 14, 10);  // bytes in resource
  Put32(b, 18, 22);  // offset just after the entry
  return b;
}

int Detect(const Bytes& data, int64_t start = 0) {
  TMemoryStream ms;
  ms.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  // Writing leaves the position at the end of the data, so it has to be set before detection.
  ms.SetPosition(start);
  const int t = FindStreamFormat(ms);
  EXPECT_EQ(ms.Position(), start) << "detection moved the stream";
  return t;
}

struct TCase {
  const char* Name;
  Bytes Data;
  int Type;
};

std::vector<TCase> Cases() {
  // Thirteen bytes in all: the tag, a zero gap, the 32-bit value at 8 and one closing 0xFF.
  Bytes jfif = Str("JFIF", 4);
  Put32(jfif, 8, 1);
  jfif.push_back(0xFF);
  Bytes tiffBlock = Pad(Str("TIFF", 4), 13);
  Bytes pcx2 = Pad(Str("PCX2", 4), 13);
  // TGA has no signature at its start, so the header fields have to be plausible: type 2, 24 bits,
  // 2 x 2 pixels. The case pads it to 30 bytes, the 18-byte header plus 12 bytes of pixels. A
  // depth of 7 alone makes it unknown.
  Bytes tga(18, 0);
  tga[2] = 2;
  tga[16] = 24;
  Put16(tga, 12, 2);
  Put16(tga, 14, 2);
  Bytes tgaBadDepth = tga;
  tgaBadDepth[16] = 7;
  // The same four bytes are expected to be found at offset 50 and not at offset 100.
  Bytes jpegLate = Pad(Bytes{}, 50);
  jpegLate.insert(jpegLate.end(), {0xFF, 0xD8, 0xFF, 0xE0});
  Bytes jpegTooLate = Pad(Str("abc", 3), 100);
  jpegTooLate.insert(jpegTooLate.end(), {0xFF, 0xD8, 0xFF, 0xE0});
  Bytes jp2;
  Put32(jp2, 0, 12, true);
  Put32(jp2, 4, 0x6A502020, true);
  Put32(jp2, 8, 0x0D0A870A, true);
  Bytes j2k = {0xFF, 0x4F, 0xFF, 0x51, 0, 0};
  Bytes avi = Str("RIFF\0\0\0\0AVI LIST", 16);
  // After the magic number comes a list of page offsets ended by zero. Here the one page lies at
  // 12, while dcxBad points to 4000 in a 40-byte file.
  Bytes dcx;
  Put32(dcx, 0, 0x3ADE68B1);
  Put32(dcx, 4, 12);
  Put32(dcx, 8, 0);
  dcx = Pad(dcx, 40);
  Bytes dcxBad = dcx;
  Put32(dcxBad, 4, 4000);
  // The placeable form puts a 22-byte header before the standard one, which wmfPlain holds alone.
  // The 9 is the standard header's size in 16-bit words, 18 bytes.
  Bytes wmf;
  Put32(wmf, 0, 0x9AC6CDD7);
  wmf = Pad(wmf, 22);
  Put16(wmf, 22, 1);
  Put16(wmf, 24, 9);
  wmf = Pad(wmf, 40);
  Bytes wmfPlain = Pad(Bytes{}, 2);
  Put16(wmfPlain, 0, 1);
  Put16(wmfPlain, 2, 9);
  wmfPlain = Pad(wmfPlain, 18);
  Bytes emf;
  Put32(emf, 0, 1);
  Put32(emf, 40, 0x464D4520);
  emf = Pad(emf, 100);
  // Fields are big-endian: version 1, three channels, depth 8 and colour mode 3. The bad copy
  // differs in its mode, 12.
  Bytes psd = Str("8BPS", 4);
  Put16(psd, 4, 1, true);
  Put16(psd, 12, 3, true);
  Put16(psd, 22, 8, true);
  Put16(psd, 24, 3, true);
  Bytes psdBadMode = psd;
  Put16(psdBadMode, 24, 12, true);
  Bytes pcxBytes = {10, 5};
  Bytes pcxOldVersion = {10, 6};
  Bytes mmBA = Tiff(true, {{256, 3, 4}, {257, 3, 4}});
  // Byte 8 is the high half of the big-endian entry count, which turns from 2 into 0xBA02.
  mmBA[8] = 0xBA;
  // Minimum sizes are tested on both sides: GIF 14 and 13 bytes, BMP 15 and 14, PCX 129 and 128,
  // PNG 9 and 8.
  return {
      {"JFIF stream header", jfif, ioJPEG},
      {"GIF of 14 bytes", Pad(Str("GIF89a", 6), 14), ioGIF},
      {"GIF of 13 bytes is too short", Pad(Str("GIF89a", 6), 13), ioUnknown},
      {"PCX2 stream header", pcx2, ioPCX},
      {"old PCX header", Pad(Str("PCX\0", 4), 5), ioPCX},
      {"BMP of 15 bytes", Pad(Str("BM", 2), 15), ioBMP},
      {"BMP of 14 bytes is too short", Pad(Str("BM", 2), 14), ioUnknown},
      {"PCX by its first bytes", Pad(pcxBytes, 129), ioPCX},
      {"PCX of 128 bytes is too short", Pad(pcxBytes, 128), ioUnknown},
      {"PCX version above 5", Pad(pcxOldVersion, 129), ioUnknown},
      {"TIFF stream header", tiffBlock, ioTIFF},
      {"TIFF little-endian", Tiff(false, {{256, 3, 4}, {257, 3, 4}}), ioTIFF},
      {"TIFF big-endian", Tiff(true, {{256, 4, 4}, {257, 4, 4}}), ioTIFF},
      {"TIFF without image length", Tiff(false, {{256, 3, 4}}), ioUnknown},
      {"big-endian TIFF with 0xBA at 8", mmBA, ioUnknown},
      {"camera-raw TIFF (CFA)", Tiff(false, {{256, 3, 4}, {257, 3, 4}, {262, 3, 32803}}), ioUnknown},
      {"camera-raw TIFF (DNG)", Tiff(false, {{256, 3, 4}, {257, 3, 4}, {50706, 1, 0x01010000}}), ioUnknown},
      {"PNG", Pad(Bytes{137, 80, 78, 71, 13, 10, 26, 10}, 9), ioPNG},
      {"PNG of 8 bytes is too short", Bytes{137, 80, 78, 71, 13, 10, 26, 10}, ioUnknown},
      {"ICO", Icon(1), ioICO},
      {"CUR", Icon(2), ioCUR},
      {"TGA", Pad(tga, 30), ioTGA},
      {"TGA with a bad depth", Pad(tgaBadDepth, 30), ioUnknown},
      {"PNM", Str("P6\n# comment\n2 3\n255\n", 21), ioPXM},
      {"PNM bilevel", Str("P1 4 4 0101", 11), ioPXM},
      {"PNM lower-case magic", Str("p5 2 2 255 ", 11), ioUnknown},
      {"PNM zero width", Str("P5 0 2 255 ", 11), ioUnknown},
      {"JPEG SOI after 50 bytes", jpegLate, ioJPEG},
      {"JPEG SOI after 103 bytes", jpegTooLate, ioUnknown},
      {"JPEG 2000 box format", Pad(jp2, 20), ioJP2},
      {"JPEG 2000 code stream", j2k, ioJ2K},
      {"AVI", avi, ioAVI},
      {"DCX", dcx, ioDCX},
      {"DCX with an offset past the end", dcxBad, ioUnknown},
      {"placeable WMF", wmf, ioWMF},
      {"plain WMF", wmfPlain, ioWMF},
      {"EMF", emf, ioEMF},
      {"PSD", Pad(psd, 30), ioPSD},
      {"PSD with a bad colour mode", Pad(psdBadMode, 30), ioUnknown},
      {"text", Str("hello world, nothing here", 25), ioUnknown},
      {"empty", Bytes{}, ioUnknown},
  };
}

}  // namespace

class DetectTest : public IOTest {};

TEST_F(DetectTest, SignatureChainByContent) {
  for (const TCase& c : Cases()) EXPECT_EQ(Detect(c.Data), c.Type) << c.Name;
}

TEST_F(DetectTest, DetectionFromAnInnerPositionKeepsThePosition) {
  // Content found at offset 5 of a larger stream; the stream stays at 5.
  for (const TCase& c : Cases()) {
    // The 200 bytes added below would lengthen the too-short cases past their limit: the 13-byte
    // GIF would have 213 bytes from the start position.
    if (c.Type == ioUnknown) continue;
    Bytes data = Str("xxxxx", 5);
    data.insert(data.end(), c.Data.begin(), c.Data.end());
    data.resize(data.size() + 200, 0);
    // The whole-stream size rules and the first-bytes rules (JFIF, GIF, PCX,
    // BM, TIFF blocks) read from the position, so they hold here too.
    EXPECT_EQ(Detect(data, 5), c.Type) << c.Name;
  }
}

TEST_F(DetectTest, RunTimeFormatsAreTestedAfterTheBuiltIns) {
  // The registration lasts until the end of the test, so the PNG below is detected while the
  // run-time format is present.
  fakefmt::TRegistration reg;
  EXPECT_EQ(Detect(fakefmt::MakeBytes(3, 2)), fakefmt::kType);
  // A built-in signature wins over a run-time test.
  Bytes png = {137, 80, 78, 71, 13, 10, 26, 10, 0, 0};
  EXPECT_EQ(Detect(png), ioPNG);
}

TEST_F(DetectTest, CameraRawTestIsConsultedLast) {
  const auto saved = SignatureTests.IsCameraRaw;
  SignatureTests.IsCameraRaw = [](TStream& s) {
    uint8_t b[2] = {};
    const int64_t p = s.Position();
    // This matches the plain little-endian TIFF too. That it is still reported as ioTIFF shows the
    // built-in test ran first, while the CFA file, which that test refuses, reaches this one.
    const bool hit = s.Read(b, 2) == 2 && b[0] == 'I' && b[1] == 'I';
    s.SetPosition(p + 1);  // a careless test: the chain puts the position back
    return hit;
  };
  EXPECT_EQ(Detect(Tiff(false, {{256, 3, 4}, {257, 3, 4}, {262, 3, 32803}})), ioRAW);
  EXPECT_EQ(Detect(Tiff(false, {{256, 3, 4}, {257, 3, 4}})), ioTIFF);
  SignatureTests.IsCameraRaw = saved;
}

TEST_F(DetectTest, ExtensionLookups) {
  for (const char* e : {"tif", ".TIF", "Tif", "tiff", ".g3n", "XIF"}) EXPECT_EQ(FileTypeByExtension(e), ioTIFF) << e;
  EXPECT_EQ(FileTypeByExtension("jp2"), ioJP2);
  EXPECT_EQ(FileTypeByExtension("jpc"), ioJ2K);
  EXPECT_EQ(FileTypeByExtension(".pix"), ioTGA);
  EXPECT_EQ(FileTypeByExtension("nef"), ioRAW);
  // AVI is recognised by content, yet no record answers to its extension.
  EXPECT_EQ(FileTypeByExtension("avi"), 0);
  EXPECT_EQ(FileTypeByExtension(""), 0);
  EXPECT_EQ(FileTypeByExtension("."), 0);
  EXPECT_EQ(FileFormatExtension(ioTIFF, 0), "TIF");
  EXPECT_EQ(FileFormatExtension(ioTIFF, 5), "XIF");
  EXPECT_EQ(FileFormatExtension(ioTIFF, 6), "");
  EXPECT_EQ(FileFormatExtension(77, 0), "");
  EXPECT_EQ(FileFormatExtensionCount(ioRAW), 13);
  EXPECT_EQ(FileFormatExtensionCount(77), 0);
  ASSERT_NE(FileFormatByType(ioPSD), nullptr);
  EXPECT_EQ(FileFormatByType(ioPSD)->DisplayName, "Photoshop PSD");
  EXPECT_EQ(FileFormatCount(), 20);
  int builtIn = 0;
  // A record adds 1 when it is built in and also has a test, so a sum of 20 proves both for every
  // record.
  for (int i = 0; i < FileFormatCount(); ++i) builtIn += FileFormatAt(i)->BuiltIn && FileFormatAt(i)->Test;
  EXPECT_EQ(builtIn, 20);
}

TEST_F(DetectTest, RegistrationAndReaderSlots) {
  {
    fakefmt::TRegistration reg(true, fakefmt::kType, "FAK;FK2");
    // A second registration of the same type adds a record instead of replacing the first, which
    // makes 20 + 2 = 22. Lookup by type returns the first, the one that owns FK2.
    fakefmt::TRegistration second(true, fakefmt::kType, "OTHER");
    EXPECT_EQ(FileFormatCount(), 22);
    EXPECT_EQ(FileFormatByExtension("fk2"), FileFormatByType(fakefmt::kType));
    EXPECT_TRUE(IsKnownFileFormat("/some/where/picture.FAK"));
  }
  EXPECT_EQ(FileFormatCount(), 20);
  EXPECT_FALSE(IsKnownFileFormat("x.fak"));
  // A built-in record is readable only while its reader slot is filled.
  {
    TSlotOverride none(ioTIFF, nullptr, nullptr);
    EXPECT_FALSE(IsKnownFileFormat("x.tif"));
    ASSERT_TRUE(SetFormatReader(ioTIFF, fakefmt::Read));
    EXPECT_TRUE(IsKnownFileFormat("x.tif"));
  }
  EXPECT_FALSE(SetFormatReader(77, fakefmt::Read));
  UnregisterFileFormat(77);  // nothing to remove
  EXPECT_EQ(FileFormatCount(), 20);
}

TEST_F(DetectTest, GifEntryFollowsTheCodecHooks) {
  const TGifLzwDecodeProc savedDecode = GifLzwDecodeProc;
  const TGifLzwEncodeProc savedEncode = GifLzwEncodeProc;
  GifLzwDecodeProc = nullptr;
  GifLzwEncodeProc = nullptr;
  TSlotOverride gif(ioGIF, fakefmt::Read, fakefmt::Write);
  EXPECT_FALSE(IsKnownFileFormat("a.gif")) << "no GIF decoder installed";
  GifLzwDecodeProc = [](TStream&, int, int, bool, uint8_t*) {};
  UpdateGifFormatEntry();
  EXPECT_TRUE(IsKnownFileFormat("a.gif"));
  // With a decoder but no encoder the format can be read and not written, even though
  // fakefmt::Write was handed to the slot.
  EXPECT_EQ(FileFormatByType(ioGIF)->Writer, nullptr);
  GifLzwDecodeProc = nullptr;
  UpdateGifFormatEntry();
  EXPECT_FALSE(IsKnownFileFormat("a.gif"));
  GifLzwDecodeProc = savedDecode;
  GifLzwEncodeProc = savedEncode;
}

TEST_F(DetectTest, FileDetectionChecksTheExtension) {
  TTempDir dir;
  auto write = [&](const std::string& name, const Bytes& b) {
    WriteFileBytes(dir.File(name), std::vector<unsigned char>(b.begin(), b.end()));
    return dir.File(name);
  };
  const std::string icoAsCur = write("a.cur", Icon(1));
  EXPECT_EQ(FindFileFormat(icoAsCur, false), ioICO);
  // The icon bytes are those of an ICO in both calls. With the extension check on, the name
  // decides between these two related types.
  EXPECT_EQ(FindFileFormat(icoAsCur, true), ioCUR);
  const Bytes plainTiff = Tiff(false, {{256, 3, 4}, {257, 3, 4}});
  // Plain TIFF content under a camera-raw extension counts as raw even with the extension check
  // off.
  EXPECT_EQ(FindFileFormat(write("b.cr2", plainTiff), false), ioRAW);
  EXPECT_EQ(FindFileFormat(write("c.tif", plainTiff), true), ioTIFF);
  EXPECT_EQ(FindFileFormat(write("d.png", plainTiff), true), 0) << "content and extension disagree";
  EXPECT_EQ(FindFileFormat(write("e.xyz", plainTiff), true), 0) << "extension without record";
  EXPECT_EQ(FindFileFormat(write("f.tif", Tiff(false, {{256, 3, 4}, {257, 3, 4}, {262, 3, 32803}})), true), 0);
  EXPECT_EQ(FindFileFormat(dir.File("missing.tif"), false), 0);
  EXPECT_EQ(FindFileFormat("", false), 0);
}

TEST_F(DetectTest, DamagedHeadersNeverReadOutsideTheStream) {
  // Offsets and counts pointing far away, truncated at every length.
  std::vector<Bytes> inputs = {Tiff(false, {{256, 3, 4}, {257, 3, 4}}), Icon(1), Icon(2)};
  Bytes hugeIfd = Str("II*\0", 4);
  Put32(hugeIfd, 4, 8);
  // 65535 entries would take 786420 bytes, in a file of 20. The icon count below asks for over a
  // million bytes in 40.
  Put16(hugeIfd, 8, 0xFFFF);
  inputs.push_back(Pad(hugeIfd, 20));
  Bytes manyIcons = Icon(1);
  Put16(manyIcons, 4, 0xFFFF);
  inputs.push_back(manyIcons);
  for (const Bytes& full : inputs)
    for (size_t n = 0; n <= full.size(); ++n) {
      // Each prefix, from empty to whole, is its own input. The type is ignored because it depends
      // on where the cut falls, but Detect() still checks the position.
      Bytes cut(full.begin(), full.begin() + static_cast<long>(n));
      (void)Detect(cut);
    }
}
