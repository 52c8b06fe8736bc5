// Small PDFs made by the tests: pages of given sizes with a blue rectangle,
// and pages of one colour, some of them slow for Ghostscript to draw.
#pragma once

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

// The PDF text of numbered objects (1: the catalogue) with their cross
// reference table.
inline std::string PdfOfObjects(const std::map<int, std::string>& objects) {
  const int next = objects.empty() ? 1 : objects.rbegin()->first + 1;
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets(static_cast<size_t>(next), 0);
  for (const auto& [id, body] : objects) {
    offsets[static_cast<size_t>(id)] = out.size();
    out += std::to_string(id) + " 0 obj\n" + body + "\nendobj\n";
  }
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(next) + "\n0000000000 65535 f \n";
  for (int id = 1; id < next; ++id) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offsets[static_cast<size_t>(id)]);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(next) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
         "\n%%EOF\n";
  return out;
}

// A page of one colour; with `slow` across > 0 it is filled by forms nested
// three deep, the top one drawing the one below `slow` x 10 times and each
// other 10 x 10 times (20 across: two million squares, a few seconds of
// Ghostscript's time; 2 across: a few tenths of a second). The fill is
// drawn `times` times over itself: the same page, that many times slower.
struct TPdfColourPage {
  int R, G, B;
  int Slow = 0;
  int Times = 1;
};

// A PDF of w x h point pages of the given colours.
inline std::string ColourPdf(const std::vector<TPdfColourPage>& pages, int w = 144, int h = 180) {
  std::map<int, std::string> objects;
  int next = 3;
  std::vector<int> forms;
  int slow = 0;
  for (const TPdfColourPage& p : pages) slow = std::max(slow, p.Slow);
  for (int level = 0; slow > 0 && level < 3; ++level) {
    const int id = next++;
    forms.push_back(id);
    std::string s;
    const int across = level == 2 ? slow : 10;
    for (int i = 0; i < across; ++i)
      for (int j = 0; j < 10; ++j) {
        char xs[16], ws[16];
        std::snprintf(xs, sizeof xs, "%.4f", double(i) / across);
        std::snprintf(ws, sizeof ws, "%.4f", 1.0 / across);
        const std::string x = xs, y = "0." + std::to_string(j);
        s += level == 0 ? x + " " + y + " 0.1 0.1 re\n"
                        : "q " + std::string(ws) + " 0 0 0.1 " + x + " " + y + " cm /F" + std::to_string(level - 1) +
                              " Do Q\n";
      }
    if (level == 0) s += "f\n";
    const std::string res = level == 0 ? std::string()
                                       : "/Resources << /XObject << /F" + std::to_string(level - 1) + " " +
                                             std::to_string(forms[static_cast<size_t>(level - 1)]) + " 0 R >> >> ";
    objects[id] = "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] " + res + "/Length " + std::to_string(s.size()) +
                  " >>\nstream\n" + s + "endstream";
  }
  const std::string size = std::to_string(w) + " " + std::to_string(h);
  std::string kids;
  for (const TPdfColourPage& p : pages) {
    const int page = next++, content = next++;
    char rgb[64];
    std::snprintf(rgb, sizeof rgb, "%.4f %.4f %.4f rg ", p.R / 255.0, p.G / 255.0, p.B / 255.0);
    std::string s = rgb, res;
    if (p.Slow > 0) {
      for (int t = 0; t < std::max(1, p.Times); ++t)
        s += "q " + std::to_string(w) + " 0 0 " + std::to_string(h) + " 0 0 cm /F2 Do Q\n";
      res = "/Resources << /XObject << /F2 " + std::to_string(forms[2]) + " 0 R >> >> ";
    } else {
      s += "0 0 " + size + " re f\n";
    }
    objects[page] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + size + "] " + res + "/Contents " +
                    std::to_string(content) + " 0 R >>";
    objects[content] = "<< /Length " + std::to_string(s.size()) + " >>\nstream\n" + s + "endstream";
    kids += std::to_string(page) + " 0 R ";
  }
  objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  objects[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
  return PdfOfObjects(objects);
}

// Pages of the given sizes (points, width x height), each with a filled
// blue rectangle on white.
inline void WritePdf(const std::string& path, const std::vector<std::pair<int, int>>& sizes) {
  std::map<int, std::string> objects;
  std::string kids;
  for (size_t i = 0; i < sizes.size(); ++i) {
    const int page = 3 + 2 * static_cast<int>(i);
    kids += std::to_string(page) + " 0 R ";
    objects[page] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(sizes[i].first) + " " +
                    std::to_string(sizes[i].second) + "] /Contents " + std::to_string(page + 1) + " 0 R >>";
    const std::string content = "0 0 1 rg 10 10 " + std::to_string(20 + 10 * i) + " 30 re f";
    objects[page + 1] = "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
  }
  objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  objects[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(sizes.size()) + " >>";
  std::ofstream(path, std::ios::binary) << PdfOfObjects(objects);
}

// `pages` pages of w x h points.
inline void WritePdf(const std::string& path, int pages, int w, int h) {
  WritePdf(path, std::vector<std::pair<int, int>>(static_cast<size_t>(pages), {w, h}));
}
