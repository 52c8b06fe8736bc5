// The layer's "PxV" stream: layout, round trips for every kind and field,
// damaged streams, object undo; and the preset list.
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/formats/PxDeflate.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/views/PxVectPresets.h"
#include "platform/core/Streams.h"
#include "tests/gui/VectFixture.h"

using namespace vecttest;

namespace {

// Runs TPxVectCore's object stream through plain byte vectors, so that a test can read, cut or
// patch the bytes between a save and a load. Save and Load wrap the stream calls, and Le32 reads
// header integers by offset. The undo tests use the layer's own snapshots instead, and the preset
// test decodes the built-in images through TImagoIO.
class VectStream : public ::testing::Test {
protected:
  void SetUp() override { Init(); }
};

// The bytes are copied out because the stream's memory ends with the local stream on return.
std::vector<uint8_t> Save(TPxVectCore& v) {
  TMemoryStream s;
  v.SaveObjectsToStream(s);
  const uint8_t* p = static_cast<const uint8_t*>(s.Memory());
  return std::vector<uint8_t>(p, p + s.Size());
}

// The position goes back to 0 because the load reads from where the write stopped. An empty vector
// skips the write, since its data() may be null.
bool Load(TPxVectCore& v, const std::vector<uint8_t>& bytes) {
  TMemoryStream s;
  if (!bytes.empty()) s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  s.SetPosition(0);
  return v.LoadObjectsFromStream(s);
}

int32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  // The top byte is widened to uint32_t first, because 0x80 or more shifted left by 24 does not
  // fit a signed int. The caller must keep at + 3 inside the vector.
  return int32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24);
}

}  // namespace

TEST_F(VectStream, EmptyLayerLayout) {
  TPxVectCore v;
  const std::vector<uint8_t> b = Save(v);
  // The header and the first entry's count take 24 bytes, so the fixed offsets read below stay
  // inside b.
  ASSERT_GE(b.size(), 24u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 3), "PxV");
  EXPECT_EQ(b[3], 77);
  EXPECT_EQ(Le32(b, 4), int32_t(b.size()));
  double scale;
  std::memcpy(&scale, b.data() + 8, 8);
  EXPECT_EQ(scale, 1.0);
  EXPECT_EQ(Le32(b, 16), 1);  // the template's entry
  EXPECT_EQ(Le32(b, 20), 0);  // ... with count 0 and no bitmap
  const std::vector<uint8_t> objs = InflateToBuffer(b.data() + 24, int64_t(b.size()) - 24, 0, 1 << 20);
  EXPECT_EQ(objs, (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST_F(VectStream, SharedBitmapIsWrittenOnce) {
  TPxVectCore v;
  TPxBitmap bmp(7, 5, px24RGB);
  bmp.Fill(0x336699);
  for (int i = 0; i < 2; ++i) {
    const int h = v.AddNewObject();
    v.SetObjKind(h, vokBitmap);
    v.SetObjBitmap(h, &bmp);
  }
  const std::vector<uint8_t> b = Save(v);
  EXPECT_EQ(Le32(b, 16), 2);
  // The first entry has no bitmap and takes only these four bytes, so the next one starts at 24:
  // its count of 2 for the two objects, then the image at 28, where 0x89 opens a PNG signature.
  EXPECT_EQ(Le32(b, 20), 0);
  EXPECT_EQ(Le32(b, 24), 2);
  EXPECT_EQ(b[28], 0x89);
  size_t pngs = 0;
  // A PNG has exactly one IHDR chunk, so counting the name counts the images.
  for (size_t i = 0; i + 4 <= b.size(); ++i) pngs += std::memcmp(b.data() + i, "IHDR", 4) == 0;
  EXPECT_EQ(pngs, 1u);
}

TEST_F(VectStream, RoundTripKeepsEveryKindAndField) {
  TPxBitmap shared(9, 4, px24RGB);
  shared.Fill(0x102030);
  shared.SetRGB(3, 2, 0xFFFFFF);
  TPxVectCore a;
  FillEveryKind(a, &shared);
  a.RemoveObject(3);  // a hole in the handles
  a.SetScale(0.75);
  const std::vector<uint8_t> first = Save(a);
  TPxVectCore b;
  b.AddNewObject();  // replaced by the load
  ASSERT_TRUE(Load(b, first));
  EXPECT_EQ(b.ObjectsCount(), a.ObjectsCount());
  // The kinds serve as handles below, so the load must keep the handles, hole included, and not
  // number the records anew.
  EXPECT_FALSE(b.IsObject(3));
  EXPECT_EQ(b.Scale(), 0.75);
  EXPECT_EQ(b.GetObjText(vokMemo), "M\xC3\xBCller\nb");
  ASSERT_NE(b.GetObjBitmap(vokBitmap), nullptr);
  EXPECT_EQ(b.GetObjBitmap(vokBitmap), b.GetObjBitmap(vokMemo));
  EXPECT_EQ(b.PoolRefCount(b.ObjectRecord(vokBitmap)->BitmapIndex), 2);
  EXPECT_EQ(b.GetObjBitmap(vokBitmap)->GetPixelColor(3, 2).r, 0xFF);
  const std::vector<uint8_t> second = Save(b);
  // Equal bytes also cover stored fields that have no expectation of their own.
  EXPECT_EQ(first, second);
  // A new object after the load takes the next index after the last record.
  EXPECT_EQ(b.AddNewObject(), int(PxVObjectKindCount));
}

TEST_F(VectStream, DamagedStreamsChangeNothing) {
  TPxBitmap shared(4, 4, px24RGB);
  shared.Fill(0x0000FF);
  TPxVectCore src;
  FillEveryKind(src, &shared);
  const std::vector<uint8_t> good = Save(src);
  TPxVectCore v;
  const int keep = v.AddNewObject();
  v.SetObjTag(keep, 42);
  auto unchanged = [&] {
    EXPECT_EQ(v.ObjectsCount(), 1);
    EXPECT_EQ(v.GetObjTag(keep), 42);
  };
  // Cut anywhere: false.
  for (size_t n : {size_t(0), size_t(3), size_t(19), size_t(24), good.size() / 2, good.size() - 1}) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(Load(v, std::vector<uint8_t>(good.begin(), good.begin() + long(n))));
    unchanged();
  }
  // Wrong magic, version, length.
  struct Patch {
    size_t at;
    uint8_t value;
  };
  // Offset 3 holds the version, 77 in a good stream; 4 and 7 are the outer bytes of the length, 16
  // and 19 those of the entry count, where 0x80 in the top byte makes the count negative.
  for (Patch p : {Patch{0, 'Q'}, Patch{3, 76}, Patch{4, 0xFF}, Patch{7, 0x7F}, Patch{16, 0xFF}, Patch{19, 0x80}}) {
    SCOPED_TRACE(p.at);
    std::vector<uint8_t> bad = good;
    bad[p.at] = p.value;
    EXPECT_FALSE(Load(v, bad));
    unchanged();
  }
  // Every single flipped byte: either refused with nothing changed, or read.
  for (size_t i = 0; i < good.size(); i += 7) {
    std::vector<uint8_t> bad = good;
    bad[i] ^= 0x5A;
    // Each flip gets a fresh layer, since an accepted load replaces the objects. A flip can still
    // leave a readable stream, so a load that returns true is no failure.
    TPxVectCore w;
    const int k = w.AddNewObject();
    w.SetObjTag(k, 42);
    if (!Load(w, bad)) {
      EXPECT_EQ(w.ObjectsCount(), 1);
      EXPECT_EQ(w.GetObjTag(k), 42);
    }
  }
}

TEST_F(VectStream, ObjectUndoBringsObjectsBack) {
  TPxVectCore v;
  const int a = AddBox(v, {1, 2, 3, 4}, 0xFF);
  v.SetObjKind(a, vokMemo);
  v.SetObjText(a, "kept");
  v.SaveObjectsUndo();
  v.RemoveAllObjects();
  // This object must be gone after the undo: the snapshot replaces the list and is not merged into
  // it.
  AddBox(v, {9, 9, 9, 9}, 0);
  ASSERT_TRUE(v.UndoObjects());
  EXPECT_EQ(v.ObjectsCount(), 1);
  EXPECT_EQ(v.GetObjRect(a), (TRect{1, 2, 3, 4}));
  EXPECT_EQ(v.GetObjText(a), "kept");
  // The undo uses up its snapshot, so a second one finds nothing to restore.
  EXPECT_EQ(v.ObjectsUndoCount(), 0);
  EXPECT_FALSE(v.UndoObjects());
}

TEST_F(VectStream, UndoLimitAndPressesWithoutChange) {
  TPxVectCore v;
  v.SetObjAutoUndo(true);
  v.SetObjUndoLimit(1);
  for (int i = 0; i < 3; ++i) AddBox(v, {i, i, i + 1, i + 1}, 0);
  // With a limit of 1, the snapshot of the second removal pushes out that of the first. It holds
  // two objects: three boxes less the one already removed.
  v.RemoveObject(2);
  v.RemoveObject(1);
  EXPECT_EQ(v.ObjectsUndoCount(), 1);  // only the newest
  // A press and release that change nothing keep the last snapshot.
  v.BeginObjectsEdit();
  v.EndObjectsEdit();
  EXPECT_EQ(v.ObjectsUndoCount(), 1);
  ASSERT_TRUE(v.UndoObjects());
  EXPECT_EQ(v.ObjectsCount(), 2);  // before the second removal
  // A press with a change keeps its snapshot.
  v.SetObjUndoLimit(3);
  v.BeginObjectsEdit();
  v.SetObjRect(0, {5, 5, 6, 6});
  // This time a change is reported before the press ends, and the whole press still counts as one
  // snapshot.
  v.DoVectorialChanged();
  v.EndObjectsEdit();
  EXPECT_EQ(v.ObjectsUndoCount(), 1);
  ASSERT_TRUE(v.UndoObjects());
  EXPECT_EQ(v.GetObjRect(0), (TRect{0, 0, 1, 1}));
}

TEST_F(VectStream, PresetsMatchTheirTable) {
  struct Row {
    int size, w, h;
    TPxBitmapPixelFormat format;
    TRect rect;
  };
  const Row rows[] = {{9376, 162, 159, px24RGB, {18, 29, 140, 119}},
                      {1055, 112, 100, px24RGB, {13, 1, 95, 98}},
                      {1252, 163, 108, px8p, {30, 14, 147, 92}},
                      {3329, 150, 150, px8p, {17, 17, 131, 131}}};
  const auto& list = PxPresetImages();
  ASSERT_EQ(list.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list[i].DataSize, rows[i].size);
    EXPECT_EQ(list[i].FileType, ioPNG);
    EXPECT_EQ((TRect{list[i].Left, list[i].Top, list[i].Right, list[i].Bottom}), rows[i].rect);
    TPxBitmap b;
    TImagoIO io;
    io.SetAttachedBitmap(&b);
    io.Params().NativePixelFormat = true;
    io.LoadFromBuffer(list[i].Data, list[i].DataSize, ioPNG);
    EXPECT_EQ(io.LastError(), "");
    EXPECT_EQ(b.Width(), rows[i].w);
    EXPECT_EQ(b.Height(), rows[i].h);
    if (i == 0) {
      EXPECT_TRUE(b.HasAlphaChannel());  // the palette transparency: pngcheck judges it
    }
  }
}
