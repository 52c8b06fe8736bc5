// What the writers put in a file, judged by the tools other programs use:
// two-colour pages keep their colours, the Exif block keeps the tags (and
// only the tags) the picture had with their standard types, orientation,
// gamma, Photoshop resources and page kinds survive a save, a compression a
// page cannot take is reported, PNM kinds follow the picture and the
// extension, EPS files can be placed and JPEG 2000 palettes keep their
// colours.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/formats/PxFormatsModule.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/model/PxBitmap.h"
#include "tests/common/TestUtil.h"

namespace {

std::string Q(const std::string& s) { return ShellQuote(s); }

// Runs a command with stderr folded into the output; returns the status.
int Sh(const std::string& cmd, std::string* out = nullptr) { return RunCommand(cmd + " 2>&1", out); }

std::string Pxtool(const std::string& args, int* status) {
  std::string out;
  *status = RunCommand(Q(PxtoolPath()) + " " + args + " 2>&1", &out);
  return out;
}

// ImageMagick's 8-bit RGB samples of a file (frame `frame`).
std::string MagickRgb(const std::string& file, int frame = 0) {
  std::string out;
  EXPECT_EQ(RunCommand("convert " + Q(file + "[" + std::to_string(frame) + "]") + " -depth 8 rgb:-", &out), 0)
      << file;
  return out;
}

// The pixel at (x, y) of an RGB sample string as "r,g,b".
std::string PixelAt(const std::string& rgb, int width, int x, int y) {
  const size_t i = 3 * (size_t(y) * size_t(width) + size_t(x));
  if (i + 3 > rgb.size()) return "none";
  return std::to_string(uint8_t(rgb[i])) + "," + std::to_string(uint8_t(rgb[i + 1])) + "," +
         std::to_string(uint8_t(rgb[i + 2]));
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The line of `exiv2 -pa` output for a key (the key followed by a space), or
// an empty string.
std::string ExivLine(const std::string& listing, const std::string& key) {
  size_t at = 0;
  while ((at = listing.find(key + " ", at)) != std::string::npos) {
    if (at == 0 || listing[at - 1] == '\n') {
      const size_t end = listing.find('\n', at);
      return listing.substr(at, end == std::string::npos ? std::string::npos : end - at);
    }
    at += key.size();
  }
  return std::string();
}

}  // namespace

// A white-and-blue picture whose reader left it at 1 bit per sample, saved
// to TIFF and PNG through the save road and joined into a multi-page TIFF
// (the grid's save): blue stays blue. The page made in the model stands for
// any two-colour reader; the GIF is read by our reader.
TEST(WriterMetadataOracle, TwoColourPagesKeepTheirColours) {
  REQUIRE_TOOL("convert");
  PxFormatsInitialize();
  TTempDir dir;
  const int w = 16, h = 8;
  const std::string gif = dir.File("wb.gif");
  ASSERT_EQ(Sh("convert -size 16x8 xc:white -fill blue -draw 'rectangle 0,0 7,7' -type Palette " + Q(gif)), 0);
  struct TCase {
    const char* Name;
    uint32_t Colors[2];  // palette entries 0 and 1 (0xRRGGBB)
    const char* Left;    // expected pixel at (0, 0)
    const char* Right;   // expected pixel at (15, 7)
  } cases[] = {{"white-blue", {0xFFFFFF, 0x0000FF}, "0,0,255", "255,255,255"},
               {"blue-white", {0x0000FF, 0xFFFFFF}, "0,0,255", "255,255,255"},
               {"red-yellow", {0xFFFF00, 0xFF0000}, "255,0,0", "255,255,0"}};
  for (const TCase& c : cases) {
    TImagoIO io;
    TPxBitmap* b = io.PxBitmap();
    b->Allocate(w, h, px8p);
    b->SetPaletteColor(0, c.Colors[0]);
    b->SetPaletteColor(1, c.Colors[1]);
    // The left half is entry 1 (the first expectation), the right half entry 0.
    const bool swap = std::string(c.Name) == "blue-white";
    for (int y = 0; y < h; ++y) {
      uint8_t* row = b->ScanLine(y);
      for (int x = 0; x < w; ++x) row[x] = uint8_t((x < 8) != swap ? 1 : 0);
    }
    for (const char* ext : {".tif", ".png"}) {
      io.Params().BitsPerSample = 1;
      io.Params().SamplesPerPixel = 1;
      const std::string out = dir.File(std::string(c.Name) + ext);
      io.SaveToFile(out);
      ASSERT_EQ(io.Aborting(), 0) << c.Name << ext << ": " << io.LastError();
      const std::string rgb = MagickRgb(out);
      EXPECT_EQ(PixelAt(rgb, w, 0, 0), c.Left) << c.Name << ext;
      EXPECT_EQ(PixelAt(rgb, w, 15, 7), c.Right) << c.Name << ext;
    }
  }
  // The GIF through convert (TIFF and PNG) and join (page 2 of a grid).
  int status = 0;
  for (const char* ext : {".tif", ".png"}) {
    const std::string out = dir.File(std::string("gif") + ext);
    const std::string msg = Pxtool("convert " + Q(gif) + " " + Q(out), &status);
    ASSERT_EQ(status, 0) << msg;
    const std::string rgb = MagickRgb(out);
    EXPECT_EQ(PixelAt(rgb, w, 0, 0), "0,0,255") << ext;
    EXPECT_EQ(PixelAt(rgb, w, 15, 7), "255,255,255") << ext;
  }
  const std::string joined = dir.File("joined.tif");
  const std::string msg = Pxtool("join " + Q(joined) + " " + Q(gif) + " " + Q(gif), &status);
  ASSERT_EQ(status, 0) << msg;
  const std::string rgb = MagickRgb(joined, 1);
  EXPECT_EQ(PixelAt(rgb, w, 0, 0), "0,0,255");
  EXPECT_EQ(PixelAt(rgb, w, 15, 7), "255,255,255");
  std::string info;
  ASSERT_EQ(Sh("tiffinfo " + Q(joined), &info), 0) << info;
  EXPECT_TRUE(Contains(info, "palette color")) << info;
  EXPECT_FALSE(Contains(info, "Warning")) << info;
}

// A camera JPEG's Exif block, rebuilt on saving to JPEG and TIFF: nothing
// invented, lens, serial numbers, map datum and thumbnail kept, versions
// UNDEFINED, signed values signed, texts NUL-terminated; exiftool finds no
// more to say than about the source.
TEST(WriterMetadataOracle, ExifBlockKeepsWhatThePictureHad) {
  REQUIRE_TOOL("convert");
  REQUIRE_TOOL("exiftool");
  REQUIRE_TOOL("exiv2");
  TTempDir dir;
  const std::string src = dir.File("cam.jpg"), thumb = dir.File("thumb.jpg");
  ASSERT_EQ(Sh("convert -size 64x48 gradient:red-blue " + Q(src) + " && convert -size 16x12 xc:green " + Q(thumb)), 0);
  std::string out;
  ASSERT_EQ(Sh("exiftool -q -overwrite_original -Make=Cam -Model=M1 -ExposureCompensation=-0.67 -SubSecTime=12 "
               "'-LensModel=Zoom 18-55' '-LensInfo=18 55 3.5 5.6' -SerialNumber=AB123 -LensSerialNumber=L987 "
               "-GPSMapDatum=WGS-84 -GPSLatitude=48.5 -GPSLatitudeRef=N -GPSAltitude=100 -GPSAltitudeRef=0 "
               "'-DateTimeOriginal=2024:01:02 03:04:05' '-ThumbnailImage<=" + thumb + "' " + Q(src), &out), 0)
      << out;
  std::string before;
  ASSERT_EQ(Sh("exiv2 -pa " + Q(src), &before), 0) << before;
  std::string validBefore;
  Sh("exiftool -validate -warning -a " + Q(src), &validBefore);

  for (const char* ext : {".jpg", ".tif"}) {
    const std::string saved = dir.File(std::string("saved") + ext);
    int status = 0;
    const std::string msg = Pxtool("convert " + Q(src) + " " + Q(saved), &status);
    ASSERT_EQ(status, 0) << msg;
    std::string after;
    ASSERT_EQ(Sh("exiv2 -pa " + Q(saved), &after), 0) << after;
    // Nothing invented.
    for (const char* key : {"Exif.Photo.FNumber", "Exif.Photo.ExposureTime", "Exif.Photo.ISOSpeedRatings",
                            "Exif.Photo.Flash", "Exif.Photo.ExposureProgram", "Exif.Photo.MeteringMode",
                            "Exif.GPSInfo.GPSLongitude", "Exif.GPSInfo.GPSTimeStamp", "Exif.GPSInfo.GPSSpeed"})
      EXPECT_EQ(ExivLine(after, key), "") << ext << ": " << key;
    // Kept, with the types of the Exif standard: each line as the source
    // has it.
    for (const char* key : {"Exif.Photo.ExifVersion", "Exif.Photo.FlashpixVersion",
                            "Exif.Photo.SubSecTime", "Exif.Photo.LensModel", "Exif.Photo.LensSpecification",
                            "Exif.Photo.BodySerialNumber", "Exif.Photo.LensSerialNumber",
                            "Exif.Photo.DateTimeOriginal", "Exif.GPSInfo.GPSMapDatum", "Exif.GPSInfo.GPSLatitudeRef",
                            "Exif.GPSInfo.GPSAltitudeRef", "Exif.GPSInfo.GPSVersionID"}) {
      EXPECT_NE(ExivLine(before, key), "") << key;
      EXPECT_EQ(ExivLine(after, key), ExivLine(before, key)) << ext << ": " << key;
    }
    // Rationals keep type and count (their values may be written with other
    // denominators): exiftool reads the same numbers.
    for (const char* key : {"Exif.GPSInfo.GPSLatitude", "Exif.GPSInfo.GPSAltitude"})
      EXPECT_EQ(ExivLine(after, key).substr(0, 60), ExivLine(before, key).substr(0, 60)) << ext << ": " << key;

    // A negative exposure compensation stays a negative signed rational.
    EXPECT_TRUE(Contains(ExivLine(after, "Exif.Photo.ExposureBiasValue"), " SRational ")) << after;
    std::string values;
    Sh("exiftool -s3 -n -ExposureCompensation -GPSLatitude -GPSAltitude " + Q(saved), &values);
    EXPECT_EQ(values, "-0.67\n48.5\n100\n") << ext;
    if (std::string(ext) == ".jpg") {
      EXPECT_EQ(ExivLine(after, "Exif.Thumbnail.JPEGInterchangeFormatLength"),
                ExivLine(before, "Exif.Thumbnail.JPEGInterchangeFormatLength"));
      // Every warning about the copy was one about the source already.
      std::string validAfter;
      Sh("exiftool -validate -warning -a " + Q(saved), &validAfter);
      size_t at = 0;
      while ((at = validAfter.find("Warning ", at)) != std::string::npos) {
        const size_t end = validAfter.find('\n', at);
        const std::string line = validAfter.substr(at, end - at);
        EXPECT_TRUE(Contains(validBefore, line)) << line << "\nsource:\n" << validBefore;
        at = end;
      }
    }
  }
}

// A TIFF page whose Orientation tag turns it (the pixels stored unturned)
// keeps the tag through convert, convert --all-pages and join.
TEST(WriterMetadataOracle, OrientationStaysWithUnturnedPixels) {
  REQUIRE_TOOL("convert");
  REQUIRE_TOOL("tiffdump");
  TTempDir dir;
  const std::string src = dir.File("turned.tif");
  ASSERT_EQ(Sh("convert -size 8x4 xc:red -fill blue -draw 'point 0,0' -orient RightTop " + Q(src)), 0);
  std::string dump;
  ASSERT_EQ(Sh("tiffdump " + Q(src), &dump), 0);
  ASSERT_TRUE(Contains(dump, "Orientation (274) SHORT (3) 1<6>")) << dump;
  const struct {
    const char* Name;
    std::string Args;
  } roads[] = {{"convert", "convert " + Q(src) + " " + Q(dir.File("convert.tif"))},
               {"all pages", "convert " + Q(src) + " " + Q(dir.File("all.tif")) + " --all-pages"},
               {"join", "join " + Q(dir.File("join.tif")) + " " + Q(src)}};
  for (const auto& r : roads) {
    int status = 0;
    const std::string msg = Pxtool(r.Args, &status);
    ASSERT_EQ(status, 0) << r.Name << ": " << msg;
  }
  for (const char* name : {"convert.tif", "all.tif", "join.tif"}) {
    ASSERT_EQ(Sh("tiffdump " + Q(dir.File(name)), &dump), 0) << name;
    EXPECT_TRUE(Contains(dump, "Orientation (274) SHORT (3) 1<6>")) << name << "\n" << dump;
    // The pixels are the source's, unturned.
    EXPECT_EQ(PixelAt(MagickRgb(dir.File(name)), 8, 0, 0), "0,0,255") << name;
  }
}

// gAMA of a PNG, the Photoshop resources of a TIFF page and the page kind
// (NewSubfileType) of multi-page TIFFs survive a save.
TEST(WriterMetadataOracle, GammaPhotoshopResourcesAndPageKindsSurvive) {
  REQUIRE_TOOL("convert");
  REQUIRE_TOOL("tiffdump");
  REQUIRE_TOOL("pngcheck");
  TTempDir dir;
  WriteFileBytes(dir.File("res.8bim"), {'8', 'B', 'I', 'M', 4, 4, 0, 0, 0, 0, 0, 4, 'a', 'b', 'c', 'd'});
  ASSERT_EQ(Sh("convert -size 8x8 xc:gray -set gamma 0.5 " + Q(dir.File("g.png")) +
               " && convert -size 8x4 xc:red -profile 8BIM:" + Q(dir.File("res.8bim")) + " " + Q(dir.File("ps.tif")) +
               " && convert -size 8x4 xc:red xc:blue " + Q(dir.File("mp.tif"))),
            0);
  int status = 0;
  std::string msg = Pxtool("convert " + Q(dir.File("g.png")) + " " + Q(dir.File("g2.png")), &status);
  ASSERT_EQ(status, 0) << msg;
  std::string check;
  ASSERT_EQ(Sh("pngcheck -v " + Q(dir.File("g2.png")), &check), 0) << check;
  EXPECT_TRUE(Contains(check, "gAMA")) << check;
  EXPECT_TRUE(Contains(check, "0.50000")) << check;

  msg = Pxtool("convert " + Q(dir.File("ps.tif")) + " " + Q(dir.File("ps2.tif")), &status);
  ASSERT_EQ(status, 0) << msg;
  std::string dump;
  ASSERT_EQ(Sh("tiffdump " + Q(dir.File("ps2.tif")), &dump), 0);
  EXPECT_TRUE(Contains(dump, "34377 (0x8649) BYTE (1) 16<0x38 0x42 0x49 0x4d 0x4 0x4")) << dump;

  for (const std::string& args :
       {"convert " + Q(dir.File("mp.tif")) + " " + Q(dir.File("mp2.tif")) + " --all-pages",
        "join " + Q(dir.File("mp3.tif")) + " " + Q(dir.File("mp.tif"))}) {
    msg = Pxtool(args, &status);
    ASSERT_EQ(status, 0) << msg;
  }
  for (const char* name : {"mp2.tif", "mp3.tif"}) {
    ASSERT_EQ(Sh("tiffdump " + Q(dir.File(name)), &dump), 0);
    size_t n = 0;
    for (size_t at = 0; (at = dump.find("SubFileType (254) LONG (4) 1<2>", at)) != std::string::npos; ++at) ++n;
    EXPECT_EQ(n, 2u) << name << "\n" << dump;
  }
}

// A compression the page cannot take: the page is written without it and
// the caller is told so (pxtool prints it); what was written is what the
// message says. Compressions the page takes say nothing.
TEST(WriterMetadataOracle, CompressionRequestsSayWhatWasWritten) {
  REQUIRE_TOOL("convert");
  REQUIRE_TOOL("tiffinfo");
  TTempDir dir;
  ASSERT_EQ(Sh("convert -size 16x8 gradient:black-white -colorspace Gray " + Q(dir.File("gray.png")) +
               // (without the date texts ImageMagick adds, which a TIFF
               // leaves out and says so)
               " && convert -size 16x8 gradient:red-blue -define png:exclude-chunk=date,tIME " + Q(dir.File("rgb.png")) +
               " && convert -size 16x8 xc:white -fill black -draw 'rectangle 0,0 7,7' " + Q(dir.File("bw.pbm"))),
            0);
  const struct {
    const char* Source;
    const char* Compression;
    const char* Message;  // empty: no warning
    const char* Scheme;   // tiffinfo's name of what was written
  } cases[] = {{"gray.png", "G4FAX", "G4 compression holds black-and-white pages only", "None"},
               {"rgb.png", "G3FAX2D", "G3 compression holds black-and-white pages only", "None"},
               {"rgb.png", "CCITT1D", "CCITT compression holds black-and-white pages only", "None"},
               {"bw.pbm", "JPEG", "JPEG compression holds 8-bit gray and colour pages only", "None"},
               {"bw.pbm", "G4FAX", "", "CCITT Group 4"},
               {"rgb.png", "LZW", "", "LZW"}};
  int i = 0;
  for (const auto& c : cases) {
    const std::string out = dir.File("out" + std::to_string(i++) + ".tif");
    int status = 0;
    const std::string msg =
        Pxtool("convert " + Q(dir.File(c.Source)) + " " + Q(out) + " --compression " + c.Compression, &status);
    EXPECT_EQ(status, 0) << msg;
    if (*c.Message) {
      EXPECT_TRUE(Contains(msg, "warning")) << c.Source << " " << c.Compression << ": " << msg;
      EXPECT_TRUE(Contains(msg, c.Message)) << c.Source << " " << c.Compression << ": " << msg;
      EXPECT_TRUE(Contains(msg, "written uncompressed")) << msg;
    } else {
      EXPECT_FALSE(Contains(msg, "warning")) << c.Source << " " << c.Compression << ": " << msg;
    }
    std::string info;
    ASSERT_EQ(Sh("tiffinfo " + Q(out), &info), 0) << info;
    EXPECT_TRUE(Contains(info, std::string("Compression Scheme: ") + c.Scheme)) << c.Source << " " << c.Compression
                                                                                 << "\n" << info;
  }
}

// PNM: colour pictures (a palette PNG read as 8 bits, 1 sample) are pixmaps,
// and the extension names the kind: .ppm colour, .pgm gray, .pbm black and
// white, .pxm by the picture. netpbm reads each.
TEST(WriterMetadataOracle, PnmKindFollowsThePictureAndTheExtension) {
  REQUIRE_TOOL("convert");
  REQUIRE_TOOL("pnmfile");
  TTempDir dir;
  ASSERT_EQ(Sh("convert -size 16x8 xc:white -fill red -draw 'rectangle 0,0 3,7' -fill green -draw 'rectangle 4,0 7,7' "
               "-fill blue -draw 'rectangle 8,0 11,7' -type Palette " + Q(dir.File("pal.gif")) +
               " && convert " + Q(dir.File("pal.gif")) + " PNG8:" + Q(dir.File("pal.png")) +
               // (without the date texts ImageMagick adds, which a TIFF
               // leaves out and says so)
               " && convert -size 16x8 gradient:red-blue -define png:exclude-chunk=date,tIME " + Q(dir.File("rgb.png")) +
               " && convert -size 16x8 gradient:black-white -colorspace Gray " + Q(dir.File("gray.png"))),
            0);
  const struct {
    const char* Source;
    const char* Target;
    const char* Magic;
    const char* Pixel;  // expected at (0, 0), or empty
  } cases[] = {{"pal.gif", "a.ppm", "P6", "255,0,0"}, {"pal.gif", "a.pxm", "P6", "255,0,0"},
               {"pal.png", "e.ppm", "P6", "255,0,0"}, {"pal.png", "e.pxm", "P6", "255,0,0"},
               {"rgb.png", "b.pbm", "P4", ""},        {"rgb.png", "b.pgm", "P5", ""},
               {"gray.png", "c.pgm", "P5", ""},       {"gray.png", "c.ppm", "P6", ""},
               {"pal.gif", "d.pgm", "P5", ""}};
  for (const auto& c : cases) {
    const std::string out = dir.File(c.Target);
    int status = 0;
    const std::string msg = Pxtool("convert " + Q(dir.File(c.Source)) + " " + Q(out), &status);
    ASSERT_EQ(status, 0) << c.Source << " -> " << c.Target << ": " << msg;
    const auto bytes = ReadAllBytes(out);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 2), c.Magic) << c.Source << " -> " << c.Target;
    std::string info;
    EXPECT_EQ(Sh("pnmfile " + Q(out), &info), 0) << info;
    if (*c.Pixel) {
      EXPECT_EQ(PixelAt(MagickRgb(out), 16, 0, 0), c.Pixel) << c.Source << " -> " << c.Target;
    }
  }
}

// A palette PNG of 256 entries, one of them transparent: written back with
// every colour and the transparency as they were.
TEST(WriterMetadataOracle, PngPaletteWithATransparentEntryIsKept) {
  REQUIRE_TOOL("convert");
  REQUIRE_TOOL("compare");
  REQUIRE_TOOL("pngcheck");
  TTempDir dir;
  std::vector<unsigned char> rgba;
  for (int i = 0; i < 256; ++i) {
    rgba.push_back(static_cast<unsigned char>(i * 37));
    rgba.push_back(static_cast<unsigned char>(i * 91 + 13));
    rgba.push_back(static_cast<unsigned char>(i * 53 + 7));
    rgba.push_back(i == 5 ? 0 : 255);
  }
  WriteFileBytes(dir.File("pal.rgba"), rgba);
  const std::string src = dir.File("pal.png"), out = dir.File("out.png");
  ASSERT_EQ(Sh("convert -size 16x16 -depth 8 rgba:" + Q(dir.File("pal.rgba")) + " PNG8:" + Q(src)), 0);
  std::string check;
  ASSERT_EQ(Sh("pngcheck -v " + Q(src), &check), 0) << check;
  ASSERT_TRUE(Contains(check, "256 palette entries")) << check;
  int status = 0;
  const std::string msg = Pxtool("convert " + Q(src) + " " + Q(out), &status);
  ASSERT_EQ(status, 0) << msg;
  ASSERT_EQ(Sh("pngcheck -v " + Q(out), &check), 0) << check;
  EXPECT_TRUE(Contains(check, "8-bit palette")) << check;
  EXPECT_TRUE(Contains(check, "256 palette entries")) << check;
  EXPECT_TRUE(Contains(check, "tRNS")) << check;
  std::string ae;
  Sh("compare -metric AE " + Q(src) + " " + Q(out) + " null:", &ae);
  EXPECT_EQ(ae, "0") << "pixels differ in colour or alpha";
}

// .eps output: an EPSF header and a bounding box that is the picture at its
// resolution (Ghostscript measures the drawing inside it).
TEST(WriterMetadataOracle, EpsCanBePlaced) {
  REQUIRE_TOOL("convert");
  REQUIRE_TOOL("gs");
  TTempDir dir;
  // 144 x 72 pixels at 144 dpi: 72 x 36 points.
  ASSERT_EQ(Sh("convert -size 144x72 xc:black -units PixelsPerInch -density 144 " + Q(dir.File("a.png"))), 0);
  int status = 0;
  const std::string eps = dir.File("a.eps");
  const std::string msg = Pxtool("convert " + Q(dir.File("a.png")) + " " + Q(eps), &status);
  ASSERT_EQ(status, 0) << msg;
  const auto bytes = ReadAllBytes(eps);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_EQ(text.rfind("%!PS-Adobe-3.0 EPSF-3.0\r\n", 0), 0u) << text.substr(0, 40);
  EXPECT_TRUE(Contains(text, "\n%%BoundingBox: 0 0 72 36\r\n")) << text.substr(0, 400);
  std::string bbox;
  ASSERT_EQ(Sh("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=bbox " + Q(eps), &bbox), 0) << bbox;
  EXPECT_TRUE(Contains(bbox, "%%BoundingBox: 0 0 72 36")) << bbox;
}

// A 16-colour palette picture written to JPEG 2000 keeps its colours
// exactly (8-bit components, not 4-bit ones); opj_decompress decodes it.
TEST(WriterMetadataOracle, Jpeg2000PaletteKeepsItsColours) {
  REQUIRE_TOOL("convert");
  REQUIRE_TOOL("opj_decompress");
  REQUIRE_TOOL("compare");
  TTempDir dir;
  const std::string bmp = dir.File("p16.bmp");
  ASSERT_EQ(Sh("convert -size 16x8 xc:white -fill '#3C8AD2' -draw 'rectangle 0,0 7,7' -fill '#E1641E' "
               "-draw 'rectangle 8,0 11,7' -colors 16 -type Palette BMP3:" + Q(bmp)),
            0);
  std::string ident;
  ASSERT_EQ(Sh("identify -format '%z' " + Q(bmp), &ident), 0);
  ASSERT_EQ(ident, "4") << "the fixture is a 4-bit palette BMP";
  int status = 0;
  const std::string jp2 = dir.File("p16.jp2"), back = dir.File("back.ppm");
  const std::string msg = Pxtool("convert " + Q(bmp) + " " + Q(jp2), &status);
  ASSERT_EQ(status, 0) << msg;
  std::string dec;
  ASSERT_EQ(Sh("opj_decompress -i " + Q(jp2) + " -o " + Q(back), &dec), 0) << dec;
  std::string ae;
  Sh("compare -metric AE " + Q(bmp) + " " + Q(back) + " null:", &ae);
  EXPECT_EQ(ae, "0") << "colours differ";
}
