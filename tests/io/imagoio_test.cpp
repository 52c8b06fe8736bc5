// The image I/O component: load and save roads through the registry, stream
// header blocks, safe saving, background loads and the view side.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "FakeFormat.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxIOThread.h"
#include "imaging/io/PxView.h"
#include "imaging/model/PxBitmap.h"
#include "platform/core/Files.h"
#include "platform/core/Graphics.h"
#include "platform/core/Streams.h"
#include "platform/core/Sync.h"
#include "platform/core/UiQueue.h"
#include "tests/common/TestUtil.h"

namespace {

using Bytes = std::vector<uint8_t>;

void FillGradient(TPxBitmap& b, int w, int h, int seed = 0) {
  b.Allocate(w, h, px24RGB);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b.ScanLine(y);
    for (int x = 0; x < w * 3; ++x) row[x] = static_cast<uint8_t>(x * 5 + y * 11 + seed);
  }
}

bool SamePixels(TPxBitmap& a, TPxBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) return false;
  const int bytes = (a.Width() * a.BitCount() + 7) / 8;
  for (int y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.ScanLine(y), b.ScanLine(y), static_cast<size_t>(bytes)) != 0) return false;
  return true;
}

std::string ReadText(const std::string& name) {
  const auto b = ReadAllBytes(name);
  return std::string(b.begin(), b.end());
}

void WriteBytes(const std::string& name, const Bytes& b) {
  WriteFileBytes(name, std::vector<unsigned char>(b.begin(), b.end()));
}

// Counts the component's events.
struct TEvents {
  std::atomic<int> Finishes{0};
  std::atomic<int> LastPercent{-1};
  void Hook(TImagoIO& io) {
    io.OnFinishWork = [this](TImagoIO*) { ++Finishes; };
    io.OnProgress = [this](TImagoIO*, int p) { LastPercent = p; };
  }
};

// Installs the fake reader and writer into a built-in record for the test's
// length.
struct TBuiltInSlots {
  explicit TBuiltInSlots(std::initializer_list<int> types) {
    for (int t : types) Slots.push_back(std::make_unique<TSlotOverride>(t, fakefmt::Read, fakefmt::Write));
  }
  std::vector<std::unique_ptr<TSlotOverride>> Slots;
};

// Writers that fail in the two ways a writer can.
void HalfThenAbort(TStream& s, TPxBitmap&, TPxIOParams&, TPxProgressRec& rec) {
  s.WriteBuffer("partial", 7);
  rec.SetAborting();
}
void HalfThenThrow(TStream& s, TPxBitmap&, TPxIOParams&, TPxProgressRec&) {
  s.WriteBuffer("partial", 7);
  throw EWriteError("disk on fire");
}

class TFakeView : public TPxView {
public:
  TPxBitmap Image;
  int Updates = 0;
  int Changes = 0;
  TPxBitmap* GetImageBitmap() override { return &Image; }
  void Update() override { ++Updates; }
  void ImageChanged() override { ++Changes; }
  bool IsPageView() const override { return true; }
};

}  // namespace

class ImagoIOTest : public IOTest {
protected:
  void TearDown() override { ProcessPostedTasks(); }
  TTempDir Dir;
};

TEST_F(ImagoIOTest, SaveAndLoadByFileNameThroughTheRegistry) {
  fakefmt::TRegistration reg;
  TImagoIO out;
  FillGradient(*out.PxBitmap(), 7, 5);
  const std::string name = Dir.File("page.fak");
  out.SaveToFile(name);
  ASSERT_EQ(out.Aborting(), 0) << out.LastError();
  EXPECT_EQ(out.Params().FileName, name);

  TImagoIO in;
  TEvents ev;
  ev.Hook(in);
  in.Params().SetImageIndex(2);
  in.LoadFromFile(name);
  ASSERT_EQ(in.Aborting(), 0) << in.LastError();
  EXPECT_TRUE(SamePixels(*in.PxBitmap(), *out.PxBitmap()));
  EXPECT_EQ(in.Params().FileType, fakefmt::kType);
  EXPECT_EQ(in.Params().FileName, name);
  EXPECT_EQ(in.Params().Width, 7);
  EXPECT_EQ(in.Params().DpiX(), DefaultDpiX) << "a file without resolution gets the default";
  EXPECT_EQ(in.Params().ImageIndex(), 2) << "the page index survives the load";
  EXPECT_EQ(ev.Finishes, 1);
  EXPECT_EQ(ev.LastPercent, 100);

  // By content, whatever the name says.
  const std::string renamed = Dir.File("page.data");
  ASSERT_TRUE(RenameFile(name, renamed));
  TImagoIO auto_;
  auto_.LoadFromFileAuto(renamed);
  EXPECT_EQ(auto_.Aborting(), 0) << auto_.LastError();
  EXPECT_TRUE(SamePixels(*auto_.PxBitmap(), *out.PxBitmap()));
  EXPECT_TRUE(auto_.ParamsFromFileFormat(renamed, fakefmt::kType));
  EXPECT_EQ(auto_.Params().Height, 5);
}

TEST_F(ImagoIOTest, LoadFailuresAreReportedAndEndWithTheFinish) {
  fakefmt::TRegistration reg;
  TSlotOverride noTiff(ioTIFF, nullptr, nullptr);
  const std::string bad = Dir.File("bad.fak");
  WriteBytes(bad, Bytes{'F', 'A', 'K', 'E', 0, 0, 0, 0});
  const std::string boom = Dir.File("boom.fak");
  WriteBytes(boom, Bytes{'B', 'O', 'O', 'M', 1, 2, 3, 4, 5, 6, 7, 8, 9});
  const std::string tif = Dir.File("x.tif");
  WriteBytes(tif, Bytes{'I', 'I', 42, 0});
  struct TCase {
    std::string Name;
    const char* Why;
  } cases[] = {
      {bad, "damaged"},
      {boom, "exploded"},
      {tif, "no reader"},
      {Dir.File("x.unknownext"), "unknown file type"},
      {"HTTP://example.org", "no object"},
      {"", "no file name"},
  };
  for (const TCase& c : cases) {
    TImagoIO io;
    TEvents ev;
    ev.Hook(io);
    FillGradient(*io.PxBitmap(), 2, 2);
    io.LoadFromFile(c.Name);
    EXPECT_EQ(io.Aborting(), 1) << c.Name;
    EXPECT_EQ(ev.Finishes, 1) << c.Name;
    EXPECT_NE(io.LastError().find(c.Why), std::string::npos) << c.Name << ": " << io.LastError();
  }
  // Opening errors reach the caller; by-type loads pass reader exceptions on
  // after the finish.
  TImagoIO io;
  TEvents ev;
  ev.Hook(io);
  EXPECT_THROW(io.LoadFromFile(Dir.File("missing.fak")), EFOpenError);
  EXPECT_THROW(io.LoadFromFileFormat(boom, fakefmt::kType), EReadError);
  EXPECT_EQ(ev.Finishes, 1);
  EXPECT_EQ(io.Aborting(), 1);
  EXPECT_FALSE(io.ParamsFromFile(boom));
  EXPECT_EQ(io.Params().FileType, 0);
  EXPECT_EQ(io.Params().FileName, boom);
}

TEST_F(ImagoIOTest, StreamLoadsByContent) {
  fakefmt::TRegistration reg;
  const Bytes data = fakefmt::MakeBytes(4, 3);
  TImagoIO io;
  TEvents ev;
  ev.Hook(io);
  io.Params().FileName = "old";
  TMemoryStream ms;
  ms.WriteBuffer("junk", 4);
  ms.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  ms.SetPosition(4);
  io.LoadFromStream(ms);
  EXPECT_EQ(io.Aborting(), 0);
  EXPECT_EQ(io.PxBitmap()->Width(), 4);
  EXPECT_EQ(io.Params().FileName, "") << "stream roads clear the file name";
  EXPECT_EQ(io.Params().FileType, fakefmt::kType);
  EXPECT_EQ(ev.Finishes, 1);

  // Content of no known type: nothing happens at all.
  io.SetAborting(0);
  TMemoryStream junk;
  junk.WriteBuffer("no image in here at all", 23);
  junk.SetPosition(3);
  io.LoadFromStream(junk);
  EXPECT_EQ(junk.Position(), 3);
  EXPECT_EQ(io.Aborting(), 0);
  EXPECT_EQ(ev.Finishes, 1);
  EXPECT_EQ(io.PxBitmap()->Width(), 4);

  TImagoIO fromBuffer;
  fromBuffer.LoadFromBuffer(data.data(), static_cast<int64_t>(data.size()), 0);
  EXPECT_EQ(fromBuffer.PxBitmap()->Height(), 3);
  fromBuffer.LoadFromBuffer(data.data(), 10, fakefmt::kType);
  EXPECT_EQ(fromBuffer.Aborting(), 1) << "truncated data";
}

TEST_F(ImagoIOTest, StreamHeaderBlocksRoundTrip) {
  TBuiltInSlots slots({ioTIFF, ioJPEG, ioPCX});
  TImagoIO out;
  FillGradient(*out.PxBitmap(), 3, 2);
  out.StreamHeaders = true;
  struct TCase {
    int Type;
    const char* Tag;
  } cases[] = {{ioTIFF, "TIFF"}, {ioJPEG, "JFIF"}, {ioPCX, "PCX2"}};
  for (const TCase& c : cases) {
    TMemoryStream ms;
    out.SaveToStreamFormat(ms, c.Type);
    ASSERT_EQ(out.Aborting(), 0) << c.Tag;
    const uint8_t* m = static_cast<const uint8_t*>(ms.Memory());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m), 4), c.Tag);
    const uint32_t len = m[8] | m[9] << 8 | m[10] << 16 | static_cast<uint32_t>(m[11]) << 24;
    EXPECT_EQ(len, ms.Size() - 12) << c.Tag;
    EXPECT_EQ(m[4] | m[5] | m[6] | m[7], 0);
    // More data after the block: the load stops at the end of the block.
    const int64_t end = ms.Size();
    ms.WriteBuffer("trailing", 8);
    ms.SetPosition(0);
    TImagoIO in;
    in.StreamHeaders = true;
    in.LoadFromStream(ms);
    EXPECT_EQ(in.Aborting(), 0) << c.Tag << ": " << in.LastError();
    EXPECT_EQ(in.Params().FileType, c.Type);
    EXPECT_TRUE(SamePixels(*in.PxBitmap(), *out.PxBitmap())) << c.Tag;
    EXPECT_EQ(ms.Position(), end) << c.Tag;
  }
  // A TIFF load with headers on a stream that has none (or the wrong one).
  TMemoryStream wrong;
  out.SaveToStreamFormat(wrong, ioJPEG);
  wrong.SetPosition(0);
  TImagoIO in;
  TEvents ev;
  ev.Hook(in);
  in.StreamHeaders = true;
  in.LoadFromStreamFormat(wrong, ioTIFF);
  EXPECT_EQ(in.Aborting(), 1);
  EXPECT_EQ(ev.Finishes, 1);
  EXPECT_EQ(wrong.Position(), 0);
}

TEST_F(ImagoIOTest, FailedSavesKeepThePreviousFile) {
  fakefmt::TRegistration reg;
  TPxFileFormatInfo aborting;
  aborting.FileType = 110;
  aborting.DisplayName = "Aborting";
  aborting.Extensions = "ABT";
  aborting.Writer = HalfThenAbort;
  RegisterFileFormat(aborting);
  TPxFileFormatInfo throwing = aborting;
  throwing.FileType = 111;
  throwing.Extensions = "THR";
  throwing.Writer = HalfThenThrow;
  RegisterFileFormat(throwing);

  TSlotOverride noTga(ioTGA, nullptr, nullptr), noTiff(ioTIFF, nullptr, nullptr);
  TImagoIO io;
  TEvents ev;
  ev.Hook(io);
  FillGradient(*io.PxBitmap(), 4, 4);
  for (const char* ext : {".abt", ".thr", ".pix", ".tif", ".nothing"}) {
    const std::string name = Dir.File(std::string("keep") + ext);
    WriteBytes(name, Bytes{'o', 'l', 'd'});
    const int before = ev.Finishes;
    if (std::string(ext) == ".thr")
      EXPECT_THROW(io.SaveToFile(name), EWriteError);
    else
      io.SaveToFile(name);
    EXPECT_EQ(io.Aborting(), 1) << ext;
    EXPECT_EQ(ev.Finishes, before + 1) << ext;
    EXPECT_EQ(ReadText(name), "old") << ext;
    EXPECT_FALSE(io.LastError().empty()) << ext;
  }
  // A name without an existing file: nothing is left behind.
  const std::string fresh = Dir.File("fresh.pix");
  io.SaveToFile(fresh);
  EXPECT_EQ(io.Aborting(), 1);
  EXPECT_FALSE(FileExists(fresh)) << "no empty file for a format without writer";
  // A folder that does not exist: the error reaches the caller.
  EXPECT_THROW(io.SaveToFile(Dir.File("no/such/folder/a.fak")), EStreamError);
  // A good save replaces the old file.
  const std::string good = Dir.File("keep.fak");
  WriteBytes(good, Bytes{'o', 'l', 'd'});
  io.SaveToFile(good);
  EXPECT_EQ(io.Aborting(), 0);
  EXPECT_EQ(ReadText(good).substr(0, 4), "FAKE");
  UnregisterFileFormat(110);
  UnregisterFileFormat(111);
  // The temporary files are gone.
  int leftovers = 0;
  for (const auto& e : std::filesystem::directory_iterator(Dir.Path())) {
    const std::string f = e.path().filename().string();
    leftovers += f.find("keep") == std::string::npos && f.find("fresh") == std::string::npos;
  }
  EXPECT_EQ(leftovers, 0);
}

TEST_F(ImagoIOTest, SavingConvertsForFormatsThatTakeOnlyColour) {
  TBuiltInSlots slots({ioJPEG, ioBMP});
  TSlotOverride noPng(ioPNG, nullptr, nullptr);
  TImagoIO io;
  io.PxBitmap()->Allocate(3, 3, px8g);
  TMemoryStream ms;
  io.SaveToStreamFormat(ms, ioBMP);
  EXPECT_EQ(io.PxBitmap()->PixelFormat(), px8g) << "BMP takes gray as it is";
  io.SaveToStreamFormat(ms, ioJPEG);
  EXPECT_EQ(io.Aborting(), 0);
  EXPECT_EQ(io.PxBitmap()->PixelFormat(), px24RGB) << "JPEG saves leave the image in 24-bit colour";
  io.SaveToStreamFormat(ms, ioPNG);
  EXPECT_EQ(io.Aborting(), 1) << "no PNG writer";
}

TEST_F(ImagoIOTest, AspectFollowsTheResolution) {
  TImagoIO io;
  FillGradient(*io.PxBitmap(), 200, 100);
  io.Params().SetDpiX(300);
  io.Params().SetDpiY(150);
  io.AdjustAspectToDpi();
  EXPECT_EQ(io.PxBitmap()->Width(), 200);
  EXPECT_EQ(io.PxBitmap()->Height(), 200);
  EXPECT_EQ(io.Params().DpiY(), 300);
  EXPECT_EQ(io.Params().ExifYResolution(), 150.0) << "set without the setter";
  // Filtered: gray becomes 24-bit colour; the alpha channel follows the size.
  TImagoIO f;
  f.FilteredAdjustDPI = true;
  f.PxBitmap()->Allocate(50, 100, px8g);
  f.PxBitmap()->GetAlphaChannel();
  f.Params().SetDpiX(100);
  f.Params().SetDpiY(200);
  f.AdjustAspectToDpi();
  EXPECT_EQ(f.PxBitmap()->Width(), 100);
  EXPECT_EQ(f.PxBitmap()->Height(), 100);
  EXPECT_EQ(f.PxBitmap()->PixelFormat(), px24RGB);
  ASSERT_TRUE(f.PxBitmap()->HasAlphaChannel());
  EXPECT_EQ(f.PxBitmap()->GetAlphaChannel()->Width(), 100);
}

// ---------------------------------------------------------------------------
// Background work

namespace {
TEvent* gGate = nullptr;
std::atomic<bool> gSawWorker{false};
void GatedRead(TStream& s, TPxBitmap* b, TPxIOParams& p, bool paramsOnly, TPxProgressRec& rec) {
  gSawWorker = p.Owner() && p.Owner()->InWorkerThread();
  if (gGate) gGate->WaitFor(kHangMs);
  fakefmt::Read(s, b, p, paramsOnly, rec);
}
}  // namespace

TEST_F(ImagoIOTest, BackgroundLoadReturnsAtOnceAndFinishesOnce) {
  TPxFileFormatInfo gated;
  gated.FileType = 120;
  gated.DisplayName = "Gated";
  gated.Extensions = "GAT";
  gated.Reader = GatedRead;
  RegisterFileFormat(gated);
  const Bytes data = fakefmt::MakeBytes(6, 6);
  const std::string name = Dir.File("a.gat");
  WriteBytes(name, data);

  TEvent gate(true, false);
  gGate = &gate;
  TPxBitmap target;
  TImagoIO io;
  TEvents ev;
  ev.Hook(io);
  io.SetAttachedBitmap(&target);
  io.AsyncMode = true;
  io.LoadFromFile(name);
  // The reader is held at the gate, so the call can only have returned at once.
  EXPECT_EQ(ev.Finishes, 0);
  EXPECT_EQ(io.WorkerCount(), 1);
  gate.SetEvent();
  io.WaitForThreads(false);
  gGate = nullptr;
  EXPECT_TRUE(gSawWorker) << "the reader ran on the component's worker";
  EXPECT_EQ(ev.Finishes, 1);
  EXPECT_EQ(io.Aborting(), 0) << io.LastError();
  EXPECT_EQ(target.Width(), 6);

  // Failures on the worker still end with exactly one finish and aborting set:
  // a reader exception, and an open error.
  fakefmt::TRegistration reg;
  const std::string boom = Dir.File("boom.fak");
  WriteBytes(boom, Bytes{'B', 'O', 'O', 'M', 1, 2, 3, 4, 5, 6, 7, 8, 9});
  for (int round = 0; round < 2; ++round) {
    ev.Finishes = 0;
    io.SetAborting(0);
    if (round == 0)
      io.LoadFromFileFormat(boom, fakefmt::kType);
    else
      io.LoadFromFile(Dir.File("missing.fak"));
    io.WaitForThreads(false);
    EXPECT_EQ(ev.Finishes, 1) << round;
    EXPECT_EQ(io.Aborting(), 1) << round;
    // The worker's exception text is what LastError tells.
    EXPECT_NE(io.LastError().find(round == 0 ? "boom.fak" : "missing.fak"), std::string::npos)
        << round << ": " << io.LastError();
  }
  UnregisterFileFormat(120);
}

TEST_F(ImagoIOTest, OwnImageLoadsInTheForegroundEvenInAsyncMode) {
  fakefmt::TRegistration reg;
  const std::string name = Dir.File("a.fak");
  WriteBytes(name, fakefmt::MakeBytes(2, 2));
  TImagoIO io;
  TEvents ev;
  ev.Hook(io);
  io.AsyncMode = true;
  io.LoadFromFile(name);
  EXPECT_EQ(ev.Finishes, 1);
  EXPECT_EQ(io.PxBitmap()->Width(), 2);
}

// A load made by another component on a thread of its own, taken over: the
// view's image, the record, the view's resolution and the notices are those
// of the view's own load; the other component is left with no image and a
// record of its own. Where both images are system bitmaps the storage moves.
TEST_F(ImagoIOTest, ATakenOverLoadIsTheViewsOwnLoad) {
  fakefmt::TRegistration reg;
  const std::string name = Dir.File("a.fak");
  WriteBytes(name, fakefmt::MakeBytes(7, 5));
  struct {
    TPxBitmapLocation view, worker;
  } cases[] = {{pxMemory, pxMemory}, {pxTBitmap, pxTBitmap}, {pxTBitmap, pxMemory}, {pxMemory, pxTBitmap}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "view " << int(c.view) << ", worker " << int(c.worker));
    // The view's own load.
    TFakeView own;
    own.Image.SetLocation(c.view);
    TImagoIO ownIo;
    ownIo.SetAttachedImago(&own);
    ownIo.LoadFromFile(name);
    ASSERT_EQ(ownIo.Aborting(), 0) << ownIo.LastError();

    TFakeView view;
    view.Image.SetLocation(c.view);
    FillGradient(view.Image, 3, 3);  // the page shown before
    TImagoIO io;
    TEvents ev;
    ev.Hook(io);
    io.SetAttachedImago(&view);
    io.Params().TiffPageName = "before";
    TPxBitmap loaded;
    loaded.SetLocation(c.worker);
    TImagoIO worker;
    worker.SetAttachedBitmap(&loaded);
    std::thread([&] { worker.LoadFromFile(name); }).join();
    ASSERT_EQ(worker.Aborting(), 0) << worker.LastError();
    worker.Params().TiffPageName = "taken";
    TBitmap* system = loaded.Location() == pxTBitmap ? loaded.GetTBitmap() : nullptr;
    const int updates = view.Updates, changes = view.Changes;
    io.TakeLoadFrom(worker);

    EXPECT_EQ(io.Aborting(), 0);
    EXPECT_EQ(ev.Finishes, 1);
    EXPECT_TRUE(SamePixels(view.Image, own.Image));
    EXPECT_EQ(view.Image.Location(), own.Image.Location());
    if (c.view == pxTBitmap && c.worker == pxTBitmap) {
      EXPECT_EQ(view.Image.GetTBitmap(), system);
    }
    EXPECT_EQ(io.Params().FileName, name);
    EXPECT_EQ(io.Params().Width, 7);
    EXPECT_EQ(io.Params().TiffPageName, "taken");
    EXPECT_EQ(io.Params().Owner(), &io);
    EXPECT_EQ(view.DpiX(), own.DpiX());
    EXPECT_EQ(view.Updates - updates, 1);
    EXPECT_EQ(view.Changes - changes, 1);
    EXPECT_EQ(worker.Params().Owner(), &worker);
    EXPECT_EQ(worker.Params().TiffPageName, "before");
    EXPECT_TRUE(loaded.IsEmpty());
  }
}

TEST_F(ImagoIOTest, ManyBackgroundLoadsAcrossThreads) {
  fakefmt::TRegistration reg;
  std::vector<std::string> names;
  for (int i = 0; i < 4; ++i) {
    names.push_back(Dir.File("p" + std::to_string(i) + ".fak"));
    WriteBytes(names.back(), fakefmt::MakeBytes(3 + i, 2 + i));
  }
  WriteBytes(Dir.File("bad.fak"), Bytes{'B', 'O', 'O', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0});
  names.push_back(Dir.File("bad.fak"));
  constexpr int kComponents = 8, kRounds = 40;
  struct TSlot {
    TPxBitmap Target;
    TImagoIO IO;
    TEvents Ev;
  };
  std::vector<std::unique_ptr<TSlot>> slots;
  for (int i = 0; i < kComponents; ++i) {
    slots.push_back(std::make_unique<TSlot>());
    slots.back()->IO.SetAttachedBitmap(&slots.back()->Target);
    slots.back()->IO.AsyncMode = true;
    slots.back()->Ev.Hook(slots.back()->IO);
  }
  // Each component runs one load at a time (its image belongs to the worker).
  for (int r = 0; r < kRounds; ++r) {
    for (int i = 0; i < kComponents; ++i) slots[i]->IO.LoadFromFile(names[(r + i) % names.size()]);
    for (auto& s : slots) s->IO.WaitForThreads(false);
  }
  int finishes = 0;
  for (auto& s : slots) finishes += s->Ev.Finishes;
  EXPECT_EQ(finishes, kComponents * kRounds);
}

TEST_F(ImagoIOTest, WorkersReachTheViewOnlyThroughPostedMessages) {
  fakefmt::TRegistration reg;
  const std::string name = Dir.File("v.fak");
  WriteBytes(name, fakefmt::MakeBytes(5, 4));
  TFakeView view;
  int viewFinishes = 0, viewProgress = -1;
  view.OnFinishWork = [&](TPxView*) { ++viewFinishes; };
  view.OnProgress = [&](TPxView*, int p) { viewProgress = p; };
  TImagoIO io;
  TEvents ev;
  ev.Hook(io);
  io.SetAttachedImago(&view);
  EXPECT_EQ(io.PxBitmap(), &view.Image);

  // In the foreground the view is refreshed directly.
  io.LoadFromFile(name);
  EXPECT_EQ(view.Image.Width(), 5);
  EXPECT_EQ(view.Updates, 1);
  EXPECT_EQ(view.Changes, 1);
  EXPECT_EQ(view.DpiX(), DefaultDpiX);
  EXPECT_EQ(ev.Finishes, 1);

  // On a worker (driven here by hand) nothing touches the view until the
  // user-interface thread drains its queue.
  std::atomic<bool> done{false};
  std::thread worker([&] {
    TPxIOThread::Run(&io, ckFileName, [&] { io.LoadFromFile(name); });
    done = true;
  });
  worker.join();
  io.WaitForThreads(false);
  EXPECT_EQ(view.Updates, 1);
  EXPECT_EQ(viewFinishes, 0);
  EXPECT_EQ(ev.Finishes, 1) << "the component's own handler is not called from the worker";
  ProcessPostedTasks();
  EXPECT_EQ(view.Updates, 2);
  EXPECT_EQ(view.Changes, 2);
  EXPECT_EQ(viewFinishes, 1);
  EXPECT_EQ(viewProgress, 100);

  // Messages posted to a view that is gone are dropped.
  auto gone = std::make_unique<TFakeView>();
  int goneFinishes = 0;
  gone->OnFinishWork = [&](TPxView*) { ++goneFinishes; };
  gone->PostMessage(PXM_FINISHWORK, 0, 0);
  gone.reset();
  ProcessPostedTasks();
  EXPECT_EQ(goneFinishes, 0);
}

TEST_F(ImagoIOTest, ViewListenerAndDestruction) {
  fakefmt::TRegistration reg;
  auto view = std::make_unique<TFakeView>();
  view->SetDpi(96, 72);
  TImagoIO io;
  io.SetAttachedImago(view.get());
  view->NotifyChange();
  EXPECT_EQ(io.Params().DpiX(), 96) << "a change of the view reaches the parameters";
  EXPECT_EQ(io.Params().DpiY(), 72);
  io.SetBackground(0x123456);
  EXPECT_EQ(io.Background(), static_cast<TColor>(0xFF00000F))
      << "the view's colour (button face from its start) changes only with ChangeBackground";
  io.ChangeBackground = true;
  io.SetBackground(0x123456);
  EXPECT_EQ(io.Background(), 0x123456);
  view.reset();
  EXPECT_EQ(io.AttachedImago(), nullptr);
  ASSERT_NE(io.PxBitmap(), nullptr);
  const std::string name = Dir.File("w.fak");
  WriteBytes(name, fakefmt::MakeBytes(2, 3));
  io.LoadFromFile(name);
  EXPECT_EQ(io.PxBitmap()->Height(), 3) << "after the view has gone the component has its own image";
  // An outside image; nil while no view is attached leaves no image at all.
  TPxBitmap outside;
  io.SetAttachedBitmap(&outside);
  io.LoadFromFile(name);
  EXPECT_EQ(outside.Height(), 3);
  io.ReplaceBitmap(nullptr);
  io.LoadFromFile(name);
  EXPECT_EQ(io.Aborting(), 1);
}

TEST_F(ImagoIOTest, SourceCodeLayouts) {
  fakefmt::TRegistration reg;
  TSlotOverride noPng(ioPNG, nullptr, nullptr);
  TImagoIO io;
  FillGradient(*io.PxBitmap(), 5, 2);
  TMemoryStream encoded;
  io.SaveToStreamFormat(encoded, fakefmt::kType);
  const int64_t n = encoded.Size();
  const std::string pas = Dir.File("img.pas");
  io.SaveAsSourceCode(pas, "my.image", fakefmt::kType, 0);
  ASSERT_EQ(io.Aborting(), 0);
  const std::string t0 = ReadText(pas);
  EXPECT_EQ(t0.rfind("const\n  my_image_Size = " + std::to_string(n) + ";\n  my_image : array [0..my_image_Size-1] of byte = (\n    $46,$41,$4B,$45,", 0), 0u) << t0;
  EXPECT_NE(t0.find(");\n"), std::string::npos);
  for (size_t start = 0, nl; (nl = t0.find('\n', start)) != std::string::npos; start = nl + 1)
    EXPECT_LE(nl - start, 4u + 70u + 4u) << "lines are cut once longer than 70 characters";
  io.SaveAsSourceCode(pas, "v", fakefmt::kType, 1);
  const std::string t1 = ReadText(pas);
  EXPECT_EQ(t1.rfind("\\\\ Size=" + std::to_string(n) + "\n0x46,0x41,", 0), 0u) << t1;
  EXPECT_NE(t1[t1.size() - 2], ',') << "no comma after the last byte";
  io.SaveAsSourceCode(pas, "v", fakefmt::kType, 2);
  EXPECT_EQ(ReadText(pas).rfind("RkFLRQ", 0), 0u) << "Base64 of \"FAKE\"";
  // A picture: black is "W", white a blank.
  TPxBitmap& b = *io.PxBitmap();
  b.Allocate(2, 1, px24RGB);
  std::memset(b.ScanLine(0), 0, 3);
  std::memset(b.ScanLine(0) + 3, 255, 3);
  io.SaveAsSourceCode(pas, "v", 0, 3);
  EXPECT_EQ(ReadText(pas), "W \n");
  io.SaveAsSourceCode(Dir.File("none.txt"), "v", ioPNG, 0);
  EXPECT_EQ(io.Aborting(), 1) << "no PNG writer";
  EXPECT_FALSE(FileExists(Dir.File("none.txt")));
}

// A component on an outside bitmap in asynchronous mode encodes the source
// code on the calling thread (the memory stream ends with the call); a gray
// image is brought to colour by the encode and then drawn as a picture.
TEST_F(ImagoIOTest, SourceCodeOfAnOutsideBitmapInAsyncMode) {
  fakefmt::TRegistration reg;
  TPxBitmap target;
  FillGradient(target, 5, 2);
  TImagoIO probe;
  FillGradient(*probe.PxBitmap(), 5, 2);
  TMemoryStream encoded;
  probe.SaveToStreamFormat(encoded, fakefmt::kType);
  ASSERT_GT(encoded.Size(), 0);
  TImagoIO io;
  io.SetAttachedBitmap(&target);
  io.AsyncMode = true;
  const std::string pas = Dir.File("img.h");
  io.SaveAsSourceCode(pas, "v", fakefmt::kType, 1);
  EXPECT_EQ(io.WorkerCount(), 0);
  EXPECT_EQ(io.Aborting(), 0) << io.LastError();
  const std::string text = ReadText(pas);
  EXPECT_EQ(text.rfind("\\\\ Size=" + std::to_string(encoded.Size()) + "\n0x46,0x41,", 0), 0u) << text;
  target.Allocate(2, 1, px8g);
  target.ScanLine(0)[0] = 0;
  target.ScanLine(0)[1] = 255;
  io.SaveAsSourceCode(pas, "v", fakefmt::kType, 3);
  EXPECT_EQ(io.Aborting(), 0) << io.LastError();
  EXPECT_EQ(ReadText(pas), "W \n");
}

// A failed stream load leaves no earlier file's name behind; the type is
// the one the road was asked for.
TEST_F(ImagoIOTest, FailedStreamLoadClearsTheFileName) {
  fakefmt::TRegistration reg;
  const Bytes data = fakefmt::MakeBytes(4, 3);
  TImagoIO io;
  io.Params().FileName = "previous.tif";
  io.Params().FileType = ioTIFF;
  io.LoadFromBuffer(data.data(), 10, fakefmt::kType);
  EXPECT_EQ(io.Aborting(), 1);
  EXPECT_EQ(io.Params().FileName, "");
  EXPECT_EQ(io.Params().FileType, fakefmt::kType);
}

// Loading into a system bitmap: the image drops the alpha channel the
// reader gave it, and the bitmap (no view attached) is marked modified.
static void ReadWithAlpha(TStream&, TPxBitmap* bmp, TPxIOParams& params, bool paramsOnly, TPxProgressRec&) {
  params.Width = 3;
  params.Height = 2;
  if (paramsOnly) return;
  bmp->Allocate(3, 2, px24RGB);
  bmp->GetAlphaChannel();
}

TEST_F(ImagoIOTest, RefreshTargetOfASystemBitmap) {
  TPxFileFormatInfo alpha;
  alpha.FileType = 121;
  alpha.DisplayName = "Alpha";
  alpha.Extensions = "ALF";
  alpha.Reader = ReadWithAlpha;
  RegisterFileFormat(alpha);
  TBitmap system;
  system.SetPixelFormat(pf24bit);
  system.SetSize(1, 1);
  int changes = 0;
  system.OnChange = [&](TBitmap*) { ++changes; };
  TImagoIO io;
  io.PxBitmap()->AttachTBitmap(&system, true);
  TMemoryStream ms;
  ms.WriteBuffer("x", 1);
  ms.SetPosition(0);
  io.LoadFromStreamFormat(ms, 121);
  EXPECT_EQ(io.Aborting(), 0) << io.LastError();
  EXPECT_EQ(system.Width(), 3);
  EXPECT_FALSE(io.PxBitmap()->HasAlphaChannel());
  EXPECT_TRUE(system.Modified());
  EXPECT_EQ(changes, 1);
  UnregisterFileFormat(121);
}

TEST_F(ImagoIOTest, EmptyImagesAreNotSaved) {
  fakefmt::TRegistration reg;
  TImagoIO io;
  const std::string name = Dir.File("empty.fak");
  io.SaveToFile(name);
  EXPECT_EQ(io.Aborting(), 1);
  EXPECT_FALSE(FileExists(name));
}

TEST_F(ImagoIOTest, AspectCopyForTheMultiImageComponent) {
  TPxBitmap src;
  FillGradient(src, 200, 100);
  TPxIOParams p;
  p.Width = 200;
  p.Height = 100;
  p.SetDpiX(300);
  p.SetDpiY(150);
  std::unique_ptr<TPxBitmap> copy(AdjustAspectToDpiCopy(&src, p, false));
  ASSERT_NE(copy.get(), &src);
  EXPECT_EQ(copy->Width(), 200);
  EXPECT_EQ(copy->Height(), 200);
  EXPECT_EQ(p.Height, 200);
  EXPECT_EQ(p.DpiY(), 300);
  EXPECT_EQ(p.ExifYResolution(), 300.0) << "the copy road uses the setters";
  EXPECT_EQ(AdjustAspectToDpiCopy(&src, p, true), &src) << "square pixels: the image itself";
}
