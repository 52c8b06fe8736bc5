// JPEG application and comment markers kept with an image, and IPTC
// datasets with their record-format reader and writer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// In-place quicksort over indices 0..count-1 through callbacks. Entries of
// equal key are not kept in order.
void QuickSortIndexed(int count, const std::function<void(int, int)>& swap,
                      const std::function<int(int, int)>& compare);

// Largest data a JPEG marker segment can carry (the 16-bit segment length
// counts itself).
constexpr int MaxMarkerDataLength = 65533;

class TPxMarkerList {
public:
  TPxMarkerList() = default;
  TPxMarkerList(const TPxMarkerList&) = delete;
  TPxMarkerList& operator=(const TPxMarkerList&) = delete;

  int Count() const { return static_cast<int>(FTypes.size()); }
  // Bytes of marker i, without the marker code and the 2-byte length.
  uint8_t* MarkerData(int i);
  const uint8_t* MarkerData(int i) const;
  // Marker code without the 0xFF prefix (224..239 APP0..APP15, 254 COM).
  uint8_t MarkerType(int i) const;
  int MarkerLength(int i) const;
  int IndexOfType(uint8_t type) const;
  // Appends a copy of the data. A block over MaxMarkerDataLength bytes (or a
  // negative length) is refused: the list is unchanged and -1 returned.
  // Returns the new index otherwise.
  int AddMarker(uint8_t type, const void* data, int length);
  // Replaces marker i by a copy of the data with a new type; false (list
  // unchanged) for a bad index or a block over MaxMarkerDataLength.
  bool SetMarker(int i, uint8_t type, const void* data, int length);
  void DeleteMarker(int i);
  void Clear();
  void Assign(const TPxMarkerList* source);
  // Sorts by type ascending; the first APP1 then holds an "Exif" block when
  // any APP1 does.
  void SortMarkers();

private:
  void CheckIndex(int i) const;
  std::vector<std::vector<uint8_t>> FData;
  std::vector<uint8_t> FTypes;
};

class TPxIPTCInfoList {
public:
  TPxIPTCInfoList() = default;
  TPxIPTCInfoList(const TPxIPTCInfoList&) = delete;
  TPxIPTCInfoList& operator=(const TPxIPTCInfoList&) = delete;

  int Count() const { return static_cast<int>(FItems.size()); }
  int RecordNumber(int i) const;
  int DataSetNumber(int i) const;
  int DataLength(int i) const;
  const uint8_t* Data(int i) const;
  // Index of the first dataset with these numbers, -1 when none.
  int IndexOf(int record, int dataset) const;
  int AppendDataset(int record, int dataset, const void* data, int length);
  void Clear();
  void Assign(const TPxIPTCInfoList* source);
  // The record format of the datasets: with photoshopWrapper, after the
  // 26-byte "Photoshop 3.0" image-resource header (for JPEG APP13), else
  // after the 7-byte record-version dataset (TIFF, PSD). Empty when the list
  // is empty.
  std::vector<uint8_t> SaveToBuffer(bool photoshopWrapper) const;
  // Clears and reads datasets from a record-format buffer, bare or wrapped
  // in Photoshop image resources. Returns false when the buffer was damaged
  // (the datasets read before the damage are kept).
  bool LoadFromBuffer(const void* buffer, int64_t length);

  bool ChangedByUser() const { return FChangedByUser; }
  void SetChangedByUser(bool v) { FChangedByUser = v; }

private:
  struct TItem {
    int Record = 0;
    int DataSet = 0;
    std::vector<uint8_t> Data;
  };
  void CheckIndex(int i) const;
  bool ParseDatasets(const uint8_t* p, int64_t length, bool findStart);
  std::vector<TItem> FItems;
  bool FChangedByUser = false;
};
