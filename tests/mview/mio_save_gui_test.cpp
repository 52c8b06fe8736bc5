// Saving a grid as one multi-page TIFF: the save stays linear in the page
// count (no walk of the page chain per page), pages the record asks to be
// 1-bit are made black and white by DitherMethod, and the file holds every
// page in order.
#include "MViewTestUtil.h"
#include "imaging/formats/PxTiff.h"
#include "imaging/io/PxProgress.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxMask.h"
#include "imaging/views/ImagoMIO.h"
#include "imaging/views/ImagoView.h"
#include "imaging/views/PxPreviews.h"

using namespace mvt;

namespace {

// A memory stream that counts what is read back from it.
class TCountingStream : public TMemoryStream {
public:
  int64_t Read(void* buffer, int64_t count) override {
    ++Reads;
    const int64_t n = TMemoryStream::Read(buffer, count);
    BytesRead += n;
    return n;
  }
  int64_t Reads = 0;
  int64_t BytesRead = 0;
};

struct MioSave : MViewTest {
  void SetUp() override {
    MViewTest::SetUp();
    Mio = Grid->GetMIO();
    Mio->OnFinishWork = [this](TPxView*) { ++Finished; };
  }
  // n bilevel pages whose width (16 + k % 50) tells which page each is.
  void AddBilevelPages(int n) {
    for (int k = 0; k < n; ++k) {
      const int i = Grid->ImageCount();
      Grid->InsertImageNoSelect(i);
      TPxBitmap b(16 + k % 50, 12, px1g);
      b.Fill(0);
      Grid->StoreImage(i, &b);
      TPxIOParams* p = Mio->GetParams(i);
      ASSERT_NE(p, nullptr);
      p->BitsPerSample = 1;
      p->SamplesPerPixel = 1;
      p->TiffCompression = ioTIFF_G4FAX;
    }
  }
  TImagoMIO* Mio = nullptr;
  int Finished = 0;
};

// Page k of the TIFF in the stream; n gets the page count.
void ReadPage(TStream& in, int k, TPxBitmap& page, TPxIOParams& p, int& n) {
  p.SetImageIndex(k);
  TPxProgressRec rec;
  TPxMask* mask = nullptr;
  in.SetPosition(0);
  LoadTiff(&page, in, n, &p, rec, false, mask, false, false, false);
  delete mask;
}

// The pixels of the rarer of the two values of a 1-bit page.
int MinorityPixels(TPxBitmap& b) {
  int set = 0;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) set += b.ScanLine(y)[x >> 3] >> (7 - (x & 7)) & 1;
  return std::min(set, b.Width() * b.Height() - set);
}

}  // namespace

TEST_F(MioSave, SavingManyPagesReadsNoDirectoryPerPage) {
  // The reads a save makes of its own output, for 50 and for 200 pages: a
  // walk of the chain per page would read 16 times as much for 4 times the
  // pages; linking behind the last page reads nothing back.
  int64_t bytes[2] = {}, reads[2] = {};
  const int counts[2] = {50, 200};
  for (int c = 0; c < 2; ++c) {
    Grid->Clear();
    AddBilevelPages(counts[c]);
    TCountingStream out;
    Finished = 0;
    Mio->SaveTiffToStream(out);
    EXPECT_EQ(Mio->Aborting, 0);
    EXPECT_EQ(Finished, 1);
    bytes[c] = out.BytesRead;
    reads[c] = out.Reads;
    out.SetPosition(0);
    ASSERT_EQ(TiffPageCount(out), counts[c]);
    // Every page in its place.
    for (int k : {0, 1, counts[c] / 2, counts[c] - 1}) {
      TPxBitmap page;
      TPxIOParams p;
      int n = 0;
      ReadPage(out, k, page, p, n);
      EXPECT_EQ(page.Width(), 16 + k % 50) << "page " << k;
      EXPECT_EQ(p.TiffCompression, ioTIFF_G4FAX);
    }
  }
  EXPECT_LE(bytes[1], 4 * bytes[0] + 64) << "bytes read back grow faster than the page count";
  EXPECT_LE(reads[1], 4 * reads[0] + 16) << "reads grow faster than the page count";
}

TEST_F(MioSave, TheCursorNeverLinksIntoAForeignOrMovedChain) {
  // A cursor filled for one TIFF and then used at another stream position, or
  // for an insertion before the end, falls back to the walk: the pages read
  // back in the asked order.
  TMemoryStream ms;
  TPxTiffAppendCursor cursor;
  auto page = [](int w) {
    auto b = std::make_unique<TPxBitmap>(w, 8, px8g);
    b->Fill(100);
    return b;
  };
  auto save = [&](int w, int index, bool append) {
    auto b = page(w);
    TPxIOParams p;
    p.SetImageIndex(index);
    TPxProgressRec rec;
    ms.SetPosition(0);
    return SaveTiff(ms, append, b.get(), p, rec, &cursor);
  };
  EXPECT_EQ(save(10, 0, false), 1);
  EXPECT_EQ(save(11, 1, true), 2);
  EXPECT_EQ(cursor.Pages, 2);
  EXPECT_EQ(save(12, 0, true), 3) << "inserted as the first page: walked";
  EXPECT_EQ(cursor.Pages, 0) << "a page that does not end the chain clears the cursor";
  EXPECT_EQ(save(13, 3, true), 4);
  EXPECT_EQ(cursor.Pages, 4);
  std::vector<int> widths;
  for (int k = 0; k < 4; ++k) {
    TPxBitmap b;
    TPxIOParams p;
    int n = 0;
    ReadPage(ms, k, b, p, n);
    EXPECT_EQ(n, 4);
    widths.push_back(b.Width());
  }
  EXPECT_EQ(widths, (std::vector<int>{12, 10, 11, 13}));
  // A cursor of another stream position is not used.
  TMemoryStream other;
  const uint8_t pad[6] = {};
  other.Write(pad, 6);
  auto b = page(9);
  TPxIOParams p;
  TPxProgressRec rec;
  EXPECT_EQ(SaveTiff(other, false, b.get(), p, rec, &cursor), 1);
  EXPECT_EQ(cursor.Base, 6);
  other.SetPosition(0);
  p.SetImageIndex(1);
  EXPECT_EQ(SaveTiff(other, true, b.get(), p, rec, &cursor), 0) << "the header is not at 0: refused, not linked";
  EXPECT_EQ(cursor.Pages, 0);
}

TEST_F(MioSave, DitherMethodDecidesHowPagesBecomeBlackAndWhite) {
  // A mid-gray colour page whose record asks for 1 bit: dithered, half of
  // its pixels are black; thresholded at its own mean, all are one colour.
  struct Case {
    uint8_t Method;
    int BlackMin, BlackMax;
  };
  for (const Case& c : {Case{1, 40 * 32 / 2 - 40, 40 * 32 / 2 + 40}, Case{0, 0, 0}}) {
    SCOPED_TRACE(int(c.Method));
    Grid->Clear();
    Grid->InsertImageNoSelect(0);
    TPxBitmap gray(40, 32, px24RGB);
    gray.Fill(0x808080);
    Grid->StoreImage(0, &gray);
    TPxIOParams* p = Mio->GetParams(0);
    p->BitsPerSample = 1;
    p->SamplesPerPixel = 1;
    p->TiffCompression = ioTIFF_G4FAX;
    Mio->DitherMethod = c.Method;
    TMemoryStream out;
    Mio->SaveTiffToStream(out);
    ASSERT_EQ(Mio->Aborting, 0);
    TPxBitmap back;
    TPxIOParams r;
    int n = 0;
    ReadPage(out, 0, back, r, n);
    ASSERT_EQ(back.PixelFormat(), px1g);
    const int minority = MinorityPixels(back);
    EXPECT_GE(minority, c.BlackMin);
    EXPECT_LE(minority, c.BlackMax);
  }
}

TEST_F(MioSave, DoPreviewsRunsTheParametersDialogOnTheSelectedImage) {
  // No item, no image: no dialog.
  int shown = 0;
  Mio->PreviewsDialogHook = [&](TfPxPreviews&) { return ++shown, int(mrOk); };
  EXPECT_FALSE(Mio->DoPreviews(-1, ppAll));
  EXPECT_EQ(shown, 0);

  AddMemoryItems(3, 40, 30);
  Mio->SimplifiedParamsDialogs = true;
  Mio->DitherMethod = 0;
  // index -1: item 0's record is edited and then copied to every record; the
  // dialog shows a copy of the selected image (item 0 when none is).
  Mio->PreviewsDialogHook = [&](TfPxPreviews& d) {
    ++shown;
    EXPECT_EQ(d.Params(), Mio->GetParams(0));
    EXPECT_TRUE(d.Simplified());
    EXPECT_EQ(d.SourceView()->GetImageBitmap()->Width(), 40);
    d.Params()->TiffCompression = ioTIFF_ZIP;
    return int(mrOk);
  };
  EXPECT_TRUE(Mio->DoPreviews(-1, ppAll));
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(Grid->SelectedIndex(), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Mio->GetParams(i)->TiffCompression, ioTIFF_ZIP) << i;

  // One item's record; a cancelled dialog answers false and copies nothing.
  Grid->SetSelectedIndex(2);
  Mio->PreviewsDialogHook = [&](TfPxPreviews& d) {
    ++shown;
    EXPECT_EQ(d.Params(), Mio->GetParams(1));
    EXPECT_EQ(d.SourceView()->GetImageBitmap()->Width(), 42) << "the selected image";
    d.Params()->TiffCompression = ioTIFF_LZW;
    return int(mrCancel);
  };
  EXPECT_FALSE(Mio->DoPreviews(1, ppAll));
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(Mio->GetParams(0)->TiffCompression, ioTIFF_ZIP);

  // OnDoPreviews answers in place of the dialog.
  Mio->OnDoPreviews = [](bool& handled) { handled = true; };
  EXPECT_TRUE(Mio->DoPreviews(0, ppAll));
  EXPECT_EQ(shown, 2);
}
