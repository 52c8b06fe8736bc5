// A small PDF 1.4 object model for the image writers: references, booleans,
// numbers, strings, names, arrays, dictionaries and streams that write
// themselves, the numbered list of indirect objects, the catalog, page tree
// and pages, the header, the cross-reference table and the trailer.
//
// Every write goes through TStream::WriteBuffer, so a stream that takes fewer
// bytes than given (a full disk) raises EWriteError. Numbers are written in
// fixed-point notation with "." whatever the locale; names escape every byte
// outside "!".."~", "#" and the delimiters as #xx.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TStream;

class TPxPDFObject {
public:
  virtual ~TPxPDFObject() = default;
  // Remembers the stream position as the byte offset, then writes the
  // object's serialised form.
  void Write(TStream& stream);
  int Number = 0;      // 0 until registered
  int64_t Offset = 0;  // byte offset of the object
  bool NotOwned = false;

protected:
  virtual void WriteBody(TStream& stream) = 0;
};

class TPxPDFRefObject : public TPxPDFObject {
public:
  TPxPDFRefObject(int number, int generation = 0) : RefNumber(number), Generation(generation) {}
  int RefNumber, Generation;

protected:
  void WriteBody(TStream& stream) override;
};

class TPxPDFBooleanObject : public TPxPDFObject {
public:
  explicit TPxPDFBooleanObject(bool v) : Value(v) {}
  bool Value;

protected:
  void WriteBody(TStream& stream) override;
};

class TPxPDFNumericObject : public TPxPDFObject {
public:
  explicit TPxPDFNumericObject(double v) : Value(v) {}
  double Value;

protected:
  void WriteBody(TStream& stream) override;
};

class TPxPDFStringObject : public TPxPDFObject {
public:
  explicit TPxPDFStringObject(std::string v) : Value(std::move(v)) {}
  std::string Value;

protected:
  void WriteBody(TStream& stream) override;
};

class TPxPDFNameObject : public TPxPDFObject {
public:
  explicit TPxPDFNameObject(std::string v) : Value(std::move(v)) {}
  std::string Value;  // without the slash

protected:
  void WriteBody(TStream& stream) override;
};

class TPxPDFArrayObject : public TPxPDFObject {
public:
  ~TPxPDFArrayObject() override;
  void Add(TPxPDFObject* item) { Items.push_back(item); }
  std::vector<TPxPDFObject*> Items;  // owned unless NotOwned

protected:
  void WriteBody(TStream& stream) override;
};

class TPxPDFDictionaryObject : public TPxPDFObject {
public:
  ~TPxPDFDictionaryObject() override;
  // Appends an entry (keys are kept in insertion order and not escaped).
  void Add(const std::string& key, TPxPDFObject* value);
  // Inserts an entry at position index (0 = first).
  void Insert(int index, const std::string& key, TPxPDFObject* value);
  // The value of the first entry with that key, or nil.
  TPxPDFObject* Find(const std::string& key) const;
  // Replaces the value of an entry (freeing the old one) or appends it.
  void Set(const std::string& key, TPxPDFObject* value);
  std::vector<std::pair<std::string, TPxPDFObject*>> Entries;

protected:
  void WriteBody(TStream& stream) override;
};

class TPxPDFStreamObject : public TPxPDFObject {
public:
  TPxPDFStreamObject();
  // Keeps its own copy of the bytes.
  TPxPDFStreamObject(const void* data, int64_t length);
  void SetData(const void* data, int64_t length);
  TPxPDFDictionaryObject& Dictionary() { return *FDictionary; }
  const std::vector<uint8_t>& Data() const { return FData; }

protected:
  // Length always tells the true data size, in its place among the entries.
  void WriteBody(TStream& stream) override;

private:
  std::unique_ptr<TPxPDFDictionaryObject> FDictionary;
  std::vector<uint8_t> FData;
};

// One document being built. The lists own their objects (the object list
// only numbers them).
struct TPxPDFDocRec {
  std::vector<TPxPDFObject*> Objects;
  std::vector<std::unique_ptr<TPxPDFDictionaryObject>> Pages;
  std::vector<std::unique_ptr<TPxPDFStreamObject>> Images;
  std::vector<std::unique_ptr<TPxPDFStreamObject>> Contents;
  std::unique_ptr<TPxPDFDictionaryObject> Resources;
  std::unique_ptr<TPxPDFDictionaryObject> Catalog;
  std::unique_ptr<TPxPDFDictionaryObject> PageTree;
  std::unique_ptr<TPxPDFDictionaryObject> Info;
};

// The text forms of numbers, strings and names.
std::string PDFNumberText(double v);
std::string PDFStringText(const std::string& s);
std::string PDFNameText(const std::string& s);

void PDFWriteLine(TStream& stream, const std::string& text);
void PDFWriteText(TStream& stream, const std::string& text);
// Appends the object and numbers it by its place in the list (from 1).
void PDFAddObject(std::vector<TPxPDFObject*>& objects, TPxPDFObject* object);
// The catalog (Type /Catalog), registered as the next object.
TPxPDFDictionaryObject* PDFCreateCatalog(TPxPDFDocRec& doc);
// A page: Type /Page, Resources (when given), MediaBox, Contents.
TPxPDFDictionaryObject* PDFCreatePage(TPxPDFDocRec& doc, TPxPDFDictionaryObject* resources, int contentsNumber,
                                      TPxPDFArrayObject* mediaBox);
// The page tree (Type /Pages, Kids, Count); every page gets Parent and the
// catalog gets Pages.
TPxPDFDictionaryObject* PDFCreatePageTree(TPxPDFDocRec& doc);
void PDFWriteHeader(TStream& stream);
void PDFWriteObjects(TStream& stream, const std::vector<TPxPDFObject*>& objects);
void PDFWriteXRefAndTrailer(TStream& stream, const std::vector<TPxPDFObject*>& objects,
                            const TPxPDFDictionaryObject* info);
