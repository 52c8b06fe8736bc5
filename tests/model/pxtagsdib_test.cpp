/*
 * Builds tag directories byte by byte, whole and damaged, and checks what the handler keeps of
 * them, then checks the row layout and reallocation of two bitmap classes. A directory is a 16-bit
 * count followed by 12-byte entries; data of up to 4 bytes sits in the entry itself, longer data
 * at an offset from the start of the stream. Bytes written to the handler's stream count only once
 * ReadDirectory has run, while EntryData goes back to the stream on each call. The bitmaps store
 * their rows bottom-up, padded to multiples of 4 bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imaging/model/PxDibbitmap.h"
#include "imaging/model/PxTagsHandler.h"

namespace {
void Put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
void PutEntry(std::vector<uint8_t>& v, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
  Put16(v, tag);
  Put16(v, type);
  Put32(v, count);
  Put32(v, value);
}
// Clears first so that bytes of an earlier load do not remain, and reads the directory even for
// empty input, so that old entries are dropped.
void Load(TPxTagsHandler& h, const std::vector<uint8_t>& bytes) {
  h.Data()->Clear();
  if (!bytes.empty()) h.Data()->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  h.ReadDirectory();
}
// Two SHORT entries: count 2 inline, count 3 in the data area at offset 26.
std::vector<uint8_t> TwoShorts() {
  std::vector<uint8_t> s;
  Put16(s, 2);
  // Two 16-bit values fill the 4-byte field exactly. Written low byte first, 0x00020001 becomes 1,
  // 0, 2, 0, the values 1 and 2.
  PutEntry(s, 0x0101, 3, 2, 0x00020001);
  // Three values need 6 bytes and do not fit, so the field holds an offset: 2 + 2 * 12 = 26, right
  // behind the table.
  PutEntry(s, 0x0102, 3, 3, 26);
  for (uint16_t v : {7, 8, 9}) Put16(s, v);
  return s;
}
}  // namespace

TEST(PxTagsHandler, ReadsInlineAndOffsetData) {
  TPxTagsHandler h;
  EXPECT_EQ(h.TagDirectory().EntryCount, 0);
  EXPECT_TRUE(h.TagDirectory().LittleEndian);
  EXPECT_EQ(h.TagDirectory().Stream, h.Data());

  Load(h, {0, 0});
  EXPECT_EQ(h.TagDirectory().EntryCount, 0);
  EXPECT_TRUE(h.TagDirectory().Entries.empty());

  Load(h, TwoShorts());
  ASSERT_EQ(h.TagDirectory().EntryCount, 2);
  EXPECT_EQ(h.TagDirectory().Entries[0].Tag, 0x0101);
  EXPECT_EQ(h.EntryData(0), (std::vector<uint8_t>{1, 0, 2, 0}));
  EXPECT_EQ(h.TagDirectory().Entries[1].ValueOrOffset, 26u);
  EXPECT_EQ(h.EntryData(1), (std::vector<uint8_t>{7, 0, 8, 0, 9, 0}));
  // An index past the last entry gives empty data.
  EXPECT_TRUE(h.EntryData(2).empty());

  TPxTagsHandler copy;
  copy.Assign(&h);
  ASSERT_EQ(copy.TagDirectory().EntryCount, 2);
  EXPECT_EQ(copy.EntryData(1), h.EntryData(1));
  // The copy owns its own bytes, so changing one handler leaves the other alone.
  EXPECT_NE(copy.Data()->Memory(), h.Data()->Memory());
}

TEST(PxTagsHandler, DamagedStreams) {
  TPxTagsHandler h;
  Load(h, TwoShorts());
  ASSERT_EQ(h.TagDirectory().EntryCount, 2);
  // An emptied stream: no tags, not the previous directory.
  h.Clear();
  EXPECT_EQ(h.TagDirectory().EntryCount, 0);
  Load(h, TwoShorts());
  Load(h, {});
  EXPECT_EQ(h.TagDirectory().EntryCount, 0);
  // One byte is too short even for the count.
  Load(h, {5});
  EXPECT_EQ(h.TagDirectory().EntryCount, 0);

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int entries;
  };
  std::vector<Case> cases;
  {
    // Count promises 500 entries; 1 complete entry and half of another follow.
    std::vector<uint8_t> s;
    Put16(s, 500);
    PutEntry(s, 1, 4, 1, 42);
    PutEntry(s, 2, 4, 1, 43);
    // 20 bytes remain. After the count that is 18, room for one whole entry of 12.
    s.resize(s.size() - 6);
    cases.push_back({"short table", s, 1});
  }
  {
    // Data blocks past the end, at an offset that wraps 32 bits, a count whose
    // size wraps, an unknown type; one good entry.
    std::vector<uint8_t> s;
    Put16(s, 6);
    PutEntry(s, 1, 2, 10, 70);  // 70 + 10 > 74 bytes
    // 0xFFFFFFFC + 8 wraps to 4 in 32 bits and would look like a valid end.
    PutEntry(s, 2, 7, 8, 0xFFFFFFFC);
    // Type 12 takes 8 bytes a value, so the size is 2^33, which is 0 in 32 bits.
    PutEntry(s, 3, 12, 0x40000000, 2);
    PutEntry(s, 4, 13, 1, 0);
    PutEntry(s, 5, 0, 1, 0);
    // Four single bytes fit inline, so this entry needs no offset and is the one that stays.
    PutEntry(s, 6, 1, 4, 0x64636261);
    cases.push_back({"bad data", s, 1});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Load(h, c.bytes);
    // The count reports the entries kept, not the number the stream promised.
    ASSERT_EQ(h.TagDirectory().EntryCount, c.entries);
    ASSERT_EQ(static_cast<int>(h.TagDirectory().Entries.size()), c.entries);
    for (int i = 0; i < c.entries; ++i) EXPECT_FALSE(h.EntryData(i).empty());
  }
  // A stream cut after reading: the data is checked again on access.
  Load(h, TwoShorts());
  // Entry 1 needs bytes 26 to 31. The directory is not read again, so only the check on access can
  // notice the cut.
  h.Data()->SetSize(27);
  EXPECT_TRUE(h.EntryData(1).empty());
}

TEST(PxDibbitmap, LayoutAndCopy) {
  TPxDibbitmap d;
  EXPECT_EQ(d.PixelFormat(), pxNone);
  EXPECT_EQ(d.Info().biSize, 40u);
  EXPECT_EQ(d.Info().Colors[1][0], 255);
  d.AllocateDIB(10, 3, 1);
  // 10 bits take 2 bytes, padded to 4.
  EXPECT_EQ(d.RowLength(), 4);
  EXPECT_EQ(d.Info().biSizeImage, 12u);
  EXPECT_EQ(d.PixelFormat(), px1g);
  d.AllocateDIB(10, 3, 24);
  // 30 bytes of pixels are padded to 32, and three such rows make 96.
  EXPECT_EQ(d.RowLength(), 32);
  EXPECT_EQ(d.Info().biSizeImage, 96u);
  EXPECT_EQ(d.Info().biBitCount, 24);
  EXPECT_EQ(d.Info().biHeight, 3);
  EXPECT_EQ(d.ScanLine(0), d.Bits() + 64);  // rows bottom-up
  d.Allocate(5, 5, px8g);
  // The general Allocate leaves a DIB as it was; only AllocateDIB changes its layout.
  EXPECT_EQ(d.Width(), 10);
  d.AllocateDIB(0, 5, 24);
  // A zero width is ignored and the existing picture stays.
  EXPECT_EQ(d.Width(), 10);

  // The rows hold 0 to 29, 40 to 69 and 80 to 109, so swapped rows would show.
  for (int y = 0; y < 3; ++y)
    for (int i = 0; i < 30; ++i) d.ScanLine(y)[i] = static_cast<uint8_t>(y * 40 + i);
  TPxDibbitmap e;
  e.Assign(&d);
  ASSERT_EQ(e.Width(), 10);
  EXPECT_EQ(e.PixelFormat(), px24RGB);
  EXPECT_EQ(0, std::memcmp(e.Bits(), d.Bits(), 96));
  TPxBitmap other(4, 4, px24RGB);
  e.Assign(&other);  // not a DIB: ignored
  EXPECT_EQ(e.Width(), 10);
  EXPECT_EQ(e.GetPaletteColor(1), TRGBColor{});
  EXPECT_EQ(e.PaletteCount(), 0);

  d.FreeDIB();
  EXPECT_EQ(d.Bits(), nullptr);
  EXPECT_EQ(d.Width(), 0);
  d.AllocateDIB(1 << 30, 1 << 30, 24);  // refused like a section the system cannot make
  EXPECT_EQ(d.Bits(), nullptr);
  EXPECT_EQ(d.Width(), 0);
}

TEST(PxWorkBitmap, Rows) {
  TPxWorkBitmap w(5, 3, 8);
  EXPECT_EQ(w.RowLength(), 8);
  // The row comes first in this call, and row 0 lies last in memory, behind two rows of 8 bytes.
  EXPECT_EQ(w.BytePixelPtr(0, 0), w.Pixels() + 2 * 8);
  *w.BytePixelPtr(0, 4) = 77;
  w.Allocate(5, 3, 8);  // unchanged: keeps the block
  EXPECT_EQ(*w.BytePixelPtr(0, 4), 77);
  w.Allocate(3, 2, 32);
  EXPECT_EQ(w.RowLength(), 12);
  // Row 1 of 2 is the first in memory, so only the column counts: 2 floats of 4 bytes are 8.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(w.FloatPixelPtr(1, 2)), w.Pixels() + 8);
  *w.FloatPixelPtr(1, 2) = 0.5f;
  EXPECT_EQ(*w.FloatPixelPtr(1, 2), 0.5f);
  // The request is 2^62 bytes, and even one row of 2^32 bytes overflows 32 bits.
  EXPECT_THROW(w.Allocate(1 << 30, 1 << 30, 32), EOutOfMemory);
  // After the failure the former block is gone as well, so pointers into it must not be kept
  // across Allocate.
  EXPECT_EQ(w.Pixels(), nullptr);
  w.Free();
  EXPECT_EQ(w.Width(), 0);
}
