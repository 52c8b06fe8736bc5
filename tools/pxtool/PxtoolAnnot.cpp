// pxtool annot: the annotation marks (TIFF tag 32932) of a page as layer
// objects: lists them, adds marks for fixtures, writes them back, or burns
// them into the page.
#ifdef QUILLET_PXTOOL_VIEWS

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxImagingAnnot.h"
#include "imaging/views/PxVectObjects.h"
#include "imaging/views/ImagoVect.h"
#include "imaging/views/ImagoVectAnnot.h"
#include "platform/core/Files.h"
#include "platform/core/SafeFile.h"
#include "platform/gui/Application.h"
#include "tools/pxtool/PxtoolArgs.h"
#include "tools/pxtool/PxtoolCommands.h"

namespace {

const char* const Usage =
    "usage: pxtool annot IN [--page N (from 1)] [--add SPEC]... [--out OUT] [--burn OUT] [--compression NAME] [--report-sync]\n"
    "  SPEC: KIND:L,T,R,B[:RRGGBB[:TEXT]] with KIND whiteout, highlight, box, filled, line, memo, note,\n"
    "        bitmap; polyline:X1,Y1,X2,Y2,...[:RRGGBB]; \\n in TEXT is a line break\n";

// Names match exactly, in capitals. An unknown name gives -1, which PxtoolAnnot also uses for "no
// compression given", so it has to reject the -1 at once.
int CompressionByName(const std::string& name) {
  static const struct {
    const char* Name;
    int Value;
  } names[] = {{"NONE", ioTIFF_UNCOMPRESSED}, {"G3FAX1D", ioTIFF_G3FAX1D}, {"G3FAX2D", ioTIFF_G3FAX2D},
               {"G4FAX", ioTIFF_G4FAX},       {"LZW", ioTIFF_LZW},         {"PACKEDBITS", ioTIFF_PACKBITS},
               {"ZIP", ioTIFF_ZIP}};
  for (const auto& n : names)
    if (name == n.Name) return n.Value;
  return -1;
}

// Cuts at the first maxParts - 1 separators and leaves the rest whole: with four parts,
// "memo:1,2,3,4:FF0000:a:b" ends in the text "a:b". There is at least one part, an empty one for
// an empty string.
std::vector<std::string> Split(const std::string& s, char sep, size_t maxParts) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (parts.size() + 1 < maxParts) {
    const size_t p = s.find(sep, start);
    if (p == std::string::npos) break;
    parts.push_back(s.substr(start, p - start));
    start = p + 1;
  }
  parts.push_back(s.substr(start));
  return parts;
}

// One bad or empty number fails the whole list, as in "1,,2", and out may then hold the numbers
// before it. The bounds keep each value within an int.
bool ParseInts(const std::string& s, std::vector<int>& out) {
  out.clear();
  for (const std::string& p : Split(s, ',', 100000)) {
    char* end = nullptr;
    const long v = std::strtol(p.c_str(), &end, 10);
    if (p.empty() || !end || *end || v < -1000000000L || v > 1000000000L) return false;
    out.push_back(static_cast<int>(v));
  }
  return true;
}

// RRGGBB -> colour value with red in the low byte.
bool ParseColor(const std::string& s, TCanvasColor& c) {
  if (s.size() != 6) return false;
  char* end = nullptr;
  const unsigned long v = std::strtoul(s.c_str(), &end, 16);
  if (!end || *end) return false;
  // Red and blue change places and green stays: "FF8000" becomes 0x0080FF.
  c = static_cast<TCanvasColor>(((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16));
  return true;
}

// Only a backslash followed by n is replaced; other backslashes stay as they are. There is no
// escape for a backslash itself, so text cannot hold those two characters literally.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n') {
      out.push_back('\n');
      ++i;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Adds one mark to the layer, or returns false and leaves no object behind: numbers and colour are
// checked before an object is made, and an unknown kind takes its object out again. needsText is
// only ever set here, never cleared, so it gathers over the marks of the page and all specs.
bool AddSpec(TPxVectCore& v, const std::string& spec, bool& needsText) {
  const std::vector<std::string> parts = Split(spec, ':', 4);
  if (parts.size() < 2) return false;
  const std::string& kind = parts[0];
  std::vector<int> n;
  if (!ParseInts(parts[1], n)) return false;
  // Red is the low byte, so 0x00FFFF is yellow. An empty colour field keeps the default, which
  // lets "memo:1,2,3,4::Hello" give a text without naming a colour.
  TCanvasColor color = kind == "highlight" ? 0x00FFFF : kind == "whiteout" || kind == "note" ? 0xFFFFFF : 0;
  if (parts.size() > 2 && !parts[2].empty() && !ParseColor(parts[2], color)) return false;
  const std::string text = parts.size() > 3 ? Unescape(parts[3]) : std::string();
  if (kind == "polyline") {
    // Coordinates come in pairs, and a line needs at least two points.
    if (n.size() < 4 || n.size() % 2) return false;
    const int h = v.AddNewObject();
    v.SetObjKind(h, vokPolyline);
    std::vector<TPoint> pts;
    for (size_t i = 0; i < n.size(); i += 2) pts.push_back({n[i], n[i + 1]});
    v.SetObjPolylinePoints(h, pts);
    v.SetObjPenColor(h, color);
    needsText = true;
    return true;
  }
  if (n.size() != 4) return false;
  const TRect r{n[0], n[1], n[2], n[3]};
  const int h = v.AddNewObject();
  v.SetObjRect(h, r);
  // The three kinds are the same box without an outline; they differ in their default colour and
  // in the highlight flag.
  if (kind == "whiteout" || kind == "filled" || kind == "highlight") {
    v.SetObjKind(h, vokBox);
    v.SetObjBrushColor(h, color);
    v.SetObjBrushStyle(h, bsSolid);
    v.SetObjPenStyle(h, psClear);
    v.SetObjHighlight(h, kind == "highlight");
  } else if (kind == "box") {
    v.SetObjKind(h, vokBox);
    v.SetObjPenColor(h, color);
    v.SetObjBrushStyle(h, bsClear);
  } else if (kind == "line") {
    v.SetObjKind(h, vokLine);
    v.SetObjPenColor(h, color);
    needsText = true;
  } else if (kind == "memo" || kind == "note") {
    v.SetObjKind(h, vokMemo);
    v.SetObjMemoBorderStyle(h, psClear);
    // The colour of a note fills its background, with the pen set to 0 (black); the colour of a
    // memo goes to the pen and the background stays clear.
    if (kind == "note") {
      v.SetObjBrushColor(h, color);
      v.SetObjBrushStyle(h, bsSolid);
      v.SetObjPenColor(h, 0);
    } else {
      v.SetObjPenColor(h, color);
      v.SetObjBrushStyle(h, bsClear);
    }
    v.SetObjText(h, text);
    needsText = true;
  } else if (kind == "bitmap") {
    v.SetObjKind(h, vokBitmap);
    TPxBitmap b(16, 16, px24RGB);
    // A checkerboard of 4 x 4 pixel squares: x = 4, y = 0 gives the odd sum 1 and 0x0000FF, while
    // x = 4, y = 4 gives 2 and white.
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) b.SetRGB(x, y, ((x / 4 + y / 4) & 1) ? 0x0000FF : 0xFFFFFF);
    v.SetObjBitmap(h, &b);
  } else {
    // The kind is first found to be unknown here, after the object was added, so it must be
    // removed again.
    v.RemoveObject(h);
    return false;
  }
  return true;
}

const char* KindName(uint8_t k) {
  // The position in the table is the kind's number. A new kind needs its name here too, because
  // the check below goes by PxVObjectKindCount and not by the length of the table.
  static const char* const names[] = {"none", "line", "box", "ellipse", "arc", "bitmap",
                                      "text", "ruler", "polyline", "angle", "memo", "labelled-line"};
  return k < PxVObjectKindCount ? names[k] : "?";
}

// Turns ParseColor's order back, so 0x0080FF prints as FF8000, the form that --add takes.
std::string Hex(TCanvasColor c) {
  char b[8];
  std::snprintf(b, sizeof b, "%02X%02X%02X", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
  return b;
}

void List(TPxVectCore& v) {
  std::printf("%d objects\n", v.ObjectsCount());
  for (int i = 0; i < v.ObjectsCount(); ++i) {
    // Objects are reached by handle, not by index; the index serves only to walk through them.
    const int h = v.GetObjectHandle(i);
    const TPxVObject* o = v.ObjectRecord(h);
    std::printf("%s %d %d %d %d pen=%s/%d/%d brush=%s/%d highlight=%d transparency=%d", KindName(o->Kind), o->Left,
                o->Top, o->Right, o->Bottom, Hex(o->PenColor).c_str(), o->PenStyle, o->PenWidth,
                Hex(o->BrushColor).c_str(), o->BrushStyle, o->Highlight ? 1 : 0, o->Transparency);
    if (o->Kind == vokPolyline) {
      std::printf(" points=");
      for (int k = 0; k < v.GetObjPolylinePointCount(h); ++k) {
        const TPoint p = v.GetObjPolylinePoint(h, k);
        std::printf("%s%d,%d", k ? ";" : "", p.X, p.Y);
      }
    }
    if (o->LogFont) std::printf(" font=\"%s\"/%d/%d", v.GetObjFontName(h).c_str(), o->LogFont->lfHeight, v.GetObjFontStyles(h));
    if (o->Kind == vokBitmap) {
      TPxBitmap* b = v.GetObjBitmap(h);
      std::printf(" bitmap=%dx%d", b ? b->Width() : 0, b ? b->Height() : 0);
    }
    if (o->Text) {
      std::string t;
      // Line breaks are written as \n, the form Unescape reads, so that each object stays on one
      // line of the listing.
      for (char c : *o->Text) t += c == '\n' ? std::string("\\n") : std::string(1, c);
      std::printf(" text=\"%s\"", t.c_str());
    }
    std::printf("\n");
  }
}

}  // namespace

// Loads one page, gathers its marks and those of --add in a layer, then writes, burns or, with
// neither asked for, lists them. Returns 0 when done, 2 for arguments that cannot be used (also a
// page past the end) and 1 when a file cannot be read or written as asked.
int PxtoolAnnot(const std::vector<std::string>& args) {
  std::string in, out, burn;
  int page = 0, compression = -1;
  bool reportSync = false;
  std::vector<std::string> specs;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An option that lacks its value matches no branch below and ends in the usage text.
    const bool more = i + 1 < args.size();
    if (a == "--page" && more) {
      char* end = nullptr;
      const long v = std::strtol(args[++i].c_str(), &end, 10);
      if (!end || *end || v < 1 || v > 1000000) {
        std::fprintf(stderr, "pxtool annot: bad page number %s (pages count from 1)\n", args[i].c_str());
        return 2;
      }
      // Counted from 0 from here on: --page 3 gives 2, and messages add the 1 back.
      page = static_cast<int>(v) - 1;
    } else if (a == "--add" && more) {
      specs.push_back(args[++i]);
    } else if (a == "--report-sync") {
      reportSync = true;
    } else if (a == "--out" && more) {
      out = args[++i];
    } else if (a == "--burn" && more) {
      burn = args[++i];
    } else if (a == "--compression" && more) {
      compression = CompressionByName(args[++i]);
      if (compression < 0) {
        std::fprintf(stderr, "pxtool annot: unknown compression %s\n", args[i].c_str());
        return 2;
      }
    } else if (in.empty() && (a.empty() || a[0] != '-')) {
      in = a;
    } else {
      // Also reached by a second input name, since only one is taken.
      std::fprintf(stderr, "%s", Usage);
      return 2;
    }
  }
  if (in.empty()) {
    std::fprintf(stderr, "%s", Usage);
    return 2;
  }
  if (!FileExists(in)) {
    std::fprintf(stderr, "pxtool annot: cannot open %s\n", in.c_str());
    return 1;
  }
  // The first page is not checked against the count; a file without it is left to the load below.
  if (page > 0 && !PxtoolPageWithin("annot", "--page", in, page)) return 2;
  // The objects over the page image (no window needed).
  TPxVectCore layer;
  TPxBitmap image;
  TImagoIO io;
  io.SetAttachedBitmap(&image);
  // The bitmap and the page index must be set before the load, which uses both.
  io.Params().SetImageIndex(page);
  io.LoadFromFileAuto(in);
  if (io.Aborting() != 0) {
    std::fprintf(stderr, "pxtool annot: %s\n", io.LastError().c_str());
    return 1;
  }
  // A page can be damaged without the load having aborted. It is refused here, before an
  // incomplete image could be saved or burned.
  if (io.Params().PageDamaged) {
    std::fprintf(stderr, "pxtool annot: page %d of %s cannot be read whole (%s)\n", page + 1, in.c_str(),
                 io.Params().ReadMessage.c_str());
    return 1;
  }
  bool needsText = false;
  if (TPxImagingAnnot* marks = io.Params().ImagingAnnot()) {
    CopyObjectsToVect(*marks, &layer);
    // One mark of the page that is not a filled rectangle is enough to need the canvas for
    // burning.
    for (int i = 0; i < marks->ObjectCount(); ++i) needsText |= marks->Object(i)->MarkType() != amtFilledRect;
  }
  for (const std::string& s : specs) {
    if (!AddSpec(layer, s, needsText)) {
      std::fprintf(stderr, "pxtool annot: bad mark %s\n%s", s.c_str(), Usage);
      return 2;
    }
  }
  // Text, lines and pictures are drawn by the windowing layer's canvas; a
  // page with filled boxes only needs none.
  if (needsText && !burn.empty()) {
    // Set before Application() because Qt reads it when the application is made. The last argument
    // 0 keeps a platform the user has already chosen.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    Application();
    InstallVectGlyphMetrics();
  }
  // Set after the load and before the saves, so it holds for both --out and --burn.
  if (compression >= 0) io.Params().TiffCompression = static_cast<TPxTIFFCompression>(compression);
  // Marks are kept beside the page in TIFF files only: another kind of OUT
  // would lose them without a word.
  const std::string outExt = LowerCase(ExtractFileExt(out));
  // Checked before either file is written, so a refusal also leaves the --burn file unwritten. A
  // page without marks may go to any format.
  if (!out.empty() && layer.ObjectsCount() > 0 && outExt != ".tif" && outExt != ".tiff") {
    std::fprintf(stderr,
                 "pxtool annot: a %s file cannot hold marks: %s was not written (keep them in a .tif, or draw "
                 "them into the page with --burn %s)\n",
                 outExt.empty() ? "file without extension" : outExt.c_str(), out.c_str(), out.c_str());
    return 1;
  }
  // What a writer changed is said, as pxtool convert says it.
  const auto sayChanges = [&io] {
    if (!io.Params().WriteMessage.empty())
      std::fprintf(stderr, "pxtool annot: warning: %s\n", io.Params().WriteMessage.c_str());
  };
  if (!out.empty()) {
    // The layer holds the page's own marks as well as the added ones, so both go into OUT.
    CopyObjectsFromVect(io.Params().GetImagingAnnot(), &layer);
    io.SaveToFile(out);
    if (io.Aborting() != 0) {
      std::fprintf(stderr, "pxtool annot: %s\n", io.LastError().c_str());
      return 1;
    }
    sayChanges();
  }
  if (!burn.empty()) {
    // Burning changes the pixels that io saves, so it comes after --out; the other way round, OUT
    // would hold the marks both in its pixels and as objects. The objects are freed for the same
    // reason: the burned file should not carry them a second time.
    layer.DrawObjectsToBitmap(&image, false);
    io.Params().FreeImagingAnnot();
    io.SaveToFile(burn);
    if (io.Aborting() != 0) {
      std::fprintf(stderr, "pxtool annot: %s\n", io.LastError().c_str());
      return 1;
    }
    sayChanges();
  }
  if (out.empty() && burn.empty()) List(layer);
  // The time the saves waited for the disk.
  if (reportSync) std::printf("fsync %.6f\n", SafeFileSyncSeconds());
  return 0;
}

#endif  // QUILLET_PXTOOL_VIEWS
