// Direct access to an existing PDF file: its page count and page sizes,
// without loading the file as a whole. A TSmartPDFLink holds the open file,
// a TSmartPDFReader that finds the cross-reference data and reads single
// objects on demand, a TSmartPDFInfo with the trailer's encryption record
// and its TSmartPDFCrypt (the standard security handler, RC4 revisions 2 and
// 3), and a TSmartPDFDocument that walks the page tree. Only the objects on
// the way to an answer are read.
//
// The file is never trusted: every offset, length and count is checked
// against the file's size; Prev chains, Parent chains and page-tree nodes
// that lead back to themselves are detected; decoded data is bounded; each
// question runs on a budget of bytes read and decoded, so a hostile file
// fails quickly instead of hanging. Nothing is ever written to the file.
//
// Damaged files are read as far as they can be, and say what is wrong:
// where the cross-reference data cannot be read, or an object is not where
// it says, the objects are found by reading the file itself for "N G obj"
// (as other readers rebuild such files); the page count is the number of
// pages the page tree really leads to, as they are drawn, whatever its
// Count entries say.
//
// Threads: a link is used by one thread at a time (the facade serialises
// all direct-access calls under PdfServiceLock()).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pdf/PdfObjects.h"

// A number as a whole number, when it is one (and within 9e15).
bool PdfWholeNumber(TPDFObject* o, int64_t& v);

// A read-only view of the opened file. Reads are cut at the end of the file
// and charged to the current question's budget.
class TSmartPDFFile {
public:
  TSmartPDFFile() = default;
  ~TSmartPDFFile();
  TSmartPDFFile(const TSmartPDFFile&) = delete;
  TSmartPDFFile& operator=(const TSmartPDFFile&) = delete;

  // Opens a regular file read-only (others may read and write it); false for
  // missing files, folders, devices and pipes, with the reason in Failure().
  bool Open(const std::string& fileName);
  const std::string& Failure() const { return FFailure; }
  int64_t Size() const { return FSize; }
  // Up to count bytes from offset (fewer at the end of the file, none outside
  // it or when the budget is spent).
  std::string Read(int64_t offset, int64_t count);
  // The same as a view, valid until the next read.
  std::string_view ReadView(int64_t offset, int64_t count);

  // The budget of one question: bytes that may still be read or decoded.
  void ResetBudget();
  bool Charge(int64_t bytes);
  bool BudgetLeft() const { return FBudget > 0; }

private:
  bool ReadAt(int64_t offset, char* into, size_t count, size_t& got);

  int FHandle = -1;
  int64_t FSize = 0;
  int64_t FBudget = 0;
  std::string FFailure;
  // The block of the file small reads come from (the file is never written).
  static constexpr int64_t kBlock = 64 * 1024;
  std::string FBlock;
  int64_t FBlockAt = -1;
  std::string FLarge;  // what the last large ReadView read
};

// Integers kept in ascending order; NextGreater (x) is the smallest element
// greater than x, or the largest element when none is greater (0 when empty).
class TSortedNumberList {
public:
  void Add(int64_t v) { FItems.push_back(v); }
  void Sort();
  int64_t NextGreater(int64_t x) const;
  int Count() const { return static_cast<int>(FItems.size()); }

private:
  std::vector<int64_t> FItems;
};

class TSmartPDFReader {
public:
  struct TEntry {
    int64_t Field2 = 0;  // 'n': offset; 'c': object-stream number
    int64_t Field3 = 0;  // 'n': generation; 'c': index within the stream
    char Type = 0;       // 'n' in use, 'f' free, 'c' in an object stream
  };

  explicit TSmartPDFReader(TSmartPDFFile& file);
  virtual ~TSmartPDFReader();
  TSmartPDFReader(const TSmartPDFReader&) = delete;
  TSmartPDFReader& operator=(const TSmartPDFReader&) = delete;

  // 0 ok, 1 no valid header, 2 no usable cross-reference data (nor objects
  // that could stand in for it).
  int Error() const { return FError; }
  // What was wrong with the cross-reference data and mended by finding the
  // objects in the file itself; "" while nothing was.
  std::string Repair() const;
  const std::string& Version() const { return FVersion; }
  int64_t StartXRef() const { return FStartXRef; }
  TPDFDictionary* Trailer() const { return FTrailer; }
  bool Encrypted() const { return FEncrypted; }
  // Entries in use ('n' and 'c'), and the largest object number listed.
  int64_t ObjectCount() const { return FInUse; }
  int64_t LargestNumber() const { return FLargest; }
  const TEntry* Entry(int number) const;

  // The object of that number parsed into the pool (the reader's own when
  // none); a stream when its dictionary is followed by stream data. None for
  // free, missing or damaged objects. Generations are not compared. An
  // object that is missing from the cross-reference data, or not where it
  // says, is looked for among the objects the file holds.
  TPDFObject* GetObject(int number, TPDFStructure* pool = nullptr);
  // The kind of object `number` told from a look at its text where it
  // stands plainly (at its place in the cross-reference data, or in its
  // object stream): 2 a page, 1 a page-tree node, 0 another object, -1 when
  // the look cannot tell (GetObject then decides).
  int QuickObjectKind(int number);
  // The newest trailer's entry (resolved), else the older trailers' in turn;
  // only a dictionary counts.
  TPDFDictionary* TrailerDictionary(std::string_view key);
  // The trailer entry of that key, resolved, from the newest trailer that has it.
  TPDFObject* TrailerEntry(std::string_view key);
  // Lets the pool's references resolve through this reader.
  void AttachPool(TPDFStructure& pool);

  // Decrypts an object stream's data given its object number (set by the
  // encryption information of an encrypted file).
  std::function<TPdfBytes(int number, int generation, const TPdfBytes& data)> OnDecrypt;

  // Forgets the decoded object streams (after the file key changed).
  void ClearObjectStreams();
  // The file being read (for the question budget).
  TSmartPDFFile& File() { return FFile; }

private:
  struct TObjectStream {
    TPdfBytes Data;
    int64_t First = 0;
    std::vector<std::pair<int64_t, int64_t>> Pairs;  // (object number, offset)
  };

  // Where a cross-reference section was found near an offset: 't' a table
  // (At: its keyword), 's' a stream (At: its dictionary), 0 none. Start is
  // where the section begins in the file.
  struct TSection {
    char Kind = 0;
    int64_t At = 0;
    int64_t Start = 0;
  };

  // Objects found by reading the whole file (at most once): where each
  // object number's last "N G obj" begins, the object streams among them,
  // and the trailer that names the newest catalog.
  struct TScan {
    bool Done = false;
    std::unordered_map<int64_t, int64_t> Objects;
    // Where every "N G obj" found begins: an object found by the scan ends
    // before the next of them (the offsets of a damaged table may point
    // anywhere, also into the object itself).
    TSortedNumberList Offsets;
    std::vector<int64_t> ObjectStreams;
    std::vector<int64_t> XRefStreams;
    std::vector<int64_t> Catalogs;
    TPDFDictionary* Trailer = nullptr;
    // Members of the scanned object streams: number -> (stream, index).
    std::unordered_map<int64_t, std::pair<int64_t, int64_t>> Members;
    bool MembersRead = false;
  };

  bool ReadHeader();
  bool ReadTail();
  // Reads the whole file for objects once; true when any was found.
  bool Scan();
  // Cross-reference data made from the scan alone, when the file's own
  // cannot be read: true when it names a catalog.
  bool Rebuild();
  // The object as the scan found it (in a file or in an object stream).
  TPDFObject* ScannedObject(int number, const TEntry* listed, TPDFStructure* pool);
  // Empties the cross-reference data read so far; offsets count from base.
  void ClearTable(int64_t base);
  // Reads the cross-reference data with offsets counted from base: 2 when
  // the catalog is where the data say, 1 when the data were read but the
  // catalog is not there, 0 when they could not be read.
  int ReadWithBase(int64_t base);
  bool CatalogWhereSaid();
  bool ObjectHeaderAt(int64_t offset, int64_t number);
  bool ReadXRef(int64_t offset);
  // nearMiss: when nothing is found within 20 bytes of the offset, a wider
  // stretch is searched for the one section there.
  TSection FindSection(int64_t offset, bool nearMiss);
  // The start of the "N G obj" that ends right before position at of the text, or npos.
  static size_t ObjectHeaderBefore(std::string_view text, size_t at);
  bool IsXRefStreamAt(int64_t dictStart);
  bool ReadXRefTable(int64_t keywordEnd, int64_t& nextPrev);
  // replaceable: entries of the section read so far that this stream may
  // replace (the free entries of a table whose trailer names it as XRefStm);
  // such a stream is not a trailer of its own.
  bool ReadXRefStream(int64_t dictStart, int64_t& nextPrev, const std::unordered_set<int64_t>* replaceable = nullptr);
  TPDFDictionary* ReadTrailerAt(int64_t offset);
  // True when the entry was stored (the newest section wins, except over replaceable entries).
  bool StoreEntry(int64_t number, const TEntry& e, const std::unordered_set<int64_t>* replaceable = nullptr);
  // The text after "obj" of an object at a file offset (bounded by the next
  // known offset, or the next of bounds when given), with the stream data
  // located when there is one. None unless "number G obj" begins there
  // (white space before it aside).
  TPDFObject* ReadObjectAt(int64_t offset, int64_t number, TPDFStructure* pool,
                           const TSortedNumberList* bounds = nullptr);
  TPDFObject* ReadFromObjectStream(int number, const TEntry& e, TPDFStructure* pool);
  // The text of a member of an object stream (valid while the stream is
  // cached), or empty.
  std::string_view MemberText(int number, const TEntry& e);
  TObjectStream* LoadObjectStream(int number);
  // The data length of a stream dictionary: Length, resolved when a reference.
  bool StreamLength(TPDFDictionary* dict, int64_t& length);

  TSmartPDFFile& FFile;
  std::string FVersion;
  int64_t FHeaderAt = 0;  // where the header begins (after leading junk)
  int64_t FBase = 0;      // what the file's offsets count from
  TPDFStructure FPool;
  TPDFDictionary* FTrailer = nullptr;
  int FError = 0;
  int64_t FStartXRef = 0;
  bool FEncrypted = false;
  std::unordered_map<int64_t, TEntry> FTable;
  int64_t FInUse = 0;
  int64_t FLargest = 0;
  int64_t FEntriesRead = 0;
  TSortedNumberList FOffsets;
  std::vector<TPDFDictionary*> FTrailers;  // newest first
  std::map<int, std::unique_ptr<TObjectStream>> FObjectStreams;
  std::set<int> FBadObjectStreams;
  int FDepth = 0;  // nesting of object reads (Length references, object streams)
  TScan FScan;
  bool FRebuilt = false;       // no cross-reference data could be read: all of it comes from the scan
  std::unordered_set<int64_t> FFoundByScan;  // objects the cross-reference data placed wrongly or left out
};

// The trailer's encryption record.
struct TSmartPDFEncryption {
  int KeyLength = 0;  // bits; 0 for V 2 without Length (the password check tries each)
  int R = 0;
  int V = 0;
  TPdfBytes O, U;
  int32_t P = 0;
};

// The standard security handler of revisions 2 and 3 (RC4 with MD5).
class TSmartPDFCrypt {
public:
  TSmartPDFCrypt(const TSmartPDFEncryption& record, int state, TPdfBytes documentId);

  // True when the password is the user or the owner password.
  bool CheckPassword(const std::string& password) const;
  // Authenticates with the password and keeps the file key of the check that passed.
  bool SetPassword(const std::string& password);
  bool Authenticated() const { return FAuthenticated; }
  const TPdfBytes& FileKey() const { return FKey; }
  // The RC4 key of one object.
  TPdfBytes ObjectKey(int number, int generation) const;
  // RC4 with the object key (its own inverse).
  TPdfBytes DecryptData(int number, int generation, const TPdfBytes& data) const;
  // Decrypts every string within the object (through dictionaries and arrays)
  // and a stream's data (its Length follows).
  void DecryptObject(TPDFObject* object, int number, int generation) const;
  uint32_t Permissions() const { return FPermissions; }

private:
  bool Supported() const;
  // The key lengths (in bytes) the file may use, the likeliest first.
  std::vector<size_t> KeyBytes() const;
  TPdfBytes FileKeyFor(const std::string& userPassword, size_t n) const;
  bool CheckUserKey(const TPdfBytes& key) const;
  // The user password hidden in O under the owner password, or none.
  std::optional<TPdfBytes> OwnerToUser(const std::string& ownerPassword, size_t n) const;
  bool Check(const std::string& password, TPdfBytes* key) const;

  TSmartPDFEncryption FRecord;
  int FState;
  TPdfBytes FDocumentId;
  TPdfBytes FKey;
  bool FAuthenticated = false;
  uint32_t FPermissions = 0;
};

class TSmartPDFInfo {
public:
  explicit TSmartPDFInfo(TSmartPDFReader& reader);
  // 0 no Encrypt, 1 Encrypt with a non-zero V, 2 Encrypt with V 0 or missing.
  int EncryptionState() const { return FState; }
  // True when the encryption is one this reader decrypts (the standard
  // security handler with RC4, revisions 2 and 3).
  bool MethodSupported() const;
  // The encryption method as users know it, e.g. "AES-256 (revision 6)",
  // "RC4 with a 128-bit key (revision 3)"; "" for a file without Encrypt.
  const std::string& Method() const { return FMethod; }
  const TSmartPDFEncryption& Encryption() const { return FRecord; }
  const TPdfBytes& DocumentId() const { return FDocumentId; }
  bool CheckPassword(const std::string& password) const { return FCrypt.CheckPassword(password); }
  void SetPassword(const std::string& password);
  TSmartPDFCrypt& Crypt() { return FCrypt; }

private:
  TSmartPDFReader& FReader;
  TSmartPDFEncryption FRecord;
  int FState = 0;
  TPdfBytes FDocumentId;
  TSmartPDFCrypt FCrypt;
  std::string FPassword;
  std::string FMethod;
};

class TSmartPDFDocument {
public:
  // Page-tree levels walked, and Parent links followed for inherited entries.
  static constexpr int kMaxTreeDepth = 256;

  TSmartPDFDocument(TSmartPDFReader& reader, TSmartPDFInfo& info);

  // The number of pages the page tree really leads to, as they are drawn:
  // a page named twice is counted twice, a loop (a node among its own
  // descendants) is passed over, whatever the tree's Count entries say. 0
  // when no page can be reached; Fault() then says why.
  int CountPages();
  // What is wrong with the file's cross-reference data, catalog or page
  // tree, as a phrase ("" when nothing is); the page tree is walked first.
  std::string Fault();
  // A reference to page n (1-based, in the order CountPages counted) in this
  // document's pool, or none.
  TPDFIndRef* FindPageRef(int n);
  // True for a reference handed out by FindPageRef.
  bool IsPageRef(const TPDFIndRef* ref);
  // The page's MediaBox (inherited up the tree, its numbers resolved when
  // they are references); 0 when the page has none that makes a box.
  double MediaBoxWidth(const TPDFIndRef* page);
  double MediaBoxHeight(const TPDFIndRef* page);
  // A reference value FindPageRef handed out, looked up by its address.
  TPDFIndRef* HandedOut(uintptr_t address) const;

  TPDFDictionary* Catalog() const { return FRoot; }
  TPDFDictionary* PageTreeRoot() const { return FPagesRoot; }

private:
  TPDFObject* GetObject(int number, TPDFStructure* pool = nullptr);
  void WalkPageTree();
  TPDFObject* InheritedEntry(const TPDFIndRef* page, std::string_view key);
  TPDFDictionary* PageDictionary(const TPDFIndRef* page);
  TPDFIndRef* HandOut(int number, int generation);

  TSmartPDFReader& FReader;
  [[maybe_unused]] TSmartPDFInfo& FInfo;
  TPDFStructure FPool;
  TPDFDictionary* FRoot = nullptr;
  TPDFIndRef* FRootRef = nullptr;
  TPDFDictionary* FPagesRoot = nullptr;
  TPDFIndRef* FPagesRootRef = nullptr;
  TPDFDictionary* FForm = nullptr;
  std::string FCatalogFault;
  // The walk of the page tree: each page's object number and generation.
  bool FWalked = false;
  std::vector<std::pair<int, int>> FPages;
  std::string FTreeFault;
  std::unordered_set<const TPDFIndRef*> FHandedOut;
};

// The direct-access handle: owns the file, the reader, the information and
// the document view.
class TSmartPDFLink {
public:
  TSmartPDFLink() = default;
  virtual ~TSmartPDFLink();
  TSmartPDFLink(const TSmartPDFLink&) = delete;
  TSmartPDFLink& operator=(const TSmartPDFLink&) = delete;

  // Opens the file; an absent password counts as empty. Opened() tells
  // whether it worked; on failure nothing is left open and Failure() says
  // why, as a phrase that follows the file's name ("does not exist", "is
  // encrypted with AES-256 (revision 6), which this program does not read").
  void CreateFromFile(const std::string& fileName, const std::optional<std::string>& password);
  bool Opened() const { return FOpened; }
  const std::string& Failure() const { return FFailure; }

  TSmartPDFReader* Reader() const { return FReader.get(); }
  TSmartPDFInfo* Info() const { return FInfo.get(); }
  TSmartPDFDocument* Document() const { return FDocument.get(); }
  // Starts a new question: the budget of bytes read and decoded is renewed.
  void BeginQuestion();

private:
  void Close();

  std::unique_ptr<TSmartPDFFile> FFile;
  std::unique_ptr<TSmartPDFReader> FReader;
  std::unique_ptr<TSmartPDFInfo> FInfo;
  std::unique_ptr<TSmartPDFDocument> FDocument;
  bool FOpened = false;
  std::string FFailure;
};
