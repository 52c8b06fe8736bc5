// Every writer keeps what a picture holds or says what it changed. A small
// set of pictures (two colours in a 1-bit palette, gray of 2, 3 and 4 bits,
// a palette with a transparent entry, colour with partly transparent
// pixels, a PNG with texts of every kind before and after the image data, a
// page with marks) goes through pxtool convert to every format it writes;
// outside readers judge each file (ImageMagick, pdfimages, pngcheck,
// tiffdump, Ghostscript) against what the picture held, and whatever
// differs must be named in what pxtool said.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/common/TestUtil.h"

namespace {

int Convert(const std::string& in, const std::string& out, std::string* said) {
  return RunCommand(ShellQuote(PxtoolPath()) + " convert " + ShellQuote(in) + " " + ShellQuote(out) + " 2>&1", said);
}

struct TRgba {
  int Width = 0, Height = 0;
  std::vector<uint8_t> Bytes;  // top-down RGBA, alpha 255 where the file has none
  bool Ok() const { return Width > 0 && Height > 0 && Bytes.size() == size_t(Width) * Height * 4; }
};

// A picture file as ImageMagick reads it (the first image of the file).
TRgba MagickRead(const std::string& file, std::string* log) {
  TTempDir dir;
  TRgba r;
  std::string size;
  if (RunCommand("identify -quiet -format '%w %h\\n' " + ShellQuote(file + "[0]") + " 2>/dev/null", &size) != 0) {
    *log += size;
    return r;
  }
  r.Width = std::atoi(size.c_str());
  r.Height = std::atoi(size.c_str() + size.find(' ') + 1);
  const std::string raw = dir.File("m.rgba");
  if (RunCommand("convert -quiet " + ShellQuote(file + "[0]") + " -alpha set -depth 8 rgba:" + ShellQuote(raw) + " 2>&1",
                 log) != 0)
    return r;
  const std::vector<unsigned char> v = ReadAllBytes(raw);
  r.Bytes.assign(v.begin(), v.end());
  return r;
}

// The page image of a PDF as pdfimages extracts it, with its soft mask as
// the alpha when the PDF has one.
TRgba PdfRead(const std::string& file, std::string* log) {
  TTempDir dir;
  std::string list;
  RunCommand("pdfimages -list " + ShellQuote(file) + " 2>&1", &list);
  *log += list;
  if (RunCommand("pdfimages -png " + ShellQuote(file) + " " + ShellQuote(dir.File("i")) + " 2>&1", log) != 0)
    return {};
  const bool smask = list.find("smask") != std::string::npos;
  const std::string merged = dir.File("merged.png");
  const std::string cmd = smask ? "convert " + ShellQuote(dir.File("i-000.png")) + " " + ShellQuote(dir.File("i-001.png")) +
                                      " -alpha off -compose CopyOpacity -composite " + ShellQuote(merged)
                                : "cp " + ShellQuote(dir.File("i-000.png")) + " " + ShellQuote(merged);
  if (RunCommand(cmd + " 2>&1", log) != 0) return {};
  return MagickRead(merged, log);
}

bool Has(const std::string& said, const std::string& words) { return said.find(words) != std::string::npos; }

// The PNG chunks as pngcheck lists them: each text chunk with its keyword
// and what pngcheck says of its form (compression, language tag, lengths),
// and IDAT, in file order.
std::vector<std::string> TextChunks(const std::string& png, std::string* log) {
  std::string out;
  RunCommand("pngcheck -v " + ShellQuote(png) + " 2>&1", &out);
  *log += out;
  std::vector<std::string> lines, chunks;
  size_t at = 0;
  while (at < out.size()) {
    const size_t end = out.find('\n', at);
    lines.push_back(out.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? out.size() : end + 1;
  }
  bool inText = false;
  for (const std::string& l : lines) {
    const size_t c = l.find("chunk ");
    if (c != std::string::npos) {
      const std::string kind = l.substr(c + 6, 4);
      inText = kind == "tEXt" || kind == "zTXt" || kind == "iTXt";
      if (inText) chunks.push_back(kind + " " + l.substr(l.find("keyword: ") + 9));
      else if (kind == "IDAT" && (chunks.empty() || chunks.back() != "IDAT")) chunks.push_back("IDAT");
    } else if (inText && l.rfind("    ", 0) == 0) {
      chunks.back() += " |" + l.substr(4);
    }
  }
  return chunks;
}

// A hand-made PNG of 8 x 4 colour pixels whose texts are of every kind:
// tEXt, zTXt and iTXt (with a language tag and a translated keyword) before
// the image data, and after it tEXt, zTXt and a compressed iTXt (XMP).
std::vector<unsigned char> PngWithTexts() {
  std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const auto put32 = [](std::vector<unsigned char>& v, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<unsigned char>(x >> s));
  };
  const auto chunk = [&](const char* type, const std::string& data) {
    put32(png, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    png.insert(png.end(), body.begin(), body.end());
    put32(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
  };
  const auto deflate = [](const std::string& s) {
    uLongf n = compressBound(static_cast<uLong>(s.size()));
    std::string out(n, '\0');
    compress(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(s.data()), static_cast<uLong>(s.size()));
    out.resize(n);
    return out;
  };
  const std::string z(1, '\0');
  std::string ihdr;
  for (uint32_t v : {8u, 4u}) {
    std::vector<unsigned char> b;
    put32(b, v);
    ihdr.append(b.begin(), b.end());
  }
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  chunk("IHDR", ihdr);
  chunk("tEXt", "Title" + z + "Scan of May");
  chunk("zTXt", "Comment" + z + z + deflate("A longer comment, compressed"));
  chunk("iTXt", "Author" + z + z + z + "de" + z + "Verfasser" + z + "J\xC3\xBCrgen Gro\xC3\x9F");
  std::string rows;
  for (int y = 0; y < 4; ++y) {
    rows += z;
    for (int x = 0; x < 8; ++x) rows += std::string{char(x * 30), char(y * 60), char(128)};
  }
  chunk("IDAT", deflate(rows));
  chunk("tEXt", "Software" + z + "written after the image");
  chunk("zTXt", "Disclaimer" + z + z + deflate("compressed after the image"));
  chunk("iTXt", "XML:com.adobe.xmp" + z + "\x01" + z + z + z + deflate("<x:xmpmeta>\xC3\x84</x:xmpmeta>"));
  chunk("IEND", "");
  return png;
}

struct TFormat {
  const char* Ext;
  bool HoldsColours;  // must keep every colour as it was
  bool HoldsAlpha;    // must keep the alpha as it was
  bool Magick;        // ImageMagick reads it (else pdfimages, or Ghostscript only)
};

}  // namespace

TEST(WritersKeepOrSay, EveryWriterKeepsThePictureOrSaysWhatChanged) {
  for (const char* tool : {"convert", "identify", "pngcheck", "tiffdump", "pdfimages", "gs"}) REQUIRE_TOOL(tool);
  TTempDir dir;
  std::string log;
  // The pictures.
  const std::string pal1 = dir.File("pal1.png"), pt = dir.File("pt.png"), rgba = dir.File("rgba.png");
  const std::string texts = dir.File("texts.png"), base = dir.File("base.tif"), marks = dir.File("marks.tif");
  std::vector<std::string> fixtures = {pal1, pt, rgba, texts, marks};
  ASSERT_EQ(RunCommand("convert -size 16x8 xc:'#10a040' -fill '#c02020' -draw 'rectangle 0,0 7,7' -colors 2 "
                       "-define png:color-type=3 -define png:bit-depth=1 " + ShellQuote(pal1) + " 2>&1", &log), 0) << log;
  for (int bits : {2, 3, 4}) {
    const std::string g = dir.File("gray" + std::to_string(bits) + ".tif");
    ASSERT_EQ(RunCommand("convert -size 4x16 gradient:white-black -rotate 270 -type grayscale -depth " +
                         std::to_string(bits) + " " + ShellQuote(g) + " 2>&1", &log), 0) << log;
    fixtures.push_back(g);
  }
  ASSERT_EQ(RunCommand("convert -size 20x20 xc:red -fill blue -draw 'rectangle 5,5 14,14' -transparent blue PNG8:" +
                       ShellQuote(pt) + " 2>&1", &log), 0) << log;
  ASSERT_EQ(RunCommand("convert -size 12x8 xc:'#ff2000' -fill '#0040c0' -draw 'rectangle 6,0 11,7' -alpha set "
                       "-channel A -fx 'i<3&&j<3 ? 0 : (j==5 ? 0.5 : 1)' +channel -depth 8 PNG32:" + ShellQuote(rgba) +
                       " 2>&1", &log), 0) << log;
  WriteFileBytes(texts, PngWithTexts());
  ASSERT_EQ(RunCommand("convert -size 40x30 xc:white -fill black -draw 'rectangle 4,4 35,8' " + ShellQuote(base) + " 2>&1",
                       &log), 0) << log;
  ASSERT_EQ(RunCommand(ShellQuote(PxtoolPath()) + " annot " + ShellQuote(base) +
                       " --add highlight:2,2,20,10 --add whiteout:5,15,30,25 --out " + ShellQuote(marks) + " 2>&1", &log),
            0) << log;

  const TFormat formats[] = {
      {"tif", true, true, true},   {"png", true, true, true},    {"gif", true, false, true},
      {"jpg", false, false, true}, {"bmp", true, true, true},    {"ico", false, false, true},
      {"pcx", true, false, true},  {"dcx", true, false, true},   {"tga", true, true, true},
      {"psd", true, true, true},   {"jp2", true, true, true},    {"j2k", true, true, true},
      {"ppm", true, false, true},  {"pgm", false, false, true},  {"pbm", false, false, true},
      {"wbmp", false, false, true}, {"pdf", true, true, false},  {"eps", false, false, false},
  };
  std::string pngSaid;
  const std::vector<std::string> sourceChunks = TextChunks(texts, &log);
  for (const std::string& in : fixtures) {
    std::string readLog;
    const TRgba want = MagickRead(in, &readLog);
    ASSERT_TRUE(want.Ok()) << in << ": " << readLog;
    bool transparent = false;
    for (size_t i = 3; i < want.Bytes.size(); i += 4) transparent |= want.Bytes[i] != 255;
    for (const TFormat& f : formats) {
      const std::string name = in.substr(in.rfind('/') + 1);
      SCOPED_TRACE(name + " to ." + f.Ext);
      const std::string out = dir.File("out." + std::string(f.Ext));
      std::remove(out.c_str());
      std::string said;
      ASSERT_EQ(Convert(in, out, &said), 0) << said;
      std::string judge;
      if (!f.Magick && std::string(f.Ext) == "eps") {
        // Ghostscript runs the file; its pixels are not compared.
        EXPECT_EQ(RunCommand("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=nullpage " + ShellQuote(out) + " 2>&1", &judge), 0)
            << judge;
        if (transparent) EXPECT_TRUE(Has(said, "a .eps file holds no transparency; the alpha channel was dropped")) << said;
      } else {
        const TRgba got = f.Magick ? MagickRead(out, &judge) : PdfRead(out, &judge);
        ASSERT_TRUE(got.Ok()) << judge;
        const bool resized = got.Width != want.Width || got.Height != want.Height;
        if (resized) {
          EXPECT_TRUE(Has(said, "was written as a " + std::to_string(got.Width) + " x " + std::to_string(got.Height) +
                                    " icon"))
              << said;
        } else {
          // Colours where the picture shows them; alpha everywhere.
          int colourDiff = 0, alphaDiff = 0;
          long sumDiff = 0, shown = 0;
          for (size_t i = 0; i < want.Bytes.size(); i += 4) {
            if (got.Bytes[i + 3] != want.Bytes[i + 3]) ++alphaDiff;
            if (want.Bytes[i + 3] == 0) continue;
            ++shown;
            for (int k = 0; k < 3; ++k) {
              const int d = std::abs(int(got.Bytes[i + k]) - int(want.Bytes[i + k]));
              sumDiff += d;
              // A partly transparent pixel may be stored blended with white
              // (PSD): one step of rounding either way.
              const int slack = want.Bytes[i + 3] == 255 ? 0 : 1;
              if (d > slack && (want.Bytes[i + 3] == 255 || got.Bytes[i + 3] == want.Bytes[i + 3])) ++colourDiff;
            }
          }
          const bool alphaSaid = Has(said, "the alpha channel was dropped") ||
                                 Has(said, "partly transparent pixels were made clear or opaque");
          if (f.HoldsAlpha) EXPECT_EQ(alphaDiff, 0) << "the alpha changed\n" << said;
          else if (alphaDiff > 0) EXPECT_TRUE(alphaSaid) << alphaDiff << " alpha values changed silently\n" << said;
          if (std::string(f.Ext) == "jpg") {
            // A lossy coder: near, on average (sharp edges of saturated
            // colours lose most).
            EXPECT_LT(sumDiff, shown * 3 * 24) << judge;
          } else if (f.HoldsColours) {
            EXPECT_EQ(colourDiff, 0) << "colours changed\n" << said;
          } else if (colourDiff > 0) {
            EXPECT_TRUE(Has(said, "the picture was made black and white") || Has(said, "the colours were made gray") ||
                        Has(said, "its colours reduced"))
                << colourDiff << " colours changed silently\n" << said;
          }
        }
      }
      // Texts: a PNG keeps each in its form and place; other files say they
      // left them out.
      if (in == texts) {
        if (std::string(f.Ext) == "png") {
          EXPECT_EQ(TextChunks(out, &judge), sourceChunks) << judge;
          std::string props;
          RunCommand("identify -verbose " + ShellQuote(out) + " 2>&1", &props);
          for (const char* p : {"Title: Scan of May", "Comment: A longer comment, compressed",
                                "Software: written after the image", "Disclaimer: compressed after the image"})
            EXPECT_TRUE(Has(props, p)) << p << "\n" << props;
          pngSaid = said;
        } else {
          EXPECT_TRUE(Has(said, "holds no PNG texts: 6 texts were left out")) << said;
        }
      }
      // Marks: a TIFF keeps them (tag 32932); other files say they left
      // them out.
      if (in == marks) {
        if (std::string(f.Ext) == "tif") {
          RunCommand("tiffdump " + ShellQuote(out) + " 2>&1", &judge);
          EXPECT_TRUE(Has(judge, "32932")) << judge;
        } else {
          EXPECT_TRUE(Has(said, "cannot hold marks: they were left out")) << said;
        }
      }
    }
  }
  EXPECT_EQ(pngSaid.find("warning"), std::string::npos) << pngSaid;
}

// pxtool annot: an OUT that cannot hold marks is refused with a message
// (nothing written), and what the TIFF writer changes (G4 asked for a gray
// page) is said as convert says it.
TEST(WritersKeepOrSay, AnnotSaysWhatItCannotKeep) {
  REQUIRE_TOOL("convert");
  REQUIRE_TOOL("tiffinfo");
  TTempDir dir;
  std::string log;
  const std::string gray = dir.File("gray.tif"), png = dir.File("x.png"), tif = dir.File("x.tif");
  ASSERT_EQ(RunCommand("convert -size 40x30 gradient:white-black " + ShellQuote(gray) + " 2>&1", &log), 0) << log;
  const std::string annot = ShellQuote(PxtoolPath()) + " annot " + ShellQuote(gray) + " --add highlight:2,2,20,10 ";
  EXPECT_NE(RunCommand(annot + "--out " + ShellQuote(png) + " 2>&1", &log), 0) << log;
  EXPECT_TRUE(Has(log, "a .png file cannot hold marks")) << log;
  EXPECT_TRUE(ReadAllBytes(png).empty()) << "a file was written";
  ASSERT_EQ(RunCommand(annot + "--out " + ShellQuote(tif) + " --compression G4FAX 2>&1", &log), 0) << log;
  EXPECT_TRUE(Has(log, "G4 compression holds black-and-white pages only; the gray page was written uncompressed")) << log;
  std::string info;
  RunCommand("tiffinfo " + ShellQuote(tif) + " 2>&1", &info);
  EXPECT_TRUE(Has(info, "Compression Scheme: None")) << info;
}
