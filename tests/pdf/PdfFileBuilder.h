// Builds small PDF files byte by byte for the reading tests: objects at
// known offsets, classic cross-reference tables or cross-reference streams,
// object streams and incremental updates, so that each test can bend
// exactly the part it is about.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pdf/PdfCodecs.h"

class TPdfFileBuilder {
public:
  // Offsets count from offsetBase: a file with junk before its header
  // counts them from the header, as readers do.
  explicit TPdfFileBuilder(const std::string& header = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n", int64_t offsetBase = 0)
      : FBytes(header), FBase(offsetBase) {}

  // What ends each table entry: " \n" (the 20 bytes of the rule), "\r\n",
  // or "\n" alone (19-byte entries some writers produce).
  void SetEntryEnd(const std::string& end) { FEntryEnd = end; }
  // The offset the next bytes will have.
  int64_t Here() const { return static_cast<int64_t>(FBytes.size()) - FBase; }

  // "n 0 obj" + text + "endobj"; returns the object's offset.
  int64_t Object(int number, const std::string& text) {
    const int64_t at = Here();
    FSection[number] = {at, 'n'};
    FBytes += std::to_string(number) + " 0 obj\n" + text + "\nendobj\n";
    return at;
  }
  // A stream object with its data (Length direct unless lengthText is given).
  int64_t StreamObject(int number, const std::string& dictEntries, const std::string& data,
                       const std::string& lengthText = "") {
    const std::string len = lengthText.empty() ? std::to_string(data.size()) : lengthText;
    return Object(number, "<< " + dictEntries + " /Length " + len + " >>\nstream\n" + data + "\nendstream");
  }
  // An object stream holding the given objects (number, text), Flate-compressed.
  int64_t ObjectStream(int number, const std::vector<std::pair<int, std::string>>& objects,
                       const std::string& extra = "") {
    std::string header, body;
    int index = 0;
    for (const auto& [n, text] : objects) {
      header += std::to_string(n) + " " + std::to_string(body.size()) + " ";
      body += text + "\n";
      FCompressed[n] = {number, index++};
    }
    const std::string data = FlateCompress(header + body, pclDefault);
    return StreamObject(number,
                        "/Type /ObjStm /N " + std::to_string(objects.size()) + " /First " +
                            std::to_string(header.size()) + " /Filter /FlateDecode " + extra,
                        data);
  }

  // A classic table of this section's objects and a trailer; returns the
  // table's offset. Ends the section.
  // An object number freed in this section.
  void Free(int number) { FSection[number] = {0, 'f'}; }
  int64_t Table(const std::string& trailerEntries) {
    const int64_t at = Here();
    FBytes += "xref\n";
    std::map<int, std::pair<int64_t, char>> rows = FSection;
    if (!FFirstSectionDone) rows[0] = {0, 'f'};  // the head of the free list
    // One subsection per run of consecutive numbers.
    for (auto it = rows.begin(); it != rows.end();) {
      auto end = it;
      int next = it->first;
      while (end != rows.end() && end->first == next) ++end, ++next;
      FBytes += std::to_string(it->first) + " " + std::to_string(next - it->first) + "\n";
      for (; it != end; ++it) {
        char line[32];
        const bool free = it->second.second == 'f';
        std::snprintf(line, sizeof line, "%010lld %05d %c", static_cast<long long>(it->second.first),
                      free ? 65535 : 0, it->second.second);
        FBytes += line + FEntryEnd;
      }
    }
    FBytes += "trailer\n<< " + trailerEntries + " >>\n";
    FSection.clear();
    FFirstSectionDone = true;
    FLastXRef = at;
    return at;
  }

  // A cross-reference stream (W [1 2 1], or wider offsets with offsetWidth)
  // of this section's objects and object-stream members, as object number
  // `number`; returns its offset. Ends the section.
  int64_t XRefStream(int number, const std::string& dictEntries, int offsetWidth = 2) {
    const int64_t at = Here();
    std::map<int, std::vector<int64_t>> rows;  // number -> type, f2, f3
    if (!FFirstSectionDone) rows[0] = {0, 0, 255};
    for (const auto& [n, e] : FSection) rows[n] = {1, e.first, 0};
    for (const auto& [n, e] : FCompressed) rows[n] = {2, e.first, e.second};
    rows[number] = {1, at, 0};
    std::string data, index;
    for (auto it = rows.begin(); it != rows.end();) {
      auto end = it;
      int next = it->first;
      while (end != rows.end() && end->first == next) ++end, ++next;
      index += std::to_string(it->first) + " " + std::to_string(next - it->first) + " ";
      for (; it != end; ++it) {
        data += static_cast<char>(it->second[0]);
        for (int k = offsetWidth - 1; k >= 0; --k) data += static_cast<char>((it->second[1] >> (8 * k)) & 0xFF);
        data += static_cast<char>(it->second[2] & 0xFF);
      }
    }
    const std::string z = FlateCompress(data, pclDefault);
    FBytes += std::to_string(number) + " 0 obj\n<< /Type /XRef /Index [" + index + "] /W [1 " +
              std::to_string(offsetWidth) + " 1] /Filter /FlateDecode /Length " + std::to_string(z.size()) + " " +
              dictEntries + " >>\nstream\n" + z + "\nendstream\nendobj\n";
    FSection.clear();
    FCompressed.clear();
    FFirstSectionDone = true;
    FLastXRef = at;
    return at;
  }

  // "startxref" with the offset (the last section's unless given) and "%%EOF".
  std::string Finish(int64_t startxref = -1) {
    FBytes += "startxref\n" + std::to_string(startxref < 0 ? FLastXRef : startxref) + "\n%%EOF\n";
    return FBytes;
  }
  // Raw bytes (for incremental updates appended after Finish).
  std::string& Bytes() { return FBytes; }
  int64_t Size() const { return static_cast<int64_t>(FBytes.size()); }
  int64_t LastXRef() const { return FLastXRef; }

private:
  std::string FBytes;
  int64_t FBase = 0;
  std::string FEntryEnd = " \n";
  std::map<int, std::pair<int64_t, char>> FSection;
  std::map<int, std::pair<int, int>> FCompressed;  // number -> (stream, index)
  bool FFirstSectionDone = false;
  int64_t FLastXRef = 0;
};
