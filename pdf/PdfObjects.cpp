/*
 * Builds, edits, reads and writes the tree of PDF objects. A TPDFStructure owns what its New
 * functions make, while dictionaries, arrays and streams hold plain pointers into that pool.
 * ParseObject runs a recursive scanner that creates its nodes in the pool, and Serialise turns
 * them back into PDF text. Freeing goes from the outside in: a container leaves the pool first and
 * its parts follow, because the pool refuses to free an object that another pooled object still
 * contains. References hold just a number and a generation and reach their target through the
 * OnLookup handler.
 */
#include "pdf/PdfObjects.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <climits>
#include <cstdlib>
#include <unordered_set>

namespace {
// The brackets belong to the search: they mark where a name starts and ends, so "Page" is not
// taken for the start of "Pages".
const char* kCommonNames =
    "[MediaBox][Length][CropBox][Type][Subtype][Name][Pages][Page][Parent][Font][Contents][BaseFont][PDF][Text]"
    "[ImageB][ImageC][ImageI][Resources][ProcSet][ExtGState][Type1][TrueType][WinAnsiEncoding][Filter][FlateDecode]"
    "[Annot][URI][Goto][XYZ][zADO]";

// True when "[text]" occurs in the list above. Every dictionary entry asks,
// so a plain name is looked up among the listed names; only text holding a
// bracket searches the list itself (it may span two entries).
bool IsCommonText(std::string_view text) {
  if (text.find_first_of("[]") != std::string_view::npos) {
    std::string probe;
    probe.reserve(text.size() + 2);
    probe += '[';
    probe.append(text);
    probe += ']';
    return std::string_view(kCommonNames).find(probe) != std::string_view::npos;
  }
  // Built once, on the first plain lookup. The views point into the literal itself, which lives as
  // long as the program.
  static const std::unordered_set<std::string_view> names = [] {
    std::unordered_set<std::string_view> set;
    const std::string_view all(kCommonNames);
    for (size_t i = all.find('['); i != std::string_view::npos; i = all.find('[', i + 1)) {
      const size_t end = all.find(']', i);
      set.insert(all.substr(i + 1, end - i - 1));
    }
    return set;
  }();
  return names.count(text) != 0;
}

const char kHexUpper[] = "0123456789ABCDEF";
}  // namespace

// Drops the decimals a number does not need: "12.5000" becomes "12.5" and "3.0000" becomes "3".
std::string PdfNumberText(double v, int digits) {
  std::string s = FormatPdfNumber(0, digits, v);
  // Zeros are cut only behind a decimal point; without this test 100 would shrink to 1.
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  if (s.empty() || s == "-") s.assign(1, '0');
  return s;
}

// Follows one reference and no more; the result is null when the lookup finds nothing.
TPDFObject* ResolveObject(TPDFObject* o) {
  if (auto* r = AsRef(o)) return r->Resolve();
  return o;
}

// ---------------------------------------------------------------- objects

void TPDFObject::Release() { FOwner->ReleaseObject(this); }

// Blanks, control bytes, delimiters, "#" and bytes from 127 up are written as "#" and two hex
// digits, so "A B" becomes "/A#20B". The loop takes unsigned bytes because a negative char would
// index outside the hex table.
std::string TPDFName::Serialise() const {
  std::string s = "/";
  for (unsigned char c : FValue) {
    if (c <= 32 || c >= 127 || std::string_view("#%()/<>[]{}").find(static_cast<char>(c)) != std::string_view::npos) {
      s += '#';
      s += kHexUpper[c >> 4];
      s += kHexUpper[c & 15];
    } else {
      s += static_cast<char>(c);
    }
  }
  return s;
}

std::string TPDFNumeric::Serialise() const { return Owner()->FormatNumber(FValue); }

int TPDFNumeric::IntValue() const {
  if (!std::isfinite(FValue)) return 0;
  const double r = std::nearbyint(FValue);
  if (r > INT_MAX) return INT_MAX;
  if (r < INT_MIN) return INT_MIN;
  return static_cast<int>(r);
}

// Every parenthesis is escaped, so the text need not be balanced. A carriage return must be
// escaped too, since a bare one inside a literal is read back as a line feed.
std::string PdfLiteralString(std::string_view text) {
  std::string s = "(";
  for (char c : text) {
    switch (c) {
      case '\b': s += "\\b"; break;
      case '\t': s += "\\t"; break;
      case '\n': s += "\\n"; break;
      case '\f': s += "\\f"; break;
      case '\r': s += "\\r"; break;
      case '(': s += "\\("; break;
      case ')': s += "\\)"; break;
      case '\\': s += "\\\\"; break;
      default: s += c;
    }
  }
  return s + ")";
}

// Mode 0 writes a literal string and mode 1 a hex string; with other modes the result is empty
// text.
std::string TPDFString::Serialise() const {
  if (FMode == 0) return PdfLiteralString(FValue);
  if (FMode == 1) {
    std::string s = "<";
    for (unsigned char c : FValue) {
      s += kHexUpper[c >> 4];
      s += kHexUpper[c & 15];
    }
    return s + ">";
  }
  return {};
}

std::string TPDFIndRef::Serialise() const {
  return std::to_string(FRefNumber) + " " + std::to_string(FRefGeneration) + " R";
}

TPDFObject* TPDFIndRef::Resolve() const {
  if (!Owner()->OnLookup) return nullptr;
  return Owner()->OnLookup(this, FRefNumber, FRefGeneration);
}

// ---------------------------------------------------------------- dictionary

std::string TPDFDictionary::Serialise() const {
  std::string s = "<<\n";
  for (const auto& e : FEntries) {
    try {
      // The entry is put together apart from the output and appended only when complete, so an
      // exception in a key or value leaves a PDF comment in its place and not half an entry.
      std::string line;
      if (e.Key) line += e.Key->Serialise();
      line += ' ';
      if (e.Value) line += e.Value->Serialise();
      s += line;
    } catch (...) {
      s += "% bug \n";
      continue;
    }
    // A nested dictionary already ends its text with a newline; this avoids a second one.
    if (s.back() != '\n') s += '\n';
  }
  return s + ">>\n";
}

void TPDFDictionary::Release() {
  TPDFStructure* pool = Owner();
  if (!pool->Owns(this)) return;
  // The entries are copied because ReleaseObject may destroy this dictionary together with
  // FEntries. The parts can only be released afterwards: while the dictionary is in the pool, its
  // Contains reports them as held.
  std::vector<TEntry> parts = FEntries;
  pool->ReleaseObject(this);
  if (pool->Owns(this)) return;  // still held elsewhere
  for (const auto& e : parts) {
    if (e.Key) e.Key->Release();
    if (e.Value) e.Value->Release();
  }
}

void TPDFDictionary::ShiftNumbers(int delta) {
  for (auto& e : FEntries)
    if (e.Value) e.Value->ShiftNumbers(delta);
}

// Looks one level deep. That is enough for ReleaseObject, which asks every object in the pool in
// turn.
bool TPDFDictionary::Contains(const TPDFObject* object) const {
  for (const auto& e : FEntries)
    if (e.Key == object || e.Value == object) return true;
  return false;
}

namespace {
// Smaller dictionaries are searched entry by entry and never build the index.
constexpr size_t kIndexFrom = 16;  // entries from which keys are found through the index
}

// Needed after an erase, because the index stores positions and those behind the erased entry have
// moved. The next lookup in a large dictionary builds it anew.
void TPDFDictionary::DropIndex() {
  FIndex.clear();
  FIndexed = false;
}

// An existing key keeps its position and gets the new key object and value; the replaced objects
// are not released here and stay in the pool. A null key is ignored.
void TPDFDictionary::SetEntry(TPDFName* key, TPDFObject* value) {
  if (!key) return;
  const int i = IndexOfKey(key->Value());
  if (i >= 0) {
    FEntries[static_cast<size_t>(i)] = {key, value};
    return;
  }
  FEntries.push_back({key, value});
  // An index already built must learn of the new entry, as a miss in it counts as "not there". One
  // not yet built will pick the entry up later.
  if (FIndexed) FIndex.emplace(key->Value(), static_cast<int>(FEntries.size() - 1));
}

void TPDFDictionary::AddEntry(std::string_view key, TPDFObject* value) {
  // A dictionary holding itself would make Serialise recurse without end.
  if (value == this) return;
  SetEntry(Owner()->GetCommonName(key), value);
}

// Finds the position of a key, or -1. From 16 entries on the index is built on demand, even though
// the method is const. Emplace keeps the first of several equal keys, which is also the one the
// plain scan would find.
int TPDFDictionary::IndexOfKey(std::string_view key) const {
  if (FEntries.size() >= kIndexFrom) {
    if (!FIndexed) {
      FIndex.clear();
      FIndex.reserve(FEntries.size() * 2);
      for (size_t i = 0; i < FEntries.size(); ++i)
        if (FEntries[i].Key) FIndex.emplace(FEntries[i].Key->Value(), static_cast<int>(i));
      FIndexed = true;
    }
    const auto it = FIndex.find(std::string(key));
    if (it == FIndex.end()) return -1;
    const auto& e = FEntries[static_cast<size_t>(it->second)];
    if (e.Key && e.Key->Value() == key) return it->second;
    FIndexed = false;  // a key was renamed in place: look the slow way
  }
  for (size_t i = 0; i < FEntries.size(); ++i)
    if (FEntries[i].Key && FEntries[i].Key->Value() == key) return static_cast<int>(i);
  return -1;
}

// Null means that the key is absent or, with resolve set, that its reference leads to nothing.
TPDFObject* TPDFDictionary::GetEntry(std::string_view key, bool resolve) const {
  const int i = IndexOfKey(key);
  if (i < 0) return nullptr;
  TPDFObject* v = FEntries[static_cast<size_t>(i)].Value;
  return resolve ? ResolveObject(v) : v;
}

// The default stands in for a value that is not a number as well as for a missing key.
int TPDFDictionary::GetInteger(std::string_view key, int def) const {
  if (auto* n = AsNumber(GetEntry(key, true))) return n->IntValue();
  return def;
}

std::string TPDFDictionary::TypeName() const {
  if (auto* n = AsName(GetEntry("Type"))) return n->Value();
  return {};
}

// Only takes the entry out; key and value stay in the pool. DeleteEntry also releases them where
// it can.
void TPDFDictionary::RemoveEntry(std::string_view key) {
  const int i = IndexOfKey(key);
  if (i < 0) return;
  FEntries.erase(FEntries.begin() + i);
  DropIndex();
}

void TPDFDictionary::DeleteEntry(std::string_view key) {
  const int i = IndexOfKey(key);
  if (i < 0) return;
  // The entry is copied and erased before anything is released, since the pool keeps whatever this
  // dictionary still contains.
  const TEntry e = FEntries[static_cast<size_t>(i)];
  FEntries.erase(FEntries.begin() + i);
  DropIndex();
  // Only dictionaries and arrays are released as values; a number or a name stays in the pool.
  // ReleaseObject in turn ignores a key marked common, as those set through AddEntry are.
  if (e.Value && (AsDict(e.Value) || AsArray(e.Value))) e.Value->Release();
  if (e.Key && !IsCommonText(e.Key->Value())) Owner()->ReleaseObject(e.Key);
}

TPDFDictionary::TEntry TPDFDictionary::EntryAt(int index) const {
  if (index < 0 || index >= EntryCount()) return {nullptr, nullptr};
  return FEntries[static_cast<size_t>(index)];
}

// ---------------------------------------------------------------- array

std::string TPDFArray::Serialise() const {
  std::string s = "[ ";
  size_t lastBreak = 0;
  for (TPDFObject* item : FItems) {
    if (item) s += item->Serialise();
    // An item that ends in a newline, such as a dictionary, needs no further separator.
    if (s.back() != '\n') s += ' ';
    // Lines are broken only between items, once more than 80 bytes have gathered since the last
    // break, so no token is split.
    if (s.size() - lastBreak > 80) {
      s += '\n';
      lastBreak = s.size();
    }
  }
  return s + "]";
}

void TPDFArray::Release() {
  TPDFStructure* pool = Owner();
  if (!pool->Owns(this)) return;
  // As with dictionaries, the items are copied before the array goes and released after it. Here
  // each item is freed through the pool alone, so what a nested array or dictionary holds is not
  // released with it.
  std::vector<TPDFObject*> parts = FItems;
  pool->ReleaseObject(this);
  if (pool->Owns(this)) return;
  for (TPDFObject* o : parts)
    if (o) pool->ReleaseObject(o);
}

void TPDFArray::ShiftNumbers(int delta) {
  for (TPDFObject* o : FItems)
    if (o) o->ShiftNumbers(delta);
}

bool TPDFArray::Contains(const TPDFObject* object) const {
  return std::find(FItems.begin(), FItems.end(), object) != FItems.end();
}

void TPDFArray::Append(TPDFObject* object) { FItems.push_back(object); }

void TPDFArray::Insert(int index, TPDFObject* object) {
  // An index equal to Count is allowed and appends.
  if (index < 0 || index > Count()) return;
  FItems.insert(FItems.begin() + index, object);
}

void TPDFArray::Replace(int index, TPDFObject* object) {
  if (index < 0 || index >= Count()) return;
  TPDFObject* old = FItems[static_cast<size_t>(index)];
  // The new item has to be stored first, because the pool would not free the old one while the
  // array contains it. If the old item also stands at another index, it survives.
  FItems[static_cast<size_t>(index)] = object;
  if (old && old != object) Owner()->ReleaseObject(old);
}

TPDFObject* TPDFArray::ItemAt(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return FItems[static_cast<size_t>(index)];
}

// Compares written text, not pointers, so two separate reference objects that both read "5 0 R"
// match.
int TPDFArray::IndexOfText(const TPDFObject* object) const {
  if (!object) return -1;
  const std::string t = object->Serialise();
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i] && FItems[i]->Serialise() == t) return static_cast<int>(i);
  return -1;
}

// Detaches the item without releasing it.
void TPDFArray::RemoveAt(int index) {
  if (index >= 0 && index < Count()) FItems.erase(FItems.begin() + index);
}

// ---------------------------------------------------------------- stream

std::string TPDFStream::Serialise() const {
  std::string s = FDict ? FDict->Serialise() : std::string("<<\n>>\n");
  // The 20 spare bytes cover the 7 of "stream" with its newline and the 10 of "endstream" with the
  // newline before it, so the appends need no second allocation.
  s.reserve(s.size() + FData.size() + 20);
  s += "stream\n";
  s += FData;
  s += "\nendstream";
  return s;
}

void TPDFStream::Release() {
  TPDFStructure* pool = Owner();
  if (!pool->Owns(this)) return;
  // The dictionary pointer is saved because the stream is destroyed first; until then its Contains
  // keeps the dictionary alive in the pool.
  TPDFDictionary* d = FDict;
  pool->ReleaseObject(this);
  if (pool->Owns(this)) return;
  if (d) d->Release();
}

void TPDFStream::ShiftNumbers(int delta) {
  if (FDict) FDict->ShiftNumbers(delta);
}

bool TPDFStream::Contains(const TPDFObject* object) const {
  // The stream holds its own dictionary as well as what the dictionary holds.
  return FDict && (object == FDict || FDict->Contains(object));
}

// Takes data that is already encoded and keeps Length equal to its size. A direct number is
// changed in place; a Length given by reference is replaced by a direct number, as the lookup does
// not resolve. Filter is left alone, so it must fit the data.
void TPDFStream::SetRawData(TPdfBytes data) {
  FData = std::move(data);
  if (!FDict) return;
  if (auto* n = AsNumber(FDict->GetEntry("Length"))) n->SetValue(double(FData.size()));
  else FDict->AddEntry("Length", Owner()->NewNumeric(double(FData.size())));
}

void TPDFStream::SetData(std::string_view data, bool compress) {
  if (compress) {
    TPdfBytes z = CompressText(data);
    if (FDict) {
      // Deleting first lets the pool free an old filter array, which AddEntry would merely
      // overwrite.
      FDict->DeleteEntry("Filter");
      FDict->AddEntry("Filter", Owner()->GetCommonName("FlateDecode"));
    }
    SetRawData(std::move(z));
  } else {
    if (FDict) FDict->DeleteEntry("Filter");
    SetRawData(TPdfBytes(data));
  }
}

void TPDFStream::ReplaceDictionary(TPDFDictionary* dict) {
  TPDFDictionary* old = FDict;
  FDict = dict;
  // Frees the old dictionary alone, not its values, and only if nothing else contains it. The new
  // one's Length is not set here.
  if (old && old != dict) Owner()->ReleaseObject(old);
}

TPdfBytes TPDFStream::DecodedData() const { return DecodedData(PdfMaxDecodedSize); }

// Runs the data through the filters in their listed order. An unknown filter is passed over with
// the data unchanged, so image data in such a format comes out still encoded. Too long a chain or
// too much output gives an empty result, not a shortened one.
TPdfBytes TPDFStream::DecodedData(int64_t maxTotal) const {
  if (!FDict) return FData;
  std::vector<std::string> filters;
  TPDFObject* f = FDict->GetEntry("Filter", true);
  if (auto* n = AsName(f)) {
    filters.push_back(n->Value());
  } else if (auto* a = AsArray(f)) {
    // A longer chain than any writer makes is refused before anything runs.
    if (a->Count() > PdfMaxFilterChain) return {};
    for (int i = 0; i < a->Count(); ++i)
      if (auto* n2 = AsName(ResolveObject(a->ItemAt(i)))) filters.push_back(n2->Value());
  }
  if (filters.empty()) return FData;
  std::vector<TPDFDictionary*> parms(filters.size(), nullptr);
  // DP counts only when the DecodeParms key is absent; a DecodeParms reference that leads nowhere
  // does not fall back to it.
  TPDFObject* p = FDict->IndexOfKey("DecodeParms") >= 0 ? FDict->GetEntry("DecodeParms", true) : FDict->GetEntry("DP", true);
  if (auto* d = AsDict(p)) {
    // A single dictionary belongs to the first filter; an array is matched to the filters by
    // position and its surplus entries are ignored.
    parms[0] = d;
  } else if (auto* a = AsArray(p)) {
    for (int i = 0; i < a->Count() && i < static_cast<int>(filters.size()); ++i)
      parms[static_cast<size_t>(i)] = AsDict(ResolveObject(a->ItemAt(i)));
  }
  // The whole chain shares one output budget, which also grows only in
  // proportion to the raw data: no real stream decodes to more than
  // PdfMaxFilterExpansion times its encoded size, while a chain of
  // expanding filters would otherwise multiply its output at each step.
  auto expansionOf = [](size_t in) {
    return static_cast<int64_t>(in) * PdfMaxFilterExpansion + PdfFilterExpansionSlack;
  };
  // A negative limit counts as 0. The lower of the caller's limit and the one derived from the raw
  // size applies.
  int64_t budget = std::min<int64_t>(std::max<int64_t>(maxTotal, 0), expansionOf(FData.size()));
  TPdfBytes data = FData;
  for (size_t i = 0; i < filters.size(); ++i) {
    const std::string& name = filters[i];
    // One byte over what this filter may make tells a cut output from a full one.
    const int64_t allowed = std::min(budget, expansionOf(data.size()));
    const int64_t cap = allowed + 1;
    bool decoded = true;
    if (name == "FlateDecode" || name == "Fl") {
      TPdfBytes inflated = FlateDecompress(data, 0, cap);
      // Checked before the predictor runs, so that cut data is never treated as a full image or
      // table.
      if (static_cast<int64_t>(inflated.size()) > allowed) return {};
      if (parms[i]) {
        TPdfPredictorParams pp;
        auto num = [&](const char* key, int def) {
          if (auto* n = AsNumber(parms[i]->GetEntry(key, true))) return n->IntValue();
          return def;
        };
        pp.Predictor = num("Predictor", 1);
        pp.Colors = num("Colors", 1);
        pp.BitsPerComponent = num("BitsPerComponent", 8);
        pp.Columns = num("Columns", 1);
        // Data the predictor rejects becomes empty and the loop goes on, so the caller gets no
        // exception from it.
        try {
          data = UndoPredictor(inflated, pp);
        } catch (...) {
          data.clear();
        }
      } else {
        data = std::move(inflated);
      }
    } else if (name == "ASCII85Decode" || name == "A85") {
      // This decoder is given no limit; its output is measured after the branches.
      data = ASCII85DecodeText(data);
    } else if (name == "LZWDecode") {
      TPDFLZWDecompressor lzw;
      lzw.InitialCodeSize = 9;
      lzw.MsbFirst = true;
      lzw.EarlyChange = true;
      lzw.MaxOutput = cap;
      if (parms[i]) {
        // Early change is the default; any number other than 1 turns it off.
        if (auto* n = AsNumber(parms[i]->GetEntry("EarlyChange", true))) lzw.EarlyChange = n->Value() == 1;
      }
      data = lzw.Decode(data);
    } else {
      decoded = false;
    }
    if (decoded) {
      if (static_cast<int64_t>(data.size()) > allowed) return {};
      // What each step makes is paid from the shared budget: with 1000 bytes to spend, a first
      // filter that makes 600 leaves at most 400 for the next.
      budget -= static_cast<int64_t>(data.size());
    }
  }
  return data;
}

// ---------------------------------------------------------------- pool

TPDFStructure::TPDFStructure() { Reset(); }

TPDFStructure::~TPDFStructure() { FObjects.clear(); }

// Destroys every object, so pointers handed out earlier are dead afterwards. The table of common
// names must be emptied with them, and numbers go back to four decimals.
void TPDFStructure::Reset() {
  FObjects.clear();
  FCommon.clear();
  FDigits = 4;
}

void TPDFStructure::Reserve(int n) {
  if (n > 0) FObjects.reserve(FObjects.size() + static_cast<size_t>(n));
}

// Compares addresses and never reads the object. The search starts at the end, where the newest
// objects are.
bool TPDFStructure::Owns(const TPDFObject* object) const {
  for (size_t i = FObjects.size(); i-- > 0;)
    if (FObjects[i].get() == object) return true;
  return false;
}

// Creates an object with this pool as its owner and returns a plain pointer, which stays valid
// when the vector grows because only the owning pointers move. With 4000 objects and little room
// left, space for 6000 is reserved.
template <class T, class... A>
T* TPDFStructure::Make(A&&... args) {
  // Grows by half its size at least, so that parsing a large array stays linear.
  if (FObjects.capacity() - FObjects.size() < 100)
    FObjects.reserve(FObjects.size() + std::max<size_t>(1000, FObjects.size() / 2));
  auto p = std::make_unique<T>(this, std::forward<A>(args)...);
  T* raw = p.get();
  FObjects.push_back(std::move(p));
  return raw;
}

void TPDFStructure::Free(size_t slot) {
  TPDFObject* o = FObjects[slot].get();
  if (auto* n = dynamic_cast<TPDFName*>(o)) {
    // The table may hold a different name object with the same text, so its entry goes only if it
    // points to this one. This must happen before the erase, which destroys the name.
    auto it = FCommon.find(n->Value());
    if (it != FCommon.end() && it->second == n) FCommon.erase(it);
  }
  FObjects.erase(FObjects.begin() + static_cast<std::ptrdiff_t>(slot));
}

// Frees one object without its parts, or does nothing if it is not in the pool, is a common name,
// is indirect or is still contained in another object. Finding the slot comes first, so that a
// pointer foreign to the pool is never read.
void TPDFStructure::ReleaseObject(TPDFObject* object) {
  if (!object) return;
  size_t slot = FObjects.size();
  for (size_t i = FObjects.size(); i-- > 0;) {
    if (FObjects[i].get() == object) {
      slot = i;
      break;
    }
  }
  if (slot == FObjects.size()) return;
  if (auto* n = dynamic_cast<TPDFName*>(object); n && n->Common()) return;
  // An indirect object belongs to its document's list as well.
  if (object->Indirect()) return;
  for (const auto& o : FObjects)
    if (o.get() != object && o->Contains(object)) return;
  Free(slot);
}

TPDFDictionary* TPDFStructure::NewDictionary() { return Make<TPDFDictionary>(); }
TPDFArray* TPDFStructure::NewArray() { return Make<TPDFArray>(); }

TPDFArray* TPDFStructure::NewArrayOf(const std::vector<TPDFObject*>& items) {
  TPDFArray* a = NewArray();
  for (TPDFObject* o : items) a->Append(o);
  return a;
}

TPDFArray* TPDFStructure::NewIntegerArray(const std::vector<int>& values) {
  TPDFArray* a = NewArray();
  for (int v : values) a->Append(NewNumeric(v));
  return a;
}

TPDFArray* TPDFStructure::NewRealArray(const std::vector<double>& values) {
  TPDFArray* a = NewArray();
  for (double v : values) a->Append(NewNumeric(v));
  return a;
}

// Makes a new object even for a listed text; GetCommonName is the one that shares.
TPDFName* TPDFStructure::NewName(std::string_view text) {
  TPDFName* n = Make<TPDFName>(std::string(text));
  if (IsCommonText(text)) FCommon.emplace(std::string(text), n);  // keeps the first one made
  return n;
}

TPDFName* TPDFStructure::GetCommonName(std::string_view text) {
  TPDFName* n = nullptr;
  if (IsCommonText(text)) {
    auto it = FCommon.find(std::string(text));
    if (it != FCommon.end()) n = it->second;
  }
  if (!n) n = NewName(text);
  // The mark keeps ReleaseObject from freeing a name that several dictionaries may use. It is also
  // set on a name found in the table that the parser made, and on a new name outside the list,
  // which is not shared between calls.
  n->SetCommon(true);
  return n;
}

TPDFNumeric* TPDFStructure::NewNumeric(double v) { return Make<TPDFNumeric>(v); }
TPDFBoolean* TPDFStructure::NewBoolean(bool v) { return Make<TPDFBoolean>(v); }
TPDFNull* TPDFStructure::NewNull() { return Make<TPDFNull>(); }
TPDFString* TPDFStructure::NewString(TPdfBytes bytes, int mode) { return Make<TPDFString>(std::move(bytes), mode); }
TPDFIndRef* TPDFStructure::NewReference(int number, int generation) { return Make<TPDFIndRef>(number, generation); }

// The dictionary must exist before the data is set, as SetRawData writes Length into it.
TPDFStream* TPDFStructure::NewStream(TPdfBytes data) {
  TPDFDictionary* d = NewDictionary();
  TPDFStream* s = Make<TPDFStream>(d);
  s->SetRawData(std::move(data));
  return s;
}

// The handler assigns the number and generation; without one the reference reads "0 0 R". Each
// call makes a new reference object.
TPDFIndRef* TPDFStructure::MakeIndirect(TPDFObject* object) {
  int num = 0, gen = 0;
  if (OnNewObject) OnNewObject(object, num, gen);
  return NewReference(num, gen);
}

std::string TPDFStructure::FormatNumber(double v) const { return PdfNumberText(v, FDigits); }

// ---------------------------------------------------------------- parser

namespace {
inline bool IsWhite(char c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
inline bool IsDelim(char c) {
  return c == '%' || c == '(' || c == ')' || c == '/' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{';
}
inline int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A recursive reader over text it does not copy. Pos stays within 0 and the text's size, which
// Left and At rely on.
class TScanner {
public:
  TScanner(TPDFStructure& pool, std::string_view text) : P(pool), T(text) {}

  // White space and comments, as many as there are: a comment runs to the
  // end of its line and counts as white space wherever it stands.
  void Skip() {
    for (;;) {
      while (Pos < T.size() && IsWhite(T[Pos])) ++Pos;
      if (Pos >= T.size() || T[Pos] != '%') return;
      while (Pos < T.size() && T[Pos] != '\r' && T[Pos] != '\n') ++Pos;
    }
  }

  size_t Left() const { return T.size() - Pos; }
  bool At(std::string_view s) const { return T.substr(Pos, s.size()) == s; }

  // Expects Pos on the first character of an object, so callers skip white space before. Null
  // means a closing bracket, the end of the text or something unreadable, and the enclosing
  // container takes each of these as its end.
  TPDFObject* Scan(int depth) {
    if (Pos >= T.size()) return nullptr;
    const char c = T[Pos];
    // Has to be tested before the single "<", which starts a hex string.
    if (At("<<") && Left() >= 5) {
      if (depth >= TPDFStructure::MaxParseDepth) return nullptr;
      Pos += 2;
      TPDFDictionary* d = P.NewDictionary();
      for (;;) {
        Skip();
        TPDFObject* key = Scan(depth + 1);
        Skip();
        auto* name = AsName(key);
        if (!name) break;
        TPDFObject* value = Scan(depth + 1);
        // A key without a value is dropped and the entries before it are kept: "<</A 1 /B>>" gives
        // A alone. A key that comes twice ends up with its last value, through SetEntry.
        if (!value) break;
        d->SetEntry(name, value);
      }
      if (At(">>")) Pos += 2;
      return d;
    }
    if (c == '[' && Left() >= 3) {
      if (depth >= TPDFStructure::MaxParseDepth) return nullptr;
      ++Pos;
      TPDFArray* a = P.NewArray();
      for (;;) {
        Skip();
        TPDFObject* o = Scan(depth + 1);
        if (!o) break;
        a->Append(o);
      }
      // A missing bracket is accepted, so "[1 2" gives an array of two numbers.
      if (Pos < T.size() && T[Pos] == ']') ++Pos;
      return a;
    }
    for (const char* kw : {"true", "false", "null"}) {
      const std::string_view k(kw);
      // The word has to end here: "true]" is a boolean, while "nullable" is not a null.
      if (At(k) && (Left() == k.size() || IsWhite(T[Pos + k.size()]) || IsDelim(T[Pos + k.size()]))) {
        Pos += k.size();
        if (k == "null") return P.NewNull();
        return P.NewBoolean(k == "true");
      }
    }
    if (c == '-' || c == '.' || (c >= '0' && c <= '9')) return ScanNumber();
    if (c == '(') return ScanLiteral();
    if (c == '<' && Left() >= 2) return ScanHex();
    if (c == '/') return ScanName();
    return nullptr;
  }

private:
  // Reads an optional sign, digits and at most one point. "1.2.3" gives "1.2" and leaves ".3" for
  // the next object. The result may lack digits altogether.
  std::string ReadNumberText() {
    std::string s;
    bool dot = false;
    if (T[Pos] == '-') s += T[Pos++];
    while (Pos < T.size()) {
      const char c = T[Pos];
      if (c >= '0' && c <= '9') {
        s += c;
      } else if (c == '.' && !dot) {
        dot = true;
        s += c;
      } else {
        break;
      }
      ++Pos;
    }
    return s;
  }

  // True only if the whole text is an integer within 32 bits; 2147483648 is refused.
  static bool ToInt(const std::string& s, int64_t& v) {
    if (s.empty()) return false;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && v >= INT32_MIN && v <= INT32_MAX;
  }

  TPDFObject* ScanNumber() {
    std::string s = ReadNumberText();
    if (s.find('.') != std::string::npos) {
      // Fills in the digits a real number may omit: ".5" becomes "0.5", "-.5" becomes "-0.5" and
      // "4." becomes "4.0".
      if (s.front() == '.') s.insert(s.begin(), '0');
      else if (s.size() >= 2 && s[0] == '-' && s[1] == '.') s.insert(s.begin() + 1, '0');
      if (s.back() == '.') s += '0';
      return P.NewNumeric(ParsePdfNumber(s));
    }
    int64_t v = 0;
    // An integer beyond 32 bits is no object number, but keeps its value
    // as a number (a page count of 2147483648 is not 0).
    const bool whole = ToInt(s, v);
    if (!whole) v = 0;
    // An integer may open a reference, so up to two more tokens are read ahead. "12 0 R" becomes
    // one reference; for "12 0 5" Pos returns to just behind 12 and the 0 is read as an object of
    // its own.
    const size_t after = Pos;
    Skip();
    if (Pos < T.size() && T[Pos] >= '0' && T[Pos] <= '9') {
      std::string g = ReadNumberText();
      Skip();
      if (Pos < T.size() && T[Pos] == 'R') {
        ++Pos;
        int64_t gen = 0;
        const size_t dot = g.find('.');
        // A generation with a point is cut there, and one that does not fit becomes 0.
        if (!ToInt(g.substr(0, dot), gen)) gen = 0;
        return P.NewReference(static_cast<int>(v), static_cast<int>(gen));
      }
    }
    Pos = after;
    if (!whole && s.find_first_of("0123456789") != std::string::npos) return P.NewNumeric(std::strtod(s.c_str(), nullptr));
    return P.NewNumeric(double(v));
  }

  TPDFObject* ScanLiteral() {
    // Find the extent by counting nesting; escaped parentheses and backslashes do not count.
    size_t i = Pos + 1;
    int level = 1;
    while (i < T.size()) {
      const char c = T[i];
      if (c == '\\' && i + 1 < T.size() && (T[i + 1] == '(' || T[i + 1] == ')' || T[i + 1] == '\\')) {
        i += 2;
        continue;
      }
      if (c == '(') ++level;
      else if (c == ')' && --level == 0) break;
      ++i;
    }
    // Without its closing parenthesis the string is refused and Pos does not move.
    if (level != 0) return nullptr;
    std::string_view body = T.substr(Pos + 1, i - Pos - 1);
    Pos = i + 1;
    TPdfBytes out;
    out.reserve(body.size());
    for (size_t k = 0; k < body.size(); ++k) {
      const char c = body[k];
      if (c == '\\' && k + 1 < body.size()) {
        const char e = body[k + 1];
        switch (e) {
          case 'b': out += '\b'; ++k; continue;
          case 't': out += '\t'; ++k; continue;
          case 'n': out += '\n'; ++k; continue;
          case 'f': out += '\f'; ++k; continue;
          case 'r': out += '\r'; ++k; continue;
          case '(': case ')': case '\\': out += e; ++k; continue;
          // A backslash at the end of a line joins it to the next, and nothing is stored. CR LF
          // counts as a single line end, hence the step of 2.
          case '\r':
            k += (k + 2 < body.size() && body[k + 2] == '\n') ? 2 : 1;
            continue;
          case '\n': ++k; continue;
          default: break;
        }
        // Up to three digits form an octal code: "\101" gives 65, the letter A, and "\0053" gives
        // byte 5 followed by "3". Values above 255 keep their low eight bits.
        if (e >= '0' && e <= '9') {
          int v = 0, n = 0;
          size_t j = k + 1;
          while (n < 3 && j < body.size() && body[j] >= '0' && body[j] <= '9') {
            v = v * 8 + (body[j] - '0');
            ++j;
            ++n;
          }
          out += static_cast<char>(v & 0xFF);
          k = j - 1;
          continue;
        }
        out += c;  // an unknown escape keeps its backslash
        continue;
      }
      // An unescaped CR or CR LF inside a string is stored as a single line feed.
      if (c == '\r') {
        out += '\n';
        if (k + 1 < body.size() && body[k + 1] == '\n') ++k;
        continue;
      }
      out += c;
    }
    return P.NewString(std::move(out), 0);
  }

  TPDFObject* ScanHex() {
    size_t end = T.find('>', Pos + 1);
    // Without a closing bracket the string takes the rest of the text.
    if (end == std::string_view::npos) end = T.size();
    std::string_view body = T.substr(Pos + 1, end - Pos - 1);
    Pos = end < T.size() ? end + 1 : end;
    std::string digits;
    for (char c : body)
      if (HexVal(c) >= 0) digits += c;
    // An odd last digit is completed with 0, so "<901FA>" gives the bytes 90, 1F and A0.
    if (digits.size() % 2) digits += '0';
    TPdfBytes out;
    out.reserve(digits.size() / 2);
    for (size_t k = 0; k < digits.size(); k += 2)
      out += static_cast<char>(HexVal(digits[k]) * 16 + HexVal(digits[k + 1]));
    return P.NewString(std::move(out), 1);
  }

  TPDFObject* ScanName() {
    ++Pos;
    std::string s;
    while (Pos < T.size() && !IsWhite(T[Pos]) && !IsDelim(T[Pos])) {
      const char c = T[Pos];
      // "#" with two hex digits stands for one byte, so "/A#42" is the name AB. Any other "#" is
      // kept as it is.
      if (c == '#' && Pos + 2 < T.size() && HexVal(T[Pos + 1]) >= 0 && HexVal(T[Pos + 2]) >= 0) {
        s += static_cast<char>(HexVal(T[Pos + 1]) * 16 + HexVal(T[Pos + 2]));
        Pos += 3;
        continue;
      }
      s += c;
      ++Pos;
    }
    return P.NewName(s);
  }

  TPDFStructure& P;
  std::string_view T;

public:
  size_t Pos = 0;
};
}  // namespace

// Reads the first object and ignores what follows. A null pointer means nothing could be read,
// whereas the word "null" gives an object. The pool owns the result.
TPDFObject* TPDFStructure::ParseObject(std::string_view text) {
  if (text.empty()) return nullptr;
  TScanner s(*this, text);
  s.Skip();
  return s.Scan(0);
}

// ---------------------------------------------------------------- rectangle

TPDFRectangle::TPDFRectangle(TPDFObject* object) {
  auto* a = AsArray(object);
  if (!a || a->Count() != 4) return;
  double v[4];
  for (int i = 0; i < 4; ++i) {
    // A number may be given by reference ([0 0 6 0 R 7 0 R]).
    auto* n = AsNumber(ResolveObject(a->ItemAt(i)));
    // The rectangle takes its values only when all four are finite numbers, so a bad array never
    // fills it in part.
    if (!n || !std::isfinite(n->Value())) return;
    v[i] = n->Value();
  }
  // Opposite corners may come in any order: [100 200 0 0] gives left 0, bottom 0, right 100 and
  // top 200.
  if (v[2] < v[0]) std::swap(v[0], v[2]);
  if (v[3] < v[1]) std::swap(v[1], v[3]);
  FL = v[0];
  FB = v[1];
  FR = v[2];
  FT = v[3];
  FValid = true;
}

double TPDFRectangle::Side(int code) const {
  switch (code) {
    case 0: return Left();
    case 1: return Top();
    case 2: return Width();
    case 3: return Height();
    case 4: return Right();
    case 5: return Bottom();
    default: return 0;
  }
}
