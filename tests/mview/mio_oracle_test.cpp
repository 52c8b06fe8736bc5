// A grid saved as one multi-page TIFF, judged by libtiff's tools, and
// multi-image files made by ImageMagick loaded into a grid.
#include "MViewTestUtil.h"
#include "imaging/formats/PxTiff.h"
#include "imaging/io/PxProgress.h"
#include "imaging/model/PxImagingAnnot.h"
#include "imaging/model/PxMask.h"
#include "imaging/views/ImagoMIO.h"
#include "tests/common/TestUtil.h"

using namespace mvt;

namespace {

// A page with a pattern that every format below keeps.
std::unique_ptr<TPxBitmap> Pattern(TPxBitmapPixelFormat f, int w, int h) {
  auto b = std::make_unique<TPxBitmap>(w, h, f);
  // Only the 8-bit palette format needs colours of its own. The shifts bind tighter than the ors,
  // so entry 40 gets 40 in the low byte, 215 in the next and 280 & 255 = 24 in the third; every
  // entry is different.
  if (f == px8p)
    for (int i = 0; i < 256; ++i) b->SetPaletteColor(i, static_cast<uint32_t>(i | (255 - i) << 8 | (i * 7 & 255) << 16));
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b->ScanLine(y);
    // Bytes of pixels per row, not pixels: a 1-bit row of 64 pixels takes 8 bytes, a 24-bit row of
    // 88 takes 264. The caller's widths are multiples of 8, so a 1-bit row has no unused bits at
    // its end.
    const int bytes = f == px1g ? (w + 7) / 8 : f == px24RGB ? 3 * w : w;
    // The cast wraps large sums. At x = 5, y = 2 the sum is 123: a 1-bit row keeps it as eight
    // pixels, the other formats store 30. The division makes neighbouring bytes differ by only 3
    // or 4.
    for (int x = 0; x < bytes; ++x) row[x] = static_cast<uint8_t>((x * 13 + y * 29) / (f == px1g ? 1 : 4));
  }
  return b;
}

// Loads one page through the project's own reader. The result is null when the progress record
// reports an abort; the caller's p then still holds the message to print.
std::unique_ptr<TPxBitmap> ReadPage(const std::string& name, int page, TPxIOParams& p) {
  TFileStream f(name, fmOpenRead);
  auto b = std::make_unique<TPxBitmap>();
  p.SetImageIndex(page);
  TPxProgressRec rec;
  TPxMask* mask = nullptr;
  int n = 0;
  LoadTiff(b.get(), f, n, &p, rec, false, mask, false, false, false);
  // Whatever mask the load left in the pointer is freed here; if it is still null, the delete does
  // nothing.
  delete mask;
  if (rec.Aborted()) b.reset();
  return b;
}

// Size and format are compared first, because the row comparison takes its byte count from a alone
// and would misread b if they differed.
bool SameRows(TPxBitmap& a, TPxBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) return false;
  // Rounded up to whole bytes, so that anything a scan line holds beyond its pixels stays out of
  // the comparison.
  const int bytes = (a.Width() * a.BitCount() + 7) / 8;
  for (int y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.ScanLine(y), b.ScanLine(y), static_cast<size_t>(bytes)) != 0) return false;
  return true;
}

struct MioOracle : MViewTest {
  void SetUp() override {
    MViewTest::SetUp();
    // The grid exists only after the base SetUp. The pointer is borrowed from it: the fixture
    // never deletes it.
    Mio = Grid->GetMIO();
  }
  TImagoMIO* Mio = nullptr;
};

}  // namespace

TEST_F(MioOracle, SaveTableMeetsLibtiff) {
  REQUIRE_TOOL("tiffinfo");
  REQUIRE_TOOL("tiffcp");
  REQUIRE_TOOL("tiffdump");
  // One row per saved page: how its picture is made, what its record asks for and what the tools
  // should report.
  struct Page {
    TPxBitmapPixelFormat Format;
    int Bits, Samples;
    TPxTIFFCompression Compression;
    const char* Name;  // as tiffinfo prints it
    bool Lossy;
  };
  const Page pages[] = {
      {px1g, 1, 1, ioTIFF_G4FAX, "CCITT Group 4", false},
      {px8g, 8, 1, ioTIFF_LZW, "LZW", false},
      {px8p, 8, 1, ioTIFF_ZIP, "Deflate", false},
      {px24RGB, 8, 3, ioTIFF_PACKBITS, "PackBits", false},
      {px24RGB, 8, 3, ioTIFF_JPEG, "JPEG", true},
  };
  const int n = static_cast<int>(std::size(pages));
  std::vector<std::unique_ptr<TPxBitmap>> originals;
  // Width and resolution both depend on i (64 pixels and 150 dpi, then 72 and 151, up to 96 and
  // 154), so a page written in the wrong place or with another item's record is noticed.
  for (int i = 0; i < n; ++i) {
    Grid->InsertImageNoSelect(i);
    originals.push_back(Pattern(pages[i].Format, 64 + 8 * i, 40));
    // The bitmap stays owned by originals, which the pixel comparison further down needs.
    Grid->StoreImage(i, originals.back().get());
    TPxIOParams* p = Mio->GetParams(i);
    p->BitsPerSample = pages[i].Bits;
    p->SamplesPerPixel = pages[i].Samples;
    p->TiffCompression = pages[i].Compression;
    p->SetDpiX(150 + i);
    p->SetDpiY(150 + i);
    // A single annotated page, neither first nor last, lets the tag check at the end tell a
    // misplaced tag from a right one.
    if (i == 1) {
      auto mark = std::make_unique<TPxImagingObject>();
      mark->ResetAttributes();
      mark->SetMarkType(2);
      mark->SetBounds(1, 1, 30, 20);
      p->GetImagingAnnot().AddObject(std::move(mark));
    }
  }
  TTempDir dir;
  const std::string out = dir.File("grid.tif");
  ASSERT_TRUE(Mio->SaveTiffToFile(out));
  std::string info;
  // Standard error is merged in, since libtiff's tools print their warnings there.
  ASSERT_EQ(RunCommand("tiffinfo " + ShellQuote(out) + " 2>&1", &info), 0) << info;
  // libtiff names the annotation tag as unknown to it; nothing else may warn.
  std::string warnings;
  for (size_t p = info.find("Warning"); p != std::string::npos; p = info.find("Warning", p + 1)) {
    // If the text ends without a newline, find gives npos and the length becomes huge; substr then
    // simply stops at the end of the text.
    const std::string line = info.substr(p, info.find('\n', p) - p);
    if (line.find("tag 32932") == std::string::npos) warnings += line + "\n";
  }
  EXPECT_TRUE(warnings.empty()) << warnings;
  EXPECT_EQ(info.find("Error"), std::string::npos) << info;
  // One directory per item, in order, with its record's compression and
  // resolution.
  size_t at = 0;
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    const size_t dirPos = info.find("TIFF Directory at offset", at);
    ASSERT_NE(dirPos, std::string::npos) << info;
    const size_t next = info.find("TIFF Directory at offset", dirPos + 1);
    // Cut down to one directory's text, or else a value printed for a later page could satisfy the
    // checks on this one.
    const std::string block = info.substr(dirPos, next == std::string::npos ? std::string::npos : next - dirPos);
    EXPECT_NE(block.find(std::string("Compression Scheme: ") + pages[i].Name), std::string::npos) << block;
    EXPECT_NE(block.find("Resolution: " + std::to_string(150 + i) + ", " + std::to_string(150 + i)),
              std::string::npos)
        << block;
    EXPECT_NE(block.find("Image Width: " + std::to_string(64 + 8 * i)), std::string::npos) << block;
    // One past this heading, so the next search finds the following directory. After the loop the
    // same position serves to look for a sixth.
    at = dirPos + 1;
  }
  EXPECT_EQ(info.find("TIFF Directory at offset", at), std::string::npos) << "no extra directory";

  const std::string plain = dir.File("plain.tif");
  // tiffcp unpacks every page, so the compressed data is decoded by libtiff and the project's
  // reader sees only uncompressed pages.
  ASSERT_EQ(RunCommand("tiffcp -c none " + ShellQuote(out) + " " + ShellQuote(plain) + " 2>&1", &info), 0) << info;
  for (int i = 0; i < n; ++i) {
    // JPEG does not give back exact pixels; that page is judged by its directory alone.
    if (pages[i].Lossy) continue;
    SCOPED_TRACE(i);
    TPxIOParams p;
    auto back = ReadPage(plain, i, p);
    ASSERT_TRUE(back) << p.ReadMessage;
    // The colours must match; the depth the writer chose may differ.
    TPxBitmap theirs, mine;
    theirs.Assign(static_cast<TPxBaseBitmap*>(back.get()));
    mine.Assign(static_cast<TPxBaseBitmap*>(originals[static_cast<size_t>(i)].get()));
    // SameRows refuses bitmaps of unlike formats, so both sides are brought to 24-bit colour
    // first.
    theirs.SetPixelFormat(px24RGB);
    mine.SetPixelFormat(px24RGB);
    EXPECT_TRUE(SameRows(theirs, mine)) << int(back->PixelFormat());
  }
  std::string dump;
  ASSERT_EQ(RunCommand("tiffdump " + ShellQuote(out), &dump), 0);
  // Only the annotated page carries the annotation tag.
  size_t first = dump.find("32932");
  ASSERT_NE(first, std::string::npos) << dump;
  EXPECT_EQ(dump.find("32932", first + 1), std::string::npos);
  // tiffdump counts directories from 0, so the annotated item 1 lies between these two headings.
  const size_t secondDir = dump.find("Directory 1:");
  const size_t thirdDir = dump.find("Directory 2:");
  EXPECT_TRUE(first > secondDir && first < thirdDir) << dump;
}

TEST_F(MioOracle, ImageMagickMultiPageFilesGiveOneItemPerImage) {
  REQUIRE_TOOL("convert");
  TTempDir dir;
  struct Case {
    const char* File;
    const char* Make;
    int Items;
  };
  // The file name's extension tells convert which format to write. The icon starts from one 48x48
  // picture and gets its three images from the list of sizes.
  const Case cases[] = {
      {"three.tif", "-size 30x20 xc:red xc:lime xc:blue -compress lzw", 3},
      {"icons.ico", "-size 48x48 xc:red -define icon:auto-resize=48,32,16", 3},
      {"pages.dcx", "-size 30x20 xc:red xc:lime xc:blue", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    Grid->Clear();
    const std::string name = dir.File(c.File);
    std::string out;
    ASSERT_EQ(RunCommand("convert " + std::string(c.Make) + " " + ShellQuote(name) + " 2>&1", &out), 0) << out;
    int finished = 0;
    // Set anew for each file, as the callback counts into this round's variable.
    Mio->OnFinishWork = [&](TPxView*) { ++finished; };
    Mio->LoadFromFile(name);
    EXPECT_EQ(Mio->Aborting, 0);
    EXPECT_EQ(finished, 1);
    // Must stop the test on a mismatch: the loop below asks for items up to c.Items - 1.
    ASSERT_EQ(Grid->ImageCount(), c.Items);
    EXPECT_EQ(Mio->ParamsCount(), c.Items);
    for (int i = 0; i < c.Items; ++i) EXPECT_TRUE(Grid->HasStoredImage(i));
  }
}

TEST_F(MioOracle, AnimatedGifGivesTheCoalescedFrames) {
  REQUIRE_TOOL("convert");
  TTempDir dir;
  const std::string gif = dir.File("anim.gif");
  std::string out;
  // A red screen; a blue square disposed to the background; a green square
  // with a transparent hole over what lies below.
  ASSERT_EQ(RunCommand("convert -size 24x20 xc:red -dispose background "
                       "\\( -size 10x8 xc:blue -repage 24x20+4+3 \\) -dispose none "
                       "\\( -size 8x6 xc:lime -fill black -draw 'point 2,2' -transparent black -repage 24x20+12+10 \\) "
                       "-loop 0 " +
                           ShellQuote(gif) + " 2>&1",
                       &out),
            0)
      << out;
  // Coalescing paints each frame onto the full 24x20 screen, and +adjoin with %d writes one file
  // per frame, f0.ppm to f2.ppm.
  ASSERT_EQ(RunCommand("convert " + ShellQuote(gif) + " -coalesce -background white -alpha remove +adjoin " +
                           ShellQuote(dir.File("f%d.ppm")) + " 2>&1",
                       &out),
            0)
      << out;
  Mio->LoadFromFile(gif);
  ASSERT_EQ(Grid->ImageCount(), 3);
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    TPxBitmap mine;
    ASSERT_TRUE(Grid->CopyImageTo(k, &mine));
    mine.SetPixelFormat(px24RGB);
    const auto ppm = ReadAllBytes(dir.File("f" + std::to_string(k) + ".ppm"));
    ASSERT_GT(ppm.size(), 24u * 20 * 3);
    // The pixels are the last 24 * 20 * 3 = 1440 bytes of the file, which skips the text header
    // without parsing it. The size check before it keeps the subtraction from wrapping.
    const uint8_t* theirs = ppm.data() + (ppm.size() - 24 * 20 * 3);
    ASSERT_EQ(mine.Width(), 24);
    ASSERT_EQ(mine.Height(), 20);
    TPxBitmap* alpha = mine.HasAlphaChannel() ? mine.GetAlphaChannel() : nullptr;
    int differ = 0;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 24; ++x) {
        const TRGBColor* c = reinterpret_cast<const TRGBColor*>(mine.ScanLine(y)) + x;
        // Three bytes per pixel in red, green, blue order: x = 5, y = 2 is pixel 53, at byte 159.
        // Our side is read by field name, so its own byte order does not matter.
        const uint8_t* t = theirs + (y * 24 + x) * 3;
        // Transparent pixels of ours are shown on white, as the judge does.
        const bool clear = alpha && alpha->ScanLine(y)[x] == 0;
        const uint8_t r = clear ? 255 : c->r, g = clear ? 255 : c->g, b = clear ? 255 : c->b;
        // Counted instead of checked one by one, so a bad frame gives a single failure that says
        // how many pixels are off.
        if (r != t[0] || g != t[1] || b != t[2]) ++differ;
      }
    EXPECT_EQ(differ, 0);
  }
}
