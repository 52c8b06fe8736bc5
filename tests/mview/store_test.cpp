// The grid's image store: entry sizes, least-recently-used mapping through
// the temporary file, block reuse, checkouts, every pixel format round trip,
// and a store that cannot make its file.
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/model/PxFileBuffer.h"
#include "imaging/views/PxImageStore.h"

namespace {

// Fills every byte of the rows (and of the palette and alpha) with a pattern
// depending on seed, so two images differ everywhere.
void Pattern(TPxBitmap& b, int seed) {
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* row = b.ScanLine(y);
    const int64_t used = (static_cast<int64_t>(b.Width()) * b.BitCount() + 7) / 8;
    for (int64_t x = 0; x < used; ++x) row[x] = static_cast<uint8_t>(x * 31 + y * 7 + seed * 13);
  }
  if (b.Palette())
    for (int i = 0; i < 256; ++i) b.Palette()[i] = MakeRGBColor(static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(seed));
}

bool SameRows(TPxBitmap& a, TPxBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) return false;
  const int64_t used = (static_cast<int64_t>(a.Width()) * a.BitCount() + 7) / 8;
  for (int y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.ScanLine(y), b.ScanLine(y), static_cast<size_t>(used)) != 0) return false;
  return true;
}

TEST(ImageStore, EntrySizesFollowTheRowLayout) {
  TPxVirtualImageList s("ILIST");
  TPxBitmap b(150, 150, px24RGB);
  TPxStoreEntry* e = s.AddBitmap(&b);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Size, 67800);
  TPxBitmap a(150, 150, px24RGB);
  a.GetAlphaChannel()->Fill(10);
  TPxStoreEntry* ea = s.AddBitmap(&a);
  EXPECT_EQ(ea->Size, 90601);
  // The end moves past every placed entry: the second starts after the first.
  EXPECT_EQ(ea->Offset, e->Offset + e->Size);
  EXPECT_EQ(TPxVirtualImageList::EntrySize(1 << 30, 1 << 30, 48, true) > (int64_t(1) << 32), true);
}

TEST(ImageStore, LeastRecentlyUsedEntryLeavesMemoryAndComesBack) {
  TPxVirtualImageList s("ILIST");
  ASSERT_TRUE(s.HasFile());
  std::vector<TPxStoreEntry*> es;
  for (int i = 0; i < 11; ++i) {
    TPxBitmap b(20, 10, px24RGB);
    Pattern(b, i);
    es.push_back(s.AddBitmap(&b));
  }
  EXPECT_EQ(s.MappedCount(), 10);
  EXPECT_FALSE(s.IsMapped(es[0]));
  TPxBitmap back;
  s.ReadInto(es[0], &back);
  TPxBitmap want(20, 10, px24RGB);
  Pattern(want, 0);
  EXPECT_TRUE(SameRows(back, want));
  EXPECT_TRUE(s.IsMapped(es[0]));
  EXPECT_FALSE(s.IsMapped(es[1]));
  EXPECT_EQ(s.MappedCount(), 10);
}

TEST(ImageStore, FreedBlocksAreReusedByEntriesThatFit) {
  TPxVirtualImageList s("ILIST");
  TPxBitmap b(40, 40, px24RGB), small(10, 10, px24RGB), big(80, 80, px24RGB);
  TPxStoreEntry* e1 = s.AddBitmap(&b);
  s.AddBitmap(&b);
  const int64_t off = e1->Offset;
  s.Delete(e1);
  TPxStoreEntry* e3 = s.AddBitmap(&small);
  EXPECT_EQ(e3->Offset, off);
  const int64_t end = s.EndOffset();
  TPxStoreEntry* e4 = s.AddBitmap(&big);
  EXPECT_EQ(e4->Offset, end);
}

TEST(ImageStore, DeletingEveryEntryShrinksTheFileToTheGrowthStep) {
  TPxVirtualImageList s("ILIST");
  std::vector<TPxStoreEntry*> es;
  for (int i = 0; i < 5; ++i) {
    TPxBitmap b(300, 300, px24RGB);
    es.push_back(s.AddBitmap(&b));
  }
  EXPECT_GT(s.FileSize(), 262144);
  for (auto* e : es) s.Delete(e);
  EXPECT_EQ(s.FileSize(), s.GrowthStep());
  EXPECT_EQ(s.EndOffset(), 0);
}

TEST(ImageStore, CheckoutIsSharedUntilReleasedAsOftenAsTaken) {
  TPxVirtualImageList s("ILIST");
  TPxBitmap b(30, 20, px24RGB);
  Pattern(b, 3);
  TPxStoreEntry* e = s.AddBitmap(&b);
  TPxBitmap* c1 = s.CheckOut(e);
  TPxBitmap* c2 = s.CheckOut(e);
  ASSERT_NE(c1, nullptr);
  EXPECT_EQ(c1, c2);
  EXPECT_TRUE(SameRows(*c1, b));
  c1->ScanLine(0)[0] ^= 0xFF;  // an edit written back at release
  s.Release(c1, true);
  EXPECT_TRUE(s.IsCheckedOut(e));
  s.Release(c2, true);
  EXPECT_FALSE(s.IsCheckedOut(e));
  TPxBitmap back;
  s.ReadInto(e, &back);
  EXPECT_EQ(back.ScanLine(0)[0], static_cast<uint8_t>(b.ScanLine(0)[0] ^ 0xFF));
}

// Every pixel format comes back as it went in, also after it was evicted
// to the file (one entry in memory at a time), with palette and alpha.
// Each format stored twice: copied, and taken over (a memory image without
// alpha gives its pixel block to the store and is left empty; one with
// alpha is copied and keeps its pixels). One block in memory at a time, so
// that every entry also goes through the file.
TEST(ImageStore, EveryPixelFormatRoundTripsThroughTheFile) {
  TPxVirtualImageList s("ILIST");
  s.SetMaxMapped(1);
  struct Case {
    TPxBitmapPixelFormat f;
    bool alpha;
  };
  const Case cases[] = {{px1g, false}, {px8p, false}, {px8g, false},   {px16g, false},   {px24RGB, false},
                        {px32f, false}, {pxCMYK, false}, {pxRGB48, false}, {pxCIELab, false}, {px24RGB, true},
                        {px8p, true}};
  std::vector<TPxStoreEntry*> es;
  for (size_t k = 0; k < 2 * std::size(cases); ++k) {
    const size_t i = k % std::size(cases);
    TPxBitmap b(37, 11, cases[i].f);
    Pattern(b, static_cast<int>(i));
    if (cases[i].alpha) {
      TPxBitmap* a = b.GetAlphaChannel();
      for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 37; ++x) a->ScanLine(y)[x] = static_cast<uint8_t>(x * 5 + y);
      a->SetFull(false);
    }
    const bool taking = k >= std::size(cases);
    es.push_back(taking ? s.AddBitmapTaking(&b) : s.AddBitmap(&b));
    if (taking) EXPECT_EQ(b.Width(), cases[i].alpha ? 37 : 0) << static_cast<int>(cases[i].f);
  }
  for (size_t k = 0; k < es.size(); ++k) {
    const size_t i = k % std::size(cases);
    SCOPED_TRACE(static_cast<int>(cases[i].f) * 10 + (k >= std::size(cases)));
    TPxBitmap want(37, 11, cases[i].f);
    Pattern(want, static_cast<int>(i));
    TPxBitmap back;
    s.ReadInto(es[k], &back);
    EXPECT_TRUE(SameRows(back, want));
    if (cases[i].f == px8p) {
      ASSERT_NE(back.Palette(), nullptr);
      EXPECT_TRUE(back.Palette()[7] == want.Palette()[7]);
    }
    EXPECT_EQ(back.HasAlphaChannel(), cases[i].alpha);
    if (cases[i].alpha) {
      EXPECT_EQ(back.GetAlphaChannel()->ScanLine(2)[3], 17);
    }
    TPxBitmap copy;
    s.CopyTo(es[k], &copy);
    EXPECT_TRUE(SameRows(copy, want));
    TPxBitmap* out = s.CheckOut(es[k]);
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(SameRows(*out, want));
    s.Release(out, false);
  }
}

TEST(ImageStore, WithoutAFileEntriesStayInMemory) {
  const std::string saved = TempFolderOverride;
  TempFolderOverride = "/nonexistent-quillet-folder/none/";
  {
    TPxVirtualImageList s("ILIST");
    EXPECT_FALSE(s.HasFile());
    s.SetMaxMapped(2);
    std::vector<TPxStoreEntry*> es;
    for (int i = 0; i < 15; ++i) {
      TPxBitmap b(64, 64, px24RGB);
      Pattern(b, i);
      es.push_back(s.AddBitmap(&b));
    }
    for (int i = 0; i < 15; ++i) {
      TPxBitmap want(64, 64, px24RGB), back;
      Pattern(want, i);
      s.ReadInto(es[static_cast<size_t>(i)], &back);
      EXPECT_TRUE(SameRows(back, want)) << i;
    }
  }
  TempFolderOverride = saved;
}

TEST(ImageStore, WriteFromPlacesAnEntryAnewForANewGeometry) {
  TPxVirtualImageList s("ILIST");
  TPxBitmap a(10, 10, px24RGB), b(30, 5, px8g);
  Pattern(b, 9);
  TPxStoreEntry* e = s.AddBitmap(&a);
  s.SetSourceWidth(e, 500);
  s.WriteFrom(e, &b);
  EXPECT_EQ(s.Width(e), 30);
  EXPECT_EQ(s.PixelFormat(e), px8g);
  EXPECT_EQ(s.SourceWidth(e), 500);
  TPxBitmap back;
  s.ReadInto(e, &back);
  EXPECT_TRUE(SameRows(back, b));
}

}  // namespace
