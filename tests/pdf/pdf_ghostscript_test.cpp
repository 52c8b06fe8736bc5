// The argument list handed to Ghostscript for a preview: the fixed
// switches, the device and resolution bounds, and names that can only ever
// be taken as file names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pdf/PdfGhostScript.h"

namespace {
std::string Cwd() {
  char buf[4096];
  return ::getcwd(buf, sizeof buf) ? std::string(buf) + "/" : std::string();
}
}  // namespace

TEST(PdfGhostScript, PreviewArguments) {
  const std::vector<std::string> app =
      GhostScriptPreviewArguments("/docs/a.pdf", "/tmp/q/QuilletTmp7.png", gsdPng, 216, 3, std::nullopt);
  const std::vector<std::string> expected = {"rEVEDododOVE",      "-dNOPAUSE",
                                             "-dBATCH",           "-dSAFER",
                                             "-dTextAlphaBits=4", "-dGraphicsAlphaBits=4",
                                             "-sDEVICE=png16m",   "-r216",
                                             "-sOutputFile=/tmp/q/QuilletTmp7.png",
                                             "-dFirstPage=3",     "-dLastPage=3",
                                             "-f",                "/docs/a.pdf"};
  EXPECT_EQ(app, expected);

  struct TCase {
    int Device, Dpi;
    const char* DeviceArg;
    const char* DpiArg;
  };
  const TCase cases[] = {
      {gsdJpeg, 10, "-sDEVICE=jpeg", "-r36"},     {gsdPng, 36, "-sDEVICE=png16m", "-r36"},
      {gsdTiffLzw, 2400, "-sDEVICE=tifflzw", "-r2400"}, {5, 3000, "-sDEVICE=jpeg", "-r2400"},
      {-1, -5, "-sDEVICE=jpeg", "-r36"},
  };
  for (const auto& c : cases) {
    const auto args = GhostScriptPreviewArguments("/a.pdf", "/o.png", c.Device, c.Dpi, 1, std::nullopt);
    EXPECT_EQ(args[6], c.DeviceArg) << c.Device;
    EXPECT_EQ(args[7], c.DpiArg) << c.Dpi;
  }
}

TEST(PdfGhostScript, NamesStayNames) {
  // A password is a string switch; "%" in the output is doubled; relative
  // names become absolute, so neither can start with "-", "@" or "|".
  const auto args =
      GhostScriptPreviewArguments("-sOutputFile=x.pdf", "|cat %d.png", gsdPng, 216, 1, std::string("-dNOSAFER"));
  ASSERT_EQ(args.size(), 14u);
  EXPECT_EQ(args[8], "-sOutputFile=" + Cwd() + "|cat %%d.png");
  EXPECT_EQ(args[11], "-sPDFPassword=-dNOSAFER");
  EXPECT_EQ(args[12], "-f");
  EXPECT_EQ(args[13], Cwd() + "-sOutputFile=x.pdf");
  EXPECT_EQ(GhostScriptPreviewArguments("@list", "o.png", 1, 216, 1, std::nullopt).back(), Cwd() + "@list");
  // Only -dSAFER appears among the switches, whatever the names hold.
  for (const auto& a : args) EXPECT_NE(a, "-dNOSAFER");
}

TEST(PdfGhostScript, NoPreviewWithoutALibraryPath) {
  EXPECT_EQ(GhostScriptRenderPage("", "/nonexistent.pdf", "/nonexistent-dir/out.png", gsdPng, 216, 1, std::nullopt), 0);
  EXPECT_EQ(GhostScriptStatus(), gssNotLoaded);
}
