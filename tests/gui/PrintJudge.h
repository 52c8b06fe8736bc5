// Judging a printed PDF with poppler-utils: page count and size (pdfinfo),
// where the ink lies on a page (pdftoppm -gray raster) and how the images
// are stored (pdfimages -list).
#pragma once

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/TestUtil.h"

struct TPdfPageSize {
  double Width = 0, Height = 0;  // points
};

// Pages and the size of each page, from pdfinfo.
inline bool PdfPages(const std::string& pdf, std::vector<TPdfPageSize>& pages) {
  std::string out;
  if (RunCommand("pdfinfo -f 1 -l 99 " + ShellQuote(pdf) + " 2>/dev/null", &out) != 0) return false;
  pages.clear();
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    double w = 0, h = 0;
    int n = 0;
    if (std::sscanf(line.c_str(), "Page %d size: %lf x %lf", &n, &w, &h) == 3) pages.push_back({w, h});
  }
  return !pages.empty();
}

// The bounding box of the dark pixels (below 128) of one page rendered at
// dpi in gray; width and height give the raster's size. False when nothing
// is dark or the page cannot be rendered.
struct TInkBox {
  int RasterW = 0, RasterH = 0;
  int Left = 0, Top = 0, Right = 0, Bottom = 0;  // Right/Bottom exclusive
};
inline bool PdfInkBox(const std::string& pdf, int page, int dpi, TInkBox& box) {
  const std::string prefix = pdf + ".p" + std::to_string(page);
  if (RunCommand("pdftoppm -gray -r " + std::to_string(dpi) + " -f " + std::to_string(page) + " -l " +
                 std::to_string(page) + " -singlefile " + ShellQuote(pdf) + " " + ShellQuote(prefix)) != 0)
    return false;
  std::ifstream f(prefix + ".pgm", std::ios::binary);
  std::string magic;
  int w = 0, h = 0, maxv = 0;
  f >> magic >> w >> h >> maxv;
  f.get();
  if (magic != "P5" || w <= 0 || h <= 0 || maxv != 255) return false;
  std::vector<unsigned char> px(static_cast<size_t>(w) * h);
  f.read(reinterpret_cast<char*>(px.data()), static_cast<std::streamsize>(px.size()));
  box = {w, h, w, h, -1, -1};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (px[static_cast<size_t>(y) * w + x] < 128) {
        box.Left = std::min(box.Left, x);
        box.Top = std::min(box.Top, y);
        box.Right = std::max(box.Right, x + 1);
        box.Bottom = std::max(box.Bottom, y + 1);
      }
  return box.Right > 0;
}

struct TPdfImage {
  int Page = 0, Width = 0, Height = 0, Bpc = 0;
  std::string Color, Encoding;
};
// The images of a PDF as pdfimages -list shows them.
inline std::vector<TPdfImage> PdfImages(const std::string& pdf) {
  std::vector<TPdfImage> images;
  std::string out;
  if (RunCommand("pdfimages -list " + ShellQuote(pdf) + " 2>/dev/null", &out) != 0) return images;
  std::istringstream in(out);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    if (++n <= 2) continue;  // header and rule
    std::istringstream l(line);
    TPdfImage im;
    int num = 0;
    std::string type;
    int comp = 0;
    if (l >> im.Page >> num >> type >> im.Width >> im.Height >> im.Color >> comp >> im.Bpc >> im.Encoding)
      images.push_back(im);
  }
  return images;
}

// How much of one page, rendered in colour at dpi (pdftoppm), is coloured:
// the share of pixels whose red, green and blue differ by more than 48.
// -1 when the page cannot be rendered.
inline double PdfColourShare(const std::string& pdf, int page, int dpi) {
  const std::string prefix = pdf + ".c" + std::to_string(page);
  if (RunCommand("pdftoppm -r " + std::to_string(dpi) + " -f " + std::to_string(page) + " -l " +
                 std::to_string(page) + " -singlefile " + ShellQuote(pdf) + " " + ShellQuote(prefix)) != 0)
    return -1;
  std::ifstream f(prefix + ".ppm", std::ios::binary);
  std::string magic;
  int w = 0, h = 0, maxv = 0;
  f >> magic >> w >> h >> maxv;
  f.get();
  if (magic != "P6" || w <= 0 || h <= 0 || maxv != 255) return -1;
  std::vector<unsigned char> px(static_cast<size_t>(w) * h * 3);
  if (!f.read(reinterpret_cast<char*>(px.data()), static_cast<std::streamsize>(px.size()))) return -1;
  size_t coloured = 0;
  for (size_t i = 0; i < px.size(); i += 3) {
    const int lo = std::min({px[i], px[i + 1], px[i + 2]}), hi = std::max({px[i], px[i + 1], px[i + 2]});
    if (hi - lo > 48) ++coloured;
  }
  return double(coloured) / (double(w) * h);
}
