/*
 * Keeps a PDF as a list of numbered indirect objects under a trailer and writes it with its
 * cross-reference table. The object pool reaches the list through two callbacks, and images and
 * fonts build their objects through that pool. A save either writes everything at once, or is
 * begun before the images are made: then each new image's stream data goes to the file at once and
 * is given up, and SaveDocumentToFile, called with the same name, adds the rest. Giving data up
 * rules out other saves until Clear. Both ways wait for the data checks and replace the target
 * only when these find no fault.
 */
#include "pdf/PdfDocument.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>
#include <thread>

#include "platform/core/SafeFile.h"

namespace {
// Atomic, so that documents made on different threads get different numbers. The first document
// gets 1.
std::atomic<uint64_t> gDocumentInstance{0};

uint8_t RandomNameByte() {
  static std::mt19937 rng(static_cast<unsigned>(std::random_device{}()));
  return static_cast<uint8_t>(rng() & 0xFF);
}

}  // namespace

// Both callbacks hold this document's address. Clear comes last because it already takes the
// trailer from the pool.
TPDFDocument::TPDFDocument() : FInstance(++gDocumentInstance) {
  FPool.OnLookup = [this](const TPDFIndRef*, int number, int generation) -> TPDFObject* {
    TPDFIndObj* o = FindIndirectObject(number, generation);
    return o ? o->Object() : nullptr;
  };
  FPool.OnNewObject = [this](TPDFObject* object, int& number, int& generation) {
    TPDFIndObj* o = AddIndirectObject(object);
    number = o->Number();
    generation = o->Generation();
  };
  Clear();
}

// The page tree goes before the images because it holds a pointer to their list. A streamed save
// still open is dropped without a commit.
TPDFDocument::~TPDFDocument() {
  FStreamed.reset();
  FPageTree.reset();
  FImages.clear();
  FFonts.clear();
  FIndirect.clear();
}

// Whatever uses pool objects goes before the pool is reset, and the new trailer is taken only
// after it. Resetting FDataGone lets the document be saved again, since the objects whose data was
// given up are gone too.
void TPDFDocument::Clear() {
  FStreamed.reset();
  FChecks.Forget();
  FDataFault = TPDFDataChecks::TFault();
  FDataGone = false;
  FPageTree.reset();
  FImages.clear();
  FFonts.clear();
  FIndirect.clear();
  FPool.Reset();
  FTrailer = FPool.NewDictionary();
  FPageTree = std::make_unique<TPDFPageTree>(nullptr, &FImages);
}

// The new number is the last one plus 1, and the trailer's Size is one more than that. With two
// objects in the list m is 2, so the new one becomes object 3 and Size becomes 4; in an empty list
// it becomes object 1 and Size 2. A missing Size is put in first, so that the last step has a
// number to set.
TPDFIndObj* TPDFDocument::AddIndirectObject(TPDFObject* object) {
  if (!AsNumber(FTrailer->GetEntry("Size"))) FTrailer->AddEntry("Size", FPool.NewNumeric(1));
  const int m = FIndirect.empty() ? 0 : FIndirect.back()->Number();
  FIndirect.push_back(std::make_unique<TPDFIndObj>(m + 1, 0, object));
  object->SetIndirectNumber(m + 1, 0);
  AsNumber(FTrailer->GetEntry("Size"))->SetValue(m + 2);
  return FIndirect.back().get();
}

TPDFIndRef* TPDFDocument::AddIndirectReference(TPDFObject* object) {
  TPDFIndObj* o = AddIndirectObject(object);
  return FPool.NewReference(o->Number(), 0);
}

TPDFIndObj* TPDFDocument::FindIndirectObject(int number, int generation) const {
  // Numbers run 1, 2, 3 ... in list order, so the number is the index.
  if (number >= 1 && static_cast<size_t>(number) <= FIndirect.size()) {
    TPDFIndObj* o = FIndirect[static_cast<size_t>(number - 1)].get();
    if (o->Number() == number && o->Generation() == generation) return o;
  }
  // Reached when the number is outside the list, or when the object at that index has another
  // number or generation. A miss therefore costs a pass over the whole list.
  for (const auto& o : FIndirect)
    if (o->Number() == number && o->Generation() == generation) return o.get();
  return nullptr;
}

// Makes the dictionary when the trailer leads to none, so asking can add an object to the
// document. Catalog does the same for Root.
TPDFDictionary* TPDFDocument::InfoDictionary() {
  if (auto* d = AsDict(FTrailer->GetEntry("Info", true))) return d;
  TPDFDictionary* d = FPool.NewDictionary();
  FTrailer->AddEntry("Info", AddIndirectReference(d));
  return d;
}

TPDFDictionary* TPDFDocument::Catalog() {
  if (auto* d = AsDict(FTrailer->GetEntry("Root", true))) return d;
  TPDFDictionary* d = FPool.NewDictionary();
  FTrailer->AddEntry("Root", AddIndirectReference(d));
  return d;
}

// Null when the catalog has no Pages dictionary. The call may still add an empty catalog.
TPDFDictionary* TPDFDocument::PagesNode() { return AsDict(Catalog()->GetEntry("Pages", true)); }

bool TPDFDocument::NewBlankDocument() {
  Clear();
  FVersion = "1.4";
  TPDFDictionary* info = FPool.NewDictionary();
  TPDFDictionary* catalog = FPool.NewDictionary();
  TPDFDictionary* pages = FPool.NewDictionary();
  TPDFDictionary* page = FPool.NewDictionary();
  TPDFDictionary* resources = FPool.NewDictionary();
  // This must be the first object added after Clear: the catalog below names the Pages node as
  // object 1 by a literal number. The page becomes 2, the catalog 3 and the info dictionary 4.
  TPDFIndRef* pagesRef = AddIndirectReference(pages);
  page->AddEntry("Type", FPool.GetCommonName("Page"));
  page->AddEntry("Parent", pagesRef);
  // In points, 72 to the inch: 8.5 by 11 inches, US Letter.
  page->AddEntry("MediaBox", FPool.NewIntegerArray({0, 0, 612, 792}));
  page->AddEntry("CropBox", FPool.NewIntegerArray({0, 0, 612, 792}));
  page->AddEntry("Resources", resources);
  resources->AddEntry("ProcSet", FPool.NewArrayOf({FPool.GetCommonName("PDF"), FPool.GetCommonName("Text"),
                                                   FPool.GetCommonName("ImageB"), FPool.GetCommonName("ImageC"),
                                                   FPool.GetCommonName("ImageI")}));
  pages->AddEntry("Type", FPool.GetCommonName("Pages"));
  pages->AddEntry("Count", FPool.NewNumeric(1));
  TPDFIndRef* pageRef = AddIndirectReference(page);
  pages->AddEntry("Kids", FPool.NewArrayOf({pageRef}));
  catalog->AddEntry("Type", FPool.GetCommonName("Catalog"));
  catalog->AddEntry("Pages", FPool.NewReference(1, 0));
  // A new file has the same value in both places of its ID, so one string serves for both. It is
  // the MD5 digest of the current time.
  const TMD5Digest id = MD5OfText(PdfGeneralFloat(LocalDateTimeValue()));
  TPDFString* idString = FPool.NewString(DigestToBytes(id), 1);
  FTrailer->AddEntry("Root", AddIndirectReference(catalog));
  FTrailer->AddEntry("Info", AddIndirectReference(info));
  FTrailer->AddEntry("ID", FPool.NewArrayOf({idString, idString}));
  FPageTree = std::make_unique<TPDFPageTree>(pages, &FImages);
  return true;
}

// Without text the entry is removed, while an empty text with hasText set is stored as an empty
// string. Nothing changes while the encryption state is other than 0.
void TPDFDocument::SetInfoEntry(const std::string& key, const std::string& text, bool hasText) {
  if (EncryptionState() != 0) return;
  TPDFDictionary* info = InfoDictionary();
  if (!hasText) {
    info->RemoveEntry(key);
    return;
  }
  TPdfBytes value = ToPdfText(text);
  TPDFObject* existing = info->GetEntry(key, true);
  // Changed in place, so that a string held as an indirect object keeps its number and any
  // references to it stay good.
  if (auto* s = AsString(existing)) {
    s->SetValue(std::move(value));
    return;
  }
  // A stream is an indirect object and stays in the list after the entry stops naming it, so it
  // would still be written. Emptying it keeps the old data out of the file.
  if (auto* st = AsStream(existing)) st->SetRawData(std::string());
  info->AddEntry(key, FPool.NewString(std::move(value), 0));
}

// The counter sets apart names made at the same clock reading, and the instance number those of
// different documents. Eight hex digits of the digest follow the prefix, so "iSQPF" gives a name
// of 13 characters.
std::string TPDFDocument::NewResourceName(const char* prefix) {
  ++FNameCounter;
  const std::string seed = PdfGeneralFloat(LocalDateTimeValue()) + std::string(1, static_cast<char>(RandomNameByte())) +
                           std::to_string(FNameCounter) + std::to_string(FInstance);
  return prefix + DigestToHex(MD5OfText(seed)).substr(0, 8);
}

TPDFImage* TPDFDocument::CreateImageFromStream(TStream& stream, int pageIndex, int compress) {
  auto image = std::make_unique<TPDFImage>(&FPool, NewResourceName("zADOIm"));
  image->SetCompress(compress);
  // A streamed save checks the data beside its writing; otherwise the image
  // checks it at once.
  if (FStreamed) image->SetDataChecks(&FChecks, FPageTree ? std::max(1, FPageTree->CurrentPageNumber()) : 1);
  // Images take the document's first font, so a font has to be added before the images that are to
  // use it.
  if (!FFonts.empty()) image->SetFont(FFonts.front()->Reference());
  // The list's length before loading marks where this image's objects begin, so only those are
  // offered to the streamed save. The image is stored before that step, which can throw. The
  // document owns the image returned.
  const size_t before = FIndirect.size();
  if (!image->LoadImageStream(stream, pageIndex)) return nullptr;
  FImages.push_back(std::move(image));
  if (FStreamed) StreamObjectsFrom(before);
  return FImages.back().get();
}

TPDFImage* TPDFDocument::ImageByIndex(int i) const {
  return (i >= 0 && i < ImageCount()) ? FImages[static_cast<size_t>(i)].get() : nullptr;
}

bool TPDFDocument::HasImage(const TPDFImage* image) const {
  for (const auto& i : FImages)
    if (i.get() == image) return true;
  return false;
}

// Null for an index outside the standard names. The same index given twice makes two fonts, each
// with a resource name of its own.
TPDFFont* TPDFDocument::AddStandardFont(int index) {
  const auto& names = PdfStandardFontNames();
  if (index < 0 || index >= static_cast<int>(names.size())) return nullptr;
  FFonts.push_back(std::make_unique<TPDFFont>(&FPool, NewResourceName("iSQPF"), names[static_cast<size_t>(index)]));
  return FFonts.back().get();
}

TPDFFont* TPDFDocument::FontByIndex(int i) const {
  return (i >= 0 && i < FontCount()) ? FFonts[static_cast<size_t>(i)].get() : nullptr;
}

bool TPDFDocument::HasFont(const TPDFFont* font) const {
  for (const auto& f : FFonts)
    if (f.get() == font) return true;
  return false;
}

// Collects small writes and hands the stream large ones; stream data of a
// few kilobytes and more (an image strip) goes straight through rather than
// being copied into the buffer first. Offsets are counted here rather than
// asked for.
class TPdfWriteBuffer {
public:
  // The room reserved covers the fullest case: fewer than 256 KiB pending plus a piece under 16
  // KiB, so appending need not reallocate. Counting starts at the stream's own position, which
  // need not be 0.
  explicit TPdfWriteBuffer(TStream& out) : FOut(out), FBase(out.Position()) { FPending.reserve(kFlush + kDirect); }
  void Add(std::string_view s) {
    if (s.size() >= kDirect) {
      // What is pending comes earlier in the file and must go out first. With 1,000 bytes pending,
      // a piece of 20,000 makes two writes, and FWritten grows by 21,000.
      Flush();
      FOut.WriteBuffer(s.data(), static_cast<int64_t>(s.size()));
      FWritten += static_cast<int64_t>(s.size());
      return;
    }
    FPending.append(s);
    if (FPending.size() >= kFlush) Flush();
  }
  void Flush() {
    if (FPending.empty()) return;
    FOut.WriteBuffer(FPending.data(), static_cast<int64_t>(FPending.size()));
    FWritten += static_cast<int64_t>(FPending.size());
    FPending.clear();
  }
  // Includes the bytes still pending, so an object's offset is known before it reaches the stream.
  // Nothing flushes on destruction; the last writer has to call Flush.
  int64_t Position() const { return FBase + FWritten + static_cast<int64_t>(FPending.size()); }

private:
  static constexpr size_t kDirect = 16 * 1024;
  static constexpr size_t kFlush = 256 * 1024;
  TStream& FOut;
  int64_t FBase;
  int64_t FWritten = 0;
  std::string FPending;
};

namespace {
void WriteFileHeader(TPdfWriteBuffer& out, const std::string& version) {
  out.Add("%PDF-" + version + "\n");
  static const char kBinaryComment[] = {'\x25', '\xE2', '\xE3', '\xCF', '\xD3', '\x0A'};
  // The length is passed because the array has no closing null.
  out.Add(std::string_view(kBinaryComment, sizeof kBinaryComment));
}

// One indirect object; its offset is returned.
int64_t WriteIndirectObject(TPdfWriteBuffer& out, const TPDFIndObj& o) {
  // Taken before any text is added: the cross-reference entry must point at the object's number.
  const int64_t at = out.Position();
  std::string text = std::to_string(o.Number()) + " " + std::to_string(o.Generation()) + " obj\n";
  if (auto* s = AsStream(o.Object())) {
    // Stream data goes out as it is, without copying it into the text.
    text += s->Dictionary() ? s->Dictionary()->Serialise() : std::string("<<\n>>\n");
    text += "stream\n";
    out.Add(text);
    out.Add(s->Data());
    out.Add("\nendstream\nendobj\n");
    return at;
  }
  text += o.Object()->Serialise();
  if (text.back() != '\n') text += '\n';
  text += "endobj\n";
  out.Add(text);
  return at;
}
}  // namespace

// What a streamed save writes between requests to take it to the disk.
constexpr int64_t kWritebackBytes = int64_t(1) << 20;

// Why a file could not be written: the system's reason, else a plain one.
static std::string WriteFailureText(const TSafeFileStream& file) {
  const std::string cause = file.FailureText();
  return cause.empty() ? std::string("the file could not be written") : cause;
}

// A save under way: the temporary file, its write buffer, and where each
// object already written lies (-1: not written yet), by list index.
struct TPDFDocument::TStreamedSave {
  // Out asks File for its position when it is made, so File must be constructed first.
  explicit TStreamedSave(const std::string& target) : Target(target), File(target), Out(File) {}
  std::string Target;
  TSafeFileStream File;  // declared before Out: the buffer goes first
  TPdfWriteBuffer Out;
  // May be shorter than the object list; objects beyond its end count as not written.
  std::vector<int64_t> Offsets;
  int64_t WritebackAt = 0;  // where the disk was last asked to take what was written
  bool Failed = false;
};

// Refused while another streamed save is open, or once stream data has been given up. Images made
// before this call are not streamed; WriteBody writes them at the end.
bool TPDFDocument::BeginSaveToFile(const std::string& fileName) {
  if (FStreamed || FDataGone) return false;
  FWriteFailure.clear();
  try {
    FStreamed = std::make_unique<TStreamedSave>(fileName);
    WriteFileHeader(FStreamed->Out, FVersion);
    return true;
  } catch (...) {
    FStreamed.reset();
    return false;
  }
}

void TPDFDocument::StreamObjectsFrom(size_t from) {
  TStreamedSave& st = *FStreamed;
  if (st.Failed) return;
  try {
    if (st.Offsets.size() < FIndirect.size()) st.Offsets.resize(FIndirect.size(), -1);
    for (size_t i = from; i < FIndirect.size(); ++i) {
      auto* s = AsStream(FIndirect[i]->Object());
      // Only streams go out now. Dictionaries and other objects can still change, so they keep -1
      // and wait for WriteBody. An offset already set means the object is in the file and must not
      // be written twice.
      if (!s || st.Offsets[i] >= 0) continue;
      st.Offsets[i] = WriteIndirectObject(st.Out, *FIndirect[i]);
      FDataGone = true;
      // The data is in the file now; its Length entry stays as written. A
      // check of the data takes it over from here.
      TPdfBytes data = s->TakeData();
      FChecks.HandOver(s, data);
    }
    // Each few megabytes go on to the disk while the rest is made, so that
    // the flush at the end has little left to wait for.
    if (st.Out.Position() - st.WritebackAt >= kWritebackBytes) {
      st.File.StartWriteback();
      st.WritebackAt = st.Out.Position();
    }
  } catch (...) {
    // Stops later streaming and makes the final save return false. The exception goes on to
    // whoever was adding the image.
    st.Failed = true;
    FWriteFailure = WriteFailureText(st.File);
    throw;
  }
}

// Waits for the checks to end and keeps the fault found. Page 0 means none, which is why images
// are given a page number of at least 1.
bool TPDFDocument::DataChecked() {
  FDataFault = FChecks.Wait();
  return FDataFault.Page == 0;
}

// A failure part way returns false and may leave part of the document in the stream; dropping that
// is left to the caller.
bool TPDFDocument::SaveToStream(TStream& stream) {
  if (FDataGone || !DataChecked()) return false;
  try {
    TPdfWriteBuffer out(stream);
    WriteFileHeader(out, FVersion);
    WriteBody(out, nullptr);
    return true;
  } catch (...) {
    return false;
  }
}

// Writes the objects not yet in the file, then the table and the trailer. The offsets in written
// go by list index but the table by object number: index 4 belongs to object 5. A null written
// means that every object is written here.
void TPDFDocument::WriteBody(TPdfWriteBuffer& out, const std::vector<int64_t>* written) {
  FXRef.clear();
  const int m = FIndirect.empty() ? 0 : FIndirect.back()->Number();
  FXRef.resize(static_cast<size_t>(m) + 1);
  // Entry 0 is the head of the free list, with generation 65535, as the PDF format requires.
  FXRef[0] = {0, 65535, 0, false};
  for (int i = 1; i <= m; ++i) FXRef[static_cast<size_t>(i)] = {i, 0, 0, true};
  for (size_t i = 0; i < FIndirect.size(); ++i) {
    const TPDFIndObj& o = *FIndirect[i];
    TPDFXRefEntry& e = FXRef[static_cast<size_t>(o.Number())];
    e.Generation = o.Generation() < 0 ? 0 : o.Generation();
    if (written && i < written->size() && (*written)[i] >= 0) e.Offset = (*written)[i];
    else e.Offset = WriteIndirectObject(out, o);
  }
  const int64_t xrefPos = out.Position();
  std::string x = "xref\n0 " + std::to_string(m + 1) + "\n";
  x.reserve(x.size() + FXRef.size() * 20);
  for (const auto& e : FXRef) {
    char line[48];
    // Each entry must be exactly 20 bytes, since readers find one by multiplying its number.
    // Offset 1234 gives "0000001234 00000 n", a space and a newline.
    std::snprintf(line, sizeof line, "%010lld %05d %c \n", static_cast<long long>(e.Offset), e.Generation,
                  e.InUse ? 'n' : 'f');
    x += line;
  }
  x += "trailer\n" + FTrailer->Serialise();
  x += "startxref\n" + std::to_string(xrefPos) + "\n%%EOF\n";
  out.Add(x);
  out.Flush();
}

bool TPDFDocument::SaveDocumentToFile(const std::string& fileName) {
  if (FStreamed) {
    // Another name is turned down without ending the streamed save, which can still be finished
    // under its own name.
    if (fileName != FStreamed->Target) return false;
    // One try at the commit: whatever happens, the streamed save ends here.
    std::unique_ptr<TStreamedSave> st = std::move(FStreamed);
    try {
      if (st->Failed) return false;
      WriteBody(st->Out, &st->Offsets);
      // The last checks of the pages' data finish while the file goes to
      // the disk (this thread takes its share of them meanwhile); it
      // replaces the target only when they found no fault.
      TSafeFileStream* file = &st->File;
      std::thread sync;
      try {
        sync = std::thread([file] { file->SyncNow(); });
      } catch (...) {
        // No thread could be started, so the file is synced here before the checks are waited for.
        file->SyncNow();
      }
      bool checked = false;
      try {
        checked = DataChecked();
      } catch (...) {
        // Destroying a thread that is still joinable ends the program, and this one uses the file
        // that st owns. It must be joined before the exception leaves.
        if (sync.joinable()) sync.join();
        throw;
      }
      if (sync.joinable()) sync.join();
      if (!checked) {
        // FDataFault tells the reason here; the write itself did not fail.
        st->File.Discard();
        return false;
      }
      if (st->File.Commit()) return true;
      FWriteFailure = WriteFailureText(st->File);
      return false;
    } catch (...) {
      FWriteFailure = WriteFailureText(st->File);
      return false;
    }
  }
  FWriteFailure.clear();
  // Checked before the file is created, so that faulty data leaves the disk untouched.
  if (FDataGone || !DataChecked()) return false;
  try {
    TSafeFileStream file(fileName);
    if (!SaveToStream(file)) {
      // SaveToStream swallows the exception, so the file itself is asked whether writing was the
      // cause.
      if (file.Failed()) FWriteFailure = WriteFailureText(file);
      file.Discard();
      return false;
    }
    if (file.Commit()) return true;
    FWriteFailure = WriteFailureText(file);
    return false;
  } catch (const EFCreateError& e) {
    // Creation failed, so there is no file object to ask; the exception carries the reason.
    FWriteFailure = e.what();
    return false;
  } catch (...) {
    return false;
  }
}
