// Small PDFs made by the tests: one page per size, each page a filled blue
// rectangle on white.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

// Pages of the given sizes (points, width x height).
inline void WritePdf(const std::string& path, const std::vector<std::pair<int, int>>& sizes) {
  const int pages = static_cast<int>(sizes.size());
  std::vector<std::string> objs;
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
  objs.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objs.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  for (int i = 0; i < pages; ++i) {
    const auto [w, h] = sizes[static_cast<size_t>(i)];
    objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(w) + " " + std::to_string(h) +
                   "] /Contents " + std::to_string(4 + 2 * i) + " 0 R >>");
    const std::string content = "0 0 1 rg 10 10 " + std::to_string(20 + 10 * i) + " 30 re f";
    objs.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  }
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objs.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : offsets) {
    char b[32];
    std::snprintf(b, sizeof b, "%010zu 00000 n \n", o);
    out += b;
  }
  out += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  std::ofstream(path, std::ios::binary) << out;
}

// `pages` pages of w x h points.
inline void WritePdf(const std::string& path, int pages, int w, int h) {
  WritePdf(path, std::vector<std::pair<int, int>>(static_cast<size_t>(pages), {w, h}));
}
