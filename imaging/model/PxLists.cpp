/*
 * Stores items as raw bytes in one vector, item i at offset i * FItemSize, so one set of byte
 * copies and compares serves values of different sizes. The typed lists fix the item size and add
 * a range and a current value. Adding, replacing or deleting an item raises the pxlcItems flag,
 * while Clear drops data and flags together.
 */
#include "imaging/model/PxLists.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

void TPxList::SetCount(int n) {
  if (n < 0) n = 0;
  FData.resize(static_cast<size_t>(n) * static_cast<size_t>(FItemSize), 0);
  FCount = n;
  FChanged |= pxlcItems;
}

void TPxList::Delete(int i) {
  if (i < 0 || i >= FCount) return;
  const size_t at = static_cast<size_t>(i) * static_cast<size_t>(FItemSize);
  FData.erase(FData.begin() + static_cast<ptrdiff_t>(at), FData.begin() + static_cast<ptrdiff_t>(at + FItemSize));
  --FCount;
  FChanged |= pxlcItems;
}

void TPxList::Clear() {
  FData.clear();
  FData.shrink_to_fit();
  FCount = 0;
  FChanged = 0;
}

void TPxList::Assign(const TPxList* source) {
  if (!source || source == this) return;
  FCount = source->FCount;
  FItemSize = source->FItemSize;
  FChanged = source->FChanged;
  FData = source->FData;
}

// Compares bytes, not values: in a list of doubles, 0.0 does not find -0.0.
int TPxList::IndexOf(const void* item) const {
  for (int i = 0; i < FCount; ++i)
    if (std::memcmp(FData.data() + static_cast<size_t>(i) * FItemSize, item, static_cast<size_t>(FItemSize)) == 0)
      return i;
  return -1;
}

// SetCount adds a zeroed slot, raises the items flag and updates FCount, so the copy goes to
// FCount - 1. The item must lie outside this list, because growing may move the storage.
int TPxList::Add(const void* item) {
  SetCount(FCount + 1);
  std::memcpy(FData.data() + static_cast<size_t>(FCount - 1) * FItemSize, item, static_cast<size_t>(FItemSize));
  return FCount - 1;
}

void* TPxList::GetItem(int i) {
  if (i < 0 || i >= FCount) return nullptr;
  return FData.data() + static_cast<size_t>(i) * FItemSize;
}

const void* TPxList::GetItem(int i) const {
  if (i < 0 || i >= FCount) return nullptr;
  return FData.data() + static_cast<size_t>(i) * FItemSize;
}

void TPxList::SetItem(int i, const void* item) {
  if (i < 0 || i >= FCount) return;
  std::memcpy(FData.data() + static_cast<size_t>(i) * FItemSize, item, static_cast<size_t>(FItemSize));
  FChanged |= pxlcItems;
}

void TPxDoubleList::Clear() {
  TPxList::Clear();
  // The constructor relies on this line for the item size, since it passes none to the base class.
  FItemSize = 8;
  FRangeMin = FRangeMax = FRangeStep = FCurrent = 0;
}

void TPxDoubleList::Assign(const TPxList* source) {
  TPxList::Assign(source);
  // A source of another list type passes on only items, item size and flags; nullptr fails the
  // cast and changes nothing.
  if (auto* d = dynamic_cast<const TPxDoubleList*>(source)) {
    FRangeMin = d->FRangeMin;
    FRangeMax = d->FRangeMax;
    FRangeStep = d->FRangeStep;
    FCurrent = d->FCurrent;
  }
}

double TPxDoubleList::GetItem(int i) const {
  double v = 0;
  if (const void* p = TPxList::GetItem(i)) std::memcpy(&v, p, 8);
  return v;
}

void TPxIntegerList::Clear() {
  TPxList::Clear();
  FItemSize = 4;
  FRangeMin = FRangeMax = 0;
  FRangeStep = 0;
  FCurrent = 0;
}

void TPxIntegerList::Assign(const TPxList* source) {
  TPxList::Assign(source);
  if (auto* d = dynamic_cast<const TPxIntegerList*>(source)) {
    FRangeMin = d->FRangeMin;
    FRangeMax = d->FRangeMax;
    FRangeStep = d->FRangeStep;
    FCurrent = d->FCurrent;
  }
}

int32_t TPxIntegerList::GetItem(int i) const {
  int32_t v = 0;
  // An index out of range leaves v at 0, which looks the same as a stored 0.
  if (const void* p = TPxList::GetItem(i)) std::memcpy(&v, p, 4);
  return v;
}
