// PDF values and the object pool that owns them. Every object is made by a
// TPDFStructure and lives until the pool releases it or goes away; objects
// point at one another without owning. Each object writes itself in PDF
// syntax, and the pool parses object text back into objects.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pdf/PdfCodecs.h"

class TPDFStructure;
class TPDFName;
class TPDFDictionary;
class TPDFArray;
class TPDFStream;
class TPDFIndRef;

class TPDFObject {
public:
  TPDFObject(TPDFStructure* owner, char kindTag) : FOwner(owner), FKindTag(kindTag) {}
  virtual ~TPDFObject() = default;
  TPDFObject(const TPDFObject&) = delete;
  TPDFObject& operator=(const TPDFObject&) = delete;

  virtual std::string Serialise() const = 0;
  // Asks the owner pool to free this object (containers free their parts too).
  virtual void Release();
  virtual void ShiftNumbers(int /*delta*/) {}
  // True when this object directly holds the given one.
  virtual bool Contains(const TPDFObject* /*object*/) const { return false; }

  TPDFStructure* Owner() const { return FOwner; }
  bool Indirect() const { return FIndirect; }
  int ObjectNumber() const { return FNumber; }
  int Generation() const { return FGeneration; }
  char KindTag() const { return FKindTag; }
  void SetIndirectNumber(int number, int generation) {
    FNumber = number;
    FGeneration = generation;
    FIndirect = true;
  }

private:
  TPDFStructure* FOwner;
  bool FIndirect = false;
  int FNumber = 0;
  int FGeneration = 0;
  char FKindTag;
};

class TPDFName : public TPDFObject {
public:
  TPDFName(TPDFStructure* owner, std::string value) : TPDFObject(owner, 'N'), FValue(std::move(value)) {}
  std::string Serialise() const override;
  const std::string& Value() const { return FValue; }
  void SetValue(std::string v) { FValue = std::move(v); }
  bool Common() const { return FCommon; }
  void SetCommon(bool c) { FCommon = c; }

private:
  std::string FValue;
  bool FCommon = false;
};

class TPDFNull : public TPDFObject {
public:
  explicit TPDFNull(TPDFStructure* owner) : TPDFObject(owner, 0) {}
  std::string Serialise() const override { return "null"; }
};

class TPDFBoolean : public TPDFObject {
public:
  TPDFBoolean(TPDFStructure* owner, bool v) : TPDFObject(owner, 0), FValue(v) {}
  std::string Serialise() const override { return FValue ? "true" : "false"; }
  bool Value() const { return FValue; }
  void SetValue(bool v) { FValue = v; }

private:
  bool FValue;
};

class TPDFNumeric : public TPDFObject {
public:
  TPDFNumeric(TPDFStructure* owner, double v) : TPDFObject(owner, 0), FValue(v) {}
  std::string Serialise() const override;
  double Value() const { return FValue; }
  void SetValue(double v) { FValue = v; }
  // Rounded to the nearest integer (halves to even); clamped to the int range.
  int IntValue() const;

private:
  double FValue;
};

// A PDF literal string: the text in parentheses, with the characters that
// need it escaped.
std::string PdfLiteralString(std::string_view text);

class TPDFString : public TPDFObject {
public:
  // mode 0 literal "( )", 1 hexadecimal "< >"
  TPDFString(TPDFStructure* owner, TPdfBytes v, int mode) : TPDFObject(owner, 0), FValue(std::move(v)), FMode(mode) {}
  std::string Serialise() const override;
  const TPdfBytes& Value() const { return FValue; }
  void SetValue(TPdfBytes v) { FValue = std::move(v); }
  int Mode() const { return FMode; }

private:
  TPdfBytes FValue;
  int FMode;
};

class TPDFIndRef : public TPDFObject {
public:
  TPDFIndRef(TPDFStructure* owner, int number, int generation)
      : TPDFObject(owner, 'I'), FRefNumber(number), FRefGeneration(generation) {}
  std::string Serialise() const override;
  void ShiftNumbers(int delta) override { FRefNumber += delta; }
  int RefNumber() const { return FRefNumber; }
  int RefGeneration() const { return FRefGeneration; }
  // The object this reference names, through the pool's lookup hook; none without a hook.
  TPDFObject* Resolve() const;

private:
  int FRefNumber;
  int FRefGeneration;
};

class TPDFDictionary : public TPDFObject {
public:
  struct TEntry {
    TPDFName* Key;
    TPDFObject* Value;
  };
  explicit TPDFDictionary(TPDFStructure* owner) : TPDFObject(owner, 'D') {}
  std::string Serialise() const override;
  void Release() override;
  void ShiftNumbers(int delta) override;
  bool Contains(const TPDFObject* object) const override;

  // Replaces the value of the entry with the same key text, else appends.
  void SetEntry(TPDFName* key, TPDFObject* value);
  // Key made with the pool's common names; ignored when value is this dictionary.
  void AddEntry(std::string_view key, TPDFObject* value);
  int IndexOfKey(std::string_view key) const;
  TPDFObject* GetEntry(std::string_view key, bool resolve = false) const;
  int GetInteger(std::string_view key, int def) const;
  std::string TypeName() const;
  void RemoveEntry(std::string_view key);  // releases nothing
  void DeleteEntry(std::string_view key);  // releases containers and uncommon keys
  int EntryCount() const { return static_cast<int>(FEntries.size()); }
  TEntry EntryAt(int index) const;

private:
  void DropIndex();
  std::vector<TEntry> FEntries;
  // Key text to entry position, built once a dictionary grows large (a form
  // of many strips names every strip), so that adding n entries is linear.
  mutable std::unordered_map<std::string, int> FIndex;
  mutable bool FIndexed = false;
};

class TPDFArray : public TPDFObject {
public:
  explicit TPDFArray(TPDFStructure* owner) : TPDFObject(owner, 'A') {}
  std::string Serialise() const override;
  void Release() override;
  void ShiftNumbers(int delta) override;
  bool Contains(const TPDFObject* object) const override;

  void Append(TPDFObject* object);
  void Insert(int index, TPDFObject* object);
  void Replace(int index, TPDFObject* object);
  void Reserve(int n) { FItems.reserve(FItems.size() + static_cast<size_t>(n > 0 ? n : 0)); }
  int Count() const { return static_cast<int>(FItems.size()); }
  TPDFObject* ItemAt(int index) const;
  int IndexOfText(const TPDFObject* object) const;
  void RemoveAt(int index);

private:
  std::vector<TPDFObject*> FItems;
};

class TPDFStream : public TPDFObject {
public:
  TPDFStream(TPDFStructure* owner, TPDFDictionary* dict) : TPDFObject(owner, 'S'), FDict(dict) {}
  std::string Serialise() const override;
  void Release() override;
  void ShiftNumbers(int delta) override;
  bool Contains(const TPDFObject* object) const override;

  TPDFDictionary* Dictionary() const { return FDict; }
  const TPdfBytes& Data() const { return FData; }
  void SetRawData(TPdfBytes data);
  // Hands the data over, leaving the stream empty and its dictionary (the
  // Length entry too) as it was: for data already written out.
  TPdfBytes TakeData() { return std::exchange(FData, TPdfBytes()); }
  void SetData(std::string_view data, bool compress);
  void ReplaceDictionary(TPDFDictionary* dict);
  // The data with its filters undone (Flate with predictors, ASCII85, LZW);
  // other filters leave the data as it is. A chain of more than
  // PdfMaxFilterChain filters, or one whose filters together make more than
  // maxTotal bytes (or more than PdfMaxFilterExpansion times the raw data),
  // is treated as damaged and gives empty data.
  TPdfBytes DecodedData() const;
  TPdfBytes DecodedData(int64_t maxTotal) const;

private:
  TPDFDictionary* FDict;
  TPdfBytes FData;
};

class TPDFStructure {
public:
  // Answers (reference, number, generation) with the object named, or none.
  std::function<TPDFObject*(const TPDFIndRef*, int, int)> OnLookup;
  // Makes an object indirect: returns its new number and generation.
  std::function<void(TPDFObject*, int& number, int& generation)> OnNewObject;

  TPDFStructure();
  ~TPDFStructure();
  TPDFStructure(const TPDFStructure&) = delete;
  TPDFStructure& operator=(const TPDFStructure&) = delete;

  void Reset();
  void Reserve(int n);
  // Frees the object unless something in the pool still holds it, it is a
  // common name, or it has been made an indirect object.
  void ReleaseObject(TPDFObject* object);

  TPDFDictionary* NewDictionary();
  TPDFArray* NewArray();
  TPDFArray* NewArrayOf(const std::vector<TPDFObject*>& items);
  TPDFArray* NewIntegerArray(const std::vector<int>& values);
  TPDFArray* NewRealArray(const std::vector<double>& values);
  TPDFName* NewName(std::string_view text);
  TPDFName* GetCommonName(std::string_view text);
  TPDFNumeric* NewNumeric(double v);
  TPDFBoolean* NewBoolean(bool v);
  TPDFNull* NewNull();
  TPDFString* NewString(TPdfBytes bytes, int mode);
  TPDFStream* NewStream(TPdfBytes data);
  TPDFIndRef* NewReference(int number, int generation);

  // The first object of the text, or none. Nesting deeper than
  // MaxParseDepth ends the innermost container there.
  TPDFObject* ParseObject(std::string_view text);
  static constexpr int MaxParseDepth = 64;

  // Makes the object indirect through OnNewObject; returns a reference to it.
  TPDFIndRef* MakeIndirect(TPDFObject* object);

  int PrecisionDigits() const { return FDigits; }
  void SetPrecisionDigits(int d) { FDigits = d; }
  // Number text as objects write it: cut to the precision, trailing zeros dropped.
  std::string FormatNumber(double v) const;
  size_t ObjectCount() const { return FObjects.size(); }
  bool Owns(const TPDFObject* object) const;

private:
  template <class T, class... A>
  T* Make(A&&... args);
  void Free(size_t slot);

  std::vector<std::unique_ptr<TPDFObject>> FObjects;
  std::unordered_map<const TPDFObject*, size_t> FSlotHint;
  std::unordered_map<std::string, TPDFName*> FCommon;
  int FDigits = 4;
};

// Number text with the given precision, trailing zeros and '.' removed.
std::string PdfNumberText(double v, int digits);

// A four-number box such as MediaBox, normalised to left/bottom/right/top.
class TPDFRectangle {
public:
  explicit TPDFRectangle(TPDFObject* object);
  bool IsValid() const { return FValid; }
  double Left() const { return FValid ? FL : 0; }
  double Bottom() const { return FValid ? FB : 0; }
  double Right() const { return FValid ? FR : 0; }
  double Top() const { return FValid ? FT : 0; }
  double Width() const { return Right() - Left(); }
  double Height() const { return Top() - Bottom(); }
  double Side(int code) const;

private:
  bool FValid = false;
  double FL = 0, FB = 0, FR = 0, FT = 0;
};

// Small casting helpers.
inline TPDFDictionary* AsDict(TPDFObject* o) { return dynamic_cast<TPDFDictionary*>(o); }
inline TPDFArray* AsArray(TPDFObject* o) { return dynamic_cast<TPDFArray*>(o); }
inline TPDFStream* AsStream(TPDFObject* o) { return dynamic_cast<TPDFStream*>(o); }
inline TPDFName* AsName(TPDFObject* o) { return dynamic_cast<TPDFName*>(o); }
inline TPDFNumeric* AsNumber(TPDFObject* o) { return dynamic_cast<TPDFNumeric*>(o); }
inline TPDFIndRef* AsRef(TPDFObject* o) { return dynamic_cast<TPDFIndRef*>(o); }
inline TPDFString* AsString(TPDFObject* o) { return dynamic_cast<TPDFString*>(o); }
// Follows one reference (when the object is one).
TPDFObject* ResolveObject(TPDFObject* o);
