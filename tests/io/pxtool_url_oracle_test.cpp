// pxtool convert from an http:// address through a proxy, against the
// loopback server (pxtool is the driver the outside judges use).
#include <gtest/gtest.h>

#include <string>

#include "imaging/formats/PxFormatsModule.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/model/PxBitmap.h"
#include "platform/core/Files.h"
#include "platform/core/Streams.h"
#include "tests/common/LoopbackHttp.h"
#include "tests/common/TestUtil.h"

namespace {

class PxtoolUrlTest : public ::testing::Test {
protected:
  void SetUp() override {
    PxFormatsInitialize();
    TImagoIO io;
    TPxBitmap& b = *io.PxBitmap();
    b.Allocate(48, 32, px24RGB);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 48 * 3; ++x) b.ScanLine(y)[x] = static_cast<uint8_t>(x * 3 + y * 7);
    TMemoryStream ms;
    io.SaveToStreamFormat(ms, ioJPEG);
    Jpeg.assign(static_cast<const char*>(ms.Memory()), static_cast<size_t>(ms.Size()));
  }
  std::string Jpeg;
};

TEST_F(PxtoolUrlTest, PxtoolConvertsFromAnAddressThroughAProxyWithCredentialsFromTheEnvironment) {
  TLoopbackHttpServer server([&](const TLoopbackRequest&, TLoopbackConnection& c) {
    c.Send(HttpHead(200, "Content-Length: " + std::to_string(Jpeg.size()) + "\r\n") + Jpeg);
  });
  TTempDir dir;
  const std::string out = dir.File("out.bmp");
  ASSERT_EQ(RunCommand("PXTOOL_PROXY_USER=u PXTOOL_PROXY_PASSWORD=p " + ShellQuote(PxtoolPath()) +
                       " convert http://scans.example/doc/page.jpg " + ShellQuote(out) + " --proxy 127.0.0.1:" +
                       std::to_string(server.Port())),
            0);
  TImagoIO io;
  io.LoadFromFile(out);
  EXPECT_EQ(io.PxBitmap()->Width(), 48);
  const auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Target, "http://scans.example/doc/page.jpg");
  EXPECT_EQ(reqs[0].Header("Proxy-Authorization"), "Basic dTpw");
}

// A download that cannot be read says where it came from, and a page past the
// end of a downloaded picture is refused with the count, as for a file.
TEST_F(PxtoolUrlTest, AReadFailureOfADownloadNamesTheAddress) {
  // A PNG cut short on the way (the server's length is of what it sends).
  std::string png;
  {
    TImagoIO io;
    io.PxBitmap()->Allocate(48, 32, px24RGB);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 48 * 3; ++x) io.PxBitmap()->ScanLine(y)[x] = static_cast<uint8_t>(x * 5 + y * 11);
    TMemoryStream ms;
    io.SaveToStreamFormat(ms, ioPNG);
    png.assign(static_cast<const char*>(ms.Memory()), static_cast<size_t>(ms.Size()));
  }
  const std::string cut = png.substr(0, png.size() / 2);
  TLoopbackHttpServer server([&](const TLoopbackRequest& req, TLoopbackConnection& c) {
    const std::string& body = req.Target.find("cut") != std::string::npos ? cut : Jpeg;
    c.Send(HttpHead(200, "Content-Length: " + std::to_string(body.size()) + "\r\n") + body);
  });
  TTempDir dir;
  const std::string out = dir.File("out.bmp");
  const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
  std::string said;
  int status = RunCommand(ShellQuote(PxtoolPath()) + " convert " + base + "/scans/cut.png " + ShellQuote(out) + " 2>&1",
                          &said);
  EXPECT_EQ(status, 1) << said;
  EXPECT_NE(said.find(base + "/scans/cut.png"), std::string::npos) << said;
  EXPECT_FALSE(FileExists(out));
  status = RunCommand(ShellQuote(PxtoolPath()) + " convert " + base + "/scans/page.jpg " + ShellQuote(out) +
                          " --page 2 2>&1",
                      &said);
  EXPECT_EQ(status, 2) << said;
  EXPECT_NE(said.find("--page 2 is past the end of " + base + "/scans/page.jpg, which has 1 page"), std::string::npos)
      << said;
  EXPECT_FALSE(FileExists(out));
}

}  // namespace
