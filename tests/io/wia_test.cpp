// Acquisition through the device manager stand-in over SANE's
// frontend-tester: devices, the item tree, properties, multi-page feeder
// transfers decoded page by page, and the failures that must not hand on a
// wrong page.
#include <gtest/gtest.h>
#include <sane/saneopts.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxWia.h"
#include "imaging/model/PxBitmap.h"
#include "platform/scan/ScanDevice.h"
#include "tests/common/TestUtil.h"

namespace {
void UseTestScanners() { setenv("SANE_CONFIG_DIR", QUILLET_SOURCE_DIR "/tests/sane", 1); }
}  // namespace

TEST(Wia, DevicesTreeAndProperties) {
  UseTestScanners();
  TPxWia wia;
  ASSERT_GE(wia.DeviceCount(), 1);
  TPxWiaDeviceInfo* info = wia.DeviceInfo(0);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->DeviceId, "test:0");
  EXPECT_EQ(info->DeviceKind, 0) << "a scanner";
  EXPECT_EQ(wia.DeviceInfo(wia.DeviceCount()), nullptr);
  ASSERT_NE(wia.RootItem(), nullptr);
  EXPECT_TRUE(wia.RootItem()->Has(WiaItemTypeRoot));
  TPxWiaItem* image = wia.FirstImageItem(wia.RootItem());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image, wia.LastImageItem(wia.RootItem()));
  EXPECT_FALSE(wia.CaptureFirst) << "scanners take no picture first";

  EXPECT_TRUE(wia.SetItemProperty(WIA_DPS_DOCUMENT_HANDLING_SELECT, 1));
  EXPECT_TRUE(wia.SetItemProperty(WIA_DPS_PAGES, 0));
  EXPECT_FALSE(wia.SetItemProperty(WIA_DPS_DOCUMENT_HANDLING_SELECT, 7));
  EXPECT_TRUE(wia.WriteItemProperty(WIA_IPA_FORMAT, std::string(WiaImgFmt_BMP), image->ItemInterface));
  EXPECT_FALSE(wia.WriteItemProperty(WIA_IPA_FORMAT, std::string("{00000000-0000-0000-0000-000000000000}"),
                                     image->ItemInterface));

  uint8_t id[16];
  ASSERT_TRUE(WiaGuidFromText(WiaImgFmt_JPEG, id));
  EXPECT_EQ(id[0], 0xAE) << "first group little-endian";
  EXPECT_EQ(WiaGuidToText(id), WiaImgFmt_JPEG);
  EXPECT_FALSE(WiaGuidFromText("{B96B3CAE-0728-11D3-9D7B-0000F81EF32}", id));
}

TEST(Wia, FeederTransferDecodesEveryPageFromItsOwnBytes) {
  UseTestScanners();
  for (bool fileHeader : {false, true}) {
    TPxWia wia;
    ASSERT_TRUE(wia.SelectDevice(0));
    ASSERT_TRUE(wia.SetItemProperty(WIA_DPS_DOCUMENT_HANDLING_SELECT, 1));
    ASSERT_TRUE(wia.SetItemProperty(WIA_DPS_PAGES, 0));
    TPxWiaItem* image = wia.FirstImageItem(wia.RootItem());
    ASSERT_TRUE(wia.WriteItemProperty(WIA_IPS_XRES, 40, image->ItemInterface));
    if (fileHeader) {
      ASSERT_TRUE(wia.WriteItemProperty(WIA_IPA_FORMAT, std::string(WiaImgFmt_BMP), image->ItemInterface));
    }
    TTempDir dir;
    wia.RawCopyFileName = dir.File("raw.bin");
    TPxBitmap work;
    wia.WorkBitmap = &work;
    TPxIOParams record;
    std::vector<std::pair<int, int>> sizes;
    std::vector<size_t> rawSizes;
    wia.PageSink = [&](TPxBitmap* b, TPxIOParams*& params) {
      sizes.push_back({b->Width(), b->Height()});
      rawSizes.push_back(ReadAllBytes(wia.RawCopyFileName).size());
      params = &record;
    };
    std::vector<int> progress;
    wia.ProgressSink = [&](int p) {
      progress.push_back(p);
      return true;
    };
    ASSERT_TRUE(wia.Transfer(nullptr, true));
    ASSERT_EQ(sizes.size(), 10u) << "the frontend-tester's feeder holds 10 pages";
    for (size_t i = 0; i < sizes.size(); ++i) {
      EXPECT_EQ(sizes[i], sizes[0]);
      // Every page's raw bytes are its own: the buffer starts afresh at each
      // header instead of growing with the pages before it.
      EXPECT_EQ(rawSizes[i], rawSizes[0]) << "page " << i;
    }
    EXPECT_EQ(sizes[0].first, 125) << "80 mm at 40 dpi";
    EXPECT_EQ(record.DpiX(), 40);
    EXPECT_EQ(wia.PageResolutionX(), 40);
    EXPECT_EQ(record.Width, 125);
    EXPECT_FALSE(progress.empty());
  }
}

TEST(Wia, UndecodablePagesAreSkippedNotReplaced) {
  UseTestScanners();
  TPxWia wia;
  TPxBitmap work(3, 3, px24RGB);
  wia.WorkBitmap = &work;
  int handed = 0;
  wia.PageSink = [&](TPxBitmap*, TPxIOParams*&) { ++handed; };
  TWiaDataHeader header;
  const uint8_t junk[40] = {1, 2, 3};
  // Unknown format, damaged bitmap, a JPEG whose reader finds no image.
  EXPECT_FALSE(wia.DecodeTransferredPage(header, junk, sizeof junk));
  WiaGuidFromText(WiaImgFmt_MEMORYBMP, header.FormatId);
  EXPECT_FALSE(wia.DecodeTransferredPage(header, junk, sizeof junk));
  WiaGuidFromText(WiaImgFmt_JPEG, header.FormatId);
  EXPECT_FALSE(wia.DecodeTransferredPage(header, junk, sizeof junk));
  EXPECT_EQ(handed, 0);
  EXPECT_EQ(wia.PagesSkipped(), 3);
  EXPECT_EQ(work.Width(), 3) << "the earlier page is left as it was, and not handed on";
}

// SANE takes its configuration when it starts in a process; CTest runs
// every test in a process of its own.
TEST(Wia, WithoutDevicesSelectingAndTransferringFail) {
  ScanShutdown();
  setenv("SANE_CONFIG_DIR", QUILLET_SOURCE_DIR "/tests/sane/none", 1);
  TPxWia wia;
  EXPECT_EQ(wia.DeviceCount(), 0);
  EXPECT_FALSE(wia.SelectDevice(0));
  EXPECT_FALSE(wia.Transfer(nullptr, true));
  EXPECT_FALSE(wia.SetItemProperty(WIA_DPS_PAGES, 0));
  ScanShutdown();
  UseTestScanners();
}

// Ending the scanner library unloads the backends behind every open handle:
// a device still held then (by an item tree, say) fails its calls and goes
// without touching the backend again.
TEST(Wia, DevicesHeldAcrossShutdownFailAndGoQuietly) {
  UseTestScanners();
  auto dev = TScanDevice::Open("test:1");
  ASSERT_TRUE(dev);
  double dpi = 0;
  EXPECT_TRUE(dev->GetNumber(SANE_NAME_SCAN_RESOLUTION, dpi));
  {
    TPxWia wia;
    ASSERT_GE(wia.DeviceCount(), 1);
    ASSERT_TRUE(wia.SelectDevice(0));
    ScanShutdown();
  }  // the item tree lets its device go after the library ended
  EXPECT_FALSE(dev->GetNumber(SANE_NAME_SCAN_RESOLUTION, dpi));
  EXPECT_EQ(dev->StartPage(), TScanStatus::Failed);
  dev.reset();
  ScanShutdown();
}
