// The scanner acquisition engine: typed lists, FIX32, the strip copy, the
// exact triplet sequence against a scripted source manager, and whole scans
// from SANE's frontend-tester devices through the platform's source manager.
#include <gtest/gtest.h>

#include <csignal>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxProgress.h"
#include "imaging/io/PxTwain.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxLists.h"
#include "platform/scan/ScanDevice.h"
#include "platform/scan/TwainDsm.h"

extern char** environ;

namespace {

// SANE reads its configuration once per process: every test of this
// program that scans uses the project's folder (frontend-tester only).
void UseTestScanners() { setenv("SANE_CONFIG_DIR", QUILLET_SOURCE_DIR "/tests/sane", 1); }

struct TScannedPage {
  int Width, Height;
  TPxBitmapPixelFormat Format;
  std::vector<uint8_t> Row0;
  int DpiX;
};

// A sink that keeps each page's size, format and first row, and hands back a
// parameter record for the engine to fill.
struct TSinkRecorder {
  std::vector<TScannedPage> Pages;
  TPxIOParams Params;
  std::function<void(int)> AfterPage;
  TPxTWainPageSink Sink() {
    return [this](TPxBitmap* b, TPxIOParams*& params) {
      TScannedPage p{b->Width(), b->Height(), b->PixelFormat(), {}, 0};
      const uint8_t* r = b->ScanLine(0);
      p.Row0.assign(r, r + b->RowLength());
      Pages.push_back(std::move(p));
      params = &Params;
      if (AfterPage) AfterPage(int(Pages.size()));
    };
  }
};

}  // namespace

TEST(PxLists, TypedListsAndChangeFlags) {
  TPxDoubleList d;
  EXPECT_EQ(d.Count(), 0);
  EXPECT_EQ(d.ItemSize(), 8);
  EXPECT_EQ(d.Changed(), 0);
  d.SetCurrentValue(300);
  EXPECT_EQ(d.Changed(), pxlcCurrent);
  d.Add(-0.0);
  EXPECT_EQ(d.IndexOf(0.0), -1) << "compared by bytes: -0.0 is not 0.0";
  EXPECT_EQ(d.IndexOf(-0.0), 0);
  d.Clear();
  EXPECT_EQ(d.Changed(), 0);
  EXPECT_EQ(d.CurrentValue(), 0);

  TPxIntegerList i;
  i.Add(1);
  i.Add(2);
  i.Add(3);
  i.Delete(1);
  ASSERT_EQ(i.Count(), 2);
  EXPECT_EQ(i.GetItem(0), 1);
  EXPECT_EQ(i.GetItem(1), 3);
  i.Delete(3);
  i.Delete(-1);
  EXPECT_EQ(i.Count(), 2);
  i.SetItem(2, 9);
  EXPECT_EQ(i.Count(), 2);
  EXPECT_EQ(i.GetItem(1), 3);

  TPxIntegerList copy;
  i.SetChanged(pxlcItems | pxlcCurrent);
  i.SetRangeStep(5);
  i.SetChanged(pxlcItems | pxlcCurrent);
  copy.Assign(&i);
  EXPECT_EQ(copy.Changed(), pxlcItems | pxlcCurrent);
  EXPECT_EQ(copy.RangeStep(), 5u);
  EXPECT_EQ(copy.GetItem(1), 3);

  TPxRecordList records(12);
  const char rec[12] = "eleven char";
  EXPECT_EQ(records.Add(rec), 0);
  EXPECT_EQ(std::memcmp(records.GetItem(0), rec, 12), 0);
}

TEST(Twain, Fix32Rounding) {
  struct {
    double v;
    int16_t whole;
    uint16_t frac;
  } cases[] = {{0, 0, 0},         {1.5, 1, 0x8000},       {300, 300, 0},          {-1.5, -2, 0x8000},
               {2.2, 2, 0x3333},  {-0.25, -1, 0xC000},    {1.0 / 131072, 0, 1},   {NAN, 0, 0}};
  for (const auto& c : cases) {
    const TW_FIX32 f = DoubleToFix32(c.v);
    EXPECT_EQ(f.Whole, c.whole) << c.v;
    EXPECT_EQ(f.Frac, c.frac) << c.v;
    if (std::isfinite(c.v)) {
      EXPECT_NEAR(Fix32ToDouble(f), c.v, 1.0 / 65536) << c.v;
    }
  }
}

TEST(Twain, CopyBufferEveryDepthAndClipping) {
  // 1 bit: ten columns at bit offset 3, the edge bits of the page keep theirs.
  TPxBitmap bw(16, 4, px1g);
  for (int y = 0; y < 4; ++y) std::memset(bw.ScanLine(y), 0xFF, bw.RowLength());
  uint8_t block[8] = {0x00, 0x00, 0, 0, 0, 0, 0, 0};
  TW_IMAGEMEMXFER s{};
  s.BytesPerRow = 2;
  s.Columns = 10;
  s.Rows = 1;
  s.XOffset = 3;
  s.YOffset = 1;
  CopyBuffer(&bw, s, block, sizeof block, 1);
  EXPECT_EQ(bw.ScanLine(1)[0], 0xE0);
  EXPECT_EQ(bw.ScanLine(1)[1], 0x07);
  EXPECT_EQ(bw.ScanLine(0)[0], 0xFF);

  struct Depth {
    int bits;
    std::vector<uint8_t> src;
    uint8_t b, g, r;
  } depths[] = {{8, {0x40}, 0x40, 0x40, 0x40},
                {16, {0x34, 0x12}, 0x12, 0x12, 0x12},
                {24, {10, 20, 30}, 30, 20, 10},
                {48, {0, 10, 0, 20, 0, 30}, 30, 20, 10}};
  for (const auto& d : depths) {
    TPxBitmap page(2, 2, px24RGB);
    TW_IMAGEMEMXFER x{};
    x.BytesPerRow = TW_UINT32(d.src.size());
    x.Columns = 1;
    x.Rows = 1;
    x.XOffset = 1;
    x.YOffset = 1;
    CopyBuffer(&page, x, d.src.data(), d.src.size(), d.bits);
    const uint8_t* p = page.ScanLine(1) + 3;
    EXPECT_EQ(p[0], d.b) << d.bits;
    EXPECT_EQ(p[1], d.g) << d.bits;
    EXPECT_EQ(p[2], d.r) << d.bits;
  }

  // A gray row wider than the wide kernels' 16 pixels, at a column offset:
  // every pixel three times its level, the pixels around it untouched.
  {
    TPxBitmap page(45, 1, px24RGB);
    std::memset(page.ScanLine(0), 0xEE, page.RowLength());
    std::vector<uint8_t> row(37);
    for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(i * 7);
    TW_IMAGEMEMXFER x{};
    x.BytesPerRow = 37;
    x.Columns = 37;
    x.Rows = 1;
    x.XOffset = 5;
    CopyBuffer(&page, x, row.data(), row.size(), 8);
    const uint8_t* p = page.ScanLine(0);
    for (int c = 0; c < 45; ++c) {
      const uint8_t want = c >= 5 && c < 42 ? uint8_t((c - 5) * 7) : 0xEE;
      EXPECT_TRUE(p[3 * c] == want && p[3 * c + 1] == want && p[3 * c + 2] == want) << "column " << c;
    }
  }

  // Strips reaching past the page or the block: only what fits is copied.
  TPxBitmap page(4, 3, px24RGB);
  std::vector<uint8_t> big(4 * 3 * 10, 0x77);
  TW_IMAGEMEMXFER x{};
  x.BytesPerRow = 12;
  x.Columns = 1000;   // far wider than the page
  x.Rows = 10;        // more rows than the page and the block hold
  x.XOffset = 2;
  x.YOffset = 1;
  CopyBuffer(&page, x, big.data(), 24, 24);  // block holds two rows
  EXPECT_EQ(page.ScanLine(1)[6], 0x77);
  EXPECT_EQ(page.ScanLine(2)[9], 0x77);
  EXPECT_EQ(page.ScanLine(0)[6], 0x00);
  x.XOffset = 9;
  CopyBuffer(&page, x, big.data(), big.size(), 24);  // starts right of the page
  x.XOffset = 0;
  x.YOffset = 3;
  CopyBuffer(&page, x, big.data(), big.size(), 24);  // starts below the page
  x.YOffset = 0;
  x.BytesPerRow = 2;
  x.Columns = 4;
  CopyBuffer(&page, x, big.data(), big.size(), 24);  // rows shorter than their columns
  EXPECT_EQ(page.ScanLine(0)[0], 0x00);
}

// ----- a scripted source manager with one feeder source

namespace {

struct TScript {
  std::vector<std::string> Calls;
  int Units = TWUN_CENTIMETERS;
  int Pages = 3;
  int PageAt = 0;
  int StripAt = 0;
  int Width = 10, Length = 4;
  bool UnknownLength = false;
  bool OfferMemory = true;
  int FailPage = -1;  // memory transfer of this page fails
  int Strips = 2;     // strips of two rows per page, the last one ending it
  bool NoRows = false;  // every strip comes without rows
  bool EventSent = false;
};
TScript* gScript = nullptr;

HGLOBAL ScriptOneValue(TW_UINT16 type, TW_UINT32 v) {
  HGLOBAL h = GlobalAlloc(sizeof(TW_ONEVALUE));
  auto* o = static_cast<TW_ONEVALUE*>(GlobalLock(h));
  o->ItemType = type;
  o->Item = v;
  GlobalUnlock(h);
  return h;
}

const char* DatName(TW_UINT16 dat) {
  switch (dat) {
    case DAT_CAPABILITY: return "CAPABILITY";
    case DAT_EVENT: return "EVENT";
    case DAT_IDENTITY: return "IDENTITY";
    case DAT_PARENT: return "PARENT";
    case DAT_PENDINGXFERS: return "PENDINGXFERS";
    case DAT_SETUPMEMXFER: return "SETUPMEMXFER";
    case DAT_USERINTERFACE: return "USERINTERFACE";
    case DAT_IMAGEINFO: return "IMAGEINFO";
    case DAT_IMAGELAYOUT: return "IMAGELAYOUT";
    case DAT_IMAGEMEMXFER: return "IMAGEMEMXFER";
    case DAT_IMAGENATIVEXFER: return "IMAGENATIVEXFER";
    default: return "?";
  }
}

TW_UINT16 ScriptEntry(TW_IDENTITY*, TW_IDENTITY*, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  TScript& s = *gScript;
  std::string call = std::string(DatName(dat)) + "/" + std::to_string(msg);
  if (dat == DAT_CAPABILITY) {
    char hex[16];
    std::snprintf(hex, sizeof hex, ":%04X", static_cast<TW_CAPABILITY*>(data)->Cap);
    call += hex;
  }
  if (dat == DAT_EVENT && s.EventSent) return TWRC_NOTDSEVENT;  // polling is not logged
  s.Calls.push_back(call);
  (void)dg;
  switch (dat) {
    case DAT_PARENT:
      return TWRC_SUCCESS;
    case DAT_IDENTITY: {
      auto* id = static_cast<TW_IDENTITY*>(data);
      if (msg == MSG_GETFIRST) {
        std::memset(id, 0, sizeof *id);
        // (the open call below reuses this record)
        std::strcpy(id->ProductName, "Scripted Feeder");
        return TWRC_SUCCESS;
      }
      if (msg == MSG_GETNEXT) return TWRC_ENDOFLIST;
      return TWRC_SUCCESS;
    }
    case DAT_CAPABILITY: {
      auto* cap = static_cast<TW_CAPABILITY*>(data);
      if (msg == MSG_GET) {
        if (cap->Cap == ICAP_UNITS) {
          cap->ConType = TWON_ONEVALUE;
          cap->hContainer = ScriptOneValue(TWTY_UINT16, TW_UINT32(s.Units));
          return TWRC_SUCCESS;
        }
        if (cap->Cap == ICAP_XFERMECH) {
          cap->ConType = TWON_ONEVALUE;
          cap->hContainer = ScriptOneValue(TWTY_UINT16, s.OfferMemory ? TWSX_MEMORY : TWSX_NATIVE);
          return TWRC_SUCCESS;
        }
        if (cap->Cap == ICAP_PIXELFLAVOR) {
          cap->ConType = TWON_ONEVALUE;
          cap->hContainer = ScriptOneValue(TWTY_UINT16, TWPF_CHOCOLATE);
          return TWRC_SUCCESS;
        }
        return TWRC_FAILURE;
      }
      if (msg == MSG_SET) {
        if (cap->Cap == ICAP_UNITS) {
          TW_UINT32 v = static_cast<TW_ONEVALUE*>(GlobalLock(cap->hContainer))->Item;
          GlobalUnlock(cap->hContainer);
          s.Units = int(v & 0xFFFF);
        }
        if (cap->Cap == ICAP_XFERMECH && !s.OfferMemory) return TWRC_FAILURE;
        return TWRC_SUCCESS;
      }
      return TWRC_FAILURE;
    }
    case DAT_USERINTERFACE:
      if (msg == MSG_ENABLEDS) s.EventSent = false;
      return TWRC_SUCCESS;
    case DAT_EVENT: {
      auto* ev = static_cast<TW_EVENT*>(data);
      ev->TWMessage = MSG_XFERREADY;
      s.EventSent = true;
      return TWRC_DSEVENT;
    }
    case DAT_IMAGEINFO: {
      auto* info = static_cast<TW_IMAGEINFO*>(data);
      std::memset(info, 0, sizeof *info);
      info->XResolution = DoubleToFix32(200.5);
      info->YResolution = DoubleToFix32(150);
      info->ImageWidth = s.Width;
      // After the last strip an unknown length becomes known.
      info->ImageLength = (s.UnknownLength && s.StripAt < 2) ? -1 : s.Length;
      info->SamplesPerPixel = 1;
      info->BitsPerSample[0] = 8;
      info->BitsPerPixel = 8;
      info->PixelType = TWPT_GRAY;
      return TWRC_SUCCESS;
    }
    case DAT_SETUPMEMXFER: {
      auto* m = static_cast<TW_SETUPMEMXFER*>(data);
      m->MinBufSize = m->Preferred = m->MaxBufSize = TW_UINT32(s.Width * 2);
      return TWRC_SUCCESS;
    }
    case DAT_IMAGEMEMXFER: {
      if (s.PageAt == s.FailPage) return TWRC_FAILURE;
      auto* x = static_cast<TW_IMAGEMEMXFER*>(data);
      auto* mem = static_cast<uint8_t*>(GlobalLock(static_cast<HGLOBAL>(x->Memory.TheMem)));
      x->BytesPerRow = TW_UINT32(s.Width);
      x->Columns = TW_UINT32(s.Width);
      x->Rows = s.NoRows ? 0 : 2;
      x->XOffset = 0;
      x->YOffset = TW_UINT32(100 + s.StripAt * 2);  // strips start at 100
      x->BytesWritten = TW_UINT32(s.NoRows ? 0 : s.Width * 2);
      for (int i = 0; i < s.Width * 2; ++i) mem[i] = uint8_t(s.PageAt * 50 + s.StripAt * 10 + i / s.Width);
      GlobalUnlock(static_cast<HGLOBAL>(x->Memory.TheMem));
      ++s.StripAt;
      return s.StripAt == s.Strips ? TWRC_XFERDONE : TWRC_SUCCESS;
    }
    case DAT_PENDINGXFERS: {
      auto* p = static_cast<TW_PENDINGXFERS*>(data);
      if (msg == MSG_ENDXFER) {
        ++s.PageAt;
        s.StripAt = 0;
        p->Count = TW_UINT16(s.Pages - s.PageAt);
      } else {
        p->Count = 0;
      }
      return TWRC_SUCCESS;
    }
    default:
      return TWRC_FAILURE;
  }
}

struct TScriptScope {
  explicit TScriptScope(TScript& s) {
    gScript = &s;
    SetTwainSourceManagerOverride(&ScriptEntry);
  }
  ~TScriptScope() {
    SetTwainSourceManagerOverride(nullptr);
    gScript = nullptr;
  }
};

}  // namespace

TEST(TwainScripted, ThreePageFeederScanTripletSequence) {
  TScript script;
  TScriptScope scope(script);
  TPxTWainParams params(nullptr, true);
  TSinkRecorder sink;
  params.SetAcquireFrameEnabled(false);
  params.VisibleDialog = false;
  params.PixelType().SetCurrentValue(TWPT_GRAY);
  ASSERT_TRUE(PxTW_Acquire(params, nullptr, params.Shared(), nullptr, sink.Sink()));

  ASSERT_EQ(sink.Pages.size(), 3u);
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(sink.Pages[p].Width, 10);
    EXPECT_EQ(sink.Pages[p].Height, 4);
    EXPECT_EQ(sink.Pages[p].Format, px24RGB) << "8-bit gray arrives as 24-bit";
    EXPECT_EQ(sink.Pages[p].Row0[0], p * 50) << "the first strip (YOffset 100) lands on row 0";
    EXPECT_EQ(sink.Pages[p].Row0[0], sink.Pages[p].Row0[2]);
  }
  EXPECT_EQ(sink.Params.Width, 10);
  EXPECT_EQ(sink.Params.Height, 4);
  EXPECT_EQ(sink.Params.BitsPerSample, 8);
  EXPECT_EQ(sink.Params.SamplesPerPixel, 1);
  EXPECT_EQ(script.Units, TWUN_INCHES) << "centimetres switched to inches";

  // Listing, reading the capabilities (the pixel-type getter reads them
  // first), then the acquisition: units before anything else, chocolate
  // pixels, the pixel type set by the application, chunky and memory
  // transfers checked, feeder, indicators and duplex, enable, three pages of
  // two strips, end of each page, disable, close.
  const std::vector<std::string> golden = {
      "PARENT/769", "IDENTITY/4", "IDENTITY/5", "PARENT/770",
      "PARENT/769", "IDENTITY/4", "IDENTITY/1025",
      "CAPABILITY/1:0102", "CAPABILITY/6:0102",
      "CAPABILITY/1:1118", "CAPABILITY/1:1119", "CAPABILITY/1:1124", "CAPABILITY/1:1125", "CAPABILITY/1:1103",
      "CAPABILITY/1:1101", "CAPABILITY/1:1123", "CAPABILITY/1:1121", "CAPABILITY/1:0101", "CAPABILITY/1:112B",
      "CAPABILITY/1:1108", "CAPABILITY/1:1112", "CAPABILITY/1:1111", "CAPABILITY/1:1002", "CAPABILITY/1:1007",
      "CAPABILITY/1:1151", "CAPABILITY/1:1150", "CAPABILITY/1:1100", "CAPABILITY/1:1152", "CAPABILITY/1:1106",
      "CAPABILITY/1:1003", "CAPABILITY/1:100D", "CAPABILITY/1:1013", "CAPABILITY/1:1012", "CAPABILITY/1:1110",
      "CAPABILITY/1:1122", "CAPABILITY/1:100B", "IDENTITY/1026", "PARENT/770",
      "PARENT/769", "IDENTITY/4", "IDENTITY/1025",
      "CAPABILITY/1:0102", "CAPABILITY/6:111F", "CAPABILITY/1:111F", "CAPABILITY/6:0101", "CAPABILITY/1:1120",
      "CAPABILITY/1:0103", "CAPABILITY/6:0103", "CAPABILITY/1:0103", "CAPABILITY/6:1002", "CAPABILITY/6:100B",
      "CAPABILITY/6:1013", "USERINTERFACE/1282", "EVENT/1537",
      "IMAGEINFO/1", "SETUPMEMXFER/1", "IMAGEMEMXFER/1", "IMAGEMEMXFER/1", "PENDINGXFERS/1793",
      "IMAGEINFO/1", "SETUPMEMXFER/1", "IMAGEMEMXFER/1", "IMAGEMEMXFER/1", "PENDINGXFERS/1793",
      "IMAGEINFO/1", "SETUPMEMXFER/1", "IMAGEMEMXFER/1", "IMAGEMEMXFER/1", "PENDINGXFERS/1793",
      "USERINTERFACE/1281", "IDENTITY/1026", "PARENT/770"};
  EXPECT_EQ(script.Calls, golden);
}

TEST(TwainScripted, UnknownLengthFailuresAndNativeFallback) {
  {
    TScript script;
    script.UnknownLength = true;
    script.Pages = 1;
    TScriptScope scope(script);
    TPxTWainParams params;
    params.PixelType().SetCurrentValue(TWPT_GRAY);
    TSinkRecorder sink;
    ASSERT_TRUE(PxTW_Acquire(params, nullptr, params.Shared(), nullptr, sink.Sink()));
    ASSERT_EQ(sink.Pages.size(), 1u) << "a page of unknown length arrives whole";
    EXPECT_EQ(sink.Pages[0].Height, 4);
  }
  {
    // The second page's transfer fails: only the first is handed on.
    TScript script;
    script.FailPage = 1;
    TScriptScope scope(script);
    TPxTWainParams params;
    params.PixelType().SetCurrentValue(TWPT_GRAY);
    TSinkRecorder sink;
    TPxProgressRec progress;
    ASSERT_TRUE(PxTW_Acquire(params, nullptr, params.Shared(), &progress, sink.Sink()));
    EXPECT_EQ(sink.Pages.size(), 1u) << "no blank page for a failed transfer";
  }
  {
    // Aborting from the sink after page 2 of 5 keeps two pages.
    TScript script;
    script.Pages = 5;
    TScriptScope scope(script);
    TPxTWainParams params;
    params.PixelType().SetCurrentValue(TWPT_GRAY);
    TSinkRecorder sink;
    TPxProgressRec progress;
    sink.AfterPage = [&](int n) {
      if (n == 2) progress.SetAborting();
    };
    PxTW_Acquire(params, nullptr, params.Shared(), &progress, sink.Sink());
    EXPECT_EQ(sink.Pages.size(), 2u);
    int resets = 0;
    for (const auto& c : script.Calls) resets += c == "PENDINGXFERS/7";
    EXPECT_EQ(resets, 1) << "the remaining transfers are reset";
  }
  {
    // No memory transfers offered: native transfer is asked for.
    TScript script;
    script.OfferMemory = false;
    script.Pages = 1;
    TScriptScope scope(script);
    TPxTWainParams params;
    params.PixelType().SetCurrentValue(TWPT_GRAY);
    TSinkRecorder sink;
    PxTW_Acquire(params, nullptr, params.Shared(), nullptr, sink.Sink());
    int native = 0;
    for (const auto& c : script.Calls) native += c == "IMAGENATIVEXFER/1";
    EXPECT_EQ(native, 1);
  }
}

// A memory transfer whose page ends before its announced length: the rows
// that came are the page (as a native transfer hands them over), and a page
// that ends without a single row is no page at all, never a blank one.
TEST(TwainScripted, PageEndingEarlyKeepsItsRowsOrIsRefused) {
  {
    TScript script;
    script.Pages = 2;
    script.Strips = 1;  // two of the four rows announced
    TScriptScope scope(script);
    TPxTWainParams params;
    params.PixelType().SetCurrentValue(TWPT_GRAY);
    TSinkRecorder sink;
    ASSERT_TRUE(PxTW_Acquire(params, nullptr, params.Shared(), nullptr, sink.Sink()));
    ASSERT_EQ(sink.Pages.size(), 2u);
    for (int p = 0; p < 2; ++p) {
      EXPECT_EQ(sink.Pages[p].Width, 10);
      EXPECT_EQ(sink.Pages[p].Height, 2) << "no rows beyond the data";
      EXPECT_EQ(sink.Pages[p].Row0[0], p * 50);
    }
    EXPECT_EQ(sink.Params.Height, 2);
  }
  {
    TScript script;
    script.Pages = 3;
    script.NoRows = true;
    TScriptScope scope(script);
    TPxTWainParams params;
    params.PixelType().SetCurrentValue(TWPT_GRAY);
    TSinkRecorder sink;
    EXPECT_FALSE(PxTW_Acquire(params, nullptr, params.Shared(), nullptr, sink.Sink()));
    EXPECT_EQ(sink.Pages.size(), 0u) << "no blank pages for pages without data";
    int resets = 0;
    for (const auto& c : script.Calls) resets += c == "PENDINGXFERS/7";
    EXPECT_EQ(resets, 1) << "the rest of the batch is reset";
  }
}

// ----- SANE's frontend-tester through the platform's source manager

namespace {

int SourceIndex(TPxTWainParams& p, const std::string& name) {
  for (int i = 0; i < p.SourceCount(); ++i)
    if (p.SourceName(i) == name) return i;
  return -1;
}

}  // namespace

TEST(TwainSane, ListsSourcesAndReadsCapabilities) {
  UseTestScanners();
  TPxTWainParams params(nullptr, false);
  ASSERT_GE(params.SourceCount(), 1);
  const int i = SourceIndex(params, "test:0");
  ASSERT_GE(i, 0);
  EXPECT_EQ(params.SourceName(params.SourceCount()), "");
  params.SelectSource(i);
  EXPECT_GT(params.PixelType().Count(), 0);
  EXPECT_TRUE(params.CapabilitiesRead());
  EXPECT_GT(params.PixelType().Count(), 1) << "gray and colour at least";
  EXPECT_GE(params.PixelType().IndexOf(TWPT_RGB), 0);
  EXPECT_GE(params.PixelType().IndexOf(TWPT_BW), 0) << "gray at depth 1";
  EXPECT_EQ(params.XResolution().RangeMin(), 1);
  EXPECT_EQ(params.XResolution().RangeMax(), 1200);
  EXPECT_GT(params.PhysicalWidth(), 7.0);
  EXPECT_EQ(params.PixelType().Changed(), 0) << "values read from the source count as unchanged";

  // A value the application sets stays marked across an update.
  params.XResolution().SetCurrentValue(150);
  params.YResolution().SetCurrentValue(150);
  ASSERT_TRUE(params.UpdateCapabilities());
  EXPECT_NE(params.XResolution().Changed() & pxlcCurrent, 0);
  EXPECT_NEAR(params.XResolution().CurrentValue(), 150, 1e-3) << "sent and read back";
}

TEST(TwainSane, FlatbedGrayColourAndBilevelPages) {
  UseTestScanners();
  struct Case {
    int pixelType;
    bool buffered;
    TPxBitmapPixelFormat format;
  } cases[] = {{TWPT_GRAY, true, px24RGB}, {TWPT_RGB, true, px24RGB}, {TWPT_BW, true, px1g},
               {TWPT_GRAY, false, px24RGB}, {TWPT_BW, false, px1g}};
  for (const auto& c : cases) {
    TPxTWainParams params;
    params.SelectSource(SourceIndex(params, "test:0"));
    params.VisibleDialog = false;
    params.PixelType().SetCurrentValue(c.pixelType);
    params.XResolution().SetCurrentValue(50);
    params.YResolution().SetCurrentValue(50);
    params.SetBufferedTransfer(c.buffered);
    TSinkRecorder sink;
    ASSERT_TRUE(PxTW_Acquire(params, nullptr, params.Shared(), nullptr, sink.Sink()))
        << "type " << c.pixelType << (c.buffered ? " memory" : " native");
    ASSERT_EQ(sink.Pages.size(), 1u);
    EXPECT_EQ(sink.Pages[0].Format, c.format);
    // The frontend-tester's default area is 80 x 100 mm of solid black.
    EXPECT_EQ(sink.Pages[0].Width, 157);
    EXPECT_EQ(sink.Pages[0].Height, 196);
    EXPECT_EQ(sink.Pages[0].Row0[0], 0) << "black";
    EXPECT_EQ(sink.Params.DpiX(), 50);
  }
}

TEST(TwainSane, FeederBatchEndsWhenTheFeederIsEmpty) {
  UseTestScanners();
  TPxTWainParams params(nullptr, true);
  params.SelectSource(SourceIndex(params, "test:0"));
  params.VisibleDialog = false;
  // Written after the first getter has read the source's own values, as
  // the application does.
  params.XResolution().SetCurrentValue(25);
  params.YResolution().SetCurrentValue(25);
  params.SetFeederEnabled(true);
  params.SetDuplexEnabled(false);
  TSinkRecorder sink;
  ASSERT_TRUE(PxTW_Acquire(params, nullptr, params.Shared(), nullptr, sink.Sink()));
  // The frontend-tester's feeder holds 10 pages.
  EXPECT_EQ(sink.Pages.size(), 10u);
  EXPECT_EQ(sink.Params.DpiY(), 25);

  // Stopped by the user while page 3 is due: pages 1 and 2 stay, and the
  // rest of the batch is reset.
  TSinkRecorder stopped;
  TPxProgressRec progress;
  stopped.AfterPage = [&](int n) {
    if (n == 2) progress.SetAborting();
  };
  EXPECT_TRUE(PxTW_Acquire(params, nullptr, params.Shared(), &progress, stopped.Sink()));
  EXPECT_EQ(stopped.Pages.size(), 2u);
}

// The frontend-tester takes its configuration when SANE starts in a
// process; CTest runs every test in a process of its own.
TEST(TwainSane, HandScannerPagesOfUnknownLengthArriveWhole) {
  ScanShutdown();
  setenv("SANE_CONFIG_DIR", QUILLET_SOURCE_DIR "/tests/sane/hand", 1);
  for (bool buffered : {true, false}) {
    TPxTWainParams params;
    params.VisibleDialog = false;
    params.PixelType().SetCurrentValue(TWPT_GRAY);
    params.SetBufferedTransfer(buffered);
    TSinkRecorder sink;
    EXPECT_TRUE(PxTW_Acquire(params, nullptr, params.Shared(), nullptr, sink.Sink())) << buffered;
    ASSERT_EQ(sink.Pages.size(), 1u) << buffered;
    // A hand scanner has a fixed width of 11 cm; its length comes with the
    // last strip.
    EXPECT_EQ(sink.Pages[0].Width, 216) << buffered;
    EXPECT_GT(sink.Pages[0].Height, 10) << buffered;
    EXPECT_EQ(sink.Params.Height, sink.Pages[0].Height);
  }
  ScanShutdown();
  UseTestScanners();
}

// The frontend-tester's reads end the page at once (tests/sane/short: every
// read answers end of data, on a white page): memory and native transfers
// agree that there is no page, on the flatbed and through the feeder (no run
// of blank pages), and the acquisition does not report success.
TEST(TwainSane, PageWithoutDataIsNoPageOnEitherTransfer) {
  ScanShutdown();
  setenv("SANE_CONFIG_DIR", QUILLET_SOURCE_DIR "/tests/sane/short", 1);
  for (bool feeder : {false, true}) {
    for (bool buffered : {true, false}) {
      SCOPED_TRACE(std::string(feeder ? "feeder" : "flatbed") + (buffered ? " memory" : " native"));
      TPxTWainParams params(nullptr, true);
      params.SelectSource(SourceIndex(params, "test:0"));
      params.VisibleDialog = false;
      params.PixelType().SetCurrentValue(TWPT_GRAY);
      params.XResolution().SetCurrentValue(50);
      params.YResolution().SetCurrentValue(50);
      params.SetFeederEnabled(feeder);
      params.SetDuplexEnabled(false);
      params.SetBufferedTransfer(buffered);
      TSinkRecorder sink;
      EXPECT_FALSE(PxTW_Acquire(params, nullptr, params.Shared(), nullptr, sink.Sink()));
      EXPECT_EQ(sink.Pages.size(), 0u);
    }
  }
  ScanShutdown();
  UseTestScanners();
}

// Pages that end before their first byte, scanned over and over (the
// frontend-tester's reads answer end of data at once): the device's reader
// is never stopped before it got going, so that no scan and no exit waits
// for ever. From a device that offers a select descriptor (which says when
// its reader delivers), then from one that does not. The scans run in child
// processes of this program (SANE reads its configuration once in a
// process), which must end by themselves; the wait for each is far above
// what its scans take, so that only a hang exceeds it.
TEST(TwainSane, PagesWithoutDataNeverHangTheScanOrTheExit) {
  if (const char* child = std::getenv("QUILLET_NODATA_PAGES")) {
    const int pages = std::atoi(child);
    for (int i = 0; i < pages; ++i) {
      TPxTWainParams params(nullptr, false);
      params.VisibleDialog = false;
      params.PixelType().SetCurrentValue(TWPT_GRAY);
      params.SetBufferedTransfer(i % 2 == 0);
      TSinkRecorder sink;
      if (PxTW_Acquire(params, nullptr, params.Shared(), nullptr, sink.Sink()) || !sink.Pages.empty()) {
        ADD_FAILURE() << "a page without data became a page";
        return;
      }
    }
    return;
  }
  char path[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", path, sizeof path - 1), 0);
  const std::string self = path;
  const std::pair<const char*, int> runs[] = {{"/tests/sane/shortfd", 1500}, {"/tests/sane/short", 40}};
  for (const auto& [folder, pages] : runs) {
    SCOPED_TRACE(folder);
    std::vector<std::string> args = {self, "--gtest_filter=TwainSane.PagesWithoutDataNeverHangTheScanOrTheExit"};
    std::vector<std::string> env = {"QUILLET_NODATA_PAGES=" + std::to_string(pages),
                                    "SANE_CONFIG_DIR=" + std::string(QUILLET_SOURCE_DIR) + folder};
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "SANE_CONFIG_DIR=", 16) != 0) env.push_back(*e);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    bool ended = false;
    for (int t = 0; t < 1200 && !ended; ++t) {
      ended = waitpid(pid, &status, WNOHANG) == pid;
      if (!ended) usleep(100000);
    }
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(ended) << "the scans or the exit hung";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}
