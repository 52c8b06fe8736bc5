// The in-place editors' state (see PxTextEditor.h).
#include "imaging/views/PxTextEditor.h"

#include <algorithm>
#include <cstring>

#include "imaging/views/ImagoVect.h"
#include "platform/core/Graphics.h"
#include "platform/gui/Application.h"

// Holds the text of one annotation object while it is edited in place, as UTF-32 characters with
// one format index per character into a shared format list. Open loads that state and snapshots
// it, keys and clipboard calls change it, Store writes it back, and Restore returns to the
// snapshot. Insertion and deletion change text and indexes in step, so both arrays keep the same
// length. Memo objects use the format list; for other kinds it starts empty and the indexes stay
// 0. FCurrent is the format the next typed character gets, and caret moves in a memo reload it
// from the neighbouring character.
void TPxTextEditor::Open(const TPxVObject& o, const TPxCharFormat& defaultFormat) {
  FMemo = o.Kind == vokMemo;
  FText = PxUtf8ToU32(o.Text.value_or(std::string()));
  if (static_cast<int>(FText.size()) > MaxLength) FText.resize(MaxLength);
  FFormats.clear();
  FIndexes.assign(FText.size(), 0);
  if (FMemo) {
    FFormats = o.MemoFormats;
    if (o.MemoFormatIndexes)
      for (size_t i = 0; i < FText.size() && i < o.MemoFormatIndexes->size(); ++i) FIndexes[i] = (*o.MemoFormatIndexes)[i];
    if (FFormats.empty()) FFormats.push_back(defaultFormat);
    // Must follow the default format added above: an index outside the list falls back to entry 0,
    // which has to exist. Later code indexes FFormats without checking.
    for (auto& ix : FIndexes)
      if (ix < 0 || ix >= static_cast<int32_t>(FFormats.size())) ix = 0;
  }
  FCurrent = defaultFormat;
  FCaret = FAnchor = static_cast<int>(FText.size());
  FSelStart = FSelEnd = 0;
  FInsert = true;
  FBeeped = false;
  FollowCaretFormat();
  // The snapshot is taken after truncation and index repair, so Restore gives back the text as
  // opened here, not the raw object text.
  FOriginal = FText;
  FOriginalIndexes = FIndexes;
  FOriginalFormats = FFormats;
}

// Works on copies, so editing can go on after a store. An object that is not a memo receives only
// its text.
void TPxTextEditor::Store(TPxVObject& o, bool compact) const {
  o.Text = PxU32ToUtf8(FText);
  if (!FMemo) return;
  std::vector<TPxCharFormat> formats = FFormats;
  std::vector<int32_t> indexes = FIndexes;
  if (compact) {
    // Renumbers formats in order of first use and drops the unused ones. Indexes 2, 2, 0 become 0,
    // 0, 1, and the new list holds old entry 2, then old entry 0.
    std::vector<int32_t> remap(formats.size(), -1);
    std::vector<TPxCharFormat> used;
    for (auto& ix : indexes) {
      if (remap[static_cast<size_t>(ix)] < 0) {
        remap[static_cast<size_t>(ix)] = static_cast<int32_t>(used.size());
        used.push_back(formats[static_cast<size_t>(ix)]);
      }
      ix = remap[static_cast<size_t>(ix)];
    }
    // With no characters nothing counts as used, so the current format is kept to leave an empty
    // memo with one entry.
    if (used.empty() && !formats.empty()) used.push_back(FCurrent);
    formats = std::move(used);
  }
  PxRecountMemoFormats(formats, indexes, static_cast<int>(indexes.size()));
  // The stored list carries one spare index after the text.
  indexes.push_back(0);
  o.MemoFormats = std::move(formats);
  o.MemoFormatIndexes = std::move(indexes);
}

// Reuses an equal entry or appends a new one. Appending can reallocate FFormats, so callers must
// not hold a reference into it across this call. Entries that fall out of use stay until a compact
// Store leaves them out.
int TPxTextEditor::FormatIndex(const TPxCharFormat& f) {
  for (size_t i = 0; i < FFormats.size(); ++i)
    if (FFormats[i].SameAs(f)) return static_cast<int>(i);
  FFormats.push_back(f);
  return static_cast<int>(FFormats.size()) - 1;
}

// Takes the format of the character before the caret, or of the first character when the caret is
// at 0. In an empty text FCurrent stays as it was.
void TPxTextEditor::FollowCaretFormat() {
  if (!FMemo || FFormats.empty()) return;
  int i = FCaret - 1;
  if (i < 0 && !FText.empty()) i = 0;
  if (i >= 0 && i < static_cast<int>(FIndexes.size())) FCurrent = FFormats[static_cast<size_t>(FIndexes[static_cast<size_t>(i)])];
}

// Any position is accepted and clamped, so callers may pass caret - 1 at the start of the text.
// With extend the anchor stays put, and the selection is the ordered span between anchor and
// caret, whichever way it was dragged.
void TPxTextEditor::SetCaret(int i, bool extend) {
  i = std::clamp(i, 0, static_cast<int>(FText.size()));
  if (!extend) FAnchor = i;
  FCaret = i;
  FSelStart = std::min(FAnchor, FCaret);
  FSelEnd = std::max(FAnchor, FCaret);
  FollowCaretFormat();
}

void TPxTextEditor::Select(int start, int end) {
  const int n = static_cast<int>(FText.size());
  FAnchor = std::clamp(start, 0, n);
  SetCaret(end, true);
}

// Leaves the caret at the start of the gap and the selection empty. An empty or reversed range
// changes nothing, not even the selection. FCurrent is not refreshed here; callers that want that
// do it themselves.
void TPxTextEditor::DeleteRange(int start, int end) {
  const int n = static_cast<int>(FText.size());
  start = std::clamp(start, 0, n);
  end = std::clamp(end, 0, n);
  if (start >= end) return;
  FText.erase(static_cast<size_t>(start), static_cast<size_t>(end - start));
  FIndexes.erase(FIndexes.begin() + start, FIndexes.begin() + end);
  FAnchor = FCaret = start;
  FSelStart = FSelEnd = start;
}

// Returns true only when something was inserted. Without a format list, or past its end,
// characters take FCurrent.
bool TPxTextEditor::InsertText(const std::u32string& s, const std::vector<TPxCharFormat>* formats) {
  FBeeped = false;
  std::u32string in;
  std::vector<TPxCharFormat> fmt;
  // The selection is about to be replaced, so its length counts as free space: 3 characters below
  // the limit with 2 selected leaves room for 5.
  const int room = MaxLength - static_cast<int>(FText.size()) + (FSelEnd - FSelStart);
  for (size_t k = 0; k < s.size(); ++k) {
    const char32_t c = s[k];
    // Dropping carriage returns turns CR LF pairs into the single line feed used internally.
    if (c == U'\r' || (c < 32 && c != U'\n' && c != U'\t') || c == 127) continue;
    if (c == U'\n' && !FMemo) continue;
    if (static_cast<int>(in.size()) >= room) {
      FBeeped = true;
      break;
    }
    in.push_back(c);
    // Formats are looked up by the position in the source string, so skipped characters do not
    // shift the formats of those after them.
    fmt.push_back(formats && k < formats->size() ? (*formats)[k] : FCurrent);
  }
  // Nothing to insert: the selection stays.
  if (in.empty()) return false;
  // This also moves the caret to the start of the removed text, which is where the insertion below
  // goes.
  if (HasSelection()) DeleteRange(FSelStart, FSelEnd);
  std::vector<int32_t> ix(in.size(), 0);
  if (FMemo)
    for (size_t k = 0; k < in.size(); ++k) ix[k] = FormatIndex(fmt[k]);
  FText.insert(static_cast<size_t>(FCaret), in);
  FIndexes.insert(FIndexes.begin() + FCaret, ix.begin(), ix.end());
  SetCaret(FCaret + static_cast<int>(in.size()), false);
  return true;
}

bool TPxTextEditor::Type(char32_t c) {
  if (c == U'\r') c = U'\n';
  if ((c < 32 && !(c == U'\n' && FMemo)) || c == 127) return false;
  // Deleting before inserting frees the space first, so replacing or overwriting still works when
  // the text is at its maximum length.
  if (HasSelection()) DeleteRange(FSelStart, FSelEnd);
  // Overwriting at the end of the text only inserts.
  else if (!FInsert && FCaret < static_cast<int>(FText.size())) DeleteRange(FCaret, FCaret + 1);
  // The caret move inside InsertText reloads FCurrent from the text, so it is saved and put back.
  const TPxCharFormat keep = FCurrent;
  const bool r = InsertText(std::u32string(1, c));
  FCurrent = keep;
  return r;
}

namespace {
bool IsSpace(char32_t c) { return c == U' ' || c == U'\n' || c == U'\t'; }
}  // namespace

// Skips spaces first, then the word: in "ab cd " position 6 goes to 3, the start of "cd".
int TPxTextEditor::WordLeft(int i) const {
  while (i > 0 && IsSpace(FText[static_cast<size_t>(i - 1)])) --i;
  while (i > 0 && !IsSpace(FText[static_cast<size_t>(i - 1)])) --i;
  return i;
}

// Stops at the end of a word, not at the start of the next: in "ab cd" position 0 goes to 2, and 2
// goes to 5.
int TPxTextEditor::WordRight(int i) const {
  const int n = static_cast<int>(FText.size());
  while (i < n && IsSpace(FText[static_cast<size_t>(i)])) ++i;
  while (i < n && !IsSpace(FText[static_cast<size_t>(i)])) ++i;
  return i;
}

// Returns true when text or formatting may have changed. Caret moves, selecting, copying and the
// insert toggle return false.
bool TPxTextEditor::Key(int key, uint16_t shift) {
  const bool ext = shift & ssShift, ctrl = shift & ssCtrl;
  const int n = static_cast<int>(FText.size());
  auto lineStart = [&](int i) {
    while (i > 0 && FText[static_cast<size_t>(i - 1)] != U'\n') --i;
    return i;
  };
  auto lineEnd = [&](int i) {
    while (i < n && FText[static_cast<size_t>(i)] != U'\n') ++i;
    return i;
  };
  switch (key) {
    case VK_BACK:
      if (HasSelection()) DeleteRange(FSelStart, FSelEnd);
      else if (FCaret > 0) DeleteRange(FCaret - 1, FCaret);
      else return false;
      FollowCaretFormat();
      return true;
    case VK_DELETE:
      if (HasSelection()) DeleteRange(FSelStart, FSelEnd);
      else if (FCaret < n) DeleteRange(FCaret, FCaret + 1);
      else return false;
      return true;
    case VK_RETURN:
      return FMemo && Type(U'\n');
    case VK_INSERT:
      FInsert = !FInsert;
      return false;
    case VK_LEFT: SetCaret(ctrl ? WordLeft(FCaret) : FCaret - 1, ext); return false;
    case VK_RIGHT: SetCaret(ctrl ? WordRight(FCaret) : FCaret + 1, ext); return false;
    case VK_HOME: SetCaret(ctrl ? 0 : lineStart(FCaret), ext); return false;
    case VK_END: SetCaret(ctrl ? n : lineEnd(FCaret), ext); return false;
    case VK_UP:
    case VK_DOWN: {
      const int dir = key == VK_UP ? -1 : 1;
      int target;
      // The callback, when set, decides the target. Otherwise lines are those between line feeds,
      // and the column is counted in characters.
      if (VerticalMove) {
        target = VerticalMove(FCaret, dir);
      } else {
        const int s = lineStart(FCaret), col = FCaret - s;
        if (dir < 0) {
          if (s == 0) target = 0;
          else {
            const int ps = lineStart(s - 1);
            // s - 1 is the line feed ending the previous line, so a column beyond a shorter line
            // stops at its end. In "abcd\nef", Up from 7 gives column 2 and lands on 2; Down from
            // 4 is held at 7.
            target = std::min(ps + col, s - 1);
          }
        } else {
          const int e = lineEnd(FCaret);
          if (e >= n) target = n;
          else target = std::min(e + 1 + col, lineEnd(e + 1));
        }
      }
      SetCaret(target, ext);
      return false;
    }
    default:
      break;
  }
  if (ctrl) {
    switch (key) {
      case 'C': Copy(); return false;
      case 'X': return Cut();
      case 'V': return Paste();
      case 'A': Select(0, n); return false;
      case 'B': if (FMemo) { ToggleStyle(fsBold); return true; } return false;
      case 'I': if (FMemo) { ToggleStyle(fsItalic); return true; } return false;
      case 'U': if (FMemo) { ToggleStyle(fsUnderline); return true; } return false;
      case 'L': if (FMemo) { SetAlignment(0); return true; } return false;
      case 'E': if (FMemo) { SetAlignment(2); return true; } return false;
      case 'R': if (FMemo) { SetAlignment(1); return true; } return false;
      case 'J': if (FMemo) { SetAlignment(3); return true; } return false;
      default: break;
    }
  }
  if (FMemo && (shift & ssShift) && (key == VK_F1 + 1 || key == VK_F1)) {
    GrowFont(key == VK_F1 + 1 ? 1 : -1);
    return true;
  }
  return false;
}

// Without a selection only the format for coming text flips. With one, its first character decides
// for all: bold followed by plain becomes all plain, plain followed by bold becomes all bold.
void TPxTextEditor::ToggleStyle(uint8_t bit) {
  if (!HasSelection()) {
    FCurrent.Style ^= bit;
    return;
  }
  const bool had = FFormats[static_cast<size_t>(FIndexes[static_cast<size_t>(FSelStart)])].Style & bit;
  for (int i = FSelStart; i < FSelEnd; ++i) {
    TPxCharFormat f = FFormats[static_cast<size_t>(FIndexes[static_cast<size_t>(i)])];
    if (had) f.Style &= static_cast<uint8_t>(~bit);
    else f.Style |= bit;
    FIndexes[static_cast<size_t>(i)] = FormatIndex(f);
  }
  if (had) FCurrent.Style &= static_cast<uint8_t>(~bit);
  else FCurrent.Style |= bit;
}

void TPxTextEditor::GrowFont(int delta) {
  auto grow = [&](TPxCharFormat& f) {
    int h = f.Height;
    // The sign of the height is kept and growth moves away from zero: -12 grows to -13 and shrinks
    // to -11, stopping at -1. Positive heights stop at 1.
    if (h < 0) h = std::min(-1, h - delta);
    else if (h > 0) h = std::max(1, h + delta);
    else h = 1;
    f.Height = h;
  };
  for (int i = FSelStart; i < FSelEnd; ++i) {
    TPxCharFormat f = FFormats[static_cast<size_t>(FIndexes[static_cast<size_t>(i)])];
    grow(f);
    FIndexes[static_cast<size_t>(i)] = FormatIndex(f);
  }
  grow(FCurrent);
}

namespace {

template <class Change>
void ChangeSelectedFormats(std::vector<TPxCharFormat>& formats, std::vector<int32_t>& indexes, int from, int to,
                           TPxCharFormat& current, const Change& change, const std::function<int(const TPxCharFormat&)>& index) {
  for (int i = from; i < to; ++i) {
    // A copy is needed: other characters may share this entry, and index may append to the same
    // vector.
    TPxCharFormat f = formats[static_cast<size_t>(indexes[static_cast<size_t>(i)])];
    change(f);
    indexes[static_cast<size_t>(i)] = index(f);
  }
  change(current);
}

}  // namespace

void TPxTextEditor::ApplyFont(const std::string& face, int height, uint8_t styles, int32_t color) {
  auto change = [&](TPxCharFormat& f) {
    f.SetName(face);
    // A height of 0 means keep each character's own height.
    if (height != 0) f.Height = height;
    f.Style = styles;
    f.Color = color;
  };
  ChangeSelectedFormats(FFormats, FIndexes, FSelStart, FSelEnd, FCurrent, change,
                        [this](const TPxCharFormat& f) { return FormatIndex(f); });
}

void TPxTextEditor::ApplyBackColor(int32_t color) {
  auto change = [&](TPxCharFormat& f) { f.BackColor = color; };
  ChangeSelectedFormats(FFormats, FIndexes, FSelStart, FSelEnd, FCurrent, change,
                        [this](const TPxCharFormat& f) { return FormatIndex(f); });
}

// Applies to the caret's line between line feeds, whatever is selected. On an empty line only
// FCurrent changes.
void TPxTextEditor::SetAlignment(uint8_t align) {
  const int n = static_cast<int>(FText.size());
  int s = FCaret, e = FCaret;
  while (s > 0 && FText[static_cast<size_t>(s - 1)] != U'\n') --s;
  while (e < n && FText[static_cast<size_t>(e)] != U'\n') ++e;
  for (int i = s; i < e; ++i) {
    TPxCharFormat f = FFormats[static_cast<size_t>(FIndexes[static_cast<size_t>(i)])];
    f.Align = align;
    FIndexes[static_cast<size_t>(i)] = FormatIndex(f);
  }
  FCurrent.Align = align;
}

void TPxTextEditor::Copy() const {
  if (!HasSelection()) return;
  const std::u32string sel = FText.substr(static_cast<size_t>(FSelStart), static_cast<size_t>(FSelEnd - FSelStart));
  std::string plain;
  for (char32_t c : sel) {
    // Plain text for other programs gets CR LF line ends, while the memo block below keeps the
    // bare line feeds and one format per character.
    if (c == U'\n') plain += "\r\n";
    else plain += PxU32ToUtf8(std::u32string(1, c));
  }
  Clipboard()->Clear();
  Clipboard()->SetAsText(plain);
  const unsigned fmt = ImagoTextMemoClipboardFormat();
  if (FMemo && fmt) {
    std::vector<TPxCharFormat> formats;
    for (int i = FSelStart; i < FSelEnd; ++i) formats.push_back(FFormats[static_cast<size_t>(FIndexes[static_cast<size_t>(i)])]);
    Clipboard()->SetFormatData(fmt, PxMakeTextMemoBlock(sel, formats), true);
  }
}

bool TPxTextEditor::Cut() {
  if (!HasSelection()) return false;
  Copy();
  DeleteRange(FSelStart, FSelEnd);
  return true;
}

bool TPxTextEditor::Paste() {
  const unsigned fmt = ImagoTextMemoClipboardFormat();
  if (FMemo && fmt && Clipboard()->HasFormat(fmt)) {
    const std::vector<uint8_t> block = Clipboard()->FormatData(fmt);
    std::u32string text;
    // A memo prefers the formatted block; single-line text goes straight to the plain text.
    std::vector<TPxCharFormat> formats;
    // A short or foreign block falls back to the plain text.
    if (PxParseTextMemoBlock(block.data(), block.size(), text, formats)) return InsertText(text, &formats);
  }
  const std::string plain = Clipboard()->AsText();
  if (plain.empty()) return false;
  return InsertText(PxUtf8ToU32(plain));
}

void TPxTextEditor::Restore() {
  FText = FOriginal;
  FIndexes = FOriginalIndexes;
  FFormats = FOriginalFormats;
  SetCaret(static_cast<int>(FText.size()), false);
}
