#include "pdf/PdfDirectAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

// Bounds that keep a hostile file from costing more than a moment.
constexpr int64_t kObjectHead = 64 * 1024;           // first look at an object
constexpr int64_t kObjectMax = 16 * 1024 * 1024;     // largest object text read whole
constexpr int kMaxReadDepth = 8;                     // nested object reads
constexpr int64_t kObjectStreamCache = 256LL << 20;  // decoded object streams kept

const unsigned char kPadding[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                    0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                    0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsWhite(char c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

// Steps over white space from position i; false when there was none.
bool SkipWhite(std::string_view s, size_t& i) {
  const size_t start = i;
  while (i < s.size() && IsWhite(s[i])) ++i;
  return i > start;
}

// Digits from position i (at most 18 of them); false when there are none.
bool ReadDigits(std::string_view s, size_t& i, int64_t& value) {
  const size_t start = i;
  value = 0;
  while (i < s.size() && IsDigit(s[i])) {
    if (i - start >= 18) return false;
    value = value * 10 + (s[i] - '0');
    ++i;
  }
  return i > start;
}

}  // namespace

bool PdfWholeNumber(TPDFObject* o, int64_t& v) {
  auto* n = AsNumber(o);
  if (!n || !std::isfinite(n->Value())) return false;
  const double r = std::nearbyint(n->Value());
  if (r < -9.0e15 || r > 9.0e15) return false;
  v = static_cast<int64_t>(r);
  return true;
}

namespace {

// The first "xref" of the window that is not the end of "startxref".
size_t FindXRefKeyword(std::string_view w) {
  for (size_t p = w.find("xref"); p != std::string_view::npos; p = w.find("xref", p + 1)) {
    if (p >= 5 && w.substr(p - 5, 5) == "start") continue;
    return p;
  }
  return std::string_view::npos;
}

bool IsDelimiter(char c) {
  switch (c) {
    case '%': case '(': case ')': case '/': case '<': case '>': case '[': case ']': case '{': case '}': return true;
    default: return false;
  }
}

// Where the object text from position from ends: at the first "stream" or
// "endobj" keyword that stands outside comments, strings and names (a
// comment or a string may hold any word). streamAt is left at npos when an
// "endstream" comes first; both are npos when neither keyword is there.
void FindObjectEnd(std::string_view s, size_t from, size_t& streamAt, size_t& endobjAt) {
  constexpr size_t npos = std::string_view::npos;
  streamAt = endobjAt = npos;
  if (from > s.size()) return;
  {
    // Most objects hold neither comments nor literal strings before their
    // end: the first keyword found is the end then.
    const size_t eo = s.find("endobj", from), st = s.find("stream", from);
    const size_t first = std::min(eo, st);
    const std::string_view before = s.substr(from, (first == npos ? s.size() : first) - from);
    const bool plain = before.find('%') == npos && before.find('(') == npos;
    const bool clean = first == npos || first == from ||
                       ((IsWhite(s[first - 1]) || (IsDelimiter(s[first - 1]) && s[first - 1] != '/')) &&
                        !(first == st && first >= 3 && s.compare(first - 3, 3, "end") == 0));
    if (plain && clean) {
      (first == st ? streamAt : endobjAt) = first;
      if (first == npos) streamAt = endobjAt = npos;
      return;
    }
  }
  bool streamPossible = true;
  size_t i = from;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '%') {
      while (i < s.size() && s[i] != '\r' && s[i] != '\n') ++i;
    } else if (c == '(') {
      // Nested parentheses count; a backslash takes the next character with it.
      for (int level = 0; i < s.size(); ++i) {
        if (s[i] == '\\') ++i;
        else if (s[i] == '(') ++level;
        else if (s[i] == ')' && --level == 0) break;
      }
      ++i;
    } else if (c == '<') {
      const size_t close = i + 1 < s.size() && s[i + 1] == '<' ? i + 1 : s.find('>', i + 1);
      i = close == npos ? s.size() : close + 1;
    } else if (c == '/') {
      for (++i; i < s.size() && !IsWhite(s[i]) && !IsDelimiter(s[i]);) ++i;
    } else if ((c == 'e' || c == 's') && (i == from || IsWhite(s[i - 1]) || IsDelimiter(s[i - 1]))) {
      if (s.compare(i, 6, "endobj") == 0) {
        endobjAt = i;
        return;
      }
      if (s.compare(i, 9, "endstream") == 0) {
        streamPossible = false;
        i += 9;
        continue;
      }
      if (streamPossible && s.compare(i, 6, "stream") == 0) {
        streamAt = i;
        return;
      }
      ++i;
    } else {
      ++i;
    }
  }
}

// An entry of a cross-reference table as the rule writes it: ten digits,
// a space, five digits, a space, n or f, then a space and CR or LF, or CR LF.
bool StandardEntry(std::string_view v, int64_t& offset, int64_t& generation) {
  if (v.size() < 20 || v[10] != ' ' || v[16] != ' ' || (v[17] != 'n' && v[17] != 'f')) return false;
  const bool end = (v[18] == ' ' && (v[19] == '\n' || v[19] == '\r')) || (v[18] == '\r' && v[19] == '\n');
  if (!end) return false;
  offset = generation = 0;
  for (size_t k = 0; k < 10; ++k) {
    if (!IsDigit(v[k])) return false;
    offset = offset * 10 + (v[k] - '0');
  }
  for (size_t k = 11; k < 16; ++k) {
    if (!IsDigit(v[k])) return false;
    generation = generation * 10 + (v[k] - '0');
  }
  return true;
}

// Where the body of object `number` begins in text that starts at its
// offset: after its own "number G obj" (white space before it aside), or
// npos when another header, or none, stands there.
size_t ObjectBody(std::string_view text, int64_t number) {
  size_t h = 0;
  int64_t n = 0, generation = 0;
  SkipWhite(text, h);
  if (!ReadDigits(text, h, n) || n != number || !SkipWhite(text, h) || !ReadDigits(text, h, generation))
    return std::string_view::npos;
  SkipWhite(text, h);
  return text.compare(h, 3, "obj") == 0 ? h + 3 : std::string_view::npos;
}

// Steps over white space and comments.
void SkipFill(std::string_view t, size_t& i) {
  for (;;) {
    while (i < t.size() && IsWhite(t[i])) ++i;
    if (i >= t.size() || t[i] != '%') return;
    while (i < t.size() && t[i] != '\r' && t[i] != '\n') ++i;
  }
}

// Steps over one value that holds others (a dictionary, an array) or text
// (a string, a hexadecimal string) from its opening character; false when
// the text ends first.
bool SkipNested(std::string_view t, size_t& i) {
  int depth = 0;
  while (i < t.size()) {
    const char c = t[i];
    if (c == '(') {
      int level = 0;
      for (; i < t.size(); ++i) {
        if (t[i] == '\\') ++i;
        else if (t[i] == '(') ++level;
        else if (t[i] == ')' && --level == 0) break;
      }
      if (i >= t.size()) return false;
      ++i;
    } else if (c == '%') {
      SkipFill(t, i);
    } else if (c == '<' && i + 1 < t.size() && t[i + 1] == '<') {
      ++depth, i += 2;
    } else if (c == '>' && i + 1 < t.size() && t[i + 1] == '>') {
      --depth, i += 2;
    } else if (c == '<') {
      const size_t close = t.find('>', i);
      if (close == std::string_view::npos) return false;
      i = close + 1;
    } else if (c == '[') {
      ++depth, ++i;
    } else if (c == ']') {
      --depth, ++i;
    } else {
      ++i;
    }
    if (depth == 0) return true;
  }
  return false;
}

// The kind of the dictionary the text begins with, told from its own Type
// and Kids entries without building it: 2 a page, 1 a page-tree node, 0
// another object, -1 when the text is not plain enough to tell (it is then
// parsed). Most of a page tree's objects are pages, told so quickly.
int QuickKind(std::string_view t) {
  size_t i = 0;
  SkipFill(t, i);
  if (t.compare(i, 2, "<<") != 0) return -1;
  i += 2;
  std::string_view type;
  bool typed = false, kids = false;
  const auto word = [&t, &i] {
    const size_t from = i;
    while (i < t.size() && !IsWhite(t[i]) && !IsDelimiter(t[i])) ++i;
    return t.substr(from, i - from);
  };
  for (;;) {
    SkipFill(t, i);
    if (i + 1 >= t.size()) return -1;
    if (t[i] == '>' && t[i + 1] == '>') break;
    if (t[i] != '/') return -1;
    ++i;
    const std::string_view key = word();
    if (key.find('#') != std::string_view::npos) return -1;
    SkipFill(t, i);
    if (i >= t.size()) return -1;
    const char c = t[i];
    if (key == "Type") {
      // Given once, as a name.
      if (typed || c != '/') return -1;
      ++i;
      type = word();
      typed = true;
      if (type.find('#') != std::string_view::npos) return -1;
      continue;
    }
    if (key == "Kids") kids = true;
    if (c == '/') {
      ++i;
      word();
    } else if (c == '<' || c == '[' || c == '(') {
      if (!SkipNested(t, i)) return -1;
    } else if (IsDigit(c) || c == '-' || c == '+' || c == '.') {
      // A number, or a reference: two numbers and R.
      word();
      const size_t after = i;
      SkipFill(t, i);
      if (i < t.size() && IsDigit(t[i])) {
        word();
        SkipFill(t, i);
        if (i < t.size() && t[i] == 'R') ++i;
        else i = after;
      } else {
        i = after;
      }
    } else if (std::isalpha(static_cast<unsigned char>(c))) {
      word();
    } else {
      return -1;
    }
  }
  if (type == "Page") return 2;
  if (type == "Pages" || (type.empty() && kids)) return 1;
  return type.empty() ? 2 : 0;
}

TPdfBytes Bytes(const TMD5Digest& d) { return DigestToBytes(d); }

TPdfBytes Pad(std::string_view password) {
  TPdfBytes out(password.substr(0, 32));
  out.append(reinterpret_cast<const char*>(kPadding), 32 - out.size());
  return out;
}

// Releases the nesting counter of an object read on every way out.
struct TDepthGuard {
  int& Depth;
  explicit TDepthGuard(int& d) : Depth(d) { ++Depth; }
  ~TDepthGuard() { --Depth; }
};

// Reads a file forward, a byte at a time, through a window that moves along.
class TForwardReader {
public:
  TForwardReader(TSmartPDFFile& file, int64_t at) : FFile(file), FAt(at) {}
  // The byte k places ahead, or -1 past the end of the file.
  int Peek(size_t k = 0) {
    if (FI + k >= FWindow.size() && !Fill(k)) return -1;
    return static_cast<uint8_t>(FWindow[FI + k]);
  }
  void Next() { ++FI; }
  // The next n bytes (fewer at the end of the file), then Skip(n).
  std::string_view Ahead(size_t n) {
    if (FI + n > FWindow.size()) Fill(n - 1);
    return std::string_view(FWindow).substr(std::min(FI, FWindow.size()), n);
  }
  void Skip(size_t n) { FI += n; }
  int64_t Position() const { return FAt + static_cast<int64_t>(FI); }

private:
  bool Fill(size_t k) {
    if (FEnd) return false;
    constexpr int64_t kWindow = 64 * 1024;
    FAt += static_cast<int64_t>(FI);
    FI = 0;
    FWindow = FFile.Read(FAt, kWindow);
    FEnd = static_cast<int64_t>(FWindow.size()) < kWindow;
    return k < FWindow.size();
  }
  TSmartPDFFile& FFile;
  int64_t FAt;
  size_t FI = 0;
  std::string FWindow;
  bool FEnd = false;
};

}  // namespace

// ---------------------------------------------------------------- file

TSmartPDFFile::~TSmartPDFFile() {
  if (FHandle >= 0) ::close(FHandle);
}

bool TSmartPDFFile::Open(const std::string& fileName) {
  FFailure.clear();
  if (fileName.empty()) {
    FFailure = "is no file name";
    return false;
  }
  // Non-blocking, so that a pipe or device of that name cannot stall the
  // open; only regular files are read.
  const int h = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (h < 0) {
    const int e = errno;
    FFailure = e == ENOENT ? "does not exist" : std::string("cannot be opened (") + std::strerror(e) + ")";
    return false;
  }
  struct stat st {};
  if (::fstat(h, &st) != 0 || !S_ISREG(st.st_mode)) {
    FFailure = S_ISDIR(st.st_mode) ? "is a folder, not a file" : "is not a regular file";
    ::close(h);
    return false;
  }
  FHandle = h;
  FSize = static_cast<int64_t>(st.st_size);
  ResetBudget();
  return true;
}

void TSmartPDFFile::ResetBudget() {
  // Enough for any real question several times over (reading a whole
  // cross-reference table, decoding the object streams on the way); a
  // hostile file runs out.
  FBudget = (int64_t(16) << 20) + std::min<int64_t>(FSize * 4, int64_t(1) << 30);
}

bool TSmartPDFFile::Charge(int64_t bytes) {
  FBudget -= std::max<int64_t>(bytes, 0);
  return FBudget > 0;
}

bool TSmartPDFFile::ReadAt(int64_t offset, char* into, size_t count, size_t& got) {
  got = 0;
  while (got < count) {
    const ssize_t r = ::pread(FHandle, into + got, count - got, static_cast<off_t>(offset + static_cast<int64_t>(got)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return got == count;
}

std::string_view TSmartPDFFile::ReadView(int64_t offset, int64_t count) {
  if (FHandle < 0 || offset < 0 || offset >= FSize || count <= 0 || FBudget <= 0) return std::string_view();
  count = std::min(count, FSize - offset);
  // Each read also costs a little on its own, so that endless tiny reads run dry too.
  if (!Charge(count + 256)) return std::string_view();
  // Small reads (objects lie close together) come from a block of the file
  // read once; others from the file.
  const int64_t blockAt = offset - offset % kBlock;
  if (count <= kBlock && offset + count <= blockAt + kBlock) {
    if (blockAt != FBlockAt) {
      FBlock.resize(static_cast<size_t>(std::min(kBlock, FSize - blockAt)));
      size_t got = 0;
      ReadAt(blockAt, FBlock.data(), FBlock.size(), got);
      FBlock.resize(got);
      FBlockAt = blockAt;
    }
    const size_t from = static_cast<size_t>(offset - blockAt);
    return from < FBlock.size() ? std::string_view(FBlock).substr(from, static_cast<size_t>(count)) : std::string_view();
  }
  FLarge.resize(static_cast<size_t>(count));
  size_t got = 0;
  ReadAt(offset, FLarge.data(), FLarge.size(), got);
  FLarge.resize(got);
  return FLarge;
}

std::string TSmartPDFFile::Read(int64_t offset, int64_t count) { return std::string(ReadView(offset, count)); }

// ---------------------------------------------------------------- sorted numbers

void TSortedNumberList::Sort() {
  std::sort(FItems.begin(), FItems.end());
  FItems.erase(std::unique(FItems.begin(), FItems.end()), FItems.end());
}

int64_t TSortedNumberList::NextGreater(int64_t x) const {
  if (FItems.empty()) return 0;
  auto it = std::upper_bound(FItems.begin(), FItems.end(), x);
  return it == FItems.end() ? FItems.back() : *it;
}

// ---------------------------------------------------------------- reader

TSmartPDFReader::TSmartPDFReader(TSmartPDFFile& file) : FFile(file) {
  AttachPool(FPool);
  if (!ReadHeader()) {
    FError = 1;
    return;
  }
  // Offsets count from the header, as other readers count them when junk
  // comes before it; a file that counts them from its first byte instead is
  // read so when only that reading finds the catalog where the data say.
  int found = ReadWithBase(FHeaderAt);
  if (FHeaderAt > 0 && found < 2) {
    const int fromStart = ReadWithBase(0);
    if (fromStart <= found) found = ReadWithBase(FHeaderAt);
    else found = fromStart;
  }
  // Cross-reference data that cannot be read at all is made again from the
  // objects the file holds, as other readers do.
  if (found == 0 && !Rebuild()) {
    FError = 2;
    return;
  }
  FTrailer = FTrailers.front();
  FEncrypted = FTrailer->IndexOfKey("Encrypt") >= 0;
}

TSmartPDFReader::~TSmartPDFReader() = default;

void TSmartPDFReader::AttachPool(TPDFStructure& pool) {
  TPDFStructure* p = &pool;
  pool.OnLookup = [this, p](const TPDFIndRef*, int number, int) -> TPDFObject* { return GetObject(number, p); };
}

bool TSmartPDFReader::ReadHeader() {
  const std::string head = FFile.Read(0, 1024);
  size_t at = std::string::npos;
  const size_t pdf = head.find("%PDF-");
  if (pdf != std::string::npos) {
    at = pdf + 5;
    FHeaderAt = static_cast<int64_t>(pdf);
  } else {
    const size_t ps = head.find("%!PS-Adobe-");
    if (ps != std::string::npos) {
      const std::string after = head.substr(ps + 11, 20);
      const size_t v = after.find("PDF-");
      if (v != std::string::npos) at = ps + 11 + v + 4;
      FHeaderAt = static_cast<int64_t>(ps);
    }
  }
  if (at == std::string::npos) return false;
  std::string version;
  while (at < head.size() && version.size() < 10 && (IsDigit(head[at]) || head[at] == '.')) version += head[at++];
  // The version must read as a number: digits with at most one point.
  int digits = 0, points = 0;
  for (char c : version) (c == '.' ? points : digits)++;
  if (digits == 0 || points > 1) return false;
  FVersion = version;
  return true;
}

bool TSmartPDFReader::ReadTail() {
  const int64_t size = FFile.Size();
  if (size < 2) return false;
  const int64_t n = size >= 2048 ? 2048 : size - 1;
  const std::string tail = FFile.Read(size - n, n);
  if (tail.empty()) return false;
  const size_t lo = tail.size() > 1024 ? tail.size() - 1024 : 0;
  const size_t eof = tail.rfind("%%EOF");
  if (eof == std::string::npos || eof < lo) return false;
  // Back over what is not a digit to the nearest run of digits.
  size_t i = eof;
  while (i > lo && !IsDigit(tail[i - 1])) --i;
  if (i == lo) return false;
  size_t runStart = i;
  while (runStart > 0 && IsDigit(tail[runStart - 1])) --runStart;
  size_t k = runStart;
  int64_t offset = 0;
  if (!ReadDigits(tail, k, offset)) return false;
  const size_t sx = tail.rfind("startxref", runStart);
  if (sx == std::string::npos || offset <= 0 || offset >= size - FBase) return false;
  FStartXRef = offset;
  const bool ok = ReadXRef(offset + FBase);
  FOffsets.Sort();
  return ok;
}

void TSmartPDFReader::ClearTable(int64_t base) {
  FBase = base;
  FTable.clear();
  FInUse = 0;
  FLargest = 0;
  FEntriesRead = 0;
  FOffsets = TSortedNumberList();
  FTrailers.clear();
}

int TSmartPDFReader::ReadWithBase(int64_t base) {
  ClearTable(base);
  if (!ReadTail() || FTrailers.empty()) return 0;
  return FHeaderAt == 0 || CatalogWhereSaid() ? 2 : 1;
}

bool TSmartPDFReader::ObjectHeaderAt(int64_t offset, int64_t number) {
  const std::string h = FFile.Read(offset, 48);
  size_t i = 0;
  int64_t n = 0, generation = 0;
  SkipWhite(h, i);
  if (!ReadDigits(h, i, n) || n != number || !SkipWhite(h, i)) return false;
  if (!ReadDigits(h, i, generation) || !SkipWhite(h, i)) return false;
  return h.compare(i, 3, "obj") == 0;
}

bool TSmartPDFReader::CatalogWhereSaid() {
  auto* root = AsRef(FTrailers.front()->GetEntry("Root"));
  const TEntry* e = root ? Entry(root->RefNumber()) : nullptr;
  if (!e) return false;
  int64_t number = root->RefNumber();
  if (e->Type == 'c') {
    // The catalog is inside an object stream: that stream must be where the data say.
    if (e->Field2 <= 0 || e->Field2 > INT_MAX) return false;
    number = e->Field2;
    e = Entry(static_cast<int>(number));
  }
  return e && e->Type == 'n' && ObjectHeaderAt(e->Field2, number);
}

bool TSmartPDFReader::StoreEntry(int64_t number, const TEntry& e, const std::unordered_set<int64_t>* replaceable) {
  if (number < 0 || number > INT_MAX) return false;
  // No file holds more objects than it has bytes.
  if (FEntriesRead >= FFile.Size() + 4096) return false;
  ++FEntriesRead;
  auto [it, added] = FTable.emplace(number, e);
  if (!added) {
    if (!replaceable || !replaceable->count(number)) return false;  // the newest section wins
    if (it->second.Type == 'n' || it->second.Type == 'c') --FInUse;
    it->second = e;
  }
  if (e.Type == 'n' || e.Type == 'c') ++FInUse;
  FLargest = std::max(FLargest, number);
  return true;
}

const TSmartPDFReader::TEntry* TSmartPDFReader::Entry(int number) const {
  auto it = FTable.find(number);
  return it == FTable.end() ? nullptr : &it->second;
}

bool TSmartPDFReader::ReadXRef(int64_t offset) {
  // Sections are followed along Prev; a section met again ends the chain.
  std::set<int64_t> visited;
  for (;;) {
    if (offset < 0 || offset >= FFile.Size()) return false;
    // Only Prev is searched for further: startxref points where it points.
    const TSection section = FindSection(offset, !visited.empty());
    if (section.Kind == 0) return false;
    if (!visited.insert(section.At).second) return true;
    // Where the section really begins bounds the object before it.
    FOffsets.Add(section.Start);
    int64_t prev = 0;
    const bool ok = section.Kind == 't' ? ReadXRefTable(section.At + 4, prev) : ReadXRefStream(section.At, prev);
    if (!ok) return false;
    if (prev <= 0) return true;
    offset = prev + FBase;
  }
}

size_t TSmartPDFReader::ObjectHeaderBefore(std::string_view text, size_t at) {
  size_t i = std::min(at, text.size());
  while (i > 0 && IsWhite(text[i - 1])) --i;
  if (i < 3 || text.substr(i - 3, 3) != "obj") return std::string_view::npos;
  i -= 3;
  for (int number = 0; number < 2; ++number) {
    const size_t end = i;
    while (i > 0 && IsWhite(text[i - 1])) --i;
    if (i == end) return std::string_view::npos;
    const size_t digitsEnd = i;
    while (i > 0 && IsDigit(text[i - 1])) --i;
    if (i == digitsEnd) return std::string_view::npos;
  }
  return i;
}

bool TSmartPDFReader::IsXRefStreamAt(int64_t dictStart) {
  TPDFStructure probe;
  auto* dict = AsDict(probe.ParseObject(FFile.Read(dictStart, 4096)));
  return dict && dict->TypeName() == "XRef";
}

TSmartPDFReader::TSection TSmartPDFReader::FindSection(int64_t offset, bool nearMiss) {
  // First the few bytes around the offset, which forgive offsets a little
  // off: a table when they hold the keyword and no dictionary follows it
  // (but the trailer's); else a cross-reference stream whose dictionary
  // begins there, the one nearest the offset.
  {
    const int64_t from = std::max<int64_t>(0, offset - 20);
    const std::string w = FFile.Read(from, offset + 20 - from);
    if (w.empty()) return {};
    const size_t kw = FindXRefKeyword(w);
    if (kw != std::string::npos) {
      const size_t dict = w.find("<<", kw + 4);
      const size_t trailer = w.find("trailer", kw + 4);
      if (dict == std::string::npos || (trailer != std::string::npos && trailer < dict))
        return {'t', from + static_cast<int64_t>(kw), from + static_cast<int64_t>(kw)};
    }
    const size_t at = static_cast<size_t>(offset - from);
    std::vector<size_t> dicts;
    for (size_t d = w.find("<<"); d != std::string::npos; d = w.find("<<", d + 1)) dicts.push_back(d);
    // Those from the offset on in order, then those before it, nearest first.
    std::stable_partition(dicts.begin(), dicts.end(), [at](size_t d) { return d >= at; });
    std::reverse(std::find_if(dicts.begin(), dicts.end(), [at](size_t d) { return d < at; }), dicts.end());
    for (size_t d : dicts) {
      if (!IsXRefStreamAt(from + static_cast<int64_t>(d))) continue;
      const size_t head = ObjectHeaderBefore(w, d);
      return {'s', from + static_cast<int64_t>(d), from + static_cast<int64_t>(head == std::string::npos ? d : head)};
    }
  }
  // Then a wider stretch, for offsets further off (some writers' Prev): the
  // one table keyword at the start of a line, or the one cross-reference
  // stream object, found there; none when there are several.
  if (!nearMiss) return {};
  constexpr int64_t kNearMiss = 128;
  const int64_t from = std::max<int64_t>(0, offset - kNearMiss);
  const std::string w = FFile.Read(from, offset + kNearMiss - from);
  TSection found;
  int candidates = 0;
  for (size_t p = w.find("xref"); p != std::string::npos && candidates < 2; p = w.find("xref", p + 1)) {
    if (p == 0 || (w[p - 1] != '\n' && w[p - 1] != '\r')) continue;
    size_t i = p + 4;
    if (!SkipWhite(w, i) || i >= w.size() || !IsDigit(w[i])) continue;
    found = {'t', from + static_cast<int64_t>(p), from + static_cast<int64_t>(p)};
    ++candidates;
  }
  for (size_t d = w.find("<<"); d != std::string::npos && candidates < 2; d = w.find("<<", d + 1)) {
    const size_t head = ObjectHeaderBefore(w, d);
    if (head == std::string::npos || !IsXRefStreamAt(from + static_cast<int64_t>(d))) continue;
    found = {'s', from + static_cast<int64_t>(d), from + static_cast<int64_t>(head)};
    ++candidates;
  }
  return candidates == 1 ? found : TSection();
}

bool TSmartPDFReader::ReadXRefTable(int64_t pos, int64_t& nextPrev) {
  const int64_t size = FFile.Size();
  std::unordered_set<int64_t> freeHere;
  // Entries are "offset generation type" and a line end; the rule makes them
  // 20 bytes, but writers end them with one or three characters, pad the
  // numbers less, or put words after them: each entry is read as it stands.
  // An entry that is not one makes the whole table unusable.
  TForwardReader in(FFile, pos);
  const auto blanks = [&in] {
    bool any = false;
    while (in.Peek() == ' ' || in.Peek() == '\t') in.Next(), any = true;
    return any;
  };
  const auto white = [&in] {
    while (in.Peek() >= 0 && IsWhite(static_cast<char>(in.Peek()))) in.Next();
  };
  const auto digits = [&in](int64_t& v) {
    v = 0;
    int n = 0;
    while (in.Peek() >= '0' && in.Peek() <= '9') {
      if (++n > 18) return false;
      v = v * 10 + (in.Peek() - '0');
      in.Next();
    }
    return n > 0;
  };
  bool ended = false;
  while (!ended) {
    white();
    // "trailer" ends the table; so does a negative first number.
    if (!IsDigit(static_cast<char>(in.Peek()))) break;
    int64_t first = 0, count = 0;
    if (!digits(first)) break;
    blanks();
    if (!digits(count) || count <= 0) break;
    for (int64_t e = 0; e < count; ++e) {
      white();
      // A count larger than the entries that follow ends at the trailer.
      if (in.Peek() == 't') {
        ended = true;
        break;
      }
      int64_t off = 0, gen = 0;
      int type = 0;
      if (const std::string_view v = in.Ahead(20); StandardEntry(v, off, gen)) {
        // The common entry of 20 bytes at once.
        type = v[17];
        in.Skip(20);
      } else {
        if (!digits(off) || !blanks() || !digits(gen) || !blanks()) return false;
        type = in.Peek();
        if (type != 'n' && type != 'f') return false;
        in.Next();
        // The rest of the line: its end, the next entry on the same line, or
        // words to pass over.
        blanks();
        const int c = in.Peek();
        if (c == '\r') {
          in.Next();
          if (in.Peek() == '\n') in.Next();
        } else if (c == '\n') {
          in.Next();
        } else if (c >= 0 && !IsDigit(static_cast<char>(c))) {
          while (in.Peek() >= 0 && in.Peek() != '\r' && in.Peek() != '\n') in.Next();
        }
      }
      if (type == 'n') {
        if (off > 0 && off < size - FBase) FOffsets.Add(off + FBase);
        off += FBase;
      }
      if (StoreEntry(first + e, {off, gen, static_cast<char>(type)}) && type == 'f') freeHere.insert(first + e);
    }
  }
  TPDFDictionary* trailer = ReadTrailerAt(in.Position());
  if (!trailer) return false;
  FTrailers.push_back(trailer);
  int64_t prev = 0;
  if (PdfWholeNumber(trailer->GetEntry("Prev"), prev) && prev > 0) nextPrev = prev;
  // A file written for old and new readers alike lists its compressed
  // objects in a cross-reference stream that the table marks as free.
  int64_t hidden = 0;
  if (PdfWholeNumber(trailer->GetEntry("XRefStm"), hidden) && hidden > 0 && hidden < size - FBase) {
    hidden += FBase;
    const std::string head = FFile.Read(hidden, 64);
    const size_t dict = head.find("<<");
    int64_t ignored = 0;
    if (dict != std::string::npos) ReadXRefStream(hidden + static_cast<int64_t>(dict), ignored, &freeHere);
  }
  return true;
}

bool TSmartPDFReader::ReadXRefStream(int64_t dictStart, int64_t& nextPrev,
                                     const std::unordered_set<int64_t>* replaceable) {
  const int64_t size = FFile.Size();
  const std::string w = FFile.Read(dictStart, 4096);
  auto* dict = AsDict(FPool.ParseObject(w));
  if (!dict || dict->TypeName() != "XRef") return false;
  if (!replaceable) FTrailers.push_back(dict);
  int64_t xrefSize = 0;
  if (!PdfWholeNumber(dict->GetEntry("Size"), xrefSize)) return false;
  int64_t prev = 0;
  if (PdfWholeNumber(dict->GetEntry("Prev"), prev) && prev > 0) nextPrev = prev;

  std::vector<std::pair<int64_t, int64_t>> subsections;
  if (auto* index = AsArray(dict->GetEntry("Index"))) {
    for (int i = 0; i + 1 < index->Count(); i += 2) {
      int64_t a = 0, b = 0;
      if (PdfWholeNumber(index->ItemAt(i), a) && PdfWholeNumber(index->ItemAt(i + 1), b) && a >= 0 && b > 0)
        subsections.emplace_back(a, b);
    }
  } else if (xrefSize > 0) {
    subsections.emplace_back(0, xrefSize);
  }
  auto* widths = AsArray(dict->GetEntry("W"));
  if (!widths || widths->Count() <= 2) return true;
  int64_t wd[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i)
    if (!PdfWholeNumber(widths->ItemAt(i), wd[i]) || wd[i] < 0 || wd[i] > 8) return true;
  const int64_t row = wd[0] + wd[1] + wd[2];
  if (row == 0) return true;

  size_t st = 0, endobj = 0;
  FindObjectEnd(w, 0, st, endobj);
  if (st == std::string::npos) return true;
  size_t dataAt = st + 6;
  if (dataAt < w.size() && w[dataAt] == '\r') dataAt += (dataAt + 1 < w.size() && w[dataAt + 1] == '\n') ? 2 : 1;
  else if (dataAt < w.size() && w[dataAt] == '\n') dataAt += 1;
  const int64_t dataStart = dictStart + static_cast<int64_t>(dataAt);
  int64_t length = 0;
  if (!PdfWholeNumber(dict->GetEntry("Length"), length)) length = static_cast<int64_t>(w.size()) - static_cast<int64_t>(dataAt);
  length = std::clamp<int64_t>(length, 0, size - dataStart);
  TPDFStream* s = FPool.NewStream(FFile.Read(dataStart, length));
  s->ReplaceDictionary(dict);
  const TPdfBytes data = s->DecodedData(PdfMaxDecodedSize);
  FFile.Charge(static_cast<int64_t>(data.size()));

  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  const int64_t rows = static_cast<int64_t>(data.size()) / row;
  int64_t r = 0;
  // Fields of eight bytes may not fit: they read as the largest number, which no offset is.
  auto field = [&](int64_t at, int64_t width) {
    uint64_t v = 0;
    for (int64_t k = 0; k < width; ++k) v = (v << 8) | bytes[at + k];
    return static_cast<int64_t>(std::min<uint64_t>(v, INT64_MAX));
  };
  for (const auto& [first, count] : subsections) {
    for (int64_t i = 0; i < count && r < rows; ++i, ++r) {
      const int64_t at = r * row;
      const int64_t type = wd[0] == 0 ? 1 : field(at, wd[0]);
      const int64_t f2 = field(at + wd[0], wd[1]);
      const int64_t f3 = field(at + wd[0] + wd[1], wd[2]);
      TEntry e;
      if (type == 0) {
        e = {f2, f3, 'f'};
      } else if (type == 1) {
        const bool inFile = f2 > 0 && f2 < size - FBase;
        e = {inFile ? f2 + FBase : f2, f3, 'n'};
        if (inFile) FOffsets.Add(f2 + FBase);
      } else if (type == 2) {
        e = {f2, f3, 'c'};
      } else {
        continue;  // unknown types are read as no object
      }
      StoreEntry(first + i, e, replaceable);
    }
  }
  return true;
}

TPDFDictionary* TSmartPDFReader::ReadTrailerAt(int64_t offset) {
  const std::string t = FFile.Read(offset, 2048);
  const size_t a = t.find("<<");
  const size_t b = t.rfind(">>");
  if (a == std::string::npos || b == std::string::npos || b < a) return nullptr;
  return AsDict(FPool.ParseObject(std::string_view(t).substr(a, b + 2 - a)));
}

TPDFObject* TSmartPDFReader::GetObject(int number, TPDFStructure* pool) {
  if (number <= 0) return nullptr;
  if (FDepth >= kMaxReadDepth || !FFile.BudgetLeft()) return nullptr;
  TDepthGuard guard(FDepth);
  if (!pool) pool = &FPool;
  const TEntry* e = Entry(number);
  if (e && e->Type == 'f') return nullptr;
  TPDFObject* o = nullptr;
  if (e && e->Type == 'n') o = ReadObjectAt(e->Field2, number, pool);
  else if (e && e->Type == 'c') o = ReadFromObjectStream(number, *e, pool);
  if (o) return o;
  // Missing from the cross-reference data, or not where it says: the
  // object is looked for in the file itself.
  return ScannedObject(number, e, pool);
}

TPDFObject* TSmartPDFReader::ScannedObject(int number, const TEntry* listed, TPDFStructure* pool) {
  if (!Scan()) return nullptr;
  auto it = FScan.Objects.find(number);
  if (it != FScan.Objects.end() && !(listed && listed->Type == 'n' && listed->Field2 == it->second)) {
    if (TPDFObject* o = ReadObjectAt(it->second, number, pool, &FScan.Offsets)) {
      if (!FRebuilt) FFoundByScan.insert(number);
      return o;
    }
  }
  // Members of the object streams the scan found, read once.
  if (!FScan.MembersRead) {
    FScan.MembersRead = true;
    for (int64_t s : FScan.ObjectStreams) {
      if (s > INT_MAX) continue;
      TObjectStream* os = LoadObjectStream(static_cast<int>(s));
      for (size_t i = 0; os && i < os->Pairs.size(); ++i)
        FScan.Members[os->Pairs[i].first] = {s, static_cast<int64_t>(i)};
    }
  }
  auto m = FScan.Members.find(number);
  if (m == FScan.Members.end()) return nullptr;
  const TEntry member{m->second.first, m->second.second, 'c'};
  if (listed && listed->Type == 'c' && listed->Field2 == member.Field2 && listed->Field3 == member.Field3) return nullptr;
  TPDFObject* o = ReadFromObjectStream(number, member, pool);
  if (o && !FRebuilt) FFoundByScan.insert(number);
  return o;
}

bool TSmartPDFReader::Scan() {
  if (FScan.Done) return !FScan.Objects.empty();
  FScan.Done = true;
  const int64_t size = FFile.Size();
  // The file is read in large pieces that overlap by the longest object
  // header, each header taken in the piece it begins in.
  constexpr int64_t kPiece = int64_t(1) << 20;
  constexpr int64_t kOverlap = 64;
  std::vector<int64_t> trailers;
  for (int64_t at = 0; at < size; at += kPiece) {
    const int64_t from = std::max<int64_t>(0, at - kOverlap);
    const std::string w = FFile.Read(from, at + kPiece + kOverlap - from);
    if (w.empty()) break;  // the budget is spent
    const size_t lo = static_cast<size_t>(at - from), hi = std::min(w.size(), lo + static_cast<size_t>(kPiece));
    for (size_t p = w.find("obj", lo); p != std::string::npos; p = w.find("obj", p + 3)) {
      // "N G obj" standing on its own: white space or a delimiter around it.
      if (p + 3 < w.size() && !IsWhite(w[p + 3]) && !IsDelimiter(w[p + 3])) continue;
      const size_t head = ObjectHeaderBefore(w, p + 3);
      if (head == std::string::npos || head < lo) continue;
      if (head >= hi) break;
      if (head > 0 ? !(IsWhite(w[head - 1]) || IsDelimiter(w[head - 1])) : from != 0) continue;
      size_t i = head;
      int64_t number = 0, generation = 0;
      if (!ReadDigits(w, i, number) || !SkipWhite(w, i) || !ReadDigits(w, i, generation)) continue;
      if (number <= 0 || number > INT_MAX || generation > 65535) continue;
      const int64_t offset = from + static_cast<int64_t>(head);
      FScan.Objects[number] = offset;  // a later object of that number replaces an earlier one
      FOffsets.Add(offset);
      FScan.Offsets.Add(offset);
      // What kind of object it is, from the first words of its dictionary.
      const std::string_view body = std::string_view(w).substr(p + 3, 160);
      const auto names = [body](std::string_view type) {
        for (size_t t = body.find(type); t != std::string_view::npos; t = body.find(type, t + 1)) {
          const size_t after = t + type.size();
          if (after >= body.size() || IsWhite(body[after]) || IsDelimiter(body[after])) return true;
        }
        return false;
      };
      if (names("/ObjStm")) FScan.ObjectStreams.push_back(number);
      if (names("/XRef")) FScan.XRefStreams.push_back(offset);
      if (names("/Catalog")) FScan.Catalogs.push_back(number);
    }
    for (size_t p = w.find("trailer", lo); p != std::string::npos && p < hi; p = w.find("trailer", p + 7))
      trailers.push_back(from + static_cast<int64_t>(p) + 7);
  }
  FOffsets.Sort();
  FScan.Offsets.Sort();
  // The trailer: the last one in the file that names a catalog the file
  // holds; else the last cross-reference stream's; else a catalog itself.
  const auto namesCatalog = [this](TPDFDictionary* t) {
    auto* root = t ? AsRef(t->GetEntry("Root")) : nullptr;
    return root && FScan.Objects.count(root->RefNumber()) > 0;
  };
  for (auto t = trailers.rbegin(); t != trailers.rend() && !FScan.Trailer; ++t) {
    TPDFDictionary* d = ReadTrailerAt(*t);
    if (namesCatalog(d)) FScan.Trailer = d;
  }
  for (auto x = FScan.XRefStreams.rbegin(); x != FScan.XRefStreams.rend() && !FScan.Trailer; ++x) {
    const std::string text = FFile.Read(*x, 4096);
    const size_t obj = text.find("obj");
    auto* d = obj == std::string::npos ? nullptr : AsDict(FPool.ParseObject(std::string_view(text).substr(obj + 3)));
    if (d && d->TypeName() == "XRef" && namesCatalog(d)) FScan.Trailer = d;
  }
  for (auto c = FScan.Catalogs.rbegin(); c != FScan.Catalogs.rend() && !FScan.Trailer; ++c) {
    TPDFStructure probe;
    auto* d = AsDict(ReadObjectAt(FScan.Objects[*c], *c, &probe, &FScan.Offsets));
    if (!d || d->TypeName() != "Catalog") continue;
    FScan.Trailer = FPool.NewDictionary();
    FScan.Trailer->AddEntry("Root", FPool.NewReference(static_cast<int>(*c), 0));
  }
  return !FScan.Objects.empty();
}

bool TSmartPDFReader::Rebuild() {
  // Scanned offsets count from the file's first byte.
  ClearTable(0);
  if (!Scan() || !FScan.Trailer) return false;
  for (const auto& [number, offset] : FScan.Objects) {
    StoreEntry(number, {offset, 0, 'n'});
    FOffsets.Add(offset);
  }
  FOffsets.Sort();
  FTrailers.push_back(FScan.Trailer);
  FRebuilt = true;
  return true;
}

std::string TSmartPDFReader::Repair() const {
  if (FRebuilt) return "its cross-reference data cannot be read (its objects were found by reading the whole file)";
  if (!FFoundByScan.empty()) {
    const size_t n = FFoundByScan.size();
    return "its cross-reference data is damaged (" + std::to_string(n) + (n == 1 ? " object was" : " objects were") +
           " missing from it or not where it says, and found by reading the whole file)";
  }
  return std::string();
}

bool TSmartPDFReader::StreamLength(TPDFDictionary* dict, int64_t& length) {
  TPDFObject* l = dict->GetEntry("Length");
  if (auto* r = AsRef(l)) l = GetObject(r->RefNumber(), &FPool);
  return PdfWholeNumber(l, length) && length >= 0;
}

TPDFObject* TSmartPDFReader::ReadObjectAt(int64_t offset, int64_t number, TPDFStructure* pool,
                                          const TSortedNumberList* bounds) {
  const int64_t size = FFile.Size();
  if (offset < 0 || offset >= size) return nullptr;
  const int64_t next = (bounds ? *bounds : FOffsets).NextGreater(offset);
  const int64_t end = next > offset ? next : size;
  const int64_t window = end - offset;
  std::string text = FFile.Read(offset, std::min(window, kObjectHead));
  // The object's own header must stand there: an offset that points
  // elsewhere (a table written for another version of the file) would
  // give another object's text.
  const size_t body = ObjectBody(text, number);
  if (body == std::string::npos) return nullptr;
  size_t st = 0, eo = 0;
  FindObjectEnd(text, body, st, eo);
  if (st == std::string::npos && eo == std::string::npos && static_cast<int64_t>(text.size()) < window) {
    // A large dictionary or array: read the object whole, within bounds.
    text = FFile.Read(offset, std::min(window, kObjectMax));
    FindObjectEnd(text, body, st, eo);
  }
  const bool streamFollows = st != std::string::npos;
  const size_t stop = streamFollows ? st : (eo != std::string::npos ? eo : text.size());
  TPDFObject* o = pool->ParseObject(std::string_view(text).substr(body, stop - body));
  auto* dict = AsDict(o);
  if (!streamFollows || !dict) return o;

  // The stream data: after "stream" and its line end, Length bytes, then "endstream".
  size_t at = st + 6;
  if (at < text.size() && text[at] == '\r') at += (at + 1 < text.size() && text[at + 1] == '\n') ? 2 : 1;
  else if (at < text.size() && text[at] == '\n') at += 1;
  else return dict;
  int64_t length = 0;
  if (!StreamLength(dict, length)) return dict;
  const int64_t dataStart = offset + static_cast<int64_t>(at);
  if (length > end - dataStart) return dict;
  const std::string after = FFile.Read(dataStart + length, std::min<int64_t>(64, end - dataStart - length));
  if (after.find("endstream") == std::string::npos) return dict;
  TPDFStream* s = pool->NewStream(FFile.Read(dataStart, length));
  s->ReplaceDictionary(dict);
  return s;
}

TSmartPDFReader::TObjectStream* TSmartPDFReader::LoadObjectStream(int number) {
  auto it = FObjectStreams.find(number);
  if (it != FObjectStreams.end()) return it->second.get();
  if (FBadObjectStreams.count(number)) return nullptr;
  FBadObjectStreams.insert(number);  // until it proves good
  // An object stream is always a plain object of the file, never inside another one.
  const TEntry* e = Entry(number);
  if (e && e->Type != 'n') return nullptr;
  const int64_t listed = e ? e->Field2 : -1;
  TPDFStructure pool;
  AttachPool(pool);
  auto* s = e ? AsStream(ReadObjectAt(listed, number, &pool)) : nullptr;
  // An object stream missing from the data, or not where they say, is
  // looked for in the file.
  if (!s && Scan()) {
    auto it = FScan.Objects.find(number);
    if (it != FScan.Objects.end() && it->second != listed)
      s = AsStream(ReadObjectAt(it->second, number, &pool, &FScan.Offsets));
  }
  if (!s || s->Dictionary()->TypeName() != "ObjStm") return nullptr;
  TPDFDictionary* d = s->Dictionary();
  int64_t n = 0, first = 0;
  if (!PdfWholeNumber(d->GetEntry("N", true), n) || !PdfWholeNumber(d->GetEntry("First", true), first)) return nullptr;
  if (FEncrypted && OnDecrypt) s->SetRawData(OnDecrypt(number, 0, s->Data()));
  auto os = std::make_unique<TObjectStream>();
  os->Data = s->DecodedData(PdfMaxDecodedSize);
  if (!FFile.Charge(static_cast<int64_t>(os->Data.size()))) return nullptr;
  const int64_t size = static_cast<int64_t>(os->Data.size());
  // Each pair takes at least four characters of the header.
  if (n <= 0 || first < 0 || first > size || n > first / 4 + 1) return nullptr;
  TPDFStructure header;
  std::string text = "[ ";
  text.append(os->Data, 0, static_cast<size_t>(first));
  text += " ]";
  auto* pairs = AsArray(header.ParseObject(text));
  if (!pairs || pairs->Count() < 2 * n) return nullptr;
  os->First = first;
  os->Pairs.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    int64_t num = 0, off = 0;
    if (!PdfWholeNumber(pairs->ItemAt(static_cast<int>(2 * i)), num)) num = 0;
    if (!PdfWholeNumber(pairs->ItemAt(static_cast<int>(2 * i + 1)), off)) off = 0;
    os->Pairs.emplace_back(num, off);
  }
  // Decoded streams are kept while they fit the cache; a full cache starts over.
  int64_t cached = 0;
  for (const auto& [k, v] : FObjectStreams) cached += static_cast<int64_t>(v->Data.size());
  if (cached + size > kObjectStreamCache) FObjectStreams.clear();
  FBadObjectStreams.erase(number);
  return (FObjectStreams[number] = std::move(os)).get();
}

std::string_view TSmartPDFReader::MemberText(int number, const TEntry& e) {
  if (e.Field2 <= 0 || e.Field2 > INT_MAX || e.Field2 == number) return {};
  TObjectStream* os = LoadObjectStream(static_cast<int>(e.Field2));
  if (!os || e.Field3 < 0 || e.Field3 >= static_cast<int64_t>(os->Pairs.size())) return {};
  const size_t i = static_cast<size_t>(e.Field3);
  if (os->Pairs[i].first != number) return {};
  const int64_t size = static_cast<int64_t>(os->Data.size());
  const int64_t start = os->First + os->Pairs[i].second;
  int64_t stop = i + 1 < os->Pairs.size() ? os->First + os->Pairs[i + 1].second : size;
  if (os->Pairs[i].second < 0 || start > size) return {};
  stop = std::clamp(stop, start, size);
  return std::string_view(os->Data).substr(static_cast<size_t>(start), static_cast<size_t>(stop - start));
}

TPDFObject* TSmartPDFReader::ReadFromObjectStream(int number, const TEntry& e, TPDFStructure* pool) {
  const std::string_view text = MemberText(number, e);
  return text.empty() ? nullptr : pool->ParseObject(text);
}

int TSmartPDFReader::QuickObjectKind(int number) {
  if (number <= 0 || FDepth >= kMaxReadDepth || !FFile.BudgetLeft()) return -1;
  const TEntry* e = Entry(number);
  if (!e) return -1;
  if (e->Type == 'c') {
    TDepthGuard guard(FDepth);
    const std::string_view text = MemberText(number, *e);
    return text.empty() ? -1 : QuickKind(text);
  }
  if (e->Type != 'n' || e->Field2 < 0 || e->Field2 >= FFile.Size()) return -1;
  const int64_t next = FOffsets.NextGreater(e->Field2);
  const int64_t end = next > e->Field2 ? next : FFile.Size();
  const std::string_view text = FFile.ReadView(e->Field2, std::min<int64_t>(end - e->Field2, 4096 + 48));
  const size_t body = ObjectBody(text, number);
  return body == std::string_view::npos ? -1 : QuickKind(text.substr(body));
}

void TSmartPDFReader::ClearObjectStreams() {
  FObjectStreams.clear();
  FBadObjectStreams.clear();
}

TPDFObject* TSmartPDFReader::TrailerEntry(std::string_view key) {
  for (TPDFDictionary* t : FTrailers)
    if (t->IndexOfKey(key) >= 0) return t->GetEntry(key, true);
  return nullptr;
}

TPDFDictionary* TSmartPDFReader::TrailerDictionary(std::string_view key) {
  for (TPDFDictionary* t : FTrailers) {
    if (t->IndexOfKey(key) < 0) continue;
    if (auto* d = AsDict(t->GetEntry(key, true))) return d;
  }
  return nullptr;
}

// ---------------------------------------------------------------- security handler

TSmartPDFCrypt::TSmartPDFCrypt(const TSmartPDFEncryption& record, int state, TPdfBytes documentId)
    : FRecord(record), FState(state), FDocumentId(std::move(documentId)) {
  FPermissions = static_cast<uint32_t>(record.P);
}

bool TSmartPDFCrypt::Supported() const {
  const TSmartPDFEncryption& r = FRecord;
  const bool length = r.KeyLength == 0 || (r.KeyLength >= 40 && r.KeyLength <= 128 && r.KeyLength % 8 == 0);
  return FState == 1 && (r.V == 1 || r.V == 2) && (r.R == 2 || r.R == 3) && length && r.O.size() >= 32 &&
         r.U.size() >= 32;
}

std::vector<size_t> TSmartPDFCrypt::KeyBytes() const {
  if (FRecord.R == 2) return {5};
  if (FRecord.KeyLength != 0) return {static_cast<size_t>(FRecord.KeyLength / 8)};
  // No length given: 40 bits, as most readers take it, then 128 bits, as
  // others do, then the lengths between. The password check tells which.
  std::vector<size_t> all = {5, 16};
  for (size_t n = 6; n < 16; ++n) all.push_back(n);
  return all;
}

TPdfBytes TSmartPDFCrypt::FileKeyFor(const std::string& userPassword, size_t n) const {
  TPdfBytes in = Pad(userPassword);
  in.append(FRecord.O, 0, 32);
  const uint32_t p = static_cast<uint32_t>(FRecord.P);
  for (int i = 0; i < 4; ++i) in += static_cast<char>((p >> (8 * i)) & 0xFF);
  in += FDocumentId;
  TPdfBytes key = Bytes(MD5OfText(in));
  if (FRecord.R >= 3)
    for (int i = 0; i < 50; ++i) key = Bytes(MD5OfText(std::string_view(key).substr(0, n)));
  key.resize(n);
  return key;
}

bool TSmartPDFCrypt::CheckUserKey(const TPdfBytes& key) const {
  if (FRecord.R == 2) {
    const TPdfBytes u = RC4Crypt(key, std::string_view(reinterpret_cast<const char*>(kPadding), 32));
    return u == std::string_view(FRecord.U).substr(0, 32);
  }
  TPdfBytes x = Bytes(MD5OfText(std::string(reinterpret_cast<const char*>(kPadding), 32) + FDocumentId));
  x = RC4Crypt(key, x);
  for (int i = 1; i <= 19; ++i) {
    TPdfBytes k = key;
    for (char& c : k) c = static_cast<char>(c ^ i);
    x = RC4Crypt(k, x);
  }
  return x == std::string_view(FRecord.U).substr(0, 16);
}

std::optional<TPdfBytes> TSmartPDFCrypt::OwnerToUser(const std::string& ownerPassword, size_t n) const {
  TPdfBytes key = Bytes(MD5OfText(Pad(ownerPassword)));
  if (FRecord.R >= 3)
    for (int i = 0; i < 50; ++i) key = Bytes(MD5OfText(key));
  key.resize(n);
  TPdfBytes x = FRecord.O.substr(0, 32);
  if (FRecord.R == 2) return RC4Crypt(key, x);
  for (int i = 19; i >= 0; --i) {
    TPdfBytes k = key;
    for (char& c : k) c = static_cast<char>(c ^ i);
    x = RC4Crypt(k, x);
  }
  return x;
}

bool TSmartPDFCrypt::Check(const std::string& password, TPdfBytes* key) const {
  if (!Supported()) return false;
  for (const size_t n : KeyBytes()) {
    TPdfBytes k = FileKeyFor(password, n);
    if (!CheckUserKey(k)) {
      const std::optional<TPdfBytes> user = OwnerToUser(password, n);
      if (!user) continue;
      k = FileKeyFor(*user, n);
      if (!CheckUserKey(k)) continue;
    }
    if (key) *key = k;
    return true;
  }
  return false;
}

bool TSmartPDFCrypt::CheckPassword(const std::string& password) const { return Check(password, nullptr); }

bool TSmartPDFCrypt::SetPassword(const std::string& password) {
  FAuthenticated = Check(password, &FKey);
  if (!FAuthenticated) FKey.clear();
  return FAuthenticated;
}

TPdfBytes TSmartPDFCrypt::ObjectKey(int number, int generation) const {
  TPdfBytes in = FKey;
  for (int i = 0; i < 3; ++i) in += static_cast<char>((static_cast<uint32_t>(number) >> (8 * i)) & 0xFF);
  for (int i = 0; i < 2; ++i) in += static_cast<char>((static_cast<uint32_t>(generation) >> (8 * i)) & 0xFF);
  TPdfBytes k = Bytes(MD5OfText(in));
  k.resize(std::min<size_t>(FKey.size() + 5, 16));
  return k;
}

TPdfBytes TSmartPDFCrypt::DecryptData(int number, int generation, const TPdfBytes& data) const {
  if (FKey.empty()) return data;
  return RC4Crypt(ObjectKey(number, generation), data);
}

void TSmartPDFCrypt::DecryptObject(TPDFObject* object, int number, int generation) const {
  if (FKey.empty() || !object) return;
  const TPdfBytes key = ObjectKey(number, generation);
  // Containers are walked without recursion; the parser already bounds their nesting.
  std::vector<TPDFObject*> todo{object};
  std::unordered_set<TPDFObject*> seen;
  while (!todo.empty()) {
    TPDFObject* o = todo.back();
    todo.pop_back();
    if (!o || !seen.insert(o).second) continue;
    if (auto* s = AsString(o)) {
      s->SetValue(RC4Crypt(key, s->Value()));
    } else if (auto* d = AsDict(o)) {
      for (int i = 0; i < d->EntryCount(); ++i) todo.push_back(d->EntryAt(i).Value);
    } else if (auto* a = AsArray(o)) {
      for (int i = 0; i < a->Count(); ++i) todo.push_back(a->ItemAt(i));
    } else if (auto* st = AsStream(o)) {
      todo.push_back(st->Dictionary());
      st->SetRawData(RC4Crypt(key, st->Data()));
    }
  }
}

// ---------------------------------------------------------------- information

namespace {
// The encryption method of an Encrypt dictionary as users know it.
std::string EncryptionMethod(TPDFDictionary* enc) {
  if (!enc) return "an encryption dictionary that cannot be read";
  auto* filter = AsName(enc->GetEntry("Filter", true));
  if (!filter || filter->Value() != "Standard")
    return "the " + (filter ? "/" + filter->Value() : std::string("unnamed")) + " security handler";
  int64_t v = 0, r = 0, length = 40;
  PdfWholeNumber(enc->GetEntry("V", true), v);
  PdfWholeNumber(enc->GetEntry("R", true), r);
  const std::string revision = " (revision " + std::to_string(r) + ")";
  if (v == 0) return "an encryption dictionary that names no method (V 0)";
  if (v == 1 || v == 2) {
    if (v == 2 && r != 2 && !PdfWholeNumber(enc->GetEntry("Length", true), length))
      return "RC4 with a key of unstated length" + revision;
    return "RC4 with a " + std::to_string(v == 1 || r == 2 ? 40 : length) + "-bit key" + revision;
  }
  if (v == 4 || v == 5) {
    // The crypt filter that streams use names the cipher.
    std::string cfm;
    auto* stmf = AsName(enc->GetEntry("StmF", true));
    auto* cf = AsDict(enc->GetEntry("CF", true));
    auto* filterDict = cf && stmf ? AsDict(cf->GetEntry(stmf->Value(), true)) : nullptr;
    if (auto* m = filterDict ? AsName(filterDict->GetEntry("CFM", true)) : nullptr) cfm = m->Value();
    if (v == 5 || cfm == "AESV3") return "AES-256" + revision;
    if (cfm == "AESV2") return "AES-128" + revision;
    if (cfm == "V2") return "RC4 with crypt filters" + revision;
    return "crypt filters" + revision;
  }
  return "an unpublished method (V " + std::to_string(v) + ")";
}
}  // namespace

TSmartPDFInfo::TSmartPDFInfo(TSmartPDFReader& reader)
    : FReader(reader), FCrypt(TSmartPDFEncryption(), 0, TPdfBytes()) {
  if (auto* id = AsArray(reader.TrailerEntry("ID")))
    if (auto* s = AsString(ResolveObject(id->ItemAt(0)))) FDocumentId = s->Value();
  if (reader.Encrypted()) {
    TPDFDictionary* enc = reader.TrailerDictionary("Encrypt");
    FMethod = EncryptionMethod(enc);
    int64_t v = 0;
    const bool hasV = enc && PdfWholeNumber(enc->GetEntry("V", true), v);
    FState = hasV && v != 0 ? 1 : 2;
    int64_t r = 0;
    auto* filter = enc ? AsName(enc->GetEntry("Filter", true)) : nullptr;
    if (FState == 1 && filter && filter->Value() == "Standard" && (v == 1 || v == 2) &&
        PdfWholeNumber(enc->GetEntry("R", true), r) && (r == 2 || r == 3)) {
      FRecord.V = static_cast<int>(v);
      FRecord.R = static_cast<int>(r);
      if (auto* o = AsString(enc->GetEntry("O", true))) FRecord.O = o->Value();
      if (auto* u = AsString(enc->GetEntry("U", true))) FRecord.U = u->Value();
      int64_t p = 0;
      if (PdfWholeNumber(enc->GetEntry("P", true), p)) FRecord.P = static_cast<int32_t>(static_cast<uint32_t>(p & 0xFFFFFFFF));
      // V 2 without a Length leaves the key's length to the password check.
      int64_t length = 40;
      if (v == 2 && !PdfWholeNumber(enc->GetEntry("Length", true), length)) length = 0;
      FRecord.KeyLength = static_cast<int>(std::clamp<int64_t>(length, 0, 4096));
    }
  }
  FCrypt = TSmartPDFCrypt(FRecord, FState, FDocumentId);
  if (FState != 0) {
    FReader.OnDecrypt = [this](int number, int generation, const TPdfBytes& data) {
      return FCrypt.DecryptData(number, generation, data);
    };
  }
}

bool TSmartPDFInfo::MethodSupported() const { return FState == 1 && FRecord.R != 0; }

void TSmartPDFInfo::SetPassword(const std::string& password) {
  FPassword = password;
  FCrypt.SetPassword(password);
  // Object streams decoded before the key was known would be garbage.
  FReader.ClearObjectStreams();
}

// ---------------------------------------------------------------- document view

TSmartPDFDocument::TSmartPDFDocument(TSmartPDFReader& reader, TSmartPDFInfo& info) : FReader(reader), FInfo(info) {
  FReader.AttachPool(FPool);
  auto* r = AsRef(FReader.Trailer()->GetEntry("Root"));
  if (r) FRootRef = FPool.NewReference(r->RefNumber(), r->RefGeneration());
  FRoot = FReader.TrailerDictionary("Root");
  if (!FRoot) {
    FCatalogFault = r ? "its catalog (object " + std::to_string(r->RefNumber()) + ") cannot be read"
                      : "its trailer names no catalog (Root)";
    return;
  }
  // A catalog without Type is read as one (other readers do); one that
  // says it is something else is not.
  const std::string type = FRoot->TypeName();
  if (!type.empty() && type != "Catalog") {
    FCatalogFault = "its catalog is not one (its Type is /" + type + ")";
    return;
  }
  if (auto* pages = AsRef(FRoot->GetEntry("Pages"))) {
    if (auto* d = AsDict(GetObject(pages->RefNumber()))) {
      FPagesRoot = d;
      FPagesRootRef = FPool.NewReference(pages->RefNumber(), pages->RefGeneration());
    } else {
      FCatalogFault = "its page tree (object " + std::to_string(pages->RefNumber()) + ") cannot be read";
    }
  } else {
    FCatalogFault = "its catalog names no page tree (Pages)";
  }
  if (auto* form = AsRef(FRoot->GetEntry("AcroForm"))) FForm = AsDict(GetObject(form->RefNumber()));
}

TPDFObject* TSmartPDFDocument::GetObject(int number, TPDFStructure* pool) {
  return FReader.GetObject(number, pool ? pool : &FPool);
}

int TSmartPDFDocument::CountPages() {
  WalkPageTree();
  return static_cast<int>(std::min<size_t>(FPages.size(), INT_MAX));
}

std::string TSmartPDFDocument::Fault() {
  WalkPageTree();
  std::string out = FReader.Repair();
  for (const std::string* f : {&FCatalogFault, &FTreeFault})
    if (!f->empty()) out += (out.empty() ? "" : "; ") + *f;
  return out;
}

TPDFIndRef* TSmartPDFDocument::HandOut(int number, int generation) {
  TPDFIndRef* r = FPool.NewReference(number, generation);
  FHandedOut.insert(r);
  return r;
}

TPDFIndRef* TSmartPDFDocument::HandedOut(uintptr_t address) const {
  // Only compared as a value: an address that was never handed out is not followed.
  auto it = FHandedOut.find(reinterpret_cast<const TPDFIndRef*>(address));
  return it == FHandedOut.end() ? nullptr : const_cast<TPDFIndRef*>(*it);
}

TPDFDictionary* TSmartPDFDocument::PageDictionary(const TPDFIndRef* page) {
  if (!page) return nullptr;
  return AsDict(GetObject(page->RefNumber()));
}

TPDFIndRef* TSmartPDFDocument::FindPageRef(int n) {
  WalkPageTree();
  if (n < 1 || static_cast<size_t>(n) > FPages.size()) return nullptr;
  const auto [number, generation] = FPages[static_cast<size_t>(n - 1)];
  return HandOut(number, generation);
}

bool TSmartPDFDocument::IsPageRef(const TPDFIndRef* ref) {
  return ref && FHandedOut.count(ref) && PageDictionary(ref) != nullptr;
}

TPDFObject* TSmartPDFDocument::InheritedEntry(const TPDFIndRef* page, std::string_view key) {
  TPDFDictionary* d = PageDictionary(page);
  std::unordered_set<int> visited{page->RefNumber()};
  for (int depth = 0; d && depth < kMaxTreeDepth; ++depth) {
    if (d->IndexOfKey(key) >= 0) return d->GetEntry(key, true);
    auto* parent = AsRef(d->GetEntry("Parent"));
    if (!parent || !visited.insert(parent->RefNumber()).second) return nullptr;
    d = AsDict(GetObject(parent->RefNumber()));
  }
  return nullptr;
}

double TSmartPDFDocument::MediaBoxWidth(const TPDFIndRef* page) {
  TPDFRectangle r(InheritedEntry(page, "MediaBox"));
  const double w = r.IsValid() ? r.Width() : 0;
  return std::isfinite(w) ? w : 0;
}

double TSmartPDFDocument::MediaBoxHeight(const TPDFIndRef* page) {
  TPDFRectangle r(InheritedEntry(page, "MediaBox"));
  const double h = r.IsValid() ? r.Height() : 0;
  return std::isfinite(h) ? h : 0;
}

// ---------------------------------------------------------------- link

TSmartPDFLink::~TSmartPDFLink() { Close(); }

void TSmartPDFLink::Close() {
  FOpened = false;
  FDocument.reset();
  FInfo.reset();
  FReader.reset();
  FFile.reset();
}

void TSmartPDFLink::BeginQuestion() {
  if (FFile) FFile->ResetBudget();
}

void TSmartPDFLink::CreateFromFile(const std::string& fileName, const std::optional<std::string>& password) {
  Close();
  FFailure.clear();
  try {
    FFile = std::make_unique<TSmartPDFFile>();
    if (!FFile->Open(fileName)) {
      FFailure = FFile->Failure();
      return Close();
    }
    FReader = std::make_unique<TSmartPDFReader>(*FFile);
    if (FReader->Error() == 1) {
      FFailure = "is not a PDF file (no %PDF- header in its first 1024 bytes)";
      return Close();
    }
    if (FReader->Error() != 0) {
      FFailure = "is damaged: its cross-reference data cannot be read and no catalog was found among its objects";
      return Close();
    }
    FInfo = std::make_unique<TSmartPDFInfo>(*FReader);
    const std::string pw = password.value_or(std::string());
    if (FInfo->EncryptionState() != 0 && !FInfo->MethodSupported()) {
      FFailure = "is encrypted with " + FInfo->Method() + ", which this program does not read";
      return Close();
    }
    if (FInfo->EncryptionState() == 1 && !FInfo->CheckPassword(pw)) {
      FFailure = "is encrypted with " + FInfo->Method() +
                 (pw.empty() ? " and opens only with its password" : " and the password given does not open it");
      return Close();
    }
    FInfo->SetPassword(pw);
    FDocument = std::make_unique<TSmartPDFDocument>(*FReader, *FInfo);
    FOpened = true;
  } catch (const std::exception& e) {
    FFailure = std::string("cannot be read (") + e.what() + ")";
    Close();
  } catch (...) {
    FFailure = "cannot be read";
    Close();
  }
}
