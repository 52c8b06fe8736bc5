// JPEG files made by libjpeg-turbo's cjpeg and by us, decoded by djpeg and
// by us: the pixels must be the same (same library, same settings); the
// IPTC and XMP we write, read by exiv2; damaged data named in djpeg's words.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <tuple>

#include "tests/common/PhotoPpm.h"
#include "tests/common/TestUtil.h"
#include "tests/formats/JpegTestUtil.h"
#include "imaging/model/PxMarkers.h"

using namespace jpegtest;

namespace {

struct TPnm {
  int Width = 0, Height = 0, Channels = 0;
  std::vector<uint8_t> Pixels;  // RGB or gray, top-down
};

// Parses a binary PNM whose samples take one byte. The header is read token by token, then the
// pixels are copied in one piece; bytes after them are ignored. Returns false for another magic
// (Channels 0) or for too few pixel bytes, and Pixels is then left as it was.
bool ReadPnm(const std::vector<uint8_t>& f, TPnm& p) {
  size_t at = 0;
  // Gives the next word of the header, passing over whitespace and # comments, and stops at the
  // whitespace after the word without consuming it. At the end of the data the word may be empty,
  // which atoi turns into 0.
  auto token = [&]() {
    std::string t;
    while (at < f.size()) {
      const char ch = char(f[at]);
      if (ch == '#') {
        while (at < f.size() && f[at] != '\n') ++at;
      } else if (std::isspace(static_cast<unsigned char>(ch))) {
        if (!t.empty()) break;
        ++at;
      } else {
        t += ch;
        ++at;
      }
    }
    return t;
  };
  const std::string magic = token();
  p.Channels = magic == "P6" ? 3 : magic == "P5" ? 1 : 0;
  p.Width = std::atoi(token().c_str());
  p.Height = std::atoi(token().c_str());
  token();  // maxval
  // Exactly one whitespace byte separates maxval from the pixels, and token() stopped on it. For a
  // header of the three lines P6, 2 1 and 255, at is 10 after the last token and 11 here, where
  // the six pixel bytes begin. Skipping whitespace freely would swallow pixels with values such as
  // 10 or 32.
  ++at;
  const size_t n = size_t(p.Width) * p.Height * p.Channels;
  if (!p.Channels || at + n > f.size()) return false;
  p.Pixels.assign(f.begin() + at, f.begin() + at + n);
  return true;
}

std::vector<uint8_t> ToPpm(TPxBitmap& b) {
  std::ostringstream head;
  head << "P6\n" << b.Width() << " " << b.Height() << "\n255\n";
  const std::string h = head.str();
  std::vector<uint8_t> out(h.begin(), h.end());
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.ScanLine(y);
    for (int x = 0; x < b.Width(); ++x) {
      out.push_back(row[3 * x + 2]);
      out.push_back(row[3 * x + 1]);
      out.push_back(row[3 * x]);
    }
  }
  return out;
}

// Our decode of file (with the scale) against djpeg's with the options.
void ExpectSameAsDjpeg(const TTempDir& dir, const std::vector<uint8_t>& file, uint8_t scale,
                       const std::string& djpegOptions, const std::string& label) {
  // The file goes to djpeg under a fixed name that the next call overwrites. An exit status other
  // than 0 fails the check, and djpeg exits so after a mere warning too, so damaged files need a
  // test of their own.
  WriteFileBytes(dir.File("t.jpg"), file);
  std::string output;
  ASSERT_EQ(RunCommand("djpeg -pnm " + djpegOptions + " -outfile " + ShellQuote(dir.File("t.pnm")) + " " +
                           ShellQuote(dir.File("t.jpg")) + " 2>&1",
                       &output),
            0)
      << output;
  TPnm ref;
  ASSERT_TRUE(ReadPnm(ReadAllBytes(dir.File("t.pnm")), ref)) << label;
  TPxIOParams params;
  params.JpegScale = scale;
  // djpeg answers a gray file with P5, one byte per pixel. Asking for the native format in that
  // case keeps our bitmap at one byte per pixel as well; otherwise it would be expanded to 24 bits
  // and row[x] would compare the wrong bytes.
  params.NativePixelFormat = ref.Channels == 1;
  auto r = Load(file, params);
  ASSERT_FALSE(r.Aborted) << label;
  ASSERT_EQ(r.Bitmap->Width(), ref.Width) << label;
  ASSERT_EQ(r.Bitmap->Height(), ref.Height) << label;
  // Counts pixels, not samples: a colour pixel adds 1 however many of its three bytes differ. Our
  // rows are blue first and djpeg's red first, so byte 0 is held against byte 2.
  int differing = 0;
  for (int y = 0; y < ref.Height; ++y) {
    const uint8_t* row = r.Bitmap->ScanLine(y);
    const uint8_t* want = &ref.Pixels[size_t(y) * ref.Width * ref.Channels];
    for (int x = 0; x < ref.Width; ++x) {
      if (ref.Channels == 1)
        differing += row[x] != want[x];
      else
        differing += row[3 * x] != want[3 * x + 2] || row[3 * x + 1] != want[3 * x + 1] || row[3 * x + 2] != want[3 * x];
    }
  }
  EXPECT_EQ(differing, 0) << label;
}

}  // namespace

TEST(JpegOracle, CjpegFilesDecodeLikeDjpeg) {
  REQUIRE_TOOL("cjpeg");
  REQUIRE_TOOL("djpeg");
  TTempDir dir;
  // Neither 203 nor 117 is a multiple of 8 or 16, so the right and bottom blocks are only partly
  // picture and the cropping is compared too. Scaled sizes round up: at 1/8 the result is 26 x 15.
  auto image = MakeColourImage(203, 117);
  WriteFileBytes(dir.File("src.ppm"), ToPpm(*image));
  const char* variants[] = {"", "-progressive", "-grayscale", "-rgb", "-quality 40 -sample 1x1", "-optimize -restart 2"};
  for (const char* v : variants) {
    std::string output;
    ASSERT_EQ(RunCommand(std::string("cjpeg ") + v + " -outfile " + ShellQuote(dir.File("c.jpg")) + " " +
                             ShellQuote(dir.File("src.ppm")) + " 2>&1",
                         &output),
              0)
        << output;
    const auto file = ReadAllBytes(dir.File("c.jpg"));
    ExpectSameAsDjpeg(dir, file, 1, "", v);
    // The scale codes 2, 3 and 4 stand for 1/2, 1/4 and 1/8; they are compared for cjpeg's default
    // file alone.
    if (std::strcmp(v, "") == 0) {
      ExpectSameAsDjpeg(dir, file, 2, "-scale 1/2", "half");
      ExpectSameAsDjpeg(dir, file, 3, "-scale 1/4", "quarter");
      ExpectSameAsDjpeg(dir, file, 4, "-scale 1/8", "eighth");
    }
  }
}

TEST(JpegOracle, OurFilesDecodeInDjpeg) {
  REQUIRE_TOOL("djpeg");
  TTempDir dir;
  auto image = MakeColourImage(150, 90);
  // Spaces 0, 1 and 2 store RGB, gray and YCbCr. Both decoders read the same file here, so this
  // loop finds differences in decoding, not colours that were already wrong when saved; the red
  // image below covers that.
  for (uint8_t space : {0, 1, 2}) {
    for (bool progressive : {false, true}) {
      TPxIOParams params;
      params.JpegColorSpace = space;
      params.JpegProgressive = progressive;
      params.JpegOptimalHuffman = !progressive;
      params.JpegQuality = 85;
      const auto file = Save(*image, params);
      ExpectSameAsDjpeg(dir, file, 1, "", "ours, colour space " + std::to_string(space));
    }
  }
  // djpeg sees the colours we stored: red stays red in an RGB-stored file.
  TPxBitmap red(16, 16, px24RGB);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      red.ScanLine(y)[3 * x] = 0;
      red.ScanLine(y)[3 * x + 1] = 0;
      red.ScanLine(y)[3 * x + 2] = 255;
    }
  TPxIOParams params;
  params.JpegColorSpace = 0;
  params.JpegQuality = 100;
  WriteFileBytes(dir.File("red.jpg"), Save(red, params));
  ASSERT_EQ(RunCommand("djpeg -pnm -outfile " + ShellQuote(dir.File("red.pnm")) + " " + ShellQuote(dir.File("red.jpg"))),
            0);
  TPnm p;
  ASSERT_TRUE(ReadPnm(ReadAllBytes(dir.File("red.pnm")), p));
  // PPM puts red first, so byte 0 must be high and byte 2, blue, low. A writer that swapped the
  // two would give about 0 and 255 here. The small margins allow for the rounding of a lossy codec
  // even at quality 100.
  EXPECT_GT(p.Pixels[0], 250);
  EXPECT_LT(p.Pixels[2], 5);
}

// ---------------------------------------------------------------- metadata

namespace {

const char* const kXmpPacket =
    "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Label=\"%s\"/>"
    "</rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";

std::string XmpWithLabel(const std::string& label) {
  std::string s = kXmpPacket;
  s.replace(s.find("%s"), 2, label);
  return s;
}

// Saves through the registry's JPEG writer (the save front) into a file and
// returns what exiv2 prints for it with the given option.
std::string SaveAndAskExiv2(const TTempDir& dir, TPxBitmap& page, TPxIOParams& params, const std::string& option,
                            std::vector<uint8_t>* file = nullptr) {
  // Callers save the same params twice, so a save must leave the metadata ready to be written
  // again. exiv2's exit status is not checked; callers judge the printed text, error output
  // included.
  TMemoryStream out;
  TPxProgressRec progress;
  WriteJpegFile(out, page, params, progress);
  EXPECT_FALSE(progress.Aborted());
  const auto bytes = Bytes(out);
  if (file) *file = bytes;
  WriteFileBytes(dir.File("meta.jpg"), bytes);
  std::string output;
  RunCommand("exiv2 " + option + " " + ShellQuote(dir.File("meta.jpg")) + " 2>&1", &output);
  return output;
}

// Replaces caption dataset 2:120, or adds it if there is none: a negative index matches no i, so
// everything is kept. The new caption goes to the end of the list, so the order of datasets may
// change.
void SetCaption(TPxIPTCInfoList& iptc, const std::string& text) {
  const int at = iptc.IndexOf(2, 120);
  // The list has no in-place edit: rebuild it without the old caption.
  std::vector<std::tuple<int, int, std::string>> keep;
  for (int i = 0; i < iptc.Count(); ++i)
    if (i != at)
      keep.emplace_back(iptc.RecordNumber(i), iptc.DataSetNumber(i),
                        std::string(reinterpret_cast<const char*>(iptc.Data(i)), size_t(iptc.DataLength(i))));
  iptc.Clear();
  for (const auto& [r, d, v] : keep) iptc.AppendDataset(r, d, v.data(), int(v.size()));
  iptc.AppendDataset(2, 120, text.data(), int(text.size()));
}

}  // namespace

TEST(JpegOracle, IptcAndXmpEditsReachTheSavedFile) {
  REQUIRE_TOOL("exiv2");
  TTempDir dir;
  auto page = MakeColourImage(40, 30);
  // A new image given a keyword and an XMP packet saves with both.
  {
    TPxIOParams params;
    params.IptcInfo().AppendDataset(2, 25, "invoices", 8);
    params.Xmp = XmpWithLabel("Filed");
    const std::string iptc = SaveAndAskExiv2(dir, *page, params, "-pi");
    EXPECT_NE(iptc.find("Iptc.Application2.Keywords"), std::string::npos) << iptc;
    EXPECT_NE(iptc.find("invoices"), std::string::npos) << iptc;
    const std::string xmp = SaveAndAskExiv2(dir, *page, params, "-px");
    EXPECT_NE(xmp.find("Xmp.xmp.Label"), std::string::npos) << xmp;
    EXPECT_NE(xmp.find("Filed"), std::string::npos) << xmp;
  }
  // A file whose caption was changed says the new caption after save and
  // reload, with one APP13 and one XMP marker.
  {
    TPxIOParams first;
    first.IptcInfo().AppendDataset(2, 25, "invoices", 8);
    first.IptcInfo().AppendDataset(2, 120, "old caption", 11);
    first.Xmp = XmpWithLabel("Draft");
    std::vector<uint8_t> file;
    SaveAndAskExiv2(dir, *page, first, "-pi", &file);
    TPxIOParams loaded;
    const TLoaded back = Load(file, loaded);
    ASSERT_FALSE(back.Aborted);
    ASSERT_EQ(loaded.IptcInfo().Count(), 2);
    EXPECT_FALSE(loaded.IptcInfo().ChangedByUser());
    SetCaption(loaded.IptcInfo(), "new caption");
    loaded.Xmp = XmpWithLabel("Final");
    const std::string iptc = SaveAndAskExiv2(dir, *back.Bitmap, loaded, "-pi", &file);
    EXPECT_NE(iptc.find("new caption"), std::string::npos) << iptc;
    EXPECT_EQ(iptc.find("old caption"), std::string::npos) << iptc;
    EXPECT_NE(iptc.find("invoices"), std::string::npos) << iptc;
    // The same params are saved a second time, and the counts below look at this last file. A save
    // that added its markers instead of replacing them would give 2 or more. No EXIF is set, so
    // the one APP1 is the XMP packet.
    const std::string xmp = SaveAndAskExiv2(dir, *back.Bitmap, loaded, "-px", &file);
    EXPECT_NE(xmp.find("Final"), std::string::npos) << xmp;
    EXPECT_EQ(xmp.find("Draft"), std::string::npos) << xmp;
    EXPECT_EQ(CountMarkers(file, 0xED), 1);
    EXPECT_EQ(CountMarkers(file, 0xE1), 1);
    TPxIOParams again;
    ASSERT_FALSE(Load(file, again).Aborted);
    const int at = again.IptcInfo().IndexOf(2, 120);
    ASSERT_GE(at, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(again.IptcInfo().Data(at)), 11), "new caption");

    // Clearing the datasets removes the APP13 marker; untouched datasets
    // keep the marker as it was read.
    TPxIOParams cleared;
    ASSERT_FALSE(Load(file, cleared).Aborted);
    // Both copies are loaded before either is saved, since the save with cleared overwrites file
    // with a version that has no APP13 left to read.
    TPxIOParams untouched;
    ASSERT_FALSE(Load(file, untouched).Aborted);
    cleared.IptcInfo().Clear();
    const std::string none = SaveAndAskExiv2(dir, *back.Bitmap, cleared, "-pi", &file);
    EXPECT_EQ(CountMarkers(file, 0xED), 0);
    EXPECT_EQ(none.find("Iptc."), std::string::npos) << none;
    const std::string kept = SaveAndAskExiv2(dir, *back.Bitmap, untouched, "-pi", &file);
    EXPECT_NE(kept.find("new caption"), std::string::npos) << kept;
  }
}

// Damaged data is said in libjpeg's words with their numbers, as djpeg
// says them: stray bytes before a marker (200 random bytes written into the
// middle of the scan) and a restart marker out of its place. Zero bytes
// padding the scan before its end are no damage: no word, and the picture
// djpeg draws of the unpadded data.
TEST(JpegOracle, DamageIsSaidInDjpegsWordsAndPaddingIsNot) {
  REQUIRE_TOOL("cjpeg");
  REQUIRE_TOOL("djpeg");
  TTempDir dir;
  const std::string ppm = PhotoPpm(400, 300);
  WriteFileBytes(dir.File("photo.ppm"), std::vector<uint8_t>(ppm.begin(), ppm.end()));
  ASSERT_EQ(RunCommand("cjpeg -quality 90 -outfile " + ShellQuote(dir.File("photo.jpg")) + " " +
                       ShellQuote(dir.File("photo.ppm"))),
            0);
  const std::vector<uint8_t> photo = ReadAllBytes(dir.File("photo.jpg"));
  std::vector<uint8_t> stray = photo;
  // A fixed seed, with the generator's raw output masked to a byte, gives the same 200 bytes on
  // any platform; a library distribution might not. The case needs damage that causes exactly one
  // warning, so another seed can change the outcome.
  std::mt19937 random(6);
  for (size_t i = 0; i < 200; ++i) stray[photo.size() / 2 + i] = uint8_t(random() & 0xFF);
  // Restart markers after every row of blocks; the third made RST5.
  const std::string small = PhotoPpm(160, 120);
  WriteFileBytes(dir.File("src.ppm"), std::vector<uint8_t>(small.begin(), small.end()));
  ASSERT_EQ(RunCommand("cjpeg -restart 1 -outfile " + ShellQuote(dir.File("rst.jpg")) + " " +
                       ShellQuote(dir.File("src.ppm"))),
            0);
  std::vector<uint8_t> restart = ReadAllBytes(dir.File("rst.jpg"));
  int seen = 0;
  // In scan data a literal FF is followed by 00, so FF D0 to FF D7 are restart markers. They count
  // up from RST0, which makes the third one D2, and it becomes D5. The range test runs before
  // ++seen, so other bytes do not raise the count.
  for (size_t i = 0; i + 1 < restart.size(); ++i)
    if (restart[i] == 0xFF && restart[i + 1] >= 0xD0 && restart[i + 1] <= 0xD7 && ++seen == 3) restart[i + 1] = 0xD5;
  ASSERT_GE(seen, 3);
  std::vector<uint8_t> padded(photo.begin(), photo.end() - 2);
  padded.insert(padded.end(), 16, 0);
  padded.insert(padded.end(), {0xFF, 0xD9});

  const struct {
    const char* Name;
    std::vector<uint8_t> Bytes;
    bool Damaged;
  } cases[] = {
      {"stray bytes", stray, true},
      {"a restart marker out of place", restart, true},
      {"zeros before the end", padded, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFileBytes(dir.File("t.jpg"), c.Bytes);
    std::string judged;
    // The exit status is left unasserted because djpeg ends with a nonzero one after a warning.
    // Its first output line is the reference text. The check for that line holds in the padded
    // case as well: djpeg complains there, and our reader is expected to stay silent.
    RunCommand("djpeg -pnm -outfile " + ShellQuote(dir.File("t.pnm")) + " " + ShellQuote(dir.File("t.jpg")) + " 2>&1",
               &judged);
    const std::string warning = judged.substr(0, judged.find('\n'));
    ASSERT_NE(warning.find("Corrupt JPEG data: "), std::string::npos) << judged;
    TPxIOParams params;
    auto r = Load(c.Bytes, params);
    ASSERT_FALSE(r.Aborted);
    if (c.Damaged) {
      EXPECT_EQ(params.JpegWarningTotal, 1);
      EXPECT_EQ(params.JpegWarningText, warning);
      EXPECT_NE(params.ReadMessage.find("(" + warning + ")"), std::string::npos) << params.ReadMessage;
      EXPECT_EQ(params.ReadMessage.find('?'), std::string::npos) << params.ReadMessage;
      continue;
    }
    EXPECT_EQ(params.JpegWarningTotal, 0) << params.JpegWarningText;
    EXPECT_EQ(params.ReadMessage, "");
    // djpeg draws the padded data as the unpadded, and so do we.
    const std::vector<uint8_t> drawn = ReadAllBytes(dir.File("t.pnm"));
    ASSERT_EQ(RunCommand("djpeg -pnm -outfile " + ShellQuote(dir.File("whole.pnm")) + " " +
                         ShellQuote(dir.File("photo.jpg"))),
              0);
    EXPECT_TRUE(drawn == ReadAllBytes(dir.File("whole.pnm")));
    TPxIOParams wholeParams;
    auto whole = Load(photo, wholeParams);
    ASSERT_EQ(whole.Bitmap->Height(), r.Bitmap->Height());
    for (int y = 0; y < whole.Bitmap->Height(); ++y)
      ASSERT_EQ(0, std::memcmp(whole.Bitmap->ScanLine(y), r.Bitmap->ScanLine(y), size_t(whole.Bitmap->Width()) * 3)) << y;
  }
}
