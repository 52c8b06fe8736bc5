// Helpers of the PDF engine tests: small TIFF files built in memory and
// parts of written PDF files.
#pragma once

#include <cstdint>
#include <string>
#include <fstream>
#include <iterator>
#include <vector>

// A little-endian single- or multi-page TIFF built from tags and strips.
struct TTestTiffPage {
  int Width = 8, Height = 8;
  int Compression = 1;
  int Photometric = 1;
  int BitsPerSample = 8;
  int SamplesPerPixel = 1;
  int RowsPerStrip = 0;  // 0: one strip
  int FillOrder = 0;     // 0: tag left out
  int T4Options = -1;    // -1: tag left out
  int Predictor = 0;     // 0: tag left out
  int Dpi = 300;
  int YDpi = 0;            // 0: as Dpi
  int ResolutionUnit = 2;  // 1 none, 2 inch, 3 centimetre
  int ExtraSamples = -1;  // -1: tag left out
  int SampleFormat = 0;   // 0: tag left out
  std::vector<uint16_t> ColorMap;
  std::vector<std::string> Strips;
};



// All-white rows coded as CCITT fax data: Group 4 (k < 0) of any width, one
// vertical code a row; Group 3 (k >= 0) of 1728 pixels (a fax line), each row
// after an end-of-line code (with k > 0 its tag bit, the rows after the
// first coded in two dimensions).
inline std::string WhiteCcittRows(int rows, int k) {
  std::string bits;
  for (int r = 0; r < rows; ++r) {
    if (k < 0) {
      bits += "1";
      continue;
    }
    bits += "000000000001";
    if (k > 0) bits += r == 0 ? "1" : "0";
    // A white run of 1728 (make-up code, then the terminating code of 0), or
    // in two dimensions no change from the row above.
    bits += k > 0 && r > 0 ? "1" : "010011011" "00110101";
  }
  std::string out((bits.size() + 7) / 8, '\0');
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i] == '1') out[i / 8] = static_cast<char>(out[i / 8] | (0x80 >> (i % 8)));
  return out;
}

namespace pdftest_detail {
inline void Put16(std::string& s, size_t at, uint32_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
inline void Put32(std::string& s, size_t at, uint32_t v) {
  Put16(s, at, v & 0xFFFF);
  Put16(s, at + 2, v >> 16);
}
inline void Add16(std::string& s, uint32_t v) {
  s.append(2, '\0');
  Put16(s, s.size() - 2, v);
}
inline void Add32(std::string& s, uint32_t v) {
  s.append(4, '\0');
  Put32(s, s.size() - 4, v);
}

struct TTag {
  uint16_t Tag, Type;
  uint32_t Count;
  std::string Data;  // the values in file order
};
}  // namespace pdftest_detail

// A little-endian TIFF file of the given pages.
inline std::string BuildTestTiff(const std::vector<TTestTiffPage>& pages) {
  using namespace pdftest_detail;
  std::string f = "II";
  Add16(f, 42);
  Add32(f, 0);  // first IFD offset, patched below
  size_t linkAt = 4;
  for (const auto& p : pages) {
    std::vector<uint32_t> offsets, counts;
    for (const auto& s : p.Strips) {
      offsets.push_back(static_cast<uint32_t>(f.size()));
      counts.push_back(static_cast<uint32_t>(s.size()));
      f += s;
      if (f.size() % 2) f += '\0';
    }
    std::vector<TTag> tags;
    auto shortTag = [&](uint16_t tag, uint32_t v) {
      std::string d;
      Add16(d, v);
      tags.push_back({tag, 3, 1, d});
    };
    auto longTags = [&](uint16_t tag, const std::vector<uint32_t>& v) {
      std::string d;
      for (uint32_t x : v) Add32(d, x);
      tags.push_back({tag, 4, static_cast<uint32_t>(v.size()), d});
    };
    shortTag(256, static_cast<uint32_t>(p.Width));
    shortTag(257, static_cast<uint32_t>(p.Height));
    {
      std::string d;
      for (int i = 0; i < p.SamplesPerPixel; ++i) Add16(d, static_cast<uint32_t>(p.BitsPerSample));
      tags.push_back({258, 3, static_cast<uint32_t>(p.SamplesPerPixel), d});
    }
    shortTag(259, static_cast<uint32_t>(p.Compression));
    shortTag(262, static_cast<uint32_t>(p.Photometric));
    if (p.FillOrder) shortTag(266, static_cast<uint32_t>(p.FillOrder));
    longTags(273, offsets);
    shortTag(277, static_cast<uint32_t>(p.SamplesPerPixel));
    shortTag(278, static_cast<uint32_t>(p.RowsPerStrip ? p.RowsPerStrip : p.Height));
    longTags(279, counts);
    for (const uint16_t tag : {282, 283}) {
      std::string d;
      Add32(d, static_cast<uint32_t>(tag == 283 && p.YDpi ? p.YDpi : p.Dpi));
      Add32(d, 1);
      tags.push_back({tag, 5, 1, d});
    }
    if (p.T4Options >= 0) longTags(292, {static_cast<uint32_t>(p.T4Options)});
    shortTag(296, static_cast<uint32_t>(p.ResolutionUnit));
    if (p.Predictor) shortTag(317, static_cast<uint32_t>(p.Predictor));
    if (!p.ColorMap.empty()) {
      std::string d;
      for (uint16_t v : p.ColorMap) Add16(d, v);
      tags.push_back({320, 3, static_cast<uint32_t>(p.ColorMap.size()), d});
    }
    if (p.ExtraSamples >= 0) shortTag(338, static_cast<uint32_t>(p.ExtraSamples));
    if (p.SampleFormat) shortTag(339, static_cast<uint32_t>(p.SampleFormat));
    // Values longer than four bytes go before the IFD.
    std::vector<uint32_t> valueAt(tags.size(), 0);
    for (size_t i = 0; i < tags.size(); ++i) {
      if (tags[i].Data.size() > 4) {
        valueAt[i] = static_cast<uint32_t>(f.size());
        f += tags[i].Data;
        if (f.size() % 2) f += '\0';
      }
    }
    const uint32_t ifd = static_cast<uint32_t>(f.size());
    Put32(f, linkAt, ifd);
    Add16(f, static_cast<uint32_t>(tags.size()));
    for (size_t i = 0; i < tags.size(); ++i) {
      Add16(f, tags[i].Tag);
      Add16(f, tags[i].Type);
      Add32(f, tags[i].Count);
      if (tags[i].Data.size() > 4) {
        Add32(f, valueAt[i]);
      } else {
        std::string v = tags[i].Data;
        v.resize(4, '\0');
        f += v;
      }
    }
    linkAt = f.size();
    Add32(f, 0);
  }
  return f;
}

// The text of object n of a written PDF ("n 0 obj" up to "endobj").
inline std::string PdfObjectText(const std::string& pdf, int n) {
  const std::string head = "\n" + std::to_string(n) + " 0 obj\n";
  const size_t at = pdf.find(head);
  if (at == std::string::npos) return {};
  const size_t end = pdf.find("endobj\n", at);
  return pdf.substr(at + 1, end == std::string::npos ? std::string::npos : end + 7 - at - 1);
}

inline std::string ReadTextFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
