#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imaging/model/PxMarkers.h"
#include "platform/core/Exceptions.h"

namespace {

TEST(MarkerListTest, AddSetDeleteAndLimits) {
  TPxMarkerList list;
  const std::string a = "hello";
  EXPECT_EQ(list.AddMarker(0xFE, a.data(), int(a.size())), 0);
  std::vector<uint8_t> big(MaxMarkerDataLength + 1, 7);
  EXPECT_EQ(list.AddMarker(0xE2, big.data(), int(big.size())), -1);  // refused, not truncated
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.AddMarker(0xE2, big.data(), MaxMarkerDataLength), 1);
  EXPECT_EQ(list.MarkerLength(1), MaxMarkerDataLength);
  EXPECT_FALSE(list.SetMarker(0, 0xE1, big.data(), int(big.size())));
  EXPECT_EQ(list.MarkerType(0), 0xFE);
  EXPECT_TRUE(list.SetMarker(0, 0xE1, "Exif\0\0", 6));
  EXPECT_EQ(list.MarkerType(0), 0xE1);
  EXPECT_EQ(list.IndexOfType(0xE2), 1);
  EXPECT_EQ(list.IndexOfType(0xE5), -1);
  TPxMarkerList copy;
  copy.Assign(&list);
  list.DeleteMarker(0);
  EXPECT_EQ(list.Count(), 1);
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(std::memcmp(copy.MarkerData(0), "Exif", 4), 0);
  EXPECT_THROW(list.MarkerData(5), EListError);
}

TEST(MarkerListTest, SortPutsExifFirstAmongApp1) {
  TPxMarkerList list;
  list.AddMarker(0xE1, "http://ns.adobe.com/xap/1.0/", 29);
  list.AddMarker(0xFE, "comment", 7);
  list.AddMarker(0xE0, "JFIF", 5);
  list.AddMarker(0xED, "Photoshop 3.0", 14);
  list.AddMarker(0xE1, "Exif\0\0II*", 9);
  list.SortMarkers();
  std::vector<int> types;
  for (int i = 0; i < list.Count(); ++i) types.push_back(list.MarkerType(i));
  EXPECT_EQ(types, (std::vector<int>{0xE0, 0xE1, 0xE1, 0xED, 0xFE}));
  EXPECT_EQ(std::memcmp(list.MarkerData(1), "Exif", 4), 0);
  EXPECT_EQ(std::memcmp(list.MarkerData(2), "http", 4), 0);
}

TEST(QuickSortIndexedTest, SortsRandomKeys) {
  std::mt19937 rng(5);
  for (int n : {0, 1, 2, 7, 100}) {
    std::vector<int> v(static_cast<size_t>(n));
    for (int& x : v) x = int(rng() % 10);
    QuickSortIndexed(
        n, [&](int i, int j) { std::swap(v[size_t(i)], v[size_t(j)]); },
        [&](int i, int j) { return v[size_t(i)] - v[size_t(j)]; });
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end())) << n;
  }
}

std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7);
  return v;
}

TEST(IptcTest, SaveLayoutsAndLengthForms) {
  TPxIPTCInfoList list;
  EXPECT_TRUE(list.SaveToBuffer(true).empty());
  list.AppendDataset(2, 0, "\0\2", 2);  // record version: carried by the header only
  list.AppendDataset(2, 25, nullptr, 0);
  const auto onlyHeader = list.SaveToBuffer(false);
  // Padded to an even size.
  EXPECT_EQ(onlyHeader, (std::vector<uint8_t>{0x1C, 2, 0, 0, 2, 0, 2, 0}));
  const auto onlyWrapper = list.SaveToBuffer(true);
  ASSERT_EQ(onlyWrapper.size(), 26u);
  EXPECT_EQ(std::memcmp(onlyWrapper.data(), "Photoshop 3.0\0008BIM\004\004\0\0\0\0\0\0", 26), 0);

  const auto d1 = Bytes(32767, 1), d2 = Bytes(32768, 2);
  list.AppendDataset(2, 120, d1.data(), int(d1.size()));
  list.AppendDataset(2, 5, d2.data(), int(d2.size()));
  list.AppendDataset(2, 80, "abc", 3);
  const auto wrapped = list.SaveToBuffer(true);
  const size_t total = 5 + 32767 + 9 + 32768 + 5 + 3;  // odd: one pad byte follows
  ASSERT_EQ(wrapped.size(), 26 + total + 1);
  EXPECT_EQ(wrapped.back(), 0);
  EXPECT_EQ(uint32_t(wrapped[22] << 24 | wrapped[23] << 16 | wrapped[24] << 8 | wrapped[25]), total);
  EXPECT_EQ(wrapped[26 + 3], 0x7F);  // 32767 in the 2-byte form
  EXPECT_EQ(wrapped[26 + 4], 0xFF);
  const size_t second = 26 + 5 + 32767;
  EXPECT_EQ(std::vector<uint8_t>(wrapped.begin() + long(second), wrapped.begin() + long(second) + 9),
            (std::vector<uint8_t>{0x1C, 2, 5, 0x80, 0x04, 0, 0, 0x80, 0}));

  for (bool wrapper : {true, false}) {
    const auto buf = list.SaveToBuffer(wrapper);
    TPxIPTCInfoList back;
    ASSERT_TRUE(back.LoadFromBuffer(buf.data(), int64_t(buf.size())));
    EXPECT_FALSE(back.ChangedByUser());
    const int base = wrapper ? 0 : 1;  // the bare form starts with the 2:00 version dataset
    ASSERT_EQ(back.Count(), base + 3);
    if (!wrapper) {
      EXPECT_EQ(back.DataSetNumber(0), 0);
    }
    EXPECT_EQ(back.DataLength(base), 32767);
    EXPECT_EQ(back.DataLength(base + 1), 32768);
    EXPECT_EQ(std::memcmp(back.Data(base + 1), d2.data(), d2.size()), 0);
    EXPECT_EQ(back.DataSetNumber(base + 2), 80);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.Data(base + 2)), 3), "abc");
  }
}

TEST(IptcTest, WalksPhotoshopResourcesToIptc) {
  // A wrapper holding another resource first whose data contains 0x1C bytes,
  // with an odd name and odd size (both padded), then the IPTC resource.
  std::vector<uint8_t> buf = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0};
  auto resource = [&](uint16_t id, const std::string& name, const std::vector<uint8_t>& data) {
    buf.insert(buf.end(), {'8', 'B', 'I', 'M', uint8_t(id >> 8), uint8_t(id)});
    buf.push_back(uint8_t(name.size()));
    buf.insert(buf.end(), name.begin(), name.end());
    if ((name.size() + 1) & 1) buf.push_back(0);
    const uint32_t n = uint32_t(data.size());
    buf.insert(buf.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    buf.insert(buf.end(), data.begin(), data.end());
    if (n & 1) buf.push_back(0);
  };
  resource(0x03ED, "ab", {0x1C, 0x1C, 0x02, 0x19, 0x00, 0x01, 0x41});
  resource(0x0404, "", {0x1C, 0x02, 0x19, 0x00, 0x03, 'k', 'e', 'y', 0x1C, 0x02, 0x05, 0x00, 0x02, 'T', 'i'});
  resource(0x0425, "", std::vector<uint8_t>(16, 0x1C));
  TPxIPTCInfoList list;
  ASSERT_TRUE(list.LoadFromBuffer(buf.data(), int64_t(buf.size())));
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.DataSetNumber(0), 25);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(list.Data(0)), 3), "key");
  EXPECT_EQ(list.IndexOf(2, 5), 1);

  // Inside a located resource the data starts at a dataset: a record number
  // equal to the tag marker byte is not taken for a marker run.
  TPxIPTCInfoList odd;
  odd.AppendDataset(0x1C, 0, "xn", 2);
  const auto wrapped = odd.SaveToBuffer(true);
  TPxIPTCInfoList back;
  ASSERT_TRUE(back.LoadFromBuffer(wrapped.data(), int64_t(wrapped.size())));
  ASSERT_EQ(back.Count(), 1);
  EXPECT_EQ(back.RecordNumber(0), 0x1C);
  EXPECT_EQ(back.DataLength(0), 2);
}

TEST(IptcTest, BareBuffersAndDamage) {
  // Leading junk, a run of 0x1C taken as one tag marker at its last byte.
  const std::vector<uint8_t> bare = {9, 9, 0x1C, 0x1C, 0x02, 0x19, 0x00, 0x01, 'x'};
  TPxIPTCInfoList list;
  ASSERT_TRUE(list.LoadFromBuffer(bare.data(), int64_t(bare.size())));
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.RecordNumber(0), 2);

  // The second dataset runs past the end: the first is kept.
  const std::vector<uint8_t> cut = {0x1C, 2, 25, 0, 1, 'x', 0x1C, 2, 25, 0, 9, 'y'};
  EXPECT_FALSE(list.LoadFromBuffer(cut.data(), int64_t(cut.size())));
  EXPECT_EQ(list.Count(), 1);
  // An extended length of 2^31 or more ends the parse.
  const std::vector<uint8_t> huge = {0x1C, 2, 25, 0x80, 4, 0x80, 0, 0, 0, 'x'};
  EXPECT_FALSE(list.LoadFromBuffer(huge.data(), int64_t(huge.size())));
  EXPECT_EQ(list.Count(), 0);

  // Every truncation of a wrapped buffer reads inside its bytes.
  TPxIPTCInfoList src;
  src.AppendDataset(2, 25, "alpha", 5);
  src.AppendDataset(2, 120, "caption text", 12);
  const auto full = src.SaveToBuffer(true);
  for (size_t n = 0; n <= full.size(); ++n) {
    std::vector<uint8_t> part(full.begin(), full.begin() + long(n));
    TPxIPTCInfoList back;
    back.LoadFromBuffer(part.data(), int64_t(part.size()));
    EXPECT_LE(back.Count(), 2);
  }

  // An IPTC resource declaring more bytes than the block holds (the rest
  // went into a further marker): the complete datasets are read and the
  // damage is reported.
  std::vector<uint8_t> split = full;
  const uint32_t declared = 5 + 5 + 5 + 12 + 4000;
  for (int i = 0; i < 4; ++i) split[size_t(22 + i)] = uint8_t(declared >> (24 - 8 * i));
  TPxIPTCInfoList back;
  EXPECT_FALSE(back.LoadFromBuffer(split.data(), int64_t(split.size())));
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.Data(1)), 12), "caption text");
  // Cut inside the second dataset: the first is kept.
  split.erase(split.end() - 6, split.end());
  EXPECT_FALSE(back.LoadFromBuffer(split.data(), int64_t(split.size())));
  ASSERT_EQ(back.Count(), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.Data(0)), 5), "alpha");
}

TEST(IptcTest, ChangedByUserTracksEdits) {
  TPxIPTCInfoList list;
  EXPECT_FALSE(list.ChangedByUser());
  list.AppendDataset(2, 25, "a", 1);
  EXPECT_TRUE(list.ChangedByUser());
  const auto buf = list.SaveToBuffer(false);
  TPxIPTCInfoList other;
  other.LoadFromBuffer(buf.data(), int64_t(buf.size()));
  EXPECT_FALSE(other.ChangedByUser());
  other.Assign(&list);
  EXPECT_TRUE(other.ChangedByUser());
  EXPECT_EQ(other.Count(), 1);
}

}  // namespace
