/*
 * Builds a tree of PDF objects in memory and writes it out as a PDF 1.4 file. Containers write
 * their children through Write and delete them unless they are marked NotOwned. Top-level objects
 * are numbered by their place in the document's list, and references carry that number, so an
 * object must be added before anything refers to it. The order is catalog, pages, page tree, then
 * header, objects and cross-reference table, because the table needs the offsets recorded while
 * the objects are written.
 */
#include "imaging/model/PxPdfObjects.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/core/Streams.h"

namespace {
void Put(TStream& s, const std::string& t) {
  if (!t.empty()) s.WriteBuffer(t.data(), static_cast<int64_t>(t.size()));
}

void FreeOwned(TPxPDFObject* o) {
  if (o && !o->NotOwned) delete o;
}
}  // namespace

std::string PDFNumberText(double v) {
  if (!std::isfinite(v)) return "0";
  // Zero has to leave here, since log10(0) is minus infinity and cannot be converted to an int.
  if (v == 0) return "0";
  // Up to 15 significant digits, in fixed-point notation: readers of PDF
  // know no exponents.
  const int exponent = static_cast<int>(std::floor(std::log10(std::fabs(v))));
  // For 612.5 the exponent is 2, so 12 decimals are asked for and the trailing zeros are stripped
  // again, leaving 612.5.
  int decimals = 14 - exponent;
  if (decimals < 0) decimals = 0;
  if (decimals > 40) decimals = 40;
  char buf[128];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  std::string s(buf, r.ptr);
  // Without this test, whole numbers printed without a point would lose real zeros: 1e15 would
  // shrink to 1.
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  // A tiny negative value such as -1e-50 rounds to zeros at 40 decimals and is stripped down to
  // -0.
  if (s == "-0" || s.empty()) s = "0";
  return s;
}

// Escapes parentheses and backslashes so that the text cannot end the literal early: a(b becomes
// (a\(b). Other bytes, apart from the listed control characters, pass through unchanged.
std::string PDFStringText(const std::string& v) {
  std::string s = "(";
  for (char c : v) {
    switch (c) {
      case '\b': s += "\\b"; break;
      case '\t': s += "\\t"; break;
      case '\n': s += "\\n"; break;
      case '\f': s += "\\f"; break;
      case '\r': s += "\\r"; break;
      case '(': s += "\\("; break;
      case ')': s += "\\)"; break;
      case '\\': s += "\\\\"; break;
      default: s.push_back(c); break;
    }
  }
  return s + ")";
}

std::string PDFNameText(const std::string& v) {
  static const char kDelimiters[] = "#()<>[]{}/%";
  std::string s = "/";
  for (char ch : v) {
    // Unsigned, so that byte 0xE9 is written as #E9 and not as a sign-extended number. A space
    // gives #20, so A B becomes /A#20B.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x21 || c > 0x7E || std::strchr(kDelimiters, c)) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "#%02X", c);
      s += hex;
    } else {
      s.push_back(static_cast<char>(c));
    }
  }
  return s;
}

void TPxPDFObject::Write(TStream& stream) {
  Offset = stream.Position();
  WriteBody(stream);
}

void TPxPDFRefObject::WriteBody(TStream& s) {
  Put(s, std::to_string(RefNumber) + " " + std::to_string(Generation) + " R");
}

void TPxPDFBooleanObject::WriteBody(TStream& s) { Put(s, Value ? "true" : "false"); }
void TPxPDFNumericObject::WriteBody(TStream& s) { Put(s, PDFNumberText(Value)); }
void TPxPDFStringObject::WriteBody(TStream& s) { Put(s, PDFStringText(Value)); }
void TPxPDFNameObject::WriteBody(TStream& s) { Put(s, PDFNameText(Value)); }

TPxPDFArrayObject::~TPxPDFArrayObject() {
  for (TPxPDFObject* o : Items) FreeOwned(o);
}

void TPxPDFArrayObject::WriteBody(TStream& s) {
  Put(s, "[");
  for (TPxPDFObject* o : Items) {
    o->Write(s);
    Put(s, " ");
  }
  Put(s, "]");
}

TPxPDFDictionaryObject::~TPxPDFDictionaryObject() {
  for (auto& e : Entries) FreeOwned(e.second);
}

// Takes over the value unless it is NotOwned, and does not look for an existing key; Find and Set
// work on the first match.
void TPxPDFDictionaryObject::Add(const std::string& key, TPxPDFObject* value) { Entries.emplace_back(key, value); }

void TPxPDFDictionaryObject::Insert(int index, const std::string& key, TPxPDFObject* value) {
  if (index < 0) index = 0;
  if (index > static_cast<int>(Entries.size())) index = static_cast<int>(Entries.size());
  Entries.insert(Entries.begin() + index, {key, value});
}

TPxPDFObject* TPxPDFDictionaryObject::Find(const std::string& key) const {
  for (const auto& e : Entries)
    if (e.first == key) return e.second;
  return nullptr;
}

void TPxPDFDictionaryObject::Set(const std::string& key, TPxPDFObject* value) {
  for (auto& e : Entries)
    if (e.first == key) {
      // Passing the value already stored must not free it, as the entry would then point to
      // deleted memory.
      if (e.second != value) FreeOwned(e.second);
      e.second = value;
      return;
    }
  Add(key, value);
}

void TPxPDFDictionaryObject::WriteBody(TStream& s) {
  Put(s, "<< ");
  for (auto& e : Entries) {
    // The key is written as given, not through PDFNameText, so it must already be a valid PDF
    // name.
    Put(s, "/" + e.first + " ");
    e.second->Write(s);
    Put(s, "\n");
  }
  Put(s, ">>");
}

TPxPDFStreamObject::TPxPDFStreamObject() : FDictionary(std::make_unique<TPxPDFDictionaryObject>()) {
  FDictionary->Add("Length", new TPxPDFNumericObject(0));
}

TPxPDFStreamObject::TPxPDFStreamObject(const void* data, int64_t length) : TPxPDFStreamObject() {
  SetData(data, length);
}

void TPxPDFStreamObject::SetData(const void* data, int64_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  // A negative length counts as zero and leaves the stream empty.
  FData.assign(p, p + (length > 0 ? length : 0));
}

void TPxPDFStreamObject::WriteBody(TStream& s) {
  // Length is refreshed from the data at each write, replacing whatever a caller put there. The
  // line break before endstream is not counted: 5 bytes of data give Length 5.
  FDictionary->Set("Length", new TPxPDFNumericObject(static_cast<double>(FData.size())));
  FDictionary->Write(s);
  Put(s, "\nstream\n");
  if (!FData.empty()) s.WriteBuffer(FData.data(), static_cast<int64_t>(FData.size()));
  Put(s, "\nendstream");
}

void PDFWriteLine(TStream& stream, const std::string& text) { Put(stream, text + "\n"); }
void PDFWriteText(TStream& stream, const std::string& text) { Put(stream, text); }

// Numbers start at 1 and equal the place in the list plus one. The cross-reference table relies on
// this, so objects must not be reordered, removed or added twice.
void PDFAddObject(std::vector<TPxPDFObject*>& objects, TPxPDFObject* object) {
  objects.push_back(object);
  object->Number = static_cast<int>(objects.size());
}

// Must be the first object added, because the trailer names object 1 as the root.
TPxPDFDictionaryObject* PDFCreateCatalog(TPxPDFDocRec& doc) {
  doc.Catalog = std::make_unique<TPxPDFDictionaryObject>();
  doc.Catalog->Add("Type", new TPxPDFNameObject("Catalog"));
  PDFAddObject(doc.Objects, doc.Catalog.get());
  return doc.Catalog.get();
}

TPxPDFDictionaryObject* PDFCreatePage(TPxPDFDocRec& doc, TPxPDFDictionaryObject* resources, int contentsNumber,
                                      TPxPDFArrayObject* mediaBox) {
  auto page = std::make_unique<TPxPDFDictionaryObject>();
  page->Add("Type", new TPxPDFNameObject("Page"));
  if (resources) page->Add("Resources", new TPxPDFRefObject(resources->Number));
  // The page now frees mediaBox unless it is NotOwned, so an owned box must not be shared between
  // pages.
  page->Add("MediaBox", mediaBox);
  page->Add("Contents", new TPxPDFRefObject(contentsNumber));
  PDFAddObject(doc.Objects, page.get());
  doc.Pages.push_back(std::move(page));
  return doc.Pages.back().get();
}

TPxPDFDictionaryObject* PDFCreatePageTree(TPxPDFDocRec& doc) {
  doc.PageTree = std::make_unique<TPxPDFDictionaryObject>();
  TPxPDFDictionaryObject* tree = doc.PageTree.get();
  // Added before the loop because each page's Parent entry needs the tree's number. Pages created
  // after this call would be missing from Kids and Count.
  PDFAddObject(doc.Objects, tree);
  tree->Add("Type", new TPxPDFNameObject("Pages"));
  auto* kids = new TPxPDFArrayObject();
  for (auto& p : doc.Pages) {
    kids->Add(new TPxPDFRefObject(p->Number));
    p->Add("Parent", new TPxPDFRefObject(tree->Number));
  }
  tree->Add("Kids", kids);
  tree->Add("Count", new TPxPDFNumericObject(static_cast<double>(doc.Pages.size())));
  if (!doc.Objects.empty() && doc.Objects[0] != tree)
    if (auto* first = dynamic_cast<TPxPDFDictionaryObject*>(doc.Objects[0]))
      first->Add("Pages", new TPxPDFRefObject(tree->Number));
  return tree;
}

void PDFWriteHeader(TStream& stream) {
  PDFWriteLine(stream, "%PDF-1.4");
  // A comment line of bytes above 127 tells transfer tools that the file is binary.
  PDFWriteLine(stream, std::string("%\xC8\xD2\xF0\xFE"));
}

void PDFWriteObjects(TStream& stream, const std::vector<TPxPDFObject*>& objects) {
  for (TPxPDFObject* o : objects) {
    const int64_t pos = stream.Position();
    PDFWriteLine(stream, std::to_string(o->Number) + " 0 obj");
    o->Write(stream);
    PDFWriteText(stream, "\n");
    PDFWriteLine(stream, "endobj");
    // Write has set Offset to the start of the body, but the cross-reference table needs the
    // position of the "N 0 obj" line, so it is stored again afterwards.
    o->Offset = pos;
  }
}

void PDFWriteXRefAndTrailer(TStream& stream, const std::vector<TPxPDFObject*>& objects,
                            const TPxPDFDictionaryObject* info) {
  const int64_t x = stream.Position();
  const size_t n = objects.size();
  // The count includes the free entry for object 0: 4 objects give "0 5" and Size 5.
  std::string t = "xref\n0 " + std::to_string(n + 1) + "\n0000000000 65535 f \n";
  for (TPxPDFObject* o : objects) {
    char entry[32];
    // Each entry must be exactly 20 bytes, hence the space before the line break. Offsets come
    // from the stream position, so the PDF has to start at position 0.
    std::snprintf(entry, sizeof entry, "%010lld 00000 n \n", static_cast<long long>(o->Offset));
    t += entry;
  }
  t += "trailer\n<< /Size " + std::to_string(n + 1) + "\n/Root 1 0 R\n";
  if (info) t += "/Info " + std::to_string(info->Number) + " 0 R\n";
  t += ">>\nstartxref\n" + std::to_string(x) + "\n%%EOF\n";
  Put(stream, t);
}
