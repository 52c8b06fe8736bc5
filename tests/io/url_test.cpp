// Loading an image from an http:// address, against a scripted server on
// 127.0.0.1 (which also plays the proxy, so no name is ever resolved).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imaging/formats/PxFormatsModule.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxHttp.h"
#include "imaging/model/PxBitmap.h"
#include "platform/core/Streams.h"
#include "tests/common/LoopbackHttp.h"
#include "tests/common/TestUtil.h"

namespace {

std::string MakeJpeg(int w, int h) {
  TImagoIO io;
  TPxBitmap& b = *io.PxBitmap();
  b.Allocate(w, h, px24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * 3; ++x) b.ScanLine(y)[x] = static_cast<uint8_t>(x * 3 + y * 7);
  TMemoryStream ms;
  io.SaveToStreamFormat(ms, ioJPEG);
  return std::string(static_cast<const char*>(ms.Memory()), static_cast<size_t>(ms.Size()));
}

// Counts finishes and keeps every progress value.
struct TWatch {
  std::atomic<int> Finishes{0};
  std::mutex Lock;
  std::vector<int> Progress;
  void Hook(TImagoIO& io) {
    io.OnFinishWork = [this](TImagoIO*) { ++Finishes; };
    io.OnProgress = [this](TImagoIO*, int p) {
      std::lock_guard<std::mutex> g(Lock);
      Progress.push_back(p);
    };
  }
};

class UrlTest : public ::testing::Test {
protected:
  void SetUp() override {
    PxFormatsInitialize();
    Jpeg = MakeJpeg(48, 32);
    ASSERT_GT(Jpeg.size(), 100u);
    // What the reader alone reports for the image.
    TImagoIO io;
    TWatch w;
    w.Hook(io);
    TReadOnlyMemoryStream ms(Jpeg.data(), static_cast<int64_t>(Jpeg.size()));
    io.LoadFromStream(ms);
    ReaderProgress = w.Progress;
  }
  std::string Jpeg;
  std::vector<int> ReaderProgress;
};

TEST(HttpAddressTest, PartsOfAnAddress) {
  struct Case {
    const char* Url;
    bool Ok;
    const char* Host;
    int Port;
    const char* Object;
  } cases[] = {
      {"HTTP://Images.Example:8080/a/b.jpg?x=1", true, "Images.Example", 8080, "/a/b.jpg?x=1"},
      {"http://host/x.jpg", true, "host", 80, "/x.jpg"},
      {"http://host:abc/x", true, "host", 80, "/x"},
      {"http://host:70000/x", true, "host", 80, "/x"},
      {"http://host:0/x", true, "host", 80, "/x"},
      {"http://host:/x", true, "host", 80, "/x"},
      {"http://host", false, "", 0, ""},
      {"https://host/x", false, "", 0, ""},
      {"ftp://host/x", false, "", 0, ""},
      {"http://user:secret@host/x", false, "", 0, ""},
      {"http://host/a\nb", false, "", 0, ""},
      {"http://host/a b", false, "", 0, ""},
      {"http:///x", false, "", 0, ""},
  };
  for (const auto& c : cases) {
    TPxHttpAddress a;
    std::string why;
    EXPECT_EQ(ParseHttpAddress(c.Url, a, why), c.Ok) << c.Url;
    if (!c.Ok) {
      EXPECT_FALSE(why.empty());
      EXPECT_EQ(why.find("secret"), std::string::npos);
      continue;
    }
    EXPECT_EQ(a.Host, c.Host) << c.Url;
    EXPECT_EQ(a.Port, c.Port) << c.Url;
    EXPECT_EQ(a.Object, c.Object) << c.Url;
  }
}

TEST_F(UrlTest, ThroughTheProxyTheTargetArrivesAsWrittenWithProxyCredentialsOnly) {
  TLoopbackHttpServer server([&](const TLoopbackRequest&, TLoopbackConnection& c) {
    c.Send(HttpHead(200, "Content-Type: image/jpeg\r\nContent-Length: " + std::to_string(Jpeg.size()) + "\r\n"));
    c.Send(Jpeg);
  });
  TImagoIO io;
  TWatch w;
  w.Hook(io);
  io.ProxyAddress = "127.0.0.1:" + std::to_string(server.Port());
  io.ProxyUser = "scanner";
  io.ProxyPassword = "pa55word";
  io.LoadFromURL("HTTP://Images.Example:8080/a/b.jpg?x=1");
  EXPECT_EQ(io.Aborting(), 0) << io.LastError();
  EXPECT_EQ(w.Finishes.load(), 1);
  EXPECT_EQ(io.PxBitmap()->Width(), 48);
  EXPECT_EQ(io.Params().FileType, ioJPEG);
  const auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Method, "GET");
  EXPECT_EQ(reqs[0].Target, "http://Images.Example:8080/a/b.jpg?x=1");
  EXPECT_EQ(reqs[0].Version, "HTTP/1.1");
  EXPECT_EQ(reqs[0].Header("Host"), "Images.Example:8080");
  EXPECT_EQ(reqs[0].Header("User-Agent"), "Mozilla/4.*");
  EXPECT_EQ(reqs[0].Header("Proxy-Authorization"), "Basic c2Nhbm5lcjpwYTU1d29yZA==");
  EXPECT_FALSE(reqs[0].HasHeader("Authorization"));
}

TEST_F(UrlTest, RefusedAddressesSendNothingAndFinishOnceAsFailures) {
  TLoopbackHttpServer server([&](const TLoopbackRequest&, TLoopbackConnection& c) { c.Send(HttpHead(200) + Jpeg); });
  const std::string hostPort = "127.0.0.1:" + std::to_string(server.Port());
  const std::string urls[] = {
      "ftp://" + hostPort + "/x.jpg",
      "http://user:pw@" + hostPort + "/x.jpg",
      "http://" + hostPort + "/x\r\nX-Injected: 1\r\n.jpg",
      "http://" + hostPort,
  };
  for (const auto& url : urls) {
    TImagoIO io;
    TWatch w;
    w.Hook(io);
    io.LoadFromURL(url);
    EXPECT_EQ(io.Aborting(), 1) << url;
    EXPECT_EQ(w.Finishes.load(), 1) << url;
    EXPECT_EQ(io.LastError().find("pw@"), std::string::npos);
  }
  EXPECT_EQ(server.ConnectionCount(), 0);
}

TEST_F(UrlTest, RepliesLoadOrFailWithExactlyOneFinish) {
  std::string big = Jpeg;
  big.resize(200000, '\0');
  const std::string text = "just some words, not an image\n";
  TLoopbackHttpServer server([&](const TLoopbackRequest& r, TLoopbackConnection& c) {
    const std::string& t = r.Target;
    if (t == "/big.jpg") {
      c.Send(HttpHead(200, "Content-Length: 200000\r\n"));
      for (size_t at = 0; at < big.size() && c.Send(big.substr(at, 20000)); at += 20000) c.Pause(5);
    } else if (t == "/nolength.jpg") {
      c.Send(HttpHead(200));
      for (size_t at = 0; at < Jpeg.size(); at += 700) {
        c.Send(Jpeg.substr(at, 700));
        c.Pause(2);
      }
    } else if (t == "/moved") {
      c.Send(HttpHead(302, "Location: /big.jpg\r\nContent-Length: 0\r\n"));
    } else if (t == "/short.jpg") {
      c.Send(HttpHead(200, "Content-Length: " + std::to_string(Jpeg.size() + 5000) + "\r\n"));
      c.Send(Jpeg);
    } else if (t == "/endless") {
      c.Send(HttpHead(200));
      const std::string chunk(8192, 'x');
      while (c.Send(chunk)) {
      }
    } else if (t == "/huge") {
      c.Send(HttpHead(200, "Content-Length: 999999999\r\n"));
      c.Pause(3000);
    } else if (t == "/stall") {
      c.Send(HttpHead(200, "Content-Length: 5000\r\n") + Jpeg.substr(0, 100));
      c.Pause(10 * kHangMs);
    } else if (t == "/text") {
      c.Send(HttpHead(200, "Content-Length: " + std::to_string(text.size()) + "\r\n") + text);
    } else {
      c.Send(HttpHead(404, "Content-Length: 9\r\n") + "not found");
    }
  });
  struct Case {
    const char* Path;
    bool Loads;
  } cases[] = {
      {"/big.jpg", true}, {"/nolength.jpg", true}, {"/moved", true}, {"/missing.jpg", false}, {"/short.jpg", false},
      {"/endless", false}, {"/huge", false},       {"/stall", false}, {"/text", false},
  };
  for (const auto& c : cases) {
    TImagoIO io;
    TWatch w;
    w.Hook(io);
    io.HttpMaxBytes = 1 << 20;
    io.HttpStallTimeout = 1;
    io.LoadFromURL(server.Base() + c.Path);
    EXPECT_EQ(io.Aborting(), c.Loads ? 0 : 1) << c.Path << ": " << io.LastError();
    EXPECT_EQ(w.Finishes.load(), 1) << c.Path;
    if (c.Loads) {
      EXPECT_EQ(io.PxBitmap()->Width(), 48) << c.Path;
    } else {
      // Every failure names the address, its port included.
      EXPECT_NE(io.LastError().find(server.Base() + c.Path), std::string::npos) << io.LastError();
    }
    std::lock_guard<std::mutex> g(w.Lock);
    ASSERT_FALSE(w.Progress.empty()) << c.Path;
    EXPECT_EQ(w.Progress.back(), 100) << c.Path;
    if (std::string(c.Path) == "/big.jpg" || std::string(c.Path) == "/moved") {
      // Rising to 100 while the body arrives, then the reader's own.
      size_t end = 0;
      while (end < w.Progress.size() && w.Progress[end] != 100) ++end;
      ASSERT_LT(end, w.Progress.size()) << c.Path;
      for (size_t i = 1; i <= end; ++i) EXPECT_GE(w.Progress[i], w.Progress[i - 1]) << c.Path;
      EXPECT_GE(end, 3u) << c.Path;
      EXPECT_EQ(std::vector<int>(w.Progress.begin() + static_cast<long>(end) + 1, w.Progress.end()), ReaderProgress)
          << c.Path;
    }
    if (std::string(c.Path) == "/nolength.jpg") {
      // No length: the download reports nothing, only the reader does.
      EXPECT_EQ(w.Progress, ReaderProgress);
    }
  }
}

TEST_F(UrlTest, TheEnvironmentsProxyIsIgnored) {
  TLoopbackHttpServer server([&](const TLoopbackRequest&, TLoopbackConnection& c) {
    c.Send(HttpHead(200, "Content-Length: " + std::to_string(Jpeg.size()) + "\r\n") + Jpeg);
  });
  const char* old = std::getenv("http_proxy");
  const std::string saved = old ? old : "";
  setenv("http_proxy", "http://127.0.0.1:1", 1);
  TImagoIO io;
  io.LoadFromURL(server.Base() + "/a.jpg");
  if (old)
    setenv("http_proxy", saved.c_str(), 1);
  else
    unsetenv("http_proxy");
  EXPECT_EQ(io.Aborting(), 0) << io.LastError();
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(UrlTest, WaitingForTheWorkerMidDownloadFinishesOnceAsAborted) {
  std::atomic<bool> sending{false};
  TLoopbackHttpServer server([&](const TLoopbackRequest&, TLoopbackConnection& c) {
    c.Send(HttpHead(200, "Content-Length: 50000000\r\n"));
    const std::string chunk(1024, 'x');
    while (c.Send(chunk)) {
      sending = true;
      c.Pause(5);
    }
  });
  TPxBitmap outside;
  outside.Allocate(4, 4, px24RGB);
  TImagoIO io;
  TWatch w;
  w.Hook(io);
  io.SetAttachedBitmap(&outside);
  io.AsyncMode = true;
  io.LoadFromURL(server.Base() + "/slow.jpg");
  for (int i = 0; i < 500 && !sending; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(sending.load());
  io.WaitForThreads(true);
  EXPECT_EQ(w.Finishes.load(), 1);
  EXPECT_EQ(io.Aborting(), 1);
  EXPECT_EQ(outside.Width(), 4);
}

TEST_F(UrlTest, LoadFromFileTakesTheUrlRoad) {
  TLoopbackHttpServer server([&](const TLoopbackRequest&, TLoopbackConnection& c) {
    c.Send(HttpHead(200, "Content-Length: " + std::to_string(Jpeg.size()) + "\r\n") + Jpeg);
  });
  TImagoIO io;
  TWatch w;
  w.Hook(io);
  io.LoadFromFile("Http://127.0.0.1:" + std::to_string(server.Port()) + "/page.jpg");
  EXPECT_EQ(io.Aborting(), 0) << io.LastError();
  EXPECT_EQ(w.Finishes.load(), 1);
  EXPECT_EQ(io.PxBitmap()->Height(), 32);
  EXPECT_TRUE(io.Params().FileName.empty());
}

TEST_F(UrlTest, ARedirectToAServerWithAnUntrustedCertificateFails) {
  REQUIRE_TOOL("openssl");
  TTempDir dir;
  const std::string key = dir.File("k.pem"), cert = dir.File("c.pem");
  ASSERT_EQ(RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + ShellQuote(key) + " -out " +
                       ShellQuote(cert) + " -subj /CN=127.0.0.1 -days 1 >/dev/null 2>&1"),
            0);
  // A free port for the TLS server.
  int port = 0;
  {
    TLoopbackHttpServer probe([](const TLoopbackRequest&, TLoopbackConnection&) {});
    port = probe.Port();
  }
  const std::string pidFile = dir.File("pid");
  ASSERT_EQ(RunCommand("(openssl s_server -quiet -www -accept " + std::to_string(port) + " -key " + ShellQuote(key) +
                       " -cert " + ShellQuote(cert) + " >/dev/null 2>&1 & echo $! > " + ShellQuote(pidFile) + ")"),
            0);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  TLoopbackHttpServer server([&](const TLoopbackRequest&, TLoopbackConnection& c) {
    c.Send(HttpHead(302, "Location: https://127.0.0.1:" + std::to_string(port) + "/x.jpg\r\nContent-Length: 0\r\n"));
  });
  TImagoIO io;
  TWatch w;
  w.Hook(io);
  io.LoadFromURL(server.Base() + "/x.jpg");
  std::string pid;
  RunCommand("cat " + ShellQuote(pidFile), &pid);
  if (!pid.empty()) RunCommand("kill " + std::to_string(std::atoi(pid.c_str())));
  EXPECT_EQ(io.Aborting(), 1);
  EXPECT_EQ(w.Finishes.load(), 1);
  EXPECT_NE(io.LastError().find("download failed"), std::string::npos) << io.LastError();
}

}  // namespace

// A server that sends a byte every 100 ms of a long body never stalls; the
// bound on the whole download ends it, with a message saying so.
TEST_F(UrlTest, DrippingServerEndsAtTheWholeDownloadBound) {
  TLoopbackHttpServer server([](const TLoopbackRequest&, TLoopbackConnection& c) {
    c.Send(HttpHead(200, "Content-Length: 100000\r\n") + "\xFF\xD8");
    for (int i = 0; i < 90000 && !c.Stopping(); ++i) {
      c.Pause(100);
      if (!c.Send("x")) break;
    }
  });
  TImagoIO io;
  EXPECT_EQ(io.HttpTotalTimeout, 300) << "a few minutes by default";
  io.HttpStallTimeout = 1;
  io.HttpTotalTimeout = 2;
  const auto start = std::chrono::steady_clock::now();
  io.LoadFromURL(server.Base() + "/drip.jpg");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(io.Aborting(), 1);
  EXPECT_NE(io.LastError().find("within 2 seconds"), std::string::npos) << io.LastError();
  EXPECT_GE(seconds, 1.5);
}

// The stall limit ends a server that sends nothing for that long; one that
// sends a byte now and then (here every 1.2 s against a 12 s limit, as a
// byte every 20 s against the minute of the default) is never cut by it,
// however slow (libcurl's own low-speed limit would), but by the bound on
// the whole download; a server sending 2 bytes a second delivers its
// picture.
TEST_F(UrlTest, SlowServersEndAtTheStallOrTheWholeDownloadLimit) {
  const std::string pbm = std::string("P4\n2 1\n") + '\x80';
  TLoopbackHttpServer server([&](const TLoopbackRequest& r, TLoopbackConnection& c) {
    if (r.Target == "/silent") {
      c.Send(HttpHead(200, "Content-Length: 100\r\n"));
      c.Pause(60000);
    } else if (r.Target == "/seldom") {
      c.Send(HttpHead(200, "Content-Length: 100\r\n"));
      for (int i = 0; i < 50 && !c.Stopping() && c.Send("x"); ++i) c.Pause(1200);
    } else {
      c.Send(HttpHead(200, "Content-Length: " + std::to_string(pbm.size()) + "\r\n"));
      for (size_t at = 0; at < pbm.size() && !c.Stopping(); at += 2) {
        if (!c.Send(pbm.substr(at, 1))) break;
        c.Pause(500);
        if (!c.Send(pbm.substr(at + 1, 1))) break;
        c.Pause(500);
      }
    }
  });
  struct Case {
    const char* Path;
    const char* Error;  // empty: the picture loads
  } cases[] = {
      {"/silent", "nothing arrived for 12 seconds"},
      {"/seldom", "did not end within 15 seconds"},
      {"/two-a-second.pbm", ""},
  };
  // The cases at once, each on a thread of its own.
  struct Result {
    int Aborting = -1, Width = -1, DefaultStall = -1;
    std::string Error;
  };
  std::vector<Result> results(std::size(cases));
  std::vector<std::thread> loads;
  for (size_t i = 0; i < std::size(cases); ++i)
    loads.emplace_back([&, i] {
      TImagoIO io;
      results[i].DefaultStall = io.HttpStallTimeout;
      io.HttpStallTimeout = 12;
      io.HttpTotalTimeout = 15;
      io.LoadFromURL(server.Base() + cases[i].Path);
      results[i].Aborting = io.Aborting();
      results[i].Error = io.LastError();
      results[i].Width = io.PxBitmap()->Width();
    });
  for (auto& t : loads) t.join();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const Result& r = results[i];
    EXPECT_EQ(r.DefaultStall, 60) << "a minute by default";
    if (*c.Error) {
      EXPECT_EQ(r.Aborting, 1) << c.Path;
      EXPECT_NE(r.Error.find(c.Error), std::string::npos) << c.Path << ": " << r.Error;
    } else {
      EXPECT_EQ(r.Aborting, 0) << c.Path << ": " << r.Error;
      EXPECT_EQ(r.Width, 2) << c.Path;
    }
  }
}
