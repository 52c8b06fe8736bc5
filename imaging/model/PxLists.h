// Small growable arrays of fixed-size items with change flags. The typed
// lists hold the values of a scanner capability: its allowed values, a range
// (minimum, maximum, step) and a current value; the change flags tell the
// scanner connection which parts the application set, so that only those are
// sent to the source.
#pragma once

#include <cstdint>
#include <vector>

// Change flags of a list.
constexpr uint8_t pxlcItems = 1;
constexpr uint8_t pxlcRange = 2;
constexpr uint8_t pxlcCurrent = 4;

class TPxList {
public:
  explicit TPxList(int itemSize = 0) : FItemSize(itemSize) {}
  virtual ~TPxList() = default;
  TPxList(const TPxList&) = delete;
  TPxList& operator=(const TPxList&) = delete;

  // n items; the first min(count, n) are kept, new ones are zero. Flag items.
  virtual void SetCount(int n);
  // Removes item i; nothing for an index outside 0 .. count - 1.
  virtual void Delete(int i);
  // Count 0, no data, no change flags.
  virtual void Clear();
  // Copies count, item size, flags and items; nothing for nullptr.
  virtual void Assign(const TPxList* source);

  int Count() const { return FCount; }
  int ItemSize() const { return FItemSize; }
  uint8_t Changed() const { return FChanged; }
  void SetChanged(uint8_t flags) { FChanged = flags; }

  // Index of the first item whose bytes equal item's; -1 when none.
  int IndexOf(const void* item) const;
  // Appends a copy of the item; returns its index.
  int Add(const void* item);
  // Address of item i; nullptr outside 0 .. count - 1.
  void* GetItem(int i);
  const void* GetItem(int i) const;
  // Copies the item over item i when i is in range (flag items).
  void SetItem(int i, const void* item);

protected:
  std::vector<uint8_t> FData;
  int FCount = 0;
  int FItemSize = 0;
  uint8_t FChanged = 0;
};

// Real-valued capability values.
class TPxDoubleList : public TPxList {
public:
  TPxDoubleList() { Clear(); }
  void Clear() override;
  void Assign(const TPxList* source) override;

  int Add(double v) { return TPxList::Add(&v); }
  double GetItem(int i) const;
  void SetItem(int i, double v) { TPxList::SetItem(i, &v); }
  int IndexOf(double v) const { return TPxList::IndexOf(&v); }

  double RangeMin() const { return FRangeMin; }
  double RangeMax() const { return FRangeMax; }
  double RangeStep() const { return FRangeStep; }
  double CurrentValue() const { return FCurrent; }
  void SetRangeMin(double v) { FRangeMin = v; FChanged |= pxlcRange; }
  void SetRangeMax(double v) { FRangeMax = v; FChanged |= pxlcRange; }
  void SetRangeStep(double v) { FRangeStep = v; FChanged |= pxlcRange; }
  void SetCurrentValue(double v) { FCurrent = v; FChanged |= pxlcCurrent; }

private:
  double FRangeMin = 0, FRangeMax = 0, FRangeStep = 0, FCurrent = 0;
};

// Integer capability values.
class TPxIntegerList : public TPxList {
public:
  TPxIntegerList() { Clear(); }
  void Clear() override;
  void Assign(const TPxList* source) override;

  int Add(int32_t v) { return TPxList::Add(&v); }
  int32_t GetItem(int i) const;
  void SetItem(int i, int32_t v) { TPxList::SetItem(i, &v); }
  int IndexOf(int32_t v) const { return TPxList::IndexOf(&v); }

  int32_t RangeMin() const { return FRangeMin; }
  int32_t RangeMax() const { return FRangeMax; }
  uint32_t RangeStep() const { return FRangeStep; }
  int32_t CurrentValue() const { return FCurrent; }
  void SetRangeMin(int32_t v) { FRangeMin = v; FChanged |= pxlcRange; }
  void SetRangeMax(int32_t v) { FRangeMax = v; FChanged |= pxlcRange; }
  void SetRangeStep(uint32_t v) { FRangeStep = v; FChanged |= pxlcRange; }
  void SetCurrentValue(int32_t v) { FCurrent = v; FChanged |= pxlcCurrent; }

private:
  int32_t FRangeMin = 0, FRangeMax = 0;
  uint32_t FRangeStep = 0;
  int32_t FCurrent = 0;
};

// Records of a size given at construction.
class TPxRecordList : public TPxList {
public:
  explicit TPxRecordList(int recordSize) : TPxList(recordSize) {}
};
