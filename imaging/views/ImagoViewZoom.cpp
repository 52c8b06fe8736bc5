// The page view's filtered zoom of its page, placed by zoomed position: the
// client pixel that shows zoomed position (u, v) gets the same value
// wherever the view is scrolled, so a scroll can move the back buffer and
// render only the strip it uncovers, and any part renders like the whole.
//
// Reductions resample the whole page once per zoom (with the renderer's own
// filtered path) and keep the results of the zooms last shown until the
// image changes; a paint copies from them. Enlargements with a linear filter interpolate
// between the two nearest source pixels of each axis, computing only the
// rows and columns they draw.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/proc/PxResample.h"
#include "imaging/views/ImagoView.h"

namespace {

// The largest page resampling kept (bytes).
constexpr int64_t ZoomCacheBudget = int64_t(96) << 20;

// Source pixels and the 0..256 weight of the second for one zoomed position:
// the centre of zoomed pixel u lies at (u + 0.5) * scale - 0.5 in the source.
struct TTap {
  int First = 0, Second = 0;
  int Weight = 0;
};

TTap TapAt(int64_t u, double scale, int size) {
  const double s = (static_cast<double>(u) + 0.5) * scale - 0.5;
  if (!(s > 0)) return {0, 0, 0};
  if (s >= size - 1) return {size - 1, size - 1, 0};
  int i = static_cast<int>(std::floor(s));
  int w = static_cast<int>(std::lround((s - i) * 256.0));
  if (w >= 256) ++i, w = 0;
  i = std::min(i, size - 1);
  return {i, std::min(i + 1, size - 1), w};
}

// The page resampled whole to ZW x ZH (24-bit), or nil when no room.
std::unique_ptr<TPxBitmap> ResampledPage(TPxBitmap* page, int ZW, int ZH, uint8_t filter) {
  auto image = std::make_unique<TPxBitmap>();
  image->SetLocation(pxMemory);
  image->Allocate(ZW, ZH, px24RGB);
  if (image->Location() == pxFile || image->Width() != ZW || image->Height() != ZH) return nullptr;
  page->StretchRectTo(image.get(), nullptr, 0, 0, ZW, ZH, 0, 0, page->Width(), page->Height(), false, false, 255,
                      filter, 0, nullptr);
  return image;
}

}  // namespace

void TImagoView::DropZoomCache() { FZoomCache.clear(); }

void TImagoView::MakeZoomCacheRoom(int64_t need) {
  // The least recently shown go first.
  int64_t kept = 0;
  size_t keep = 0;
  while (keep < FZoomCache.size()) {
    TPxBitmap* k = FZoomCache[keep].Image.get();
    const int64_t size = int64_t(k->Width()) * k->Height() * 3;
    if (kept + size + need > ZoomCacheBudget) break;
    kept += size;
    ++keep;
  }
  FZoomCache.resize(keep);
}

std::unique_ptr<TPxBitmap> TImagoView::ZoomedPage(TPxBitmap* page, double zoom, uint8_t filter) {
  if (!page || page->IsEmpty() || !(zoom > 0 && zoom <= 100)) return nullptr;
  const int ZW = ZoomedLength(page->Width(), zoom), ZH = ZoomedLength(page->Height(), zoom);
  if (int64_t(ZW) * ZH * 3 > ZoomCacheBudget) return nullptr;
  return ResampledPage(page, ZW, ZH, filter);
}

void TImagoView::AdoptZoomedPage(std::unique_ptr<TPxBitmap> zoomed, uint8_t filter) {
  if (!zoomed || FLayers.empty() || !FLayers[0]->Bitmap() || FLayers[0]->Bitmap()->IsEmpty()) return;
  TPxBitmap* page = FLayers[0]->Bitmap();
  MakeZoomCacheRoom(int64_t(zoomed->Width()) * zoomed->Height() * 3);
  TZoomCacheEntry e;
  e.W = zoomed->Width(), e.H = zoomed->Height(), e.SrcW = page->Width(), e.SrcH = page->Height(), e.Filter = filter;
  e.Source = page;
  e.Image = std::move(zoomed);
  FZoomCache.insert(FZoomCache.begin(), std::move(e));
}

bool TImagoView::SmoothCovers(TPxBitmap* bmp, uint8_t filter, int transparency, uint8_t operation) const {
  const TPxBitmapPixelFormat f = bmp->PixelFormat();
  if (f != px24RGB && f != px1g) return false;
  if (transparency < 255 || operation != 0 || filter == rfProjectBW || filter == rfProjectWB) return false;
  if (FEnableAlphaChannel && bmp->HasAlphaChannel() && !bmp->GetAlphaChannel()->Full()) return false;
  if (bmp->DisplayAdjust() || bmp->DisplayContrast() != 0 || bmp->Location() == pxFile) return false;
  if (bmp->Width() <= 0 || bmp->Height() <= 0 || FZoomedWidth <= 0 || FZoomedHeight <= 0) return false;
  if (FZoomX <= 100 && FZoomY <= 100)
    return int64_t(FZoomedWidth) * FZoomedHeight * 3 <= ZoomCacheBudget;
  if (FZoomX >= 100 && FZoomY >= 100)
    return filter == rfBilinear || filter == rfTriangle || filter == rfLinear || filter == rfFastLinear;
  return false;
}

bool TImagoView::DrawZoomedSmooth(TPxBitmap* bmp, TPxBitmap* target, const TRect* clip, uint8_t filter) {
  // The drawn area within the target and the clip.
  int x1 = std::max(FOffsetX, 0), y1 = std::max(FOffsetY, 0);
  int x2 = std::min(FOffsetX + FDrawWidth, target->Width()), y2 = std::min(FOffsetY + FDrawHeight, target->Height());
  if (clip) {
    x1 = std::max(x1, clip->Left), y1 = std::max(y1, clip->Top);
    x2 = std::min(x2, clip->Right), y2 = std::min(y2, clip->Bottom);
  }
  if (x1 >= x2 || y1 >= y2) return true;
  // Zoomed position of client (x, y): (ViewX + x - OffsetX, ViewY + y - OffsetY).
  const int64_t u1 = int64_t(FViewX) + x1 - FOffsetX, v1 = int64_t(FViewY) + y1 - FOffsetY;
  const int n = x2 - x1;
  const int W = bmp->Width(), H = bmp->Height();

  if (FZoomX <= 100 && FZoomY <= 100) {
    const int ZW = FZoomedWidth, ZH = FZoomedHeight;
    if (u1 < 0 || v1 < 0 || u1 + n > ZW || v1 + (y2 - y1) > ZH) return false;
    auto found = std::find_if(FZoomCache.begin(), FZoomCache.end(), [&](const TZoomCacheEntry& e) {
      return e.Source == bmp && e.W == ZW && e.H == ZH && e.SrcW == W && e.SrcH == H && e.Filter == filter;
    });
    if (found == FZoomCache.end()) {
      MakeZoomCacheRoom(int64_t(ZW) * ZH * 3);
      std::unique_ptr<TPxBitmap> image = ResampledPage(bmp, ZW, ZH, filter);
      if (!image) return false;
      TZoomCacheEntry e;
      e.Image = std::move(image);
      e.Source = bmp;
      e.W = ZW, e.H = ZH, e.SrcW = W, e.SrcH = H, e.Filter = filter;
      FZoomCache.insert(FZoomCache.begin(), std::move(e));
    } else if (found != FZoomCache.begin()) {
      std::rotate(FZoomCache.begin(), found, found + 1);
    }
    TPxBitmap* cache = FZoomCache.front().Image.get();
    for (int y = y1; y < y2; ++y)
      std::memcpy(target->ScanLine(y) + int64_t(x1) * 3,
                  cache->ScanLine(static_cast<int>(v1 + (y - y1))) + u1 * 3, static_cast<size_t>(n) * 3);
    return true;
  }

  // Enlargement: linear interpolation on both axes.
  const double scaleX = 100.0 / FZoomX, scaleY = 100.0 / FZoomY;
  std::vector<TTap> cols(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) cols[static_cast<size_t>(i)] = TapAt(u1 + i, scaleX, W);
  const bool bilevel = bmp->PixelFormat() == px1g;
  // A 1-bit page interpolates one gray channel, written three times.
  const int channels = bilevel ? 1 : 3;
  // Source rows interpolated across, in 1/256 steps; two slots.
  std::vector<uint16_t> slot[2] = {std::vector<uint16_t>(static_cast<size_t>(n) * channels),
                                   std::vector<uint16_t>(static_cast<size_t>(n) * channels)};
  int slotRow[2] = {-1, -1};
  auto across = [&](int row, std::vector<uint16_t>& out) {
    const uint8_t* s = bmp->ScanLine(row);
    uint16_t* o = out.data();
    if (bilevel) {
      for (int i = 0; i < n; ++i) {
        const TTap& t = cols[static_cast<size_t>(i)];
        const int a = (s[t.First >> 3] & (0x80 >> (t.First & 7))) ? 255 : 0;
        const int b = (s[t.Second >> 3] & (0x80 >> (t.Second & 7))) ? 255 : 0;
        o[i] = static_cast<uint16_t>(a * (256 - t.Weight) + b * t.Weight);
      }
      return;
    }
    for (int i = 0; i < n; ++i) {
      const TTap& t = cols[static_cast<size_t>(i)];
      const uint8_t* a = s + int64_t(t.First) * 3;
      const uint8_t* b = s + int64_t(t.Second) * 3;
      const int wb = t.Weight, wa = 256 - wb;
      o[0] = static_cast<uint16_t>(a[0] * wa + b[0] * wb);
      o[1] = static_cast<uint16_t>(a[1] * wa + b[1] * wb);
      o[2] = static_cast<uint16_t>(a[2] * wa + b[2] * wb);
      o += 3;
    }
  };
  auto rowOf = [&](int row, int keep) -> const uint16_t* {
    for (int k = 0; k < 2; ++k)
      if (slotRow[k] == row) return slot[k].data();
    // Rows come in rising order: the lower one is done with first.
    const int k = slotRow[0] == keep ? 1 : slotRow[1] == keep ? 0 : (slotRow[0] <= slotRow[1] ? 0 : 1);
    across(row, slot[k]);
    slotRow[k] = row;
    return slot[k].data();
  };
  const size_t m = static_cast<size_t>(n) * channels;
  for (int y = y1; y < y2; ++y) {
    const TTap r = TapAt(v1 + (y - y1), scaleY, H);
    const uint16_t* a = rowOf(r.First, -1);
    const uint16_t* b = r.Weight != 0 ? rowOf(r.Second, r.First) : a;
    uint8_t* d = target->ScanLine(y) + int64_t(x1) * 3;
    const uint32_t wb = static_cast<uint32_t>(r.Weight), wa = 256 - wb;
    if (bilevel) {
      for (size_t i = 0; i < m; ++i, d += 3) d[0] = d[1] = d[2] = static_cast<uint8_t>((a[i] * wa + b[i] * wb + 32768u) >> 16);
      continue;
    }
    for (size_t i = 0; i < m; ++i) d[i] = static_cast<uint8_t>((a[i] * wa + b[i] * wb + 32768u) >> 16);
  }
  return true;
}
