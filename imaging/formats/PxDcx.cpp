/*
 * Counts, reads and inserts the PCX pages of a DCX stream, leaving the PCX coding itself to
 * LoadPcx and SavePcx. Everything rests on the offset table that ReadTable collects. Its offsets
 * count from where the DCX begins, which need not be the start of the stream, so the routines note
 * that position before they move. PageLength turns the offsets into page sizes. Insertion builds
 * the complete new file in memory and replaces the caller's stream last.
 */
#include "imaging/formats/PxDcx.h"

#include <vector>

#include "imaging/formats/PxFormatIO.h"
#include "imaging/formats/PxPcx.h"
#include "imaging/io/PxFormatRegistry.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxWriteNotes.h"
#include "imaging/io/PxProgress.h"
#include "imaging/model/PxStreams.h"
#include "platform/core/Streams.h"

namespace {

constexpr uint32_t kDcxMagic = 0x3ADE68B1u;
// Bounds the scan when the closing 0 is missing: ReadTable takes in 4096 bytes at most.
constexpr int kMaxTable = 1024;

// The page offsets of the table at the stream's position (up to the first 0).
std::vector<uint32_t> ReadTable(TStream& s) {
  std::vector<uint32_t> table;
  uint8_t b[4];
  for (int i = 0; i < kMaxTable; ++i) {
    if (s.Read(b, 4) != 4) break;
    const uint32_t off = pxfmt::GetLe32(b);
    if (off == 0) break;
    table.push_back(off);
  }
  return table;
}

// Page i runs from its offset to the next larger offset of any page, or to
// the end of the stream.
int64_t PageLength(const std::vector<uint32_t>& table, size_t i, int64_t start, int64_t size) {
  // Offsets need not ascend, so the whole table is searched for the nearest larger one. With
  // offsets 100, 500, 300, start 0 and size 1000, page 0 ends at 300 (200 bytes), page 1 at 1000
  // (500 bytes) and page 2 at 500 (200 bytes).
  int64_t end = size;
  for (uint32_t o : table)
    if (o > table[i] && start + int64_t(o) < end) end = start + o;
  const int64_t len = end - (start + int64_t(table[i]));
  return len > 0 ? len : 0;
}

}  // namespace

int DcxPageCount(TStream& stream) {
  const int64_t pos = stream.Position();
  int n = 0;
  try {
    stream.Seek(pos + 4, soBeginning);
    n = static_cast<int>(ReadTable(stream).size());
  } catch (...) {
    n = 0;
  }
  // Stands after the try block so that the position is put back after a failed read too.
  stream.Seek(pos, soBeginning);
  return n;
}

int DcxFilePageCount(const std::string& fileName) {
  try {
    TFileStream fs(fileName, fmOpenRead | fmShareDenyNone);
    return PxIsDcxFile(fs) ? DcxPageCount(fs) : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

void LoadDcxPage(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, TPxProgressRec& progress, bool paramsOnly) {
  const int64_t start = stream.Position();
  if (!PxIsDcxFile(stream)) {
    progress.SetAborting();
    return;
  }
  stream.Seek(start + 4, soBeginning);
  const std::vector<uint32_t> table = ReadTable(stream);
  if (table.empty()) {
    progress.SetAborting();
    return;
  }
  int index = params.DcxImageIndex();
  if (index < 0) index = 0;
  if (index >= static_cast<int>(table.size())) index = static_cast<int>(table.size()) - 1;
  // Reports the page really read: asking for page 9 of 3 gives index 2 and count 3.
  params.SetImageIndex(index);
  params.SetImageCount(static_cast<int>(table.size()));
  const int64_t size = stream.Size();
  stream.Seek(start + table[index], soBeginning);
  LoadPcx(stream, bitmap, params, PageLength(table, index, start, size), progress, paramsOnly);
}

void InsertDcxPage(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress) {
  const int64_t start = stream.Position();
  const int64_t size = stream.Size();
  std::vector<uint32_t> table;
  if (size - start > 0) {
    if (!PxIsDcxFile(stream)) {
      progress.SetAborting();
      return;
    }
    stream.Seek(start + 4, soBeginning);
    table = ReadTable(stream);
  }
  const size_t n = table.size();
  TMemoryStream mem;
  pxfmt::TWriter out(mem);
  out.Le32(kDcxMagic);
  // Reserves n + 1 offsets and the closing 0, because the places of the pages are known only once
  // they are appended. With two old pages that is 16 bytes after the magic, so the first page
  // lands at 20.
  const std::vector<uint8_t> zeros((n + 2) * 4, 0);
  out.Put(zeros.data(), static_cast<int64_t>(zeros.size()));
  std::vector<uint32_t> newTable;
  const int insertAt = params.DcxImageIndex();
  // Runs one step past the last old page, so insertAt == n appends. Old pages are copied byte for
  // byte, and as mem starts at 0 its positions are already the offsets to store.
  for (size_t p = 0; p <= n; ++p) {
    if (static_cast<int>(p) == insertAt) {
      newTable.push_back(static_cast<uint32_t>(mem.Position()));
      SavePcx(mem, bitmap, params, progress);
      if (progress.Aborted()) return;  // the stream passed in stays untouched
    }
    if (p < n) {
      const int64_t len = PageLength(table, p, start, size);
      newTable.push_back(static_cast<uint32_t>(mem.Position()));
      stream.Seek(start + table[p], soBeginning);
      if (len > 0 && mem.CopyFrom(stream, len) != len) {
        progress.SetAborting();
        return;
      }
    }
  }
  mem.Seek(4, soBeginning);
  // Overwrites the reserved zeros except the last, which ends the table.
  for (uint32_t o : newTable) out.Le32(o);
  if (out.Failed()) {
    progress.SetAborting();
    return;
  }
  // Only now is the caller's stream replaced.
  stream.Seek(start, soBeginning);
  stream.SetSize(start);
  pxfmt::TWriter dst(stream);
  dst.Put(mem.Memory(), mem.Size());
  if (dst.Failed()) progress.SetAborting();
}

void ReadDcxFile(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, bool paramsOnly, TPxProgressRec& progress) {
  LoadDcxPage(stream, bitmap, params, progress, paramsOnly);
}

void WriteDcxFile(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress) {
  NoteTransparencyDroppedIfAny(bitmap, params, ".dcx");
  InsertDcxPage(stream, bitmap, params, progress);
}
