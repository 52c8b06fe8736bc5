/*
 * Parses a little-endian tag directory out of a memory stream and hands out the data of single
 * entries. The stream holds the real content, and the directory is an index derived from it by
 * ReadDirectory. Assign and Clear change the stream and parse again; code that writes through
 * Data() must call ReadDirectory itself before the entries match.
 */
#include "imaging/model/PxTagsHandler.h"

#include <cstring>

namespace {
// Built byte by byte, so neither the alignment of p nor the byte order of the machine matters.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
}  // namespace

int TiffFieldTypeSize(uint16_t fieldType) {
  switch (fieldType) {
    case 1:   // BYTE
    case 2:   // ASCII
    case 6:   // SBYTE
    case 7:   // UNDEFINED
      return 1;
    case 3:   // SHORT
    case 8:   // SSHORT
      return 2;
    case 4:   // LONG
    case 9:   // SLONG
    case 11:  // FLOAT
      return 4;
    case 5:   // RATIONAL
    case 10:  // SRATIONAL
    case 12:  // DOUBLE
      return 8;
    default: return 0;
  }
}

int64_t TagDataSize(const TPxTagEntry& entry) {
  const int size = TiffFieldTypeSize(entry.FieldType);
  if (size == 0) return -1;
  // Widened before multiplying: a 32-bit count times 8 does not fit in 32 bits.
  return static_cast<int64_t>(entry.Count) * size;
}

// The directory borrows the stream. FData is emptied and refilled but not replaced, so this
// pointer stays valid as long as the handler.
TPxTagsHandler::TPxTagsHandler() : FData(std::make_unique<TMemoryStream>()) { FDirectory.Stream = FData.get(); }

TPxTagsHandler::~TPxTagsHandler() = default;

void TPxTagsHandler::ReadDirectory() {
  FDirectory.Entries.clear();
  FDirectory.EntryCount = 0;
  FDirectory.StreamBase = 0;
  FDirectory.LittleEndian = true;
  const int64_t size = FData->Size();
  if (size < 2) return;
  const auto* bytes = static_cast<const uint8_t*>(FData->Memory());
  const uint16_t promised = Le16(bytes);
  // Only entries that lie completely inside the stream are read.
  const int64_t present = (size - 2) / 12;
  // A 30-byte stream has room for (30 - 2) / 12 = 2 entries, even if its count says 5.
  const int64_t n = promised < present ? promised : present;
  FDirectory.Entries.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    const uint8_t* p = bytes + 2 + 12 * i;
    TPxTagEntry e;
    e.Tag = Le16(p);
    e.FieldType = Le16(p + 2);
    e.Count = Le32(p + 4);
    e.ValueOrOffset = Le32(p + 8);
    const int64_t dataSize = TagDataSize(e);
    if (dataSize < 0) continue;
    // Three SHORTs take 6 bytes; at offset 100 they need a stream of at least 106 bytes.
    if (dataSize > 4 && (static_cast<int64_t>(e.ValueOrOffset) + dataSize > size)) continue;
    FDirectory.Entries.push_back(e);
  }
  // Counts the entries kept, so it can be lower than the stream's own count, and indexes can
  // differ from positions in the stream.
  FDirectory.EntryCount = static_cast<uint16_t>(FDirectory.Entries.size());
  FData->SetPosition(0);
}

void TPxTagsHandler::Assign(TPxTagsHandler* source) {
  // Assigning to itself must stop here, because the Clear below would empty the source too.
  if (!source || source == this) return;
  FData->Clear();
  const int64_t size = source->FData->Size();
  if (size > 0) FData->WriteBuffer(source->FData->Memory(), size);
  FData->SetPosition(0);
  ReadDirectory();
}

void TPxTagsHandler::Clear() {
  FData->Clear();
  ReadDirectory();
}

std::vector<uint8_t> TPxTagsHandler::EntryData(int index) {
  std::vector<uint8_t> out;
  if (index < 0 || index >= static_cast<int>(FDirectory.Entries.size())) return out;
  const TPxTagEntry& e = FDirectory.Entries[static_cast<size_t>(index)];
  const int64_t n = TagDataSize(e);
  // Covers a count of zero as well as an unknown type.
  if (n <= 0) return out;
  if (n <= 4) {
    // The value field as it lay in the stream (little-endian).
    const uint8_t v[4] = {static_cast<uint8_t>(e.ValueOrOffset), static_cast<uint8_t>(e.ValueOrOffset >> 8),
                          static_cast<uint8_t>(e.ValueOrOffset >> 16), static_cast<uint8_t>(e.ValueOrOffset >> 24)};
    out.assign(v, v + n);
    return out;
  }
  // ReadDirectory kept only entries whose block lies inside the stream; the
  // stream may have changed since, so check again.
  if (static_cast<int64_t>(e.ValueOrOffset) + n > FData->Size()) return out;
  const auto* bytes = static_cast<const uint8_t*>(FData->Memory());
  out.assign(bytes + e.ValueOrOffset, bytes + e.ValueOrOffset + n);
  return out;
}
