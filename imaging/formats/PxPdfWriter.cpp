/*
 * Builds PDF documents in memory, one image to a page, and writes them out in one go. BeginPdf
 * sets up the catalog and one resources dictionary shared by the pages, WritePdfPage encodes a
 * bitmap and adds its image, optional soft mask, content stream and page, and EndPdf adds the page
 * tree and the info entries and writes the file. They must be called in that order. Objects enter
 * doc.Objects as raw pointers while the document record holds them, so the record must live until
 * the file is written.
 */
#include "imaging/formats/PxPdfWriter.h"

#include <ctime>
#include <vector>

#include "imaging/formats/PxCcitt.h"
#include "imaging/formats/PxJpeg.h"
#include "imaging/io/PxFormatRegistry.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxProgress.h"
#include "imaging/io/PxWriteNotes.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxEncodings.h"
#include "imaging/model/PxGeometry.h"
#include "imaging/model/PxStreams.h"
#include "platform/core/Streams.h"

namespace {

TPxPDFNameObject* Name(const char* n) { return new TPxPDFNameObject(n); }
TPxPDFNumericObject* Num(double v) { return new TPxPDFNumericObject(v); }

// The CCITT decoding parameters, entries in their fixed order.
TPxPDFDictionaryObject* CcittParms(int k, int width, int height) {
  auto* d = new TPxPDFDictionaryObject();
  d->Add("K", Num(k));
  d->Add("BlackIs1", new TPxPDFBooleanObject(true));
  d->Add("Columns", Num(width));
  // With EndOfBlock false the data carries no end mark to rely on, so Rows tells the decoder where
  // to stop; it must equal the image height.
  d->Add("Rows", Num(height));
  d->Add("EndOfLine", new TPxPDFBooleanObject(false));
  d->Add("Uncompressed", new TPxPDFBooleanObject(true));
  d->Add("EncodedByteAlign", new TPxPDFBooleanObject(false));
  d->Add("EndOfBlock", new TPxPDFBooleanObject(false));
  return d;
}

std::string Timestamp() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  // Local time without a zone offset. The text is 16 characters for a four-digit year, well within
  // the buffer.
  std::strftime(buf, sizeof buf, "D:%Y%m%d%H%M%S", &tm);
  return buf;
}

}  // namespace

std::unique_ptr<TPxPDFDocRec> BeginPdf() {
  auto doc = std::make_unique<TPxPDFDocRec>();
  PDFCreateCatalog(*doc);
  doc->Resources = std::make_unique<TPxPDFDictionaryObject>();
  // The document record owns this dictionary through a unique_ptr, while the object list and the
  // pages get a bare pointer to it.
  doc->Resources->NotOwned = true;
  auto* procSet = new TPxPDFArrayObject();
  procSet->Add(Name("PDF"));
  procSet->Add(Name("ImageB"));
  doc->Resources->Add("ProcSet", procSet);
  // Added empty because WritePdfPage looks this entry up and uses the result without a null test.
  doc->Resources->Add("XObject", new TPxPDFDictionaryObject());
  PDFAddObject(doc->Objects, doc->Resources.get());
  return doc;
}

// Encodes the image first, then registers the objects and the page. An abort during the rows does
// not keep the page from being added, so callers must test the flag before EndPdf, as SavePdf
// does.
void WritePdfPage(TPxPDFDocRec& doc, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress) {
  const TPxBitmapPixelFormat f = bitmap.PixelFormat();
  const int w = bitmap.Width(), h = bitmap.Height();
  if ((f != px1g && f != px24RGB) || w < 1 || h < 1) {
    progress.SetAborting();
    return;
  }
  if (f == px1g) {
    // The caller's params are changed to the depth actually written.
    params.BitsPerSample = 1;
    params.SamplesPerPixel = 1;
  } else {
    params.BitsPerSample = 8;
    params.SamplesPerPixel = 3;
  }
  auto image = std::make_unique<TPxPDFStreamObject>();
  TPxPDFDictionaryObject& dict = image->Dictionary();
  TMemoryStream data;
  progress.Count = 0;
  progress.SetUnits(h);
  // A coder set in params goes first, then the global one; both may be null, which the branches
  // below allow for.
  TTiffLzwEncodeProc lzw = params.TiffLzwCompress ? params.TiffLzwCompress : TiffLzwEncodeProc;
  if (f == px1g) {
    // 4 is JPEG, used for colour only; a bilevel page takes G3 2-D instead, and the change stays
    // in params. The fallbacks below alter just the local value.
    if (params.PdfCompression == 4) params.PdfCompression = 3;
    int compression = params.PdfCompression;
    if (compression == 5 && !lzw) compression = 0;  // no LZW coder installed
    if (compression > 5) compression = 2;
    const int rowBytes = (w + 7) / 8;
    std::vector<uint8_t> rows;
    // Uncompressed and run-length pages gather their rows first, as the run-length coder takes the
    // whole image in one call; the other coders write into data row by row.
    if (compression == 0 || compression == 1) rows.reserve(static_cast<size_t>(rowBytes) * h);
    uint8_t err = 0;
    // The coder's memory between rows: ref, the pending bits and the pending byte must be the same
    // variables in each call, including the final one without a row.
    std::vector<uint8_t> ref;
    int pendingBits = 0;
    uint8_t pendingByte = 0;
    TPxTiffLzwEncodeState* state = nullptr;
    for (int y = 0; y < h && !progress.Aborted(); ++y) {
      const uint8_t* row = bitmap.ScanLine(y);
      switch (compression) {
        case 0:
        case 1: rows.insert(rows.end(), row, row + rowBytes); break;
        // The rows go to the coder as they lie (1 = white); BlackIs1 turns
        // them back on decoding.
        case 2: CcittEncodeG4Row(row, w, data, 1, err, ref, pendingBits, pendingByte); break;
        case 3: CcittEncodeG3Row2D(row, w, data, 1, err, ref, pendingBits, pendingByte); break;
        default: lzw(row, rowBytes, &data, state); break;
      }
      if (err) progress.SetAborting();
      progress.Step();
    }
    switch (compression) {
      case 0: data.WriteBuffer(rows.data(), static_cast<int64_t>(rows.size())); break;
      case 1: {
        std::vector<uint8_t> rl(static_cast<size_t>(RunLengthMaxOutput(static_cast<int>(rows.size()))));
        const int n = RunLengthEncode(rows.data(), static_cast<int>(rows.size()), rl.data());
        data.WriteBuffer(rl.data(), n);
        auto* filters = new TPxPDFArrayObject();
        filters->Add(Name("RunLengthDecode"));
        dict.Add("Filter", filters);
        break;
      }
      case 2:
      case 3:
        // A call with a null row, made once after the last row, finishes the coded data.
        if (compression == 2)
          CcittEncodeG4Row(nullptr, w, data, 1, err, ref, pendingBits, pendingByte);
        else
          CcittEncodeG3Row2D(nullptr, w, data, 1, err, ref, pendingBits, pendingByte);
        if (err) progress.SetAborting();
        dict.Add("Filter", Name("CCITTFaxDecode"));
        // K tells the decoder which scheme was used: -1 for G4, 1 for G3 2-D. It has to agree with
        // the coder called above.
        dict.Add("DecodeParms", CcittParms(compression == 2 ? -1 : 1, w, h));
        break;
      default:
        lzw(nullptr, 0, &data, state);
        dict.Add("Filter", Name("LZWDecode"));
        break;
    }
    dict.Add("ColorSpace", Name("DeviceGray"));
    dict.Add("BitsPerComponent", Num(1));
  } else {
    // For colour only 4 (JPEG) and 5 (LZW) compress; other values store plain RGB bytes and add no
    // Filter entry.
    int compression = params.PdfCompression;
    if (compression == 5 && !lzw) compression = 0;
    bool gray = false;
    if (compression == 4) {
      SaveJpeg(data, bitmap, params, progress);
      dict.Add("Filter", Name("DCTDecode"));
      // The colour space named below must match the samples inside the JPEG data, so a gray JPEG
      // may not be labelled DeviceRGB.
      gray = params.JpegColorSpace == 1;
    } else {
      std::vector<uint8_t> rgb(static_cast<size_t>(w) * 3);
      TPxTiffLzwEncodeState* state = nullptr;
      for (int y = 0; y < h && !progress.Aborted(); ++y) {
        const auto* px = reinterpret_cast<const TRGBColor*>(bitmap.ScanLine(y));
        for (int x = 0; x < w; ++x) {
          rgb[x * 3] = px[x].r;
          rgb[x * 3 + 1] = px[x].g;
          rgb[x * 3 + 2] = px[x].b;
        }
        if (compression == 5)
          lzw(rgb.data(), w * 3, &data, state);
        else
          data.WriteBuffer(rgb.data(), static_cast<int64_t>(rgb.size()));
        progress.Step();
      }
      if (compression == 5) {
        lzw(nullptr, 0, &data, state);
        dict.Add("Filter", Name("LZWDecode"));
      }
    }
    dict.Add("ColorSpace", Name(gray ? "DeviceGray" : "DeviceRGB"));
    dict.Add("BitsPerComponent", Num(8));
  }
  // Transparency goes along as a soft mask: the alpha as an 8-bit gray image.
  std::unique_ptr<TPxPDFStreamObject> softMask;
  if (PxHasTransparency(bitmap) && !progress.Aborted()) {
    TPxBitmap* alpha = bitmap.GetAlphaChannel();
    softMask = std::make_unique<TPxPDFStreamObject>();
    TPxPDFDictionaryObject& m = softMask->Dictionary();
    m.Add("Type", Name("XObject"));
    m.Add("Subtype", Name("Image"));
    m.Add("Width", Num(w));
    m.Add("Height", Num(h));
    m.Add("ColorSpace", Name("DeviceGray"));
    m.Add("BitsPerComponent", Num(8));
    TMemoryStream mask;
    TPxTiffLzwEncodeState* state = nullptr;
    for (int y = 0; y < h; ++y) {
      const uint8_t* a = alpha->ScanLine(y);
      // The mask uses LZW whenever a coder exists, whatever PdfCompression says, and is otherwise
      // stored plain.
      if (lzw)
        lzw(a, w, &mask, state);
      else
        mask.WriteBuffer(a, w);
    }
    if (lzw) {
      lzw(nullptr, 0, &mask, state);
      m.Add("Filter", Name("LZWDecode"));
    }
    softMask->SetData(mask.Memory(), mask.Size());
    // Registered before the SMask entry is made, since that reference needs the mask's object
    // number.
    PDFAddObject(doc.Objects, softMask.get());
    dict.Add("SMask", new TPxPDFRefObject(softMask->Number));
  }
  image->SetData(data.Memory(), data.Size());
  // Inserted at the front because Filter, ColorSpace and others are already in the dictionary.
  dict.Insert(0, "Type", Name("XObject"));
  dict.Insert(1, "Subtype", Name("Image"));
  dict.Add("Width", Num(w));
  dict.Add("Height", Num(h));
  PDFAddObject(doc.Objects, image.get());
  // The bare pointer stays valid after the move, as only ownership passes to doc.Images.
  TPxPDFStreamObject* imageObj = image.get();
  doc.Images.push_back(std::move(image));
  // Taken before the mask joins the list. Names stay unique but may skip: if page one has a mask,
  // its image is lm1 and that of page two is lm3.
  const int n = static_cast<int>(doc.Images.size());
  if (softMask) doc.Images.push_back(std::move(softMask));

  int pw = 0, ph = 0;
  FitSizeInBox(w, h, params.PdfPaperWidth, params.PdfPaperHeight, pw, ph);
  if (pw < 1) pw = 1;
  if (ph < 1) ph = 1;
  // An image is drawn as a unit square, so the matrix scales it to pw by ph. PDF counts y from the
  // bottom: an image fitted to 612 by 612 on a page 792 high is moved up by 180 to meet the top
  // edge.
  const std::string content = "q\n" + std::to_string(pw) + " 0 0 " + std::to_string(ph) + " 0 " +
                              std::to_string(params.PdfPaperHeight - ph) + " cm\n/lm" + std::to_string(n) +
                              " Do\nQ";
  auto contents = std::make_unique<TPxPDFStreamObject>(content.data(), static_cast<int64_t>(content.size()));
  PDFAddObject(doc.Objects, contents.get());
  // Read before the move, which leaves contents empty.
  const int contentsNumber = contents->Number;
  doc.Contents.push_back(std::move(contents));

  // The dictionary is shared, so each page's resources list the images of the whole document.
  auto* xobjects = static_cast<TPxPDFDictionaryObject*>(doc.Resources->Find("XObject"));
  xobjects->Add("lm" + std::to_string(n), new TPxPDFRefObject(imageObj->Number));
  auto* box = new TPxPDFArrayObject();
  box->Add(Num(0));
  box->Add(Num(0));
  box->Add(Num(params.PdfPaperWidth));
  box->Add(Num(params.PdfPaperHeight));
  PDFCreatePage(doc, doc.Resources.get(), contentsNumber, box);
}

// Takes the document over and frees it on return; a null one writes nothing. The aborting flag is
// not consulted here.
void EndPdf(std::unique_ptr<TPxPDFDocRec> doc, TStream& stream, TPxIOParams& params, TPxProgressRec& progress) {
  if (!doc) return;
  PDFCreatePageTree(*doc);
  doc->Info = std::make_unique<TPxPDFDictionaryObject>();
  const std::pair<const char*, const std::string*> texts[] = {
      {"Title", &params.PdfTitle},     {"Author", &params.PdfAuthor},   {"Subject", &params.PdfSubject},
      {"Keywords", &params.PdfKeywords}, {"Creator", &params.PdfCreator}, {"Producer", &params.PdfProducer}};
  // Empty texts get no entry at all.
  for (const auto& t : texts)
    if (!t.second->empty()) doc->Info->Add(t.first, new TPxPDFStringObject(*t.second));
  doc->Info->Add("CreationDate", new TPxPDFStringObject(Timestamp()));
  // Info must join the object list before the objects are written, or the trailer would point to
  // an object that is not in the file.
  PDFAddObject(doc->Objects, doc->Info.get());
  // Offsets count from the first byte of the file: it is built in memory and
  // then handed to the stream, wherever that stands.
  TMemoryStream file;
  // The order is fixed: the table at the end lists offsets that are known only once the objects
  // are written.
  PDFWriteHeader(file);
  PDFWriteObjects(file, doc->Objects);
  PDFWriteXRefAndTrailer(file, doc->Objects, doc->Info.get());
  bool failed = false;
  StreamWriteChecked(stream, failed, file.Memory(), file.Size());
  if (failed) progress.SetAborting();
}

void SavePdf(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress) {
  auto doc = BeginPdf();
  WritePdfPage(*doc, bitmap, params, progress);
  // After an abort the stream has not been touched, and the unfinished document is freed here.
  if (progress.Aborted()) return;
  EndPdf(std::move(doc), stream, params, progress);
}

void WritePdfFile(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress) {
  SavePdf(stream, bitmap, params, progress);
}
