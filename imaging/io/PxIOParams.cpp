/*
 * Holds the settings and metadata that travel with an image as it is loaded and saved, format by
 * format, and turns them into a short text for display. An object starts from SetDefaults;
 * ResetForLoad then drops what an earlier file left behind, and Assign or AssignCompression carry
 * values from one object to another. Resolution is shared state: the DPI setters also write the
 * EXIF resolution and tell the attached view, so code that needs a separate EXIF value writes it
 * after them. Annotations, colour profiles and the EXIF thumbnail are built on first use, and a
 * null pointer means there is none.
 */
#include "imaging/io/PxIOParams.h"

#include <cctype>
#include <cmath>
#include <ctime>

#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxFormatRegistry.h"
#include "imaging/io/PxView.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxColorSpace.h"
#include "imaging/model/PxICC.h"
#include "imaging/model/PxImagingAnnot.h"
#include "imaging/model/PxMarkers.h"
#include "imaging/model/PxTagsHandler.h"
#include "platform/core/Sync.h"

namespace {
// Today's local date as a day count from 1899-12-30, without a time part.
double TodayDate() {
  // The clock is read once, so the date cannot change between the steps below.
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  t.tm_hour = 12;  // noon keeps daylight-saving shifts off the day boundary
  t.tm_min = t.tm_sec = 0;
  // timegm reads the local calendar fields as if they were UTC, so the result counts local days
  // and the time zone offset drops out. mktime would convert back to real UTC and could land on a
  // neighbouring day in zones far from Greenwich.
  const std::time_t noon = timegm(&t);
  // 25569 is the number of days from 1899-12-30 to 1970-01-01. For 2 January 1970 noon is 129600
  // seconds, which is 1.5 days; floor gives 1 and the result is 25570.
  return std::floor(static_cast<double>(noon) / 86400.0) + 25569.0;
}
}  // namespace

// The marker list, the IPTC list and the maker note are created here and stay for the object's
// whole life, so the other methods use them without a null check. The remaining owned objects
// start out null. The owner is kept as a plain pointer and is not deleted here; it may be null.
TPxIOParams::TPxIOParams(TImagoIO* owner)
    : FOwner(owner),
      FJpegMarkers(std::make_unique<TPxMarkerList>()),
      FIptcInfo(std::make_unique<TPxIPTCInfoList>()),
      FExifMakerNote(std::make_unique<TPxTagsHandler>()) {
  // Runs after the three lists exist, because SetDefaults clears them. With an owner it also asks
  // that owner for its bitmap and its view, so the owner must already be able to answer while this
  // object is being constructed.
  SetDefaults();
}

// Defined here, where the owned classes are fully declared, since unique_ptr needs the complete
// type to delete its object.
TPxIOParams::~TPxIOParams() = default;


// Views belong to the user-interface thread; from any other thread the change
// is handed over to it.
void TPxIOParams::TellView(const std::function<void(TPxView*)>& change) {
  // Without an owner, or with an owner that has no view attached, the change is dropped; the
  // setters have already stored their value by then.
  if (!FOwner) return;
  TPxView* view = FOwner->AttachedImago();
  if (!view) return;
  // A posted change may run after the setter has returned, so the callers' lambdas capture the
  // number by value and hold no reference to this object. Only the view's part is posted: the
  // fields themselves are written on the calling thread.
  if (IsMainThread())
    change(view);
  else
    view->PostCall(change);
}

// Overwrites the EXIF resolution too, so any fraction it held is lost. A caller that wants to keep
// a different EXIF value must set it after this call, as SetExifXResolution and Assign do.
void TPxIOParams::SetDpiX(int v) {
  FDpiX = v;
  FExifXResolution = v;
  TellView([v](TPxView* w) { w->SetDpiX(v); });
}

// Vertical twin of SetDpiX, with the same effect on the EXIF value.
void TPxIOParams::SetDpiY(int v) {
  FDpiY = v;
  FExifYResolution = v;
  TellView([v](TPxView* w) { w->SetDpiY(v); });
}

// The order matters: SetDpiX stores the whole number in both fields, then the exact value goes
// back into the EXIF one. With 72.5 the DPI becomes 72, the EXIF resolution is briefly 72.0 and
// ends as 72.5. The view sees only the 72.
void TPxIOParams::SetExifXResolution(double d) {
  SetDpiX(static_cast<int>(std::trunc(d)));
  FExifXResolution = d;
}

// Same order as for X: DPI first, exact EXIF value last.
void TPxIOParams::SetExifYResolution(double d) {
  SetDpiY(static_cast<int>(std::trunc(d)));
  FExifYResolution = d;
}

// Moves the general index and the per-format ones together, so a reader of one format finds the
// same page number as code that looks at the general index.
void TPxIOParams::SetImageIndex(int v) {
  FImageIndex = FTiffImageIndex = FDcxImageIndex = FGifImageIndex = FIcoImageIndex = FCurImageIndex = v;
}

// Sets the general count and the per-format counts to one value. Assign does not go through here,
// because it copies counts that may differ from each other.
void TPxIOParams::SetImageCount(int v) {
  FImageCount = FTiffImageCount = FAviFrameCount = FGifImageCount = FMediaFrameCount = v;
}

// Keeps the general flag and the JPEG one equal. The camera RAW flag is separate and is handled on
// its own in SetDefaults and Assign.
void TPxIOParams::SetLoadThumbnail(bool b) { FLoadThumbnail = FJpegLoadThumbnail = b; }

// Takes a copy, so the caller keeps its array. A null pointer or a count of zero or less leaves
// the palette empty. The array must not lie inside the current palette, which is emptied before
// the copy.
void TPxIOParams::SetPalette(const TRGBColor* colors, int count) {
  FPalette.clear();
  if (colors && count > 0) FPalette.assign(colors, colors + count);
}

// Creates the annotations on first use and ties them to this object. Because asking creates them,
// code that only wants to know whether there are any tests the pointer, as Assign does. The
// reference dies with FreeImagingAnnot, SetDefaults, ResetForLoad, or an Assign from a source
// without annotations.
TPxImagingAnnot& TPxIOParams::GetImagingAnnot() {
  if (!FImagingAnnot) {
    FImagingAnnot = std::make_unique<TPxImagingAnnot>();
    FImagingAnnot->SetOwnerParams(this);
  }
  return *FImagingAnnot;
}

void TPxIOParams::FreeImagingAnnot() { FImagingAnnot.reset(); }

// Creates an empty profile on first use; unlike OutputProfile it loads nothing into it.
// ResetForLoad discards it, so a reference must not be kept across a load.
TPxICC& TPxIOParams::InputProfile() {
  if (!FInputIcc) FInputIcc = std::make_unique<TPxICC>();
  return *FInputIcc;
}

// The first call starts from sRGB, so a caller that never chose an output profile gets that one.
// After SetDefaults has released the profile, the next call builds sRGB afresh.
TPxICC& TPxIOParams::OutputProfile() {
  if (!FOutputIcc) {
    FOutputIcc = std::make_unique<TPxICC>();
    FOutputIcc->LoadSRGB();
  }
  return *FOutputIcc;
}

void TPxIOParams::FreeInputIcc() { FInputIcc.reset(); }

// Creates an empty bitmap on first use, so calling this makes the pointer non-null, and Assign
// then treats the object as having a thumbnail.
TPxBitmap& TPxIOParams::GetExifThumbnail() {
  if (!FExifThumbnail) FExifThumbnail = std::make_unique<TPxBitmap>();
  return *FExifThumbnail;
}

void TPxIOParams::FreeExifThumbnail() { FExifThumbnail.reset(); }

// Resets the plain EXIF values only; the presence flag, the thumbnail bitmap and the maker note
// are left to ClearExif. The resolutions are zeroed directly rather than through their setters, so
// the DPI and the view keep their values. A field added here normally belongs in CopyExifValues as
// well.
void TPxIOParams::ClearExifValues() {
  ExifImageDescription.clear();
  ExifMake.clear();
  ExifModel.clear();
  FExifOrientation = 0;
  FExifXResolution = 0;
  FExifYResolution = 0;
  ExifResolutionUnit = 0;
  ExifSoftware.clear();
  ExifArtist.clear();
  ExifDateTime.clear();
  FExifWhitePoint.fill(0);
  FExifPrimaryChromaticities.fill(0);
  FExifYCbCrCoefficients.fill(0);
  ExifYCbCrPositioning = 0;
  FExifReferenceBlackWhite.fill(0);
  ExifCopyright.clear();
  ExifExposureTime = ExifFNumber = 0;
  ExifExposureProgram = 0;
  FExifISOSpeedRatings.fill(0);
  ExifExifVersion.clear();
  ExifDateTimeOriginal.clear();
  ExifDateTimeDigitized.clear();
  ExifCompressedBitsPerPixel = ExifShutterSpeedValue = ExifApertureValue = ExifBrightnessValue = 0;
  ExifExposureBiasValue = ExifMaxApertureValue = ExifSubjectDistance = 0;
  ExifMeteringMode = ExifLightSource = ExifFlash = 0;
  ExifFocalLength = 0;
  ExifSubsecTime.clear();
  ExifSubsecTimeOriginal.clear();
  ExifSubsecTimeDigitized.clear();
  ExifFlashPixVersion.clear();
  ExifColorSpace = ExifPixelXDimension = ExifPixelYDimension = 0;
  ExifRelatedSoundFile.clear();
  ExifFocalPlaneXResolution = ExifFocalPlaneYResolution = 0;
  ExifFocalPlaneResolutionUnit = 0;
  ExifExposureIndex = 0;
  ExifSensingMethod = ExifFileSource = ExifSceneType = 0;
  ExifUserComment.clear();
  ExifUserCommentCode.clear();
  ExifXPTitle.clear();
  ExifXPComment.clear();
  ExifXPAuthor.clear();
  ExifXPKeywords.clear();
  ExifXPSubject.clear();
  // From here some tags use -1 for "not set", since 0 is a real value in EXIF, for example
  // automatic exposure or automatic white balance.
  ExifExposureMode = ExifWhiteBalance = -1;
  ExifDigitalZoomRatio = -1.0;
  ExifFocalLengthIn35mmFilm = ExifSceneCaptureType = ExifGainControl = ExifContrast = -1;
  ExifSaturation = ExifSharpness = ExifSubjectDistanceRange = -1;
  ExifImageUniqueID.clear();
  ExifGPSVersionID.clear();
  ExifGPSLatitudeRef.clear();
  ExifGPSLatitudeDegree = ExifGPSLatitudeMinute = ExifGPSLatitudeSecond = 0;
  ExifGPSLongitudeRef.clear();
  ExifGPSLongitudeDegree = ExifGPSLongitudeMinute = ExifGPSLongitudeSecond = 0;
  ExifGPSAltitudeRef.clear();
  ExifGPSAltitude = 0;
  ExifGPSTimeStampHour = ExifGPSTimeStampMinute = ExifGPSTimeStampSecond = 0;
  ExifGPSSatellites.clear();
  ExifGPSStatus.clear();
  ExifGPSMeasureMode.clear();
  ExifGPSDOP = 0;
  ExifGPSSpeedRef.clear();
  ExifGPSSpeed = 0;
  ExifGPSTrackRef.clear();
  ExifGPSTrack = 0;
  ExifGPSImgDirectionRef.clear();
  ExifGPSImgDirection = 0;
  ExifGPSMapDatum.clear();
  ExifGPSDestLatitudeRef.clear();
  ExifGPSDestLatitudeDegree = ExifGPSDestLatitudeMinute = ExifGPSDestLatitudeSecond = 0;
  ExifGPSDestLongitudeRef.clear();
  ExifGPSDestLongitudeDegree = ExifGPSDestLongitudeMinute = ExifGPSDestLongitudeSecond = 0;
  ExifGPSDestBearingRef.clear();
  ExifGPSDestBearing = 0;
  ExifGPSDestDistanceRef.clear();
  ExifGPSDestDistance = 0;
  ExifGPSDateStamp.clear();
  ExifTagsRead.clear();
  ExifExtraTags.clear();
  // This is the thumbnail in its JPEG form; the decoded bitmap is a separate object that ClearExif
  // releases.
  ExifThumbnailJpeg.clear();
}

// Removes EXIF from each place that holds it: the flag, the thumbnail, the values, the maker note
// and the raw JPEG marker. Leaving the marker would keep the old block in the list although the
// fields are empty.
void TPxIOParams::ClearExif() {
  ExifPresent = false;
  FExifThumbnail.reset();
  ClearExifValues();
  FExifMakerNote->Clear();
  FExifMakerNote->ReadDirectory();
  // Drop the first APP1 marker that carries an EXIF block, and only that one.
  TPxMarkerList& m = *FJpegMarkers;
  // 0xE1 is APP1, which XMP packets use as well, so the type alone does not identify EXIF. The
  // length is tested before the content so that IsExifBlock gets at least the six bytes of an EXIF
  // header. The loop ends straight after the deletion, so the shifted indexes are not used.
  // SetDefaults and ResetForLoad empty the list beforehand and find nothing here.
  for (int i = 0; i < m.Count(); ++i)
    if (m.MarkerType(i) == 0xE1 && m.MarkerLength(i) >= 6 && IsExifBlock(m.MarkerData(i), m.MarkerLength(i))) {
      m.DeleteMarker(i);
      break;
    }
}

// Puts the settings back to their starting values and releases the optional objects. It also runs
// from the constructor. The read results ReadMessage, KnownDamage, PageDamaged and PageTooLarge
// are not touched here; ResetForLoad clears those.
void TPxIOParams::SetDefaults() {
  FPalette.clear();
  FileName.clear();
  FileType = ioUnknown;
  BitsPerSample = 8;
  SamplesPerPixel = 3;
  NativePixelFormat = false;
  // Size and DPI are set only when there is an owner; otherwise these fields keep what they held.
  if (FOwner) {
    // An owner without a bitmap leaves Width and Height as they are; one whose TPxBitmap is
    // missing gives 0 by 0.
    if (TBitmap* tb = FOwner->GetTBitmap()) {
      (void)tb;
      TPxBitmap* b = FOwner->PxBitmap();
      Width = b ? b->Width() : 0;
      Height = b ? b->Height() : 0;
    }
    // Goes through the setters, so an attached view gets the default resolution too. They also
    // fill the EXIF resolutions, which ClearExif zeroes further down: the end state is default DPI
    // with EXIF resolution 0.
    SetDpiX(DefaultDpiX);
    SetDpiY(DefaultDpiY);
  }
  FImageIndex = 0;
  FImageCount = 0;
  FLoadThumbnail = false;
  // GIF
  GifVersion = "GIF89a";
  GifXPos = GifYPos = 0;
  GifDelayTime = 0;
  GifTransparent = false;
  GifTranspColor = TRGBColor{};
  GifInterlaced = false;
  GifWinWidth = GifWinHeight = 0;
  GifBackground = TRGBColor{};
  GifRatio = 0;
  GifComments.clear();
  GifDisposal = 2;
  GifLzwDecompress = GifLzwDecodeProc;
  GifLzwCompress = GifLzwEncodeProc;
  FGifImageCount = 0;
  // Brings the per-format indexes to 0 as well; the assignment above covers only the general one.
  SetImageIndex(0);
  // TIFF
  TiffCompression = ioTIFF_UNCOMPRESSED;
  TiffPhotometric = 2;
  TiffPlanarConfig = 1;
  TiffXPos = TiffYPos = 0;
  TiffDocumentName.clear();
  TiffImageDescription.clear();
  TiffPageName.clear();
  TiffNewSubfileType = 0;
  TiffPhotoshop.clear();
  TiffPageNumber = -1;
  TiffPageCount = -1;
  SetTiffOrientation(1);
  TiffLzwDecompress = TiffLzwDecodeProc;
  TiffLzwCompress = TiffLzwEncodeProc;
  TiffAutoOrient = false;
  TiffJpegQuality = 80;
  TiffJpegColorSpace = 2;
  TiffZipLevel = 1;
  FTiffImageCount = 0;
  TiffFillOrder = 1;
  // JPEG
  JpegColorSpace = 2;
  JpegQuality = 80;
  JpegDctMethod = 0;
  JpegOptimalHuffman = false;
  JpegSmoothing = 0;
  JpegProgressive = false;
  JpegScale = 1;
  // Emptied before ClearExif runs, which therefore has no marker left to search.
  FJpegMarkers->Clear();
  JpegScaleUsed = 1;
  JpegOriginalWidth = JpegOriginalHeight = 0;
  JpegAutoOrient = false;
  SetLoadThumbnail(false);
  // JPEG 2000, BMP, PCX
  J2kColorSpace = 1;
  J2kRate = 1.0;
  J2kProgression = 0;
  BmpVersion = 1;
  BmpCompression = 0;
  BmpAlphaChannel = false;
  PcxVersion = 5;
  PcxCompression = 1;
  // ICO, CUR
  IcoBackground = TRGBColor{255, 255, 255};
  CurHotSpotX = CurHotSpotY = 0;
  CurBackground = TRGBColor{255, 255, 255};
  // The whole table is blanked first, then the first entry is filled, leaving one 64 by 64 icon at
  // 8 bits and no leftovers from earlier settings.
  IcoSizes.fill(TPxIcoSize{});
  IcoBitCounts.fill(0);
  IcoSizes[0] = TPxIcoSize{64, 64};
  IcoBitCounts[0] = 8;
  // PNG
  PngInterlaced = false;
  PngGamma = 0;
  PngBackground = TRGBColor{};
  PngFilter = 0;
  PngCompressionLevel = 5;
  PngTextKeys.clear();
  PngTextValues.clear();
  PngTextForms.clear();
  PsdLoadLayers = false;
  // TGA
  TgaXPos = TgaYPos = 0;
  TgaCompressed = true;
  TgaImageId.clear();
  TgaAuthor.clear();
  // Worked out at each reset, so the date is that of the last SetDefaults or Assign, not of the
  // save.
  TgaDate = TodayDate();
  TgaJobName.clear();
  TgaBackground = TRGBColor{};
  TgaAspectRatio = 1.0;
  TgaGamma = 2.2;
  TgaGrayLevel = false;
  FAviFrameCount = 0;
  AviFrameDelay = 0;
  FIptcInfo->Clear();
  PnmComments.clear();
  ClearExif();
  // PostScript, PDF
  PsPaperWidth = 595;
  PsPaperHeight = 842;
  PsCompression = 1;
  PsTitle = "No Title";
  PdfPaperWidth = 595;
  PdfPaperHeight = 842;
  PdfCompression = 2;
  PdfTitle.clear();
  PdfAuthor.clear();
  PdfSubject.clear();
  PdfKeywords.clear();
  PdfCreator.clear();
  PdfProducer.clear();
  // The pointers are dropped rather than emptied, so "none" is restored; the getters build new
  // objects when asked.
  FImagingAnnot.reset();
  FInputIcc.reset();
  FOutputIcc.reset();
  // Camera RAW, raw bitmap
  RawHalfSize = false;
  RawGamma = 0.6;
  RawBrightness = 1.0;
  RawRedScale = RawBlueScale = 1.0;
  RawQuickInterpolate = true;
  RawAutoWhiteBalance = false;
  RawCameraWhiteBalance = false;
  RawFourColorRGB = false;
  RawCamera.clear();
  FRawLoadThumbnail = false;
  RawAutoAdjustColors = false;
  RawBitmapBGR = false;
  RawBitmapPlanar = 0;
  RawBitmapRowAlign = 8;
  RawBitmapDataOffset = 0;
  Xmp.clear();
}

// Clears what a file brings with it, such as comments, texts, markers, EXIF and damage reports, so
// nothing of the previous image shows up in the next. Choices made for loading and saving stay,
// among them page index, DPI, compression, quality and the output profile.
void TPxIOParams::ResetForLoad() {
  ReadMessage.clear();
  KnownDamage.clear();
  PageDamaged = false;
  PageTooLarge = false;
  FIptcInfo->Clear();
  FImagingAnnot.reset();
  FJpegMarkers->Clear();
  // Follows the clearing of the markers, so only the fields, thumbnail and maker note remain to be
  // reset. The EXIF resolutions become 0 while the DPI stays.
  ClearExif();
  GifComments.clear();
  PngTextKeys.clear();
  PngTextValues.clear();
  PngTextForms.clear();
  PngGamma = 0;
  TiffDocumentName.clear();
  TiffImageDescription.clear();
  TiffPageName.clear();
  TiffNewSubfileType = 0;
  TiffPhotoshop.clear();
  TgaImageId.clear();
  TgaAuthor.clear();
  TgaJobName.clear();
  PnmComments.clear();
  Xmp.clear();
  // The input profile describes the colours of the loaded file, so it goes; the output profile is
  // the user's choice and is kept.
  FInputIcc.reset();
}

// Copies EXIF data without the presence flag or the decoded thumbnail bitmap; Assign handles
// those. Copying from itself does nothing.
void TPxIOParams::CopyExifFields(const TPxIOParams& s) {
  if (&s == this) return;
  CopyExifValues(s);
  SetExifOrientation(s.ExifOrientation());
  // Written straight to the fields: the setters would also change this object's DPI and its view.
  FExifXResolution = s.FExifXResolution;
  FExifYResolution = s.FExifYResolution;
  FExifMakerNote->Assign(s.FExifMakerNote.get());
  ExifImageDescription = s.TiffImageDescription;
}

// Counterpart of ClearExifValues, with the same fields except orientation and the two resolutions.
// Those are tied to other settings, so both callers copy them separately.
void TPxIOParams::CopyExifValues(const TPxIOParams& s) {
  ExifImageDescription = s.ExifImageDescription;
  ExifMake = s.ExifMake;
  ExifModel = s.ExifModel;
  ExifResolutionUnit = s.ExifResolutionUnit;
  ExifSoftware = s.ExifSoftware;
  ExifArtist = s.ExifArtist;
  ExifDateTime = s.ExifDateTime;
  FExifWhitePoint = s.FExifWhitePoint;
  FExifPrimaryChromaticities = s.FExifPrimaryChromaticities;
  FExifYCbCrCoefficients = s.FExifYCbCrCoefficients;
  ExifYCbCrPositioning = s.ExifYCbCrPositioning;
  FExifReferenceBlackWhite = s.FExifReferenceBlackWhite;
  ExifCopyright = s.ExifCopyright;
  ExifExposureTime = s.ExifExposureTime;
  ExifFNumber = s.ExifFNumber;
  ExifExposureProgram = s.ExifExposureProgram;
  FExifISOSpeedRatings = s.FExifISOSpeedRatings;
  ExifExifVersion = s.ExifExifVersion;
  ExifDateTimeOriginal = s.ExifDateTimeOriginal;
  ExifDateTimeDigitized = s.ExifDateTimeDigitized;
  ExifCompressedBitsPerPixel = s.ExifCompressedBitsPerPixel;
  ExifShutterSpeedValue = s.ExifShutterSpeedValue;
  ExifApertureValue = s.ExifApertureValue;
  ExifBrightnessValue = s.ExifBrightnessValue;
  ExifExposureBiasValue = s.ExifExposureBiasValue;
  ExifMaxApertureValue = s.ExifMaxApertureValue;
  ExifSubjectDistance = s.ExifSubjectDistance;
  ExifMeteringMode = s.ExifMeteringMode;
  ExifLightSource = s.ExifLightSource;
  ExifFlash = s.ExifFlash;
  ExifFocalLength = s.ExifFocalLength;
  ExifSubsecTime = s.ExifSubsecTime;
  ExifSubsecTimeOriginal = s.ExifSubsecTimeOriginal;
  ExifSubsecTimeDigitized = s.ExifSubsecTimeDigitized;
  ExifFlashPixVersion = s.ExifFlashPixVersion;
  ExifColorSpace = s.ExifColorSpace;
  ExifPixelXDimension = s.ExifPixelXDimension;
  ExifPixelYDimension = s.ExifPixelYDimension;
  ExifRelatedSoundFile = s.ExifRelatedSoundFile;
  ExifFocalPlaneXResolution = s.ExifFocalPlaneXResolution;
  ExifFocalPlaneYResolution = s.ExifFocalPlaneYResolution;
  ExifFocalPlaneResolutionUnit = s.ExifFocalPlaneResolutionUnit;
  ExifExposureIndex = s.ExifExposureIndex;
  ExifSensingMethod = s.ExifSensingMethod;
  ExifFileSource = s.ExifFileSource;
  ExifSceneType = s.ExifSceneType;
  ExifUserComment = s.ExifUserComment;
  ExifUserCommentCode = s.ExifUserCommentCode;
  ExifXPTitle = s.ExifXPTitle;
  ExifXPComment = s.ExifXPComment;
  ExifXPAuthor = s.ExifXPAuthor;
  ExifXPKeywords = s.ExifXPKeywords;
  ExifXPSubject = s.ExifXPSubject;
  ExifExposureMode = s.ExifExposureMode;
  ExifWhiteBalance = s.ExifWhiteBalance;
  ExifDigitalZoomRatio = s.ExifDigitalZoomRatio;
  ExifFocalLengthIn35mmFilm = s.ExifFocalLengthIn35mmFilm;
  ExifSceneCaptureType = s.ExifSceneCaptureType;
  ExifGainControl = s.ExifGainControl;
  ExifContrast = s.ExifContrast;
  ExifSaturation = s.ExifSaturation;
  ExifSharpness = s.ExifSharpness;
  ExifSubjectDistanceRange = s.ExifSubjectDistanceRange;
  ExifImageUniqueID = s.ExifImageUniqueID;
  ExifGPSVersionID = s.ExifGPSVersionID;
  ExifGPSLatitudeRef = s.ExifGPSLatitudeRef;
  ExifGPSLatitudeDegree = s.ExifGPSLatitudeDegree;
  ExifGPSLatitudeMinute = s.ExifGPSLatitudeMinute;
  ExifGPSLatitudeSecond = s.ExifGPSLatitudeSecond;
  ExifGPSLongitudeRef = s.ExifGPSLongitudeRef;
  ExifGPSLongitudeDegree = s.ExifGPSLongitudeDegree;
  ExifGPSLongitudeMinute = s.ExifGPSLongitudeMinute;
  ExifGPSLongitudeSecond = s.ExifGPSLongitudeSecond;
  ExifGPSAltitudeRef = s.ExifGPSAltitudeRef;
  ExifGPSAltitude = s.ExifGPSAltitude;
  ExifGPSTimeStampHour = s.ExifGPSTimeStampHour;
  ExifGPSTimeStampMinute = s.ExifGPSTimeStampMinute;
  ExifGPSTimeStampSecond = s.ExifGPSTimeStampSecond;
  ExifGPSSatellites = s.ExifGPSSatellites;
  ExifGPSStatus = s.ExifGPSStatus;
  ExifGPSMeasureMode = s.ExifGPSMeasureMode;
  ExifGPSDOP = s.ExifGPSDOP;
  ExifGPSSpeedRef = s.ExifGPSSpeedRef;
  ExifGPSSpeed = s.ExifGPSSpeed;
  ExifGPSTrackRef = s.ExifGPSTrackRef;
  ExifGPSTrack = s.ExifGPSTrack;
  ExifGPSImgDirectionRef = s.ExifGPSImgDirectionRef;
  ExifGPSImgDirection = s.ExifGPSImgDirection;
  ExifGPSMapDatum = s.ExifGPSMapDatum;
  ExifGPSDestLatitudeRef = s.ExifGPSDestLatitudeRef;
  ExifGPSDestLatitudeDegree = s.ExifGPSDestLatitudeDegree;
  ExifGPSDestLatitudeMinute = s.ExifGPSDestLatitudeMinute;
  ExifGPSDestLatitudeSecond = s.ExifGPSDestLatitudeSecond;
  ExifGPSDestLongitudeRef = s.ExifGPSDestLongitudeRef;
  ExifGPSDestLongitudeDegree = s.ExifGPSDestLongitudeDegree;
  ExifGPSDestLongitudeMinute = s.ExifGPSDestLongitudeMinute;
  ExifGPSDestLongitudeSecond = s.ExifGPSDestLongitudeSecond;
  ExifGPSDestBearingRef = s.ExifGPSDestBearingRef;
  ExifGPSDestBearing = s.ExifGPSDestBearing;
  ExifGPSDestDistanceRef = s.ExifGPSDestDistanceRef;
  ExifGPSDestDistance = s.ExifGPSDestDistance;
  ExifGPSDateStamp = s.ExifGPSDateStamp;
  ExifTagsRead = s.ExifTagsRead;
  ExifExtraTags = s.ExifExtraTags;
  ExifThumbnailJpeg = s.ExifThumbnailJpeg;
}

// Makes this object take over the source's settings and metadata while keeping its own owner.
// Owned objects are copied by content, not shared, so either side can later change or go away
// alone. If a view is attached here, it receives the new DPI.
void TPxIOParams::Assign(const TPxIOParams& s) {
  // Copying onto itself would be wasted work and would hand each owned list to its own Assign.
  if (&s == this) return;
  BitsPerSample = s.BitsPerSample;
  FileName = s.FileName;
  KnownDamage = s.KnownDamage;
  SamplesPerPixel = s.SamplesPerPixel;
  Width = s.Width;
  Height = s.Height;
  // These calls also set the EXIF resolutions to whole numbers; the source's exact values are put
  // back after the EXIF copy below.
  SetDpiX(s.FDpiX);
  SetDpiY(s.FDpiY);
  FileType = s.FileType;
  // The per-format indexes all take the source's general index, whereas the counts that follow are
  // copied one by one and may differ.
  SetImageIndex(s.FImageIndex);
  FImageCount = s.FImageCount;
  FTiffImageCount = s.FTiffImageCount;
  FAviFrameCount = s.FAviFrameCount;
  FGifImageCount = s.FGifImageCount;
  SetLoadThumbnail(s.FLoadThumbnail);
  // TIFF
  TiffCompression = s.TiffCompression;
  TiffPhotometric = s.TiffPhotometric;
  TiffPlanarConfig = s.TiffPlanarConfig;
  TiffXPos = s.TiffXPos;
  TiffYPos = s.TiffYPos;
  TiffDocumentName = s.TiffDocumentName;
  TiffImageDescription = s.TiffImageDescription;
  TiffPageName = s.TiffPageName;
  TiffNewSubfileType = s.TiffNewSubfileType;
  TiffPhotoshop = s.TiffPhotoshop;
  TiffPageNumber = s.TiffPageNumber;
  TiffPageCount = s.TiffPageCount;
  TiffLzwDecompress = s.TiffLzwDecompress;
  TiffLzwCompress = s.TiffLzwCompress;
  TiffAutoOrient = s.TiffAutoOrient;
  TiffJpegQuality = s.TiffJpegQuality;
  TiffJpegColorSpace = s.TiffJpegColorSpace;
  TiffZipLevel = s.TiffZipLevel;
  TiffFillOrder = s.TiffFillOrder;
  // GIF
  GifVersion = s.GifVersion;
  GifXPos = s.GifXPos;
  GifYPos = s.GifYPos;
  GifDelayTime = s.GifDelayTime;
  GifTransparent = s.GifTransparent;
  GifTranspColor = s.GifTranspColor;
  GifInterlaced = s.GifInterlaced;
  GifWinWidth = s.GifWinWidth;
  GifWinHeight = s.GifWinHeight;
  GifBackground = s.GifBackground;
  GifRatio = s.GifRatio;
  GifComments = s.GifComments;
  GifDisposal = s.GifDisposal;
  GifLzwDecompress = s.GifLzwDecompress;
  GifLzwCompress = s.GifLzwCompress;
  // JPEG, JPEG 2000
  JpegColorSpace = s.JpegColorSpace;
  JpegQuality = s.JpegQuality;
  JpegDctMethod = s.JpegDctMethod;
  JpegOptimalHuffman = s.JpegOptimalHuffman;
  JpegSmoothing = s.JpegSmoothing;
  JpegProgressive = s.JpegProgressive;
  JpegScale = s.JpegScale;
  FJpegMarkers->Assign(s.FJpegMarkers.get());
  JpegScaleUsed = s.JpegScaleUsed;
  JpegOriginalWidth = s.JpegOriginalWidth;
  JpegOriginalHeight = s.JpegOriginalHeight;
  JpegAutoOrient = s.JpegAutoOrient;
  J2kColorSpace = s.J2kColorSpace;
  J2kRate = s.J2kRate;
  J2kProgression = s.J2kProgression;
  // PCX, BMP, ICO, CUR, PNG
  PcxVersion = s.PcxVersion;
  PcxCompression = s.PcxCompression;
  BmpVersion = s.BmpVersion;
  BmpCompression = s.BmpCompression;
  BmpAlphaChannel = s.BmpAlphaChannel;
  IcoBackground = s.IcoBackground;
  CurHotSpotX = s.CurHotSpotX;
  CurHotSpotY = s.CurHotSpotY;
  CurBackground = s.CurBackground;
  PngInterlaced = s.PngInterlaced;
  PngGamma = s.PngGamma;
  PngBackground = s.PngBackground;
  PngFilter = s.PngFilter;
  PngCompressionLevel = s.PngCompressionLevel;
  PngTextKeys = s.PngTextKeys;
  PngTextValues = s.PngTextValues;
  PngTextForms = s.PngTextForms;
  // TGA
  TgaXPos = s.TgaXPos;
  TgaYPos = s.TgaYPos;
  TgaCompressed = s.TgaCompressed;
  TgaImageId = s.TgaImageId;
  TgaAuthor = s.TgaAuthor;
  TgaDate = s.TgaDate;
  TgaJobName = s.TgaJobName;
  TgaBackground = s.TgaBackground;
  TgaAspectRatio = s.TgaAspectRatio;
  TgaGamma = s.TgaGamma;
  TgaGrayLevel = s.TgaGrayLevel;
  // Metadata objects
  FIptcInfo->Assign(s.FIptcInfo.get());
  // GetImagingAnnot creates the object with this as its owner before the content is copied. A
  // source without annotations removes those held here, so they cannot end up in the next saved
  // file.
  if (s.FImagingAnnot)
    GetImagingAnnot().Assign(s.FImagingAnnot.get());
  else
    FImagingAnnot.reset();
  PnmComments = s.PnmComments;
  ExifPresent = s.ExifPresent;
  // The copy takes the source's thumbnail state: no thumbnail in the source
  // means none here, so a later save cannot write another image's thumbnail.
  if (s.FExifThumbnail)
    GetExifThumbnail().Assign(s.FExifThumbnail.get());
  else
    FExifThumbnail.reset();
  CopyExifValues(s);
  // Must come after SetDpiX and SetDpiY. With a source DPI of 72 and an EXIF resolution of 72.5,
  // those calls left 72.0 here, and this line restores 72.5.
  FExifXResolution = s.FExifXResolution;
  FExifYResolution = s.FExifYResolution;
  SetTiffOrientation(s.FTiffOrientation);
  // Written after SetTiffOrientation, so the source's EXIF orientation is the final value whatever
  // that setter does to it.
  FExifOrientation = s.FExifOrientation;
  FExifMakerNote->Assign(s.FExifMakerNote.get());
  // Media, PostScript, PDF
  AviFrameDelay = s.AviFrameDelay;
  PsPaperWidth = s.PsPaperWidth;
  PsPaperHeight = s.PsPaperHeight;
  PsCompression = s.PsCompression;
  PsTitle = s.PsTitle;
  PdfPaperWidth = s.PdfPaperWidth;
  PdfPaperHeight = s.PdfPaperHeight;
  PdfCompression = s.PdfCompression;
  PdfTitle = s.PdfTitle;
  PdfAuthor = s.PdfAuthor;
  PdfSubject = s.PdfSubject;
  PdfKeywords = s.PdfKeywords;
  PdfCreator = s.PdfCreator;
  PdfProducer = s.PdfProducer;
  // Camera RAW, raw bitmap
  RawHalfSize = s.RawHalfSize;
  RawGamma = s.RawGamma;
  RawBrightness = s.RawBrightness;
  RawRedScale = s.RawRedScale;
  RawBlueScale = s.RawBlueScale;
  RawQuickInterpolate = s.RawQuickInterpolate;
  RawAutoWhiteBalance = s.RawAutoWhiteBalance;
  RawCameraWhiteBalance = s.RawCameraWhiteBalance;
  RawFourColorRGB = s.RawFourColorRGB;
  RawCamera = s.RawCamera;
  FRawLoadThumbnail = s.FRawLoadThumbnail;
  RawAutoAdjustColors = s.RawAutoAdjustColors;
  RawBitmapBGR = s.RawBitmapBGR;
  RawBitmapPlanar = s.RawBitmapPlanar;
  RawBitmapRowAlign = s.RawBitmapRowAlign;
  RawBitmapDataOffset = s.RawBitmapDataOffset;
  // Remaining
  PsdLoadLayers = s.PsdLoadLayers;
  Xmp = s.Xmp;
  FPalette = s.FPalette;
  IcoSizes = s.IcoSizes;
  IcoBitCounts = s.IcoBitCounts;
  // Same rule as for the thumbnail: no input profile in the source means none here.
  if (s.FInputIcc)
    InputProfile().Assign(s.FInputIcc.get());
  else
    FInputIcc.reset();
  if (s.FOutputIcc) {
    // Created directly and not through OutputProfile, which would load sRGB only for it to be
    // overwritten at once.
    if (!FOutputIcc) FOutputIcc = std::make_unique<TPxICC>();
    FOutputIcc->Assign(s.FOutputIcc.get());
  } else {
    FOutputIcc.reset();
  }
}

// The narrow form of Assign: takes how pixels are encoded, but not size, DPI, page index, texts,
// EXIF, profiles or annotations. This lets one image be saved the way another was without taking
// on its identity. A new encoding option has to be added both here and in Assign.
void TPxIOParams::AssignCompression(const TPxIOParams& s) {
  BitsPerSample = s.BitsPerSample;
  SamplesPerPixel = s.SamplesPerPixel;
  TiffCompression = s.TiffCompression;
  TiffPhotometric = s.TiffPhotometric;
  TiffPlanarConfig = s.TiffPlanarConfig;
  SetTiffOrientation(s.FTiffOrientation);
  TiffLzwDecompress = s.TiffLzwDecompress;
  TiffLzwCompress = s.TiffLzwCompress;
  TiffAutoOrient = s.TiffAutoOrient;
  TiffJpegQuality = s.TiffJpegQuality;
  TiffJpegColorSpace = s.TiffJpegColorSpace;
  TiffFillOrder = s.TiffFillOrder;
  TiffZipLevel = s.TiffZipLevel;
  GifInterlaced = s.GifInterlaced;
  GifLzwDecompress = s.GifLzwDecompress;
  GifLzwCompress = s.GifLzwCompress;
  JpegColorSpace = s.JpegColorSpace;
  JpegQuality = s.JpegQuality;
  JpegDctMethod = s.JpegDctMethod;
  JpegOptimalHuffman = s.JpegOptimalHuffman;
  JpegSmoothing = s.JpegSmoothing;
  JpegProgressive = s.JpegProgressive;
  J2kColorSpace = s.J2kColorSpace;
  J2kRate = s.J2kRate;
  J2kProgression = s.J2kProgression;
  PcxVersion = s.PcxVersion;
  PcxCompression = s.PcxCompression;
  BmpVersion = s.BmpVersion;
  BmpCompression = s.BmpCompression;
  BmpAlphaChannel = s.BmpAlphaChannel;
  PngInterlaced = s.PngInterlaced;
  PngGamma = s.PngGamma;
  PngFilter = s.PngFilter;
  PngCompressionLevel = s.PngCompressionLevel;
  TgaCompressed = s.TgaCompressed;
  TgaGrayLevel = s.TgaGrayLevel;
}

// Builds the format's display name, its first extension in capitals and a format-specific suffix.
// For a type the registry does not know, the leading part is missing and the text may be empty.
std::string IOParamsDescription(const TPxIOParams& p) {
  std::string r;
  if (const TPxFileFormatInfo* info = FileFormatByType(p.FileType)) {
    // With no semicolon, find returns npos and substr takes the whole string. A list "tif;tiff"
    // gives "tif", shown as "TIF".
    std::string first = info->Extensions.substr(0, info->Extensions.find(';'));
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold.
    for (auto& c : first) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    r = info->DisplayName + " (" + first + ")";
  }
  // The setting's number is the index into these tables, so the order of the texts must follow the
  // values: compression 5 gives " LZW". Each text starts with a space because it is appended
  // directly to the name.
  static const char* const tiffTexts[] = {" Uncompressed", " Huffman", " Group 3 Fax", " Group 3 Fax 2D",
                                          " Group 4 Fax",  " LZW",     " Jpeg v.5",    " Jpeg",
                                          " PackBits RLE", " ZIP"};
  // Entry 0 is empty, so that colour space adds nothing. The default of 2 gives " YCbCr".
  static const char* const jpegTexts[] = {"", " Gray level", " YCbCr", " CMYK", " YCbCrK"};
  static const char* const j2kTexts[] = {" Gray level", " RGB", " YCbCr"};
  // The index is not the version shown: the default BmpVersion of 1 reads " ver.3".
  static const char* const bmpTexts[] = {" ver.1", " ver.3", " OS/2 v.1", " OS/2 v.2"};
  switch (p.FileType) {
    case ioTIFF:
      // The limits in these cases equal the table lengths, 10 here, so a larger value adds no text
      // instead of reading past the end. A table that grows needs its limit raised too.
      if (p.TiffCompression < 10) r += tiffTexts[p.TiffCompression];
      break;
    case ioGIF:
      if (p.GifInterlaced) r += " Interlaced";
      break;
    case ioJPEG:
      if (p.JpegColorSpace < 5) r += jpegTexts[p.JpegColorSpace];
      break;
    case ioPCX:
      // Only the uncompressed case is named for PCX; TGA below names both.
      if (p.PcxCompression == 0) r += " Uncompressed";
      break;
    case ioBMP:
      if (p.BmpVersion < 4) r += bmpTexts[p.BmpVersion];
      break;
    case ioPNG:
      if (p.PngInterlaced) r += " Interlaced";
      break;
    case ioTGA:
      r += p.TgaCompressed ? " Compressed" : " Uncompressed";
      break;
    case ioJP2:
    case ioJ2K:
      if (p.J2kColorSpace < 3) r += j2kTexts[p.J2kColorSpace];
      break;
    case ioRAW:
      // The brackets are added even when the camera name is empty, giving " ()".
      r += " (" + p.RawCamera + ")";
      break;
    default:
      break;
  }
  return r;
}
