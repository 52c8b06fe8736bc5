// TPxTextEditor: the editing state of an open in-place editor of the
// annotation layer, for a single-line text object or a memo (rich text):
// the characters, one format index per character (memo), the shared format
// list, the current format, the caret, the selection and insert/overwrite
// mode. Keys and typed characters change it; Store writes it back into the
// object (the layer does so after every change, so the object always holds
// what was typed).
//
// Limits: typing and pasting stop at MaxLength characters per object (the
// rest is cut and Beeped reports it). A paste goes in in one step.
//
// Clipboard: plain text with CR LF line breaks, and for memos the private
// "IMAGO TEXTMEMO" block: the characters in UTF-8, a zero byte, then one
// 280-byte format record per character. A block whose size does not match
// its text is ignored (the plain text is pasted).
//
// Threads: user-interface thread (clipboard).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imaging/views/PxVectObjects.h"

class TPxTextEditor {
public:
  static constexpr int MaxLength = 32767;

  // Takes the object's text (and a memo's formats); the current format is
  // the one of the last character, else defaultFormat.
  void Open(const TPxVObject& o, const TPxCharFormat& defaultFormat);
  // Writes the text (and the memo's formats and indexes) into the object.
  // With compact, formats no character uses are dropped.
  void Store(TPxVObject& o, bool compact) const;

  bool IsMemo() const { return FMemo; }
  const std::u32string& Text() const { return FText; }
  std::string TextUtf8() const { return PxU32ToUtf8(FText); }
  const std::vector<int32_t>& Indexes() const { return FIndexes; }
  const std::vector<TPxCharFormat>& Formats() const { return FFormats; }
  TPxCharFormat& CurrentFormat() { return FCurrent; }
  int Caret() const { return FCaret; }
  int SelStart() const { return FSelStart; }
  int SelEnd() const { return FSelEnd; }
  bool HasSelection() const { return FSelStart < FSelEnd; }
  bool InsertMode() const { return FInsert; }
  // The text as it was when the editor opened.
  const std::u32string& Original() const { return FOriginal; }
  // Set when the last insertion was cut at MaxLength.
  bool Beeped() const { return FBeeped; }

  // Caret to index i; with extend the selection runs from the anchor.
  void SetCaret(int i, bool extend);
  void Select(int start, int end);
  // Typed character (32 and above, not 127; for a memo also LF).
  bool Type(char32_t c);
  // Inserts text at the caret (replacing the selection); per-character
  // formats when given (one per character). False when nothing went in.
  bool InsertText(const std::u32string& s, const std::vector<TPxCharFormat>* formats = nullptr);
  void DeleteRange(int start, int end);
  // Editing and movement keys (virtual-key codes); true when the text or
  // its formats changed. lineOf/lineStart answer Up/Down by layout when set.
  bool Key(int key, uint16_t shift);
  // Bold/italic/underline toggle (fsBold, ...): see the memo keys.
  void ToggleStyle(uint8_t bit);
  void GrowFont(int delta);
  void SetAlignment(uint8_t align);
  // The font dialog's and colour dialog's results: face, height, styles and
  // colour, or the background colour, for every selected character and the
  // current format.
  void ApplyFont(const std::string& face, int height, uint8_t styles, int32_t color);
  void ApplyBackColor(int32_t color);
  void Copy() const;
  bool Cut();
  bool Paste();
  // Restores the text the editor opened with.
  void Restore();

  // Up/Down: the character nearest to the caret's x on the previous/next
  // line. The layer sets it from the memo's layout; without it the lines
  // between line breaks are used, keeping the column.
  std::function<int(int caret, int dir)> VerticalMove;

private:
  int FormatIndex(const TPxCharFormat& f);
  void FollowCaretFormat();
  int WordLeft(int i) const;
  int WordRight(int i) const;

  bool FMemo = false;
  std::u32string FText, FOriginal;
  std::vector<int32_t> FIndexes, FOriginalIndexes;
  std::vector<TPxCharFormat> FFormats, FOriginalFormats;
  TPxCharFormat FCurrent;
  int FCaret = 0, FAnchor = 0, FSelStart = 0, FSelEnd = 0;
  bool FInsert = true;
  bool FBeeped = false;
};
