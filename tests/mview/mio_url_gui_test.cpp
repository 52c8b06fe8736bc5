// The grid's multi-image I/O downloading from a server that sends a few
// bytes now and then, never stalling: the download ends at the bound on the
// whole download, and the window's messages keep running meanwhile (the road
// runs on the user-interface thread).
#include <QTimer>
#include <chrono>

#include "MViewTestUtil.h"
#include "imaging/views/ImagoMIO.h"
#include "tests/common/LoopbackHttp.h"
#include "tests/common/TestUtil.h"

using namespace mvt;

namespace {
struct MioUrl : MViewTest {};
}  // namespace

TEST_F(MioUrl, DrippingDownloadEndsAtTheBoundWithTheWindowResponsive) {
  TLoopbackHttpServer server([](const TLoopbackRequest&, TLoopbackConnection& c) {
    // One byte every 100 ms of a long body, until the client leaves.
    c.Send(HttpHead(200, "Content-Type: image/tiff\r\nContent-Length: 100000\r\n") + "II*");
    for (int i = 0; i < 90000 && !c.Stopping(); ++i) {
      c.Pause(100);
      if (!c.Send("x")) break;
    }
  });
  TImagoMIO* mio = Grid->GetMIO();
  EXPECT_EQ(mio->HttpTotalTimeout, 300) << "a few minutes by default";
  mio->HttpStallTimeout = 1;
  mio->HttpTotalTimeout = 2;
  int finished = 0;
  mio->OnFinishWork = [&](TPxView*) { ++finished; };
  // A timer of the window's thread: it fires only while messages run.
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(50);
  const auto start = std::chrono::steady_clock::now();
  mio->LoadFromURL(server.Base() + "/drip.tif");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  timer.stop();
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(mio->Aborting, 1);
  EXPECT_EQ(Grid->ImageCount(), 0);
  EXPECT_GE(seconds, 1.5);
  EXPECT_GE(ticks, 10) << "the window's messages did not run during the download";
}
