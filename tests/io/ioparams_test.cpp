// The per-image parameter record: defaults, mirrors, copies and resets.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <thread>

#include "FakeFormat.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxView.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxICC.h"
#include "imaging/model/PxImagingAnnot.h"
#include "imaging/model/PxMarkers.h"
#include "imaging/model/PxTagsHandler.h"
#include "platform/core/UiQueue.h"

namespace {

// Checks the values a TPxIOParams record starts with, which fields its setters change together,
// and what its copy and reset operations keep or drop. Most tests use a bare record; those that
// need an owner take the one inside a TImagoIO, which starts with the default resolution and
// passes changes on to an attached view. Codec hooks are global and are read when a record is
// made. The last test follows a resolution change from a worker thread through the posted task
// queue to the view.
void ExpectIndexes(const TPxIOParams& p, int v) {
  EXPECT_EQ(p.ImageIndex(), v);
  EXPECT_EQ(p.TiffImageIndex(), v);
  EXPECT_EQ(p.DcxImageIndex(), v);
  EXPECT_EQ(p.GifImageIndex(), v);
  EXPECT_EQ(p.IcoImageIndex(), v);
  EXPECT_EQ(p.CurImageIndex(), v);
}

const uint8_t kExif[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0};
// Shares marker code 0xE1 with the EXIF block, so the two can be told apart by their data alone.
// sizeof counts the closing zero, which belongs to the XMP header.
const uint8_t kXmp[] = "http://ns.adobe.com/xap/1.0/";

// Gives FakeDecode an address to return. The test compares the function pointer and does not call
// it.
uint8_t kDecodeMarker;
uint8_t* FakeDecode(const uint8_t*, int64_t, int, TPxTiffLzwDecodeState*&) { return &kDecodeMarker; }

}  // namespace

class ParamsTest : public IOTest {};

TEST_F(ParamsTest, DefaultsWithoutOwner) {
  TPxIOParams p;
  EXPECT_EQ(p.Owner(), nullptr);
  EXPECT_EQ(p.DpiX(), 0);
  EXPECT_EQ(p.DpiY(), 0);
  EXPECT_EQ(p.Width, 0);
  EXPECT_EQ(p.Height, 0);
  EXPECT_EQ(p.BitsPerSample, 8);
  EXPECT_EQ(p.SamplesPerPixel, 3);
  EXPECT_EQ(p.TiffOrientation(), 1);
  EXPECT_EQ(p.ExifOrientation(), 0);
  EXPECT_EQ(p.TiffPageNumber, -1);
  EXPECT_EQ(p.GifVersion, "GIF89a");
  EXPECT_EQ(p.GifDisposal, 2);
  EXPECT_EQ(p.JpegQuality, 80);
  EXPECT_EQ(p.JpegScale, 1);
  EXPECT_EQ(p.IcoSizes[0].Width, 64);
  EXPECT_EQ(p.IcoSizes[1].Width, 0);
  EXPECT_EQ(p.IcoBitCounts[0], 8);
  EXPECT_EQ(p.IcoBackground, (TRGBColor{255, 255, 255}));
  EXPECT_EQ(p.PsTitle, "No Title");
  EXPECT_EQ(p.PdfCompression, 2);
  EXPECT_EQ(p.RawBitmapRowAlign, 8);
  EXPECT_DOUBLE_EQ(p.RawGamma, 0.6);
  // EXIF uses 0 for automatic exposure, so the default has to be a value outside the valid ones.
  EXPECT_EQ(p.ExifExposureMode, -1);
  EXPECT_DOUBLE_EQ(p.ExifDigitalZoomRatio, -1.0);
  EXPECT_EQ(p.ExifThumbnail(), nullptr);
  EXPECT_EQ(p.ImagingAnnot(), nullptr);
  EXPECT_EQ(p.PaletteCount(), 0);
  // Today's date as a whole day count from 1899-12-30.
  EXPECT_EQ(p.TgaDate, std::floor(p.TgaDate));
  // Day 25569 of this count is 1970-01-01. The tolerance of 1.5 covers the time of day that was
  // dropped and a local date that differs from UTC.
  EXPECT_NEAR(p.TgaDate, std::time(nullptr) / 86400.0 + 25569.0, 1.5);
}

TEST_F(ParamsTest, OwnedRecordTakesTheDefaultResolution) {
  TImagoIO io;
  TPxIOParams& p = io.Params();
  EXPECT_EQ(p.Owner(), &io);
  EXPECT_EQ(p.DpiX(), DefaultDpiX);
  EXPECT_EQ(p.DpiY(), DefaultDpiY);
  EXPECT_EQ(p.DpiX(), 300);
  // The EXIF values were cleared after the resolution was set.
  EXPECT_EQ(p.ExifXResolution(), 0.0);
  // Without an owner SetDefaults keeps size and resolution.
  TPxIOParams bare;
  bare.SetDpiX(72);
  bare.Width = 5;
  bare.SetDefaults();
  EXPECT_EQ(bare.DpiX(), 72);
  EXPECT_EQ(bare.Width, 5);
}

TEST_F(ParamsTest, CodecHooksAreCopiedWhenTheRecordIsMade) {
  const TTiffLzwDecodeProc saved = TiffLzwDecodeProc;
  // The hook is changed between the two constructions and restored before the checks. Each record
  // keeps what it found when it was made, so a codec must be installed before the records that are
  // to use it.
  TiffLzwDecodeProc = nullptr;
  TPxIOParams before;
  TiffLzwDecodeProc = FakeDecode;
  TPxIOParams after;
  TiffLzwDecodeProc = saved;
  EXPECT_EQ(before.TiffLzwDecompress, nullptr);
  EXPECT_EQ(after.TiffLzwDecompress, FakeDecode);
}

TEST_F(ParamsTest, MirroredSetters) {
  TPxIOParams p;
  p.SetImageIndex(3);
  ExpectIndexes(p, 3);
  p.SetImageCount(7);
  EXPECT_EQ(p.TiffImageCount(), 7);
  EXPECT_EQ(p.GifImageCount(), 7);
  EXPECT_EQ(p.AviFrameCount(), 7);
  EXPECT_EQ(p.MediaFrameCount(), 7);
  // The fraction is cut for the whole-number resolution, 299.9 to 299, while the EXIF value keeps
  // it. The next setter shows the mirror working in the other direction.
  p.SetExifXResolution(299.9);
  EXPECT_EQ(p.DpiX(), 299);
  EXPECT_DOUBLE_EQ(p.ExifXResolution(), 299.9);
  p.SetDpiY(150);
  EXPECT_DOUBLE_EQ(p.ExifYResolution(), 150.0);
  p.SetExifOrientation(6);
  EXPECT_EQ(p.TiffOrientation(), 6);
  // The general switch reaches the JPEG option but not the raw one.
  p.SetLoadThumbnail(true);
  EXPECT_TRUE(p.JpegLoadThumbnail());
  EXPECT_FALSE(p.RawLoadThumbnail());
  p.CurHotSpotX = 4;
  p.CurHotSpotY = 5;
  p.SetDefaults();
  EXPECT_EQ(p.CurHotSpotX, 0);
  EXPECT_EQ(p.CurHotSpotY, 0);
  EXPECT_EQ(p.MediaFrameCount(), 7) << "SetDefaults leaves the media frame count";
}

TEST_F(ParamsTest, AssignIsADeepCopy) {
  TPxIOParams src;
  src.FileName = "a.tif";
  src.TiffCompression = ioTIFF_G4FAX;
  src.SetImageIndex(5);
  src.SetDpiX(200);
  src.GifComments = {"one", "two"};
  src.PngTextKeys = {"Title"};
  src.ExifMake = "Maker";
  src.ExifXPTitle = u"wide";
  src.SetExifISOSpeedRatings(1, 400);
  src.JpegMarkers().AddMarker(0xE1, kExif, sizeof kExif);
  src.IptcInfo().AppendDataset(2, 5, "title", 5);
  src.GetImagingAnnot().AddObject(std::make_unique<TPxImagingObject>());
  TRGBColor pal[2] = {{1, 2, 3}, {4, 5, 6}};
  src.SetPalette(pal, 2);
  src.GetExifThumbnail().Allocate(4, 3, px24RGB);
  src.InputProfile().LoadSRGB();
  src.JpegWarningTotal = 9;
  src.MediaFrameDelay = 40;
  // A little-endian directory of 18 bytes: entry count 1, then tag 0x0101, type 3, count 1 and
  // value 7, then a zero offset for the next directory.
  const uint8_t note[] = {1, 0, 0x01, 0x01, 3, 0, 1, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0};
  src.ExifMakerNote().Data()->WriteBuffer(note, sizeof note);
  // The bytes just written become a directory through this call. The copy is expected to hold the
  // parsed entry as well, since nothing parses it again on dst.
  src.ExifMakerNote().ReadDirectory();

  TImagoIO io;
  TPxIOParams& dst = io.Params();
  // Set on the destination beforehand to show that Assign leaves it alone, as it does the owner.
  dst.NativePixelFormat = true;
  dst.Assign(src);
  EXPECT_EQ(dst.Owner(), &io);
  EXPECT_TRUE(dst.NativePixelFormat);
  EXPECT_EQ(dst.FileName, "a.tif");
  ExpectIndexes(dst, 5);
  EXPECT_EQ(dst.DpiX(), 200);
  EXPECT_EQ(dst.ExifISOSpeedRatings(1), 400);
  EXPECT_EQ(dst.JpegWarningTotal, 0) << "warning counts are not copied";
  EXPECT_EQ(dst.MediaFrameDelay, 0);
  ASSERT_NE(dst.ExifThumbnail(), nullptr);
  EXPECT_EQ(dst.ExifThumbnail()->Width(), 4);
  ASSERT_NE(dst.InputIcc(), nullptr);
  EXPECT_EQ(dst.ExifMakerNote().TagDirectory().EntryCount, 1);

  // Change everything in the source: the copy keeps its own objects.
  src.GifComments.clear();
  src.JpegMarkers().Clear();
  src.IptcInfo().Clear();
  src.FreeImagingAnnot();
  src.SetPalette(nullptr, 0);
  src.FreeExifThumbnail();
  src.ExifMakerNote().Clear();
  src.ExifMake = "Other";
  EXPECT_EQ(dst.GifComments.size(), 2u);
  EXPECT_EQ(dst.PngTextKeys[0], "Title");
  EXPECT_EQ(dst.ExifMake, "Maker");
  EXPECT_EQ(dst.ExifXPTitle, u"wide");
  EXPECT_EQ(dst.JpegMarkers().Count(), 1);
  EXPECT_EQ(dst.IptcInfo().Count(), 1);
  ASSERT_NE(dst.ImagingAnnot(), nullptr);
  EXPECT_EQ(dst.ImagingAnnot()->ObjectCount(), 1);
  ASSERT_EQ(dst.PaletteCount(), 2);
  EXPECT_EQ(dst.Palette()[1], (TRGBColor{4, 5, 6}));
  EXPECT_EQ(dst.ExifThumbnail()->Height(), 3);
  EXPECT_EQ(dst.ExifMakerNote().TagDirectory().EntryCount, 1);

  // A source without annotations, thumbnail or profile takes them away.
  dst.Assign(src);
  EXPECT_EQ(dst.ImagingAnnot(), nullptr);
  EXPECT_EQ(dst.ExifThumbnail(), nullptr) << "another image's thumbnail must not survive the copy";
  EXPECT_EQ(dst.PaletteCount(), 0);
}

TEST_F(ParamsTest, AssignCompressionCopiesOnlyEncodingOptions) {
  TPxIOParams src, dst;
  src.TiffCompression = ioTIFF_LZW;
  src.JpegQuality = 33;
  src.SetTiffOrientation(3);
  src.FileName = "x";
  src.SetImageIndex(2);
  dst.AssignCompression(src);
  EXPECT_EQ(dst.TiffCompression, ioTIFF_LZW);
  EXPECT_EQ(dst.JpegQuality, 33);
  // The orientation was set through the TIFF setter, so its EXIF twin has to arrive with the
  // encoding options.
  EXPECT_EQ(dst.ExifOrientation(), 3);
  EXPECT_EQ(dst.FileName, "");
  EXPECT_EQ(dst.ImageIndex(), 0);
}

TEST_F(ParamsTest, ClearExifRemovesOnlyTheFirstExifMarker) {
  TPxIOParams p;
  // All three markers have the same code, so ClearExif has to look at their data. It passes over
  // the XMP block, removes the marker after it and leaves XMP and the second EXIF block as entries
  // 0 and 1.
  p.JpegMarkers().AddMarker(0xE1, kXmp, sizeof kXmp);
  p.JpegMarkers().AddMarker(0xE1, kExif, sizeof kExif);
  p.JpegMarkers().AddMarker(0xE1, kExif, sizeof kExif);
  p.ExifPresent = true;
  p.GetExifThumbnail();
  p.ExifMake = "m";
  p.ClearExif();
  EXPECT_FALSE(p.ExifPresent);
  EXPECT_EQ(p.ExifThumbnail(), nullptr);
  EXPECT_EQ(p.ExifMake, "");
  ASSERT_EQ(p.JpegMarkers().Count(), 2);
  EXPECT_EQ(p.JpegMarkers().MarkerLength(0), static_cast<int>(sizeof kXmp));
  EXPECT_EQ(p.JpegMarkers().MarkerLength(1), static_cast<int>(sizeof kExif));
}

TEST_F(ParamsTest, ResetForLoadKeepsEncodingOptionsAndIndex) {
  TPxIOParams p;
  p.TiffCompression = ioTIFF_ZIP;
  p.JpegQuality = 55;
  p.SetImageIndex(4);
  p.TiffPageName = "page";
  p.Xmp = "<x/>";
  p.PnmComments = {"c"};
  // Called for its effect: GetImagingAnnot() creates the object on first use, whereas
  // ImagingAnnot() returns null until there is one.
  p.GetImagingAnnot();
  p.InputProfile();
  p.JpegMarkers().AddMarker(0xE0, "JFIF", 4);
  p.ResetForLoad();
  EXPECT_EQ(p.TiffCompression, ioTIFF_ZIP);
  EXPECT_EQ(p.JpegQuality, 55);
  EXPECT_EQ(p.ImageIndex(), 4);
  EXPECT_EQ(p.TiffPageName, "");
  EXPECT_EQ(p.Xmp, "");
  EXPECT_TRUE(p.PnmComments.empty());
  EXPECT_EQ(p.ImagingAnnot(), nullptr);
  EXPECT_EQ(p.InputIcc(), nullptr);
  EXPECT_EQ(p.JpegMarkers().Count(), 0);
}

TEST_F(ParamsTest, Description) {
  // One record serves all the cases and keeps earlier settings, such as the TIFF compression,
  // which shows that the text draws on the fields of the current FileType. It consists of the
  // format's name, its extension in brackets and a detail. JPEG colour space 0 adds no detail, and
  // an unknown type gives an empty text.
  TPxIOParams p;
  p.FileType = ioTIFF;
  p.TiffCompression = ioTIFF_G4FAX;
  EXPECT_EQ(IOParamsDescription(p), "TIFF Bitmap (TIF) Group 4 Fax");
  p.FileType = ioJPEG;
  p.JpegColorSpace = 1;
  EXPECT_EQ(IOParamsDescription(p), "JPEG Bitmap (JPG) Gray level");
  p.JpegColorSpace = 0;
  EXPECT_EQ(IOParamsDescription(p), "JPEG Bitmap (JPG)");
  p.FileType = ioRAW;
  p.RawCamera = "Canon EOS ";
  EXPECT_EQ(IOParamsDescription(p), "Camera RAW (CRW) (Canon EOS )");
  p.FileType = ioTGA;
  p.TgaCompressed = false;
  EXPECT_EQ(IOParamsDescription(p), "Targa Bitmap (TGA) Uncompressed");
  p.FileType = 77;
  EXPECT_EQ(IOParamsDescription(p), "");
}

namespace {
// The smallest view that can be attached: it supplies the bitmap the base class asks for and
// inherits the resolution handling under test.
class TDpiView : public TPxView {
public:
  TPxBitmap Image;
  TPxBitmap* GetImageBitmap() override { return &Image; }
};
}  // namespace

TEST_F(ParamsTest, ResolutionReachesTheViewOnTheUserInterfaceThread) {
  // Declared before io and therefore destroyed after it, so the attached pointer stays valid for
  // as long as io exists.
  TDpiView view;
  TImagoIO io;
  io.SetAttachedImago(&view);
  io.Params().SetDpiX(150);
  EXPECT_EQ(view.DpiX(), 150) << "on the user-interface thread the view is told at once";
  std::thread worker([&] { io.Params().SetDpiY(120); });
  // Waiting here means the setter has finished and its task is queued before the checks, so the 0
  // below is not a matter of timing.
  worker.join();
  EXPECT_EQ(view.DpiY(), 0) << "a worker never touches the view";
  // The view changes when this thread runs the queue. At least one task is asked for, since the
  // exact number is not part of the rule.
  EXPECT_GE(ProcessPostedTasks(), 1);
  EXPECT_EQ(view.DpiY(), 120);
  io.SetAttachedImago(nullptr);
}
