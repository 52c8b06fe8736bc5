/*
 * Sorts and stores JPEG markers, and converts IPTC datasets to and from their byte format. A
 * marker list keeps data and types in two parallel vectors, so an entry is added, moved or deleted
 * in both at once. For IPTC, LoadFromBuffer finds the block of datasets and ParseDatasets appends
 * them one by one; SaveToBuffer writes them back behind one of two headers. Edits raise a changed
 * flag, which loading a buffer lowers again at its end.
 */
#include "imaging/model/PxMarkers.h"

#include <cstring>
#include <string>

#include "platform/core/Exceptions.h"

// Sees the entries only through their indices: compare(a, b) is negative, zero or positive as
// entry a sorts before, with or after entry b, and swap(a, b) must exchange everything that
// belongs to the two entries.
void QuickSortIndexed(int count, const std::function<void(int, int)>& swap,
                      const std::function<int(int, int)>& compare) {
  if (count <= 0) return;
  // Recursion on the left part, iteration on the right.
  std::function<void(int, int)> sortRange = [&](int l, int r) {
    int i;
    do {
      i = l;
      int j = r;
      // The pivot is known by its index, not its value, because the callbacks cannot hand out a
      // copy of an entry.
      int p = (l + r) / 2;
      do {
        while (compare(i, p) < 0) ++i;
        while (compare(j, p) > 0) --j;
        if (i <= j) {
          // The swap below may move the pivot entry itself, so p follows it. With i = 2, j = 5 and
          // p = 2 the pivot lands at 5, and later compares must use index 5.
          if (i == p)
            p = j;
          else if (j == p)
            p = i;
          if (i != j) swap(i, j);
          ++i;
          --j;
        }
      } while (i <= j);
      // The left part l..j is done by recursion, then the loop goes on with i..r.
      if (l < j) sortRange(l, j);
      l = i;
    } while (i < r);
  };
  sortRange(0, count - 1);
}

// ---------------------------------------------------------------------------
// TPxMarkerList

void TPxMarkerList::CheckIndex(int i) const {
  if (i < 0 || i >= Count()) throw EListError("Marker index out of bounds (" + std::to_string(i) + ")");
}

// An empty marker gives nullptr, so a null result does not mean a bad index; that throws
// EListError.
uint8_t* TPxMarkerList::MarkerData(int i) {
  CheckIndex(i);
  return FData[i].empty() ? nullptr : FData[i].data();
}
const uint8_t* TPxMarkerList::MarkerData(int i) const {
  CheckIndex(i);
  return FData[i].empty() ? nullptr : FData[i].data();
}
uint8_t TPxMarkerList::MarkerType(int i) const {
  CheckIndex(i);
  return FTypes[i];
}
int TPxMarkerList::MarkerLength(int i) const {
  CheckIndex(i);
  return static_cast<int>(FData[i].size());
}

int TPxMarkerList::IndexOfType(uint8_t type) const {
  for (int i = 0; i < Count(); ++i)
    if (FTypes[i] == type) return i;
  return -1;
}

int TPxMarkerList::AddMarker(uint8_t type, const void* data, int length) {
  // A null pointer is accepted with length 0 and gives a marker without data, such as a bare type
  // entry.
  if (length < 0 || length > MaxMarkerDataLength || (length > 0 && !data)) return -1;
  const auto* p = static_cast<const uint8_t*>(data);
  FData.emplace_back(p, p + length);
  FTypes.push_back(type);
  return Count() - 1;
}

bool TPxMarkerList::SetMarker(int i, uint8_t type, const void* data, int length) {
  if (i < 0 || i >= Count()) return false;
  if (length < 0 || length > MaxMarkerDataLength || (length > 0 && !data)) return false;
  const auto* p = static_cast<const uint8_t*>(data);
  FData[i].assign(p, p + length);
  FTypes[i] = type;
  return true;
}

void TPxMarkerList::DeleteMarker(int i) {
  CheckIndex(i);
  FData.erase(FData.begin() + i);
  FTypes.erase(FTypes.begin() + i);
}

void TPxMarkerList::Clear() {
  FData.clear();
  FTypes.clear();
}

void TPxMarkerList::Assign(const TPxMarkerList* source) {
  if (!source || source == this) return;
  FData = source->FData;
  FTypes = source->FTypes;
}

void TPxMarkerList::SortMarkers() {
  auto swapEntries = [this](int a, int b) {
    std::swap(FData[a], FData[b]);
    std::swap(FTypes[a], FTypes[b]);
  };
  // Types are unsigned bytes, so their difference as int cannot overflow and has the sign the sort
  // expects.
  QuickSortIndexed(Count(), swapEntries, [this](int a, int b) { return int(FTypes[a]) - int(FTypes[b]); });
  const int first = IndexOfType(0xE1);
  if (first < 0) return;
  // After sorting, the APP1 entries (0xE1) stand together from index first on. Each later one that
  // starts with "Exif" is swapped to the front; with several such blocks the last one found ends
  // up there.
  for (int i = first + 1; i < Count(); ++i) {
    if (FTypes[i] == 0xE1 && FData[i].size() >= 4 && std::memcmp(FData[i].data(), "Exif", 4) == 0)
      swapEntries(first, i);
  }
}

// ---------------------------------------------------------------------------
// TPxIPTCInfoList

namespace {
constexpr uint8_t kTagMarker = 0x1C;
const char kPhotoshopId[] = "Photoshop 3.0";  // 13 characters and its NUL
constexpr int kPhotoshopIdSize = 14;
constexpr uint16_t kIptcResourceId = 0x0404;

uint32_t BE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}
void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Walks Photoshop image resources ("8BIM", id, Pascal name padded to even,
// size, data padded to even) for the IPTC resource. True with its span when
// found inside the block.
bool FindIptcResource(const uint8_t* p, int64_t length, int64_t& dataStart, int64_t& dataLength) {
  int64_t pos = 0;
  while (pos + 4 <= length && std::memcmp(p + pos, "8BIM", 4) == 0) {
    if (pos + 7 > length) return false;
    const uint16_t id = static_cast<uint16_t>(p[pos + 4] << 8 | p[pos + 5]);
    const int nameLength = p[pos + 6];
    // The field is the length byte plus the name, rounded up to even: a name of 3 characters takes
    // 4 bytes, an empty one takes 2.
    int64_t next = pos + 6 + ((1 + nameLength + 1) & ~1);  // length byte + name, padded to even
    if (next + 4 > length) return false;
    const int64_t size = BE32(p + next);
    next += 4;
    // Size is an unsigned 32-bit value held in 64 bits, so it cannot turn negative here. Comparing
    // it with the bytes left keeps the reported span inside the block.
    if (size > length - next) return false;
    if (id == kIptcResourceId) {
      dataStart = next;
      dataLength = size;
      return true;
    }
    // An odd size is followed by one pad byte that the size does not count.
    pos = next + size + (size & 1);
  }
  return false;
}
}  // namespace

void TPxIPTCInfoList::CheckIndex(int i) const {
  if (i < 0 || i >= Count()) throw EListError("IPTC dataset index out of bounds (" + std::to_string(i) + ")");
}
int TPxIPTCInfoList::RecordNumber(int i) const {
  CheckIndex(i);
  return FItems[i].Record;
}
int TPxIPTCInfoList::DataSetNumber(int i) const {
  CheckIndex(i);
  return FItems[i].DataSet;
}
int TPxIPTCInfoList::DataLength(int i) const {
  CheckIndex(i);
  return static_cast<int>(FItems[i].Data.size());
}
const uint8_t* TPxIPTCInfoList::Data(int i) const {
  CheckIndex(i);
  return FItems[i].Data.empty() ? nullptr : FItems[i].Data.data();
}
int TPxIPTCInfoList::IndexOf(int record, int dataset) const {
  for (int i = 0; i < Count(); ++i)
    if (FItems[i].Record == record && FItems[i].DataSet == dataset) return i;
  return -1;
}

int TPxIPTCInfoList::AppendDataset(int record, int dataset, const void* data, int length) {
  TItem item;
  item.Record = record;
  item.DataSet = dataset;
  // With null data or a length of 0 or less, the dataset is still added, only without bytes.
  if (length > 0 && data) {
    const auto* p = static_cast<const uint8_t*>(data);
    item.Data.assign(p, p + length);
  }
  FItems.push_back(std::move(item));
  FChangedByUser = true;
  return Count() - 1;
}

void TPxIPTCInfoList::Clear() {
  FItems.clear();
  FChangedByUser = true;
}

void TPxIPTCInfoList::Assign(const TPxIPTCInfoList* source) {
  if (!source) return;
  if (source != this) FItems = source->FItems;
  // The flag is raised even when source is this list.
  FChangedByUser = true;
}

std::vector<uint8_t> TPxIPTCInfoList::SaveToBuffer(bool photoshopWrapper) const {
  std::vector<uint8_t> out;
  if (FItems.empty()) return out;
  if (photoshopWrapper) {
    // Signature, resource id 0x0404, an empty name padded to 2 bytes, and 4 bytes for the size,
    // which is filled in once the total is known.
    const uint8_t resource[12] = {'8', 'B', 'I', 'M', 0x04, 0x04, 0, 0, 0, 0, 0, 0};
    out.resize(kPhotoshopIdSize + sizeof resource);
    std::memcpy(out.data(), kPhotoshopId, kPhotoshopIdSize);
    std::memcpy(out.data() + kPhotoshopIdSize, resource, sizeof resource);
  } else {
    const uint8_t version[7] = {0x1C, 0x02, 0x00, 0x00, 0x02, 0x00, 0x02};
    out.assign(version, version + sizeof version);
  }
  uint64_t total = 0;
  for (const TItem& item : FItems) {
    // Record 2, dataset 0 is the version entry: the bare form has already written its own as the
    // 7-byte prefix, so a stored one would appear twice. Datasets without data are not written, so
    // they do not survive saving and loading.
    if ((item.Record == 2 && item.DataSet == 0) || item.Data.empty()) continue;
    const uint32_t n = static_cast<uint32_t>(item.Data.size());
    out.push_back(kTagMarker);
    out.push_back(static_cast<uint8_t>(item.Record));
    out.push_back(static_cast<uint8_t>(item.DataSet));
    // Below 0x8000 the length fits in two bytes with the top bit clear: 300 becomes 0x01 0x2C.
    // From 0x8000 on, the top bit marks the extended form, where 0x80 0x04 announces a 4-byte
    // length.
    if (n < 0x8000) {
      out.push_back(static_cast<uint8_t>(n >> 8));
      out.push_back(static_cast<uint8_t>(n));
      total += 5;
    } else {
      uint8_t ext[6] = {0x80, 0x04};
      PutBE32(ext + 2, n);
      out.insert(out.end(), ext, ext + 6);
      total += 9;
    }
    out.insert(out.end(), item.Data.begin(), item.Data.end());
    total += n;
  }
  // The pad byte makes the output even but is left out of total, so the size field covers only the
  // datasets.
  if (out.size() & 1) out.push_back(0);
  // The size field stands at 22: 14 bytes of identifier, 4 of signature, 2 of id and 2 of name.
  if (photoshopWrapper) PutBE32(out.data() + 22, static_cast<uint32_t>(total));
  return out;
}

// Appends datasets until the data ends or a byte other than the tag marker follows, both of which
// count as success. Returns false when a length reaches past the buffer or is too large for an
// int; what was appended before stays.
bool TPxIPTCInfoList::ParseDatasets(const uint8_t* p, int64_t length, bool findStart) {
  int64_t pos = 0;
  if (findStart) {
    // A bare buffer may carry other bytes first; a run of tag markers counts
    // as one at its last byte.
    while (pos < length && p[pos] != kTagMarker) ++pos;
    while (pos + 1 < length && p[pos + 1] == kTagMarker) ++pos;
  }
  while (pos < length) {
    if (p[pos] != kTagMarker) break;
    if (pos + 5 >= length) break;
    const int record = p[pos + 1];
    const int dataset = p[pos + 2];
    int64_t header = 5;
    int64_t n;
    if (p[pos + 3] & 0x80) {
      header = 9;
      if (pos + header > length) return false;
      n = BE32(p + pos + 5);
      if (n > 0x7FFFFFFF) return false;
    } else {
      n = p[pos + 3] << 8 | p[pos + 4];
    }
    // Checked before AppendDataset copies the bytes, so the copy never reads past the buffer.
    if (n > length - pos - header) return false;
    AppendDataset(record, dataset, p + pos + header, static_cast<int>(n));
    pos += header + n;
  }
  return true;
}

bool TPxIPTCInfoList::LoadFromBuffer(const void* buffer, int64_t length) {
  Clear();
  if (length <= 0 || !buffer) return true;
  const auto* p = static_cast<const uint8_t*>(buffer);
  bool ok = true;
  int64_t start = 0;
  if (length >= kPhotoshopIdSize && std::memcmp(p, kPhotoshopId, kPhotoshopIdSize) == 0) start = kPhotoshopIdSize;
  if (length - start >= 4 && std::memcmp(p + start, "8BIM", 4) == 0) {
    // Image resources: the datasets are the IPTC resource's data.
    int64_t dataStart = 0, dataLength = 0;
    // Resources without an IPTC entry are not an error: the list stays empty and the result is
    // true.
    if (FindIptcResource(p + start, length - start, dataStart, dataLength))
      ok = ParseDatasets(p + start + dataStart, dataLength, false);  // begins with a dataset
  } else {
    ok = ParseDatasets(p, length, true);
  }
  // Clear and AppendDataset have raised the flag along the way; freshly loaded data does not count
  // as a user's change.
  FChangedByUser = false;
  return ok;
}
