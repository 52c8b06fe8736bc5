// Detection by content of files written by outside tools (netpbm, libjpeg's
// cjpeg, ImageMagick).
#include <gtest/gtest.h>

#include <string>

#include "FakeFormat.h"
#include "imaging/io/PxFormatRegistry.h"
#include "tests/common/TestUtil.h"

namespace {
// Has outside programs write a small generated picture in many formats and checks that
// FindFileFormat recognises each result, with its second argument both true and false. WriteSource
// makes the PPM that every command reads, and a TTempDir per test holds it and the outputs. The
// first test runs one command per table row; the second gets all its files from a single run.
struct TCase {
  const char* Tool;
  const char* Command;  // %s: the source PPM; output on stdout
  const char* Ext;
  int Type;
};

// A small colour picture with some variety, so that no writer picks a
// degenerate form.
std::string WriteSource(TTempDir& dir) {
  const std::string ppm = dir.File("src.ppm");
  std::vector<unsigned char> data = {'P', '6', '\n', '9', ' ', '7', '\n', '2', '5', '5', '\n'};
  // The cast keeps the low byte: i = 21 gives 777 + 11 = 788, stored as 20. The second term steps
  // every 21 bytes while a row is 27 bytes long, so the steps shift from row to row.
  for (int i = 0; i < 9 * 7 * 3; ++i) data.push_back(static_cast<unsigned char>(i * 37 + (i / 21) * 11));
  WriteFileBytes(ppm, data);
  return ppm;
}
}  // namespace

class DetectOracleTest : public IOTest {};

TEST_F(DetectOracleTest, FilesWrittenByNetpbmAndLibjpeg) {
  REQUIRE_TOOL("pnmtotiff");
  REQUIRE_TOOL("cjpeg");
  TTempDir dir;
  const std::string ppm = WriteSource(dir);
  const TCase cases[] = {
      {"pnmtotiff", "pnmtotiff %s", "tif", ioTIFF},
      {"pnmtotiff", "pnmtotiff -msb2lsb %s", "tiff", ioTIFF},
      {"cjpeg", "cjpeg -quality 80 %s", "jpg", ioJPEG},
      {"ppmtogif", "pnmquant 256 %s | ppmtogif", "gif", ioGIF},
      {"ppmtopcx", "ppmtopcx %s", "pcx", ioPCX},
      {"ppmtobmp", "ppmtobmp %s", "bmp", ioBMP},
      {"ppmtowinicon", "pnmscale -xsize 16 -ysize 16 %s | pnmquant 16 | ppmtowinicon", "ico", ioICO},
      {"pnmtopng", "pnmtopng %s", "png", ioPNG},
      {"ppmtotga", "ppmtotga -rgb %s", "tga", ioTGA},
      {"ppmtopgm", "ppmtopgm %s", "pgm", ioPXM},
      {"pnmtoplainpnm", "pnmtoplainpnm %s", "ppm", ioPXM},
  };
  for (const TCase& c : cases) {
    if (!HaveTool(c.Tool)) continue;
    // Tool and extension together keep the names apart: the two pnmtotiff rows give
    // out_pnmtotiff.tif and out_pnmtotiff.tiff.
    const std::string out = dir.File(std::string("out_") + c.Tool + "." + c.Ext);
    char command[512];
    // The table text serves as the format string, so a row needs exactly one %s, and a literal
    // percent sign would have to be doubled.
    std::snprintf(command, sizeof command, c.Command, ShellQuote(ppm).c_str());
    ASSERT_EQ(RunCommand(std::string(command) + " > " + ShellQuote(out) + " 2>/dev/null"), 0) << command;
    EXPECT_EQ(FindFileFormat(out, true), c.Type) << command;
    EXPECT_EQ(FindFileFormat(out, false), c.Type) << command;
  }
}

TEST_F(DetectOracleTest, FilesWrittenByImageMagick) {
  REQUIRE_TOOL("convert");
  TTempDir dir;
  const std::string ppm = WriteSource(dir);
  struct TOut {
    const char* Ext;
    int Type;
  } outs[] = {{"jp2", ioJP2}, {"j2k", ioJ2K}, {"dcx", ioDCX}, {"psd", ioPSD}};
  // One run writes every format.
  std::string command = "convert " + ShellQuote(ppm);
  const size_t count = sizeof outs / sizeof outs[0];
  // Every name but the last follows -write, and the last is the plain output argument: -write
  // out.jp2 -write out.j2k -write out.dcx out.psd.
  for (size_t i = 0; i < count; ++i)
    command += (i + 1 < count ? " -write " : " ") + ShellQuote(dir.File(std::string("out.") + outs[i].Ext));
  ASSERT_EQ(RunCommand(command), 0) << command;
  for (const TOut& o : outs) {
    const std::string out = dir.File(std::string("out.") + o.Ext);
    EXPECT_EQ(FindFileFormat(out, true), o.Type) << o.Ext;
    EXPECT_EQ(FindFileFormat(out, false), o.Type) << o.Ext;
  }
}
