// One PDF document held in memory: its object pool, the numbered indirect
// objects, the trailer, the page tree and the image and font resources, and
// the writer that stores it as a PDF 1.4 file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pdf/PdfDataChecks.h"
#include "pdf/PdfImage.h"
#include "pdf/PdfObjects.h"
#include "pdf/PdfPageTree.h"
#include "pdf/PdfPainter.h"
#include "platform/core/Streams.h"

class TPdfWriteBuffer;

struct TPDFXRefEntry {
  int Number = 0;
  int Generation = 0;
  int64_t Offset = 0;
  bool InUse = false;
};

class TPDFIndObj {
public:
  TPDFIndObj(int number, int generation, TPDFObject* object)
      : FNumber(number), FGeneration(generation), FObject(object) {}
  int Number() const { return FNumber; }
  int Generation() const { return FGeneration; }
  bool Loaded() const { return true; }
  TPDFObject* Object() const { return FObject; }

private:
  int FNumber;
  int FGeneration;
  TPDFObject* FObject;
};

class TPDFDocument {
public:
  TPDFDocument();
  ~TPDFDocument();
  TPDFDocument(const TPDFDocument&) = delete;
  TPDFDocument& operator=(const TPDFDocument&) = delete;

  void Clear();
  bool NewBlankDocument();
  TPDFIndObj* AddIndirectObject(TPDFObject* object);
  TPDFIndRef* AddIndirectReference(TPDFObject* object);
  TPDFIndObj* FindIndirectObject(int number, int generation) const;
  TPDFDictionary* InfoDictionary();
  TPDFDictionary* Catalog();
  TPDFDictionary* PagesNode();
  int PageCount() { return FPageTree ? FPageTree->PageCount() : 0; }
  // Sets (text given) or removes (hasText false) one text entry of Info.
  void SetInfoEntry(const std::string& key, const std::string& text, bool hasText = true);
  int EncryptionState() const { return 0; }

  // Data the image embeds as it is (CCITT strips) is checked by decoding it
  // once: at once (the image is refused), or during a streamed save beside
  // the work that follows, the save waiting for the checks and failing when
  // one found a fault (DataFault names the page).
  TPDFImage* CreateImageFromStream(TStream& stream, int pageIndex, int compress);
  // Why the last save failed a page's data ("Page" 0 when none did).
  const TPDFDataChecks::TFault& DataFault() const { return FDataFault; }
  int ImageCount() const { return static_cast<int>(FImages.size()); }
  TPDFImage* ImageByIndex(int i) const;
  bool HasImage(const TPDFImage* image) const;
  TPDFFont* AddStandardFont(int index);
  int FontCount() const { return static_cast<int>(FFonts.size()); }
  TPDFFont* FontByIndex(int i) const;
  bool HasFont(const TPDFFont* font) const;

  // Writes the whole file; false when anything failed (what was written stays),
  // when a page's data failed its check, or when image data already went
  // out to a streamed save.
  bool SaveToStream(TStream& stream);
  // Writes through a temporary sibling file renamed over the target only
  // when every byte was written and flushed to the disk: a failed save leaves
  // any old file intact.
  bool SaveDocumentToFile(const std::string& fileName);

  // A streamed save. BeginSaveToFile makes the temporary sibling file of the
  // target at once; from then on the data of every image added goes out to
  // it as the image is made, instead of waiting in memory for the save, and
  // SaveDocumentToFile with the same name writes the rest and replaces the
  // target (flushed to the disk first), as a plain save does. Until that
  // commit the target stays as it was: a document cleared or destroyed
  // first, or a save that fails, removes the temporary file. Image data that
  // went out is no longer held, so the document is then saved to that target
  // once and nowhere else (other saves return false). False when the file
  // cannot be made or a streamed save is already running.
  bool BeginSaveToFile(const std::string& fileName);
  bool SavingStreamed() const { return FStreamed != nullptr; }
  // Why the file of the last save (streamed or not) could not be written, as
  // a message part ("no space left on device"); empty when writing did not
  // fail. A failed write is never a fault of the page being added.
  const std::string& WriteFailure() const { return FWriteFailure; }

  TPDFStructure& Pool() { return FPool; }
  TPDFDictionary* Trailer() const { return FTrailer; }
  TPDFPageTree* PageTree() const { return FPageTree.get(); }
  const std::vector<std::unique_ptr<TPDFIndObj>>& IndirectObjects() const { return FIndirect; }
  const std::vector<TPDFXRefEntry>& XRef() const { return FXRef; }
  const std::string& Version() const { return FVersion; }

  double UnitScale = 1.0;
  int Origin = 0;
  int CompressImages = 0;
  int CompressFonts = 0;
  bool ImagePreview = false;

private:
  struct TStreamedSave;
  std::string NewResourceName(const char* prefix);
  // Sends the stream objects from index `from` of the indirect list out to
  // the streamed save, dropping their data.
  void StreamObjectsFrom(size_t from);
  // Every object not written yet (written: offsets by list index, -1 for
  // not written), then the cross-reference table and the trailer.
  void WriteBody(TPdfWriteBuffer& out, const std::vector<int64_t>* written);

  // Waits for the checks of the data embedded as it is: true when none
  // found a fault, else false with the fault in FDataFault.
  bool DataChecked();

  TPDFDataChecks FChecks;
  TPDFDataChecks::TFault FDataFault;
  std::unique_ptr<TStreamedSave> FStreamed;
  // Some stream data went out to a streamed save and is held no more.
  bool FDataGone = false;
  std::string FWriteFailure;

  std::vector<TPDFXRefEntry> FXRef;
  int32_t FNameCounter = 0;
  std::string FVersion = "1.4";
  TPDFStructure FPool;
  std::vector<std::unique_ptr<TPDFIndObj>> FIndirect;
  TPDFDictionary* FTrailer = nullptr;
  std::unique_ptr<TPDFPageTree> FPageTree;
  std::vector<std::unique_ptr<TPDFImage>> FImages;
  std::vector<std::unique_ptr<TPDFFont>> FFonts;
  uint64_t FInstance;
};
