// TPxTagsHandler: a free-standing TIFF tag directory with the data of its
// tags, kept in one memory stream so that a block of tags (the EXIF maker
// note) can travel with an image's parameters and be written again unchanged.
//
// Stream layout, little-endian, offsets from the start of the stream:
//   0           2       n, the number of entries
//   2           12 * n  the entries: tag (16), field type (16, TIFF types
//                       1..12), count (32), value or offset (32)
//   2 + 12 * n  rest    the data of every entry longer than 4 bytes; such an
//                       entry's fourth field is the offset of its block
// Data of at most 4 bytes stays in the fourth field. An empty stream stands
// for no tags.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/core/Streams.h"

#pragma pack(push, 1)
struct TPxTagEntry {
  uint16_t Tag = 0;
  uint16_t FieldType = 0;
  uint32_t Count = 0;
  uint32_t ValueOrOffset = 0;
};
#pragma pack(pop)
static_assert(sizeof(TPxTagEntry) == 12);

struct TPxTagDirectory {
  bool LittleEndian = true;
  TMemoryStream* Stream = nullptr;
  std::vector<TPxTagEntry> Entries;
  uint16_t EntryCount = 0;
  uint32_t StreamBase = 0;
  uint32_t Reserved = 0;
};

// Bytes of one value of a TIFF field type (1..12); 0 for unknown types.
int TiffFieldTypeSize(uint16_t fieldType);
// Bytes of an entry's data (count * type size); -1 for an unknown type.
int64_t TagDataSize(const TPxTagEntry& entry);

class TPxTagsHandler {
public:
  TPxTagsHandler();
  ~TPxTagsHandler();
  TPxTagsHandler(const TPxTagsHandler&) = delete;
  TPxTagsHandler& operator=(const TPxTagsHandler&) = delete;

  TMemoryStream* Data() { return FData.get(); }
  const TPxTagDirectory& TagDirectory() const { return FDirectory; }

  // Parses the stream into the directory. An empty stream gives an empty
  // directory. A stream shorter than its count promises gives only the
  // entries it holds completely, and entries whose data (a type outside
  // 1..12, or a data block running past the end of the stream) cannot be
  // found are left out, so every entry read refers to bytes that exist.
  void ReadDirectory();
  // The stream becomes a copy of the source's; then ReadDirectory.
  void Assign(TPxTagsHandler* source);
  // Empties the stream and the directory.
  void Clear();

  // The data bytes of entry index (from the value field or from the data
  // area); empty for an index outside the directory.
  std::vector<uint8_t> EntryData(int index);

private:
  std::unique_ptr<TMemoryStream> FData;
  TPxTagDirectory FDirectory;
};
