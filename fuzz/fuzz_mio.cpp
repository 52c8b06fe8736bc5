// The multi-page roads without their grid: every page or frame of a TIFF,
// animated GIF, icon or DCX stream read as the multi-image component reads
// it (GIF frames composed on the canvas), then all of them written back as
// one multi-page TIFF in memory, as the grid's save does.
#include <algorithm>
#include <memory>
#include <vector>

#include "imaging/formats/PxDcx.h"
#include "imaging/formats/PxFormatsModule.h"
#include "imaging/formats/PxGif.h"
#include "imaging/formats/PxGifCanvas.h"
#include "imaging/formats/PxIco.h"
#include "imaging/formats/PxTiff.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxProgress.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxMask.h"
#include "imaging/model/PxModule.h"
#include "platform/core/Streams.h"

namespace {

constexpr int kMaxPages = 8;
constexpr int64_t kMaxPixels = 2000000;

struct TPage {
  std::unique_ptr<TPxBitmap> Bitmap;
  std::unique_ptr<TPxIOParams> Params;
};

bool Small(TStream& in, TPxIOParams& p, void (*reader)(TStream&, TPxBitmap*, TPxIOParams&, bool, TPxProgressRec&)) {
  TPxProgressRec probe;
  in.SetPosition(0);
  reader(in, nullptr, p, true, probe);
  return !probe.Aborted() && int64_t(p.Width) * p.Height <= kMaxPixels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool init = [] {
    PxImagingInitialize();
    PxFormatsInitialize();
    return true;
  }();
  (void)init;
  if (size < 4 || size > 300000) return 0;
  TReadOnlyMemoryStream in(data, int64_t(size));
  std::vector<TPage> pages;
  std::atomic<uint8_t> aborting{0};
  TPxProgressRec progress;
  progress.Aborting = &aborting;
  if (IsTiffHeader(in)) {
    int n = 0;
    for (int k = 0; k < kMaxPages && (k == 0 || k < n) && !aborting; ++k) {
      TPage pg{std::make_unique<TPxBitmap>(), std::make_unique<TPxIOParams>()};
      pg.Params->SetImageIndex(k);
      if (!Small(in, *pg.Params, ReadTiffFile)) break;
      in.SetPosition(0);
      TPxMask* mask = nullptr;
      LoadTiff(pg.Bitmap.get(), in, n, pg.Params.get(), progress, false, mask, false, false, false);
      if (mask && !aborting) pg.Bitmap->GetAlphaChannel()->CopyFromMask(mask);
      delete mask;
      if (!aborting && n > 0) pages.push_back(std::move(pg));
    }
  } else if (data[0] == 'G' && data[1] == 'I' && data[2] == 'F') {
    TPxGifCanvas canvas;
    int64_t canvasW = 0, canvasH = 0;
    int n = 0;
    for (int k = 0; k < kMaxPages && (k == 0 || k < n) && !aborting; ++k) {
      TPage pg{std::make_unique<TPxBitmap>(), std::make_unique<TPxIOParams>()};
      pg.Params->SetImageIndex(k);
      in.SetPosition(0);
      std::unique_ptr<TPxMask> mask;
      LoadGif(in, pg.Bitmap.get(), n, *pg.Params, progress, false, mask, false);
      if (aborting || n == 0) break;
      // The canvas (the logical screen, grown to hold this frame and every
      // frame before it) is bounded like the pages of the other formats:
      // every frame is composed on a copy of it.
      canvasW = std::max<int64_t>({canvasW, pg.Params->GifWinWidth, pg.Bitmap->Width()});
      canvasH = std::max<int64_t>({canvasH, pg.Params->GifWinHeight, pg.Bitmap->Height()});
      if (canvasW * canvasH > kMaxPixels) break;
      if (mask) pg.Bitmap->GetAlphaChannel()->CopyFromMask(mask.get());
      if (n > 1) {
        auto full = canvas.Place(*pg.Bitmap, *pg.Params);
        if (!full) break;
        pg.Bitmap = std::move(full);
      }
      pages.push_back(std::move(pg));
    }
  } else if (IsIcoFile(in)) {
    const int n = IcoImageCount(in);
    for (int k = 0; k < n && k < kMaxPages && !aborting; ++k) {
      TPage pg{std::make_unique<TPxBitmap>(), std::make_unique<TPxIOParams>()};
      pg.Params->SetImageIndex(k);
      in.SetPosition(0);
      std::unique_ptr<TPxMask> mask;
      LoadIco(in, pg.Bitmap.get(), *pg.Params, false, progress, mask, false);
      if (!aborting) pages.push_back(std::move(pg));
    }
  } else {
    in.SetPosition(0);
    const int n = DcxPageCount(in);
    for (int k = 0; k < n && k < kMaxPages && !aborting; ++k) {
      TPage pg{std::make_unique<TPxBitmap>(), std::make_unique<TPxIOParams>()};
      pg.Params->SetImageIndex(k);
      if (!Small(in, *pg.Params, ReadDcxFile)) break;
      in.SetPosition(0);
      LoadDcxPage(in, pg.Bitmap.get(), *pg.Params, progress, false);
      if (!aborting) pages.push_back(std::move(pg));
    }
  }
  TMemoryStream out;
  TPxProgressRec save;
  TPxTiffAppendCursor cursor;
  for (size_t i = 0; i < pages.size(); ++i) {
    if (pages[i].Bitmap->Width() <= 0 || pages[i].Bitmap->Height() <= 0) break;
    pages[i].Params->SetImageIndex(static_cast<int>(i));
    out.SetPosition(0);
    // A page the writer refuses ends the save, as it does for the grid.
    if (SaveTiff(out, i > 0, pages[i].Bitmap.get(), *pages[i].Params, save, &cursor) != static_cast<int>(i) + 1) break;
  }
  return 0;
}
