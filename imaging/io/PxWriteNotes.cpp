/*
 * Scans a picture for transparency or colours that a file format cannot hold, and builds the
 * sentences that tell the user what a save changed. The scans stop at the first pixel that settles
 * the answer, and the notes are gathered in the parameters' write message without repeats.
 */
#include "imaging/io/PxWriteNotes.h"

#include "imaging/io/PxIOParams.h"
#include "imaging/model/PxBitmap.h"

#include <algorithm>

namespace {

// True when some alpha value of the bitmap's picture area satisfies the test.
template <class TTest>
bool AnyAlpha(TPxBitmap& bitmap, TTest test) {
  // Must come before GetAlphaChannel, which creates an opaque channel when there is none.
  if (!bitmap.HasAlphaChannel()) return false;
  TPxBitmap* a = bitmap.GetAlphaChannel();
  // The two sizes may differ, so the scan keeps to the area they share.
  const int w = std::min(a->Width(), bitmap.Width()), h = std::min(a->Height(), bitmap.Height());
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = a->ScanLine(y);
    for (int x = 0; x < w; ++x)
      if (test(row[x])) return true;
  }
  return false;
}

}  // namespace

bool PxHasTransparency(TPxBitmap& bitmap) {
  return AnyAlpha(bitmap, [](uint8_t v) { return v != 255; });
}

bool PxIsBlackAndWhiteOnly(TPxBitmap& bitmap) {
  const TPxBitmapPixelFormat f = bitmap.PixelFormat();
  // A 1-bit picture is accepted without looking at its pixels, whereas formats outside the four
  // handled here are refused unseen.
  if (f == px1g) return true;
  if (f != px24RGB && f != px8g && f != px8p) return false;
  const int w = bitmap.Width(), h = bitmap.Height();
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < w; ++x) {
      if (f == px24RGB) {
        const uint8_t* p = row + 3 * x;
        if (!((p[0] == 0 && p[1] == 0 && p[2] == 0) || (p[0] == 255 && p[1] == 255 && p[2] == 255))) return false;
      } else if (f == px8g) {
        if (row[x] != 0 && row[x] != 255) return false;
      } else {
        // The colour behind the index decides, not the index: a palette picture using entries 7
        // and 9 passes if those are black and white.
        const TRGBColor c = bitmap.GetPaletteColor(row[x]);
        if (!(c == TRGBColor{0, 0, 0} || c == TRGBColor{255, 255, 255})) return false;
      }
    }
  }
  return true;
}

// Alpha values of 0 and 255 alone give false here, though PxHasTransparency is true for them.
bool PxHasPartialTransparency(TPxBitmap& bitmap) {
  return AnyAlpha(bitmap, [](uint8_t v) { return v != 0 && v != 255; });
}

std::string NotePartialTransparency(const std::string& holder) {
  return holder + " holds clear or opaque pixels only: partly transparent pixels were made clear or opaque";
}

std::string NoteTransparencyDropped(const std::string& holder) {
  return holder + " holds no transparency; the alpha channel was dropped";
}

std::string NoteMadeBlackAndWhite(const std::string& why) { return why + ": the picture was made black and white"; }

// The extension is inserted as it stands, so it must bring its own dot.
std::string SavedFileKind(const TPxIOParams& params, const std::string& usualExtension) {
  return "a " + (params.SaveExtension.empty() ? usualExtension : params.SaveExtension) + " file";
}

void AddWriteNote(TPxIOParams& params, const std::string& note) {
  // The search is for a substring, so a note contained in a longer one already present is left out
  // too. Adding A, B and A again gives "A; B".
  if (note.empty() || params.WriteMessage.find(note) != std::string::npos) return;
  params.WriteMessage = params.WriteMessage.empty() ? note : params.WriteMessage + "; " + note;
}

bool NoteTransparencyDroppedIfAny(TPxBitmap& bitmap, TPxIOParams& params, const std::string& usualExtension) {
  // The scan runs before the note, so an opaque alpha channel is dropped without a word.
  if (!PxHasTransparency(bitmap)) return false;
  AddWriteNote(params, NoteTransparencyDropped(SavedFileKind(params, usualExtension)));
  return true;
}
