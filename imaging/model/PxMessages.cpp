/*
 * Stores captions by language and index in one process-wide table and picks the language for each
 * lookup. Initialisation clears the table, copies in English and the built-in translations, then
 * takes the locale from the environment. A lookup for msSystem turns that locale into a slot
 * through LanguageSlot, and an empty text is replaced by the English one. SetMessageText belongs
 * after InitializeMessageTable, which wipes earlier changes. Table and locale are shared without a
 * lock, so changes must not overlap with lookups on other threads.
 */
#include "imaging/model/PxMessages.h"

#include <array>
#include <cstdlib>
#include <string>

#include "imaging/model/PxMessageTexts.h"
#include "platform/core/Exceptions.h"

namespace {
using TTable = std::array<std::array<std::string, MsgCount>, MsgLanguageCount>;
// Built on first use, so even a caller running during static initialisation finds a constructed
// table.
TTable& Table() {
  static TTable table;
  return table;
}
int gLocalePrimary = 0x09;
int gLocaleSub = 1;

// The position is the message index (0 is Preview, 3 is OK), so a new caption must not shift the
// existing ones. These texts are copied without a null check, so each of the MsgCount entries has
// to be present.
const char* const kEnglish[MsgCount] = {
    "Preview",
    "Original",
    "Result",
    "OK",
    "Cancel",
    "Lock preview",
    "Copy Result to Original",
    "Contrast",
    "Brightness",
    "Hue",
    "Saturation",
    "Value",
    "Base color",
    "New color",
    "Luminosity",
    "Red",
    "Green",
    "Blue",
    "Filter values",
    "Presets",
    "Divisor",
    "Load",
    "Save",
    "Equalization",
    "Threshold",
    "Equalize",
    "Histogram",
    "Gray",
    "Light",
    "Left",
    "Top",
    "Width",
    "Height",
    "Color",
    "Original image quantity",
    "Lens",
    "Refraction",
    "Parameters Preview",
    "Quality",
    "DCT method",
    "Smoothing factor",
    "Gray scale",
    "Optimal Huffman",
    "Original size",
    "Compressed size",
    "Advanced",
    "Progressive",
    "Compression",
    "Image index",
    "Photometric",
    "Scanned document info",
    "Name",
    "Description",
    "Page name",
    "Page number",
    "of",
    "Horiz. Position (inch)",
    "Vert. Position (inch)",
    "Colors",
    "Transparent",
    "Transparent color",
    "Interlaced",
    "Background",
    "Horiz. Position",
    "Vert. Position",
    "Delay time",
    "Filter",
    "Wave",
    "Amplitude",
    "Wave length",
    "Phase",
    "Reflective",
    "User filter",
    "Morphing filters",
    "Window size",
    "Maximum",
    "Minimum",
    "Opening",
    "Closing",
    "Rotate",
    "Flip",
    "Horizontal",
    "Vertical",
    "Frequency domain image",
    "Select the region to clean",
    "Clear",
    "Reset",
    "Animate",
    "Load filter",
    "Save filter",
    "Bump map",
    "Print",
    "Margins",
    "inches",
    "Right",
    "Bottom",
    "Position",
    "Size",
    "Actual",
    "Fit to page",
    "Stretch to page",
    "Specified size",
    "Gamma correction",
    "Value",
    "Printer Setup",
    "Left Margin",
    "Top Margin",
    "Right Margin",
    "Bottom Margin",
    "Location/size",
    "Top Left",
    "Top Center",
    "Top Right",
    "Center Left",
    "Center",
    "Center Right",
    "Bottom Left",
    "Bottom Center",
    "Bottom Right",
    "Close",
    "Apply",
    "Measure Units",
    "Units",
    "Rate",
    "All graphics",
    "Video for Windows",
    "File",
    "Mem",
    "Automatically updates your preview with the changes you have selected",
    "Print All",
    "Print Selected",
    "Common Graphic Files",
    "All Files",
    "HSV",
    "HSL",
    "RGB",
    "FFT",
    "Sharpen",
    "Channels",
};

// The first variable that is set and not empty decides, even when its language is unknown:
// LC_ALL=xx with LANG=de_DE gives 0, 0 and so English, not German.
void ReadLocaleFromEnvironment() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (!v || !*v) continue;
    int primary = 0, sub = 0;
    LocaleNameToLanguage(v, primary, sub);
    SetMessageLocale(primary, sub);
    return;
  }
  SetMessageLocale(0x09, 1);
}
}  // namespace

void InitializeMessageTable() {
  TTable& t = Table();
  for (auto& slot : t)
    for (auto& text : slot) text.clear();
  for (int i = 0; i < MsgCount; ++i) t[msEnglish][size_t(i)] = kEnglish[i];
  for (int slot = msItalian; slot <= msChineseTraditional; ++slot) {
    const char* const* texts = BuiltInMessageTexts(slot);
    if (!texts) continue;
    // A std::string must not be built from null, so a missing translation becomes an empty text,
    // which GetMessageText replaces with English.
    for (int i = 0; i < MsgCount; ++i) t[size_t(slot)][size_t(i)] = texts[i] ? texts[i] : "";
  }
  ReadLocaleFromEnvironment();
}

void FinalizeMessageTable() {
  for (auto& slot : Table())
    for (auto& text : slot) {
      // clear() alone may keep the buffer; shrink_to_fit() asks for its memory to be given back
      // now instead of at static destruction.
      text.clear();
      text.shrink_to_fit();
    }
}

// The enum's base type is unsigned, so language needs only an upper bound. Storing an empty text
// brings the English fallback back for that entry.
void SetMessageText(TMsgLanguage language, int index, const std::string& text) {
  if (static_cast<int>(language) >= MsgLanguageCount || index < 0 || index >= MsgCount)
    throw EInvalidArgument("Message " + std::to_string(index) + " of language " +
                           std::to_string(static_cast<int>(language)) + " is outside the message table");
  Table()[language][size_t(index)] = text;
}

void GetMessageText(int index, TMsgLanguage language, std::string& text) {
  // Cleared first so that an index outside the table leaves an empty text, not the caller's old
  // one.
  text.clear();
  if (index < 0 || index >= MsgCount) return;
  if (language == msSystem) language = LanguageSlot(gLocalePrimary, gLocaleSub);
  if (static_cast<int>(language) >= MsgLanguageCount) language = msEnglish;
  text = Table()[language][size_t(index)];
  if (text.empty()) text = Table()[msEnglish][size_t(index)];
}

std::string GetMessageText(int index, TMsgLanguage language) {
  std::string text;
  GetMessageText(index, language, text);
  return text;
}

void SetMessageLocale(int primaryLanguage, int subLanguage) {
  gLocalePrimary = primaryLanguage;
  gLocaleSub = subLanguage;
}

// Cuts the name at the first of _ . or @ and compares the rest with the codes, case included:
// de_DE.UTF-8 becomes de and gives 0x07, 1, while DE gives 0, 0.
void LocaleNameToLanguage(const std::string& name, int& primaryLanguage, int& subLanguage) {
  primaryLanguage = 0;
  subLanguage = 0;
  const std::string lang = name.substr(0, name.find_first_of("_.@"));
  static const struct {
    const char* code;
    int primary;
  } kCodes[] = {{"en", 0x09}, {"it", 0x10}, {"de", 0x07}, {"es", 0x0A}, {"fr", 0x0C}, {"pt", 0x16},
                {"el", 0x08}, {"ru", 0x19}, {"nl", 0x13}, {"sv", 0x1D}, {"pl", 0x15}, {"ja", 0x11},
                {"cs", 0x05}, {"fi", 0x0B}, {"fa", 0x29}, {"zh", 0x04}, {"da", 0x06}, {"C", 0x09},
                {"POSIX", 0x09}};
  for (const auto& c : kCodes)
    if (lang == c.code) primaryLanguage = c.primary;
  if (primaryLanguage == 0) return;
  subLanguage = 1;
  if (primaryLanguage == 0x04) {
    // Chinese: Taiwan 1 (traditional), PRC 2 (simplified), Hong Kong 3,
    // Singapore 4, Macao 5.
    const size_t us = name.find('_');
    // Takes two characters after the underscore: zh_TW.UTF-8 gives TW and sub-language 1. A bare
    // zh has no region and gets 0.
    const std::string region = us == std::string::npos ? "" : name.substr(us + 1, 2);
    subLanguage = region == "TW" ? 1 : region == "CN" ? 2 : region == "HK" ? 3 : region == "SG" ? 4 : region == "MO" ? 5 : 0;
  }
}

TMsgLanguage LanguageSlot(int primaryLanguage, int subLanguage) {
  switch (primaryLanguage) {
    case 0x09: return msEnglish;
    case 0x10: return msItalian;
    case 0x07: return msGerman;
    case 0x0A: return msSpanish;
    case 0x0C: return msFrench;
    case 0x16: return msPortuguese;
    case 0x08: return msGreek;
    case 0x19: return msRussian;
    case 0x13: return msDutch;
    case 0x1D: return msSwedish;
    case 0x15: return msPolish;
    case 0x11: return msJapanese;
    case 0x05: return msCzech;
    case 0x0B: return msFinnish;
    case 0x29: return msFarsi;
    // Only sub-languages 1 and 2 have a Chinese slot, so zh_HK, with 3, shows English.
    case 0x04: return subLanguage == 2 ? msChinese : subLanguage == 1 ? msChineseTraditional : msEnglish;
    // Slot 18 gets no built-in texts, so Danish shows English until SetMessageText fills it.
    case 0x06: return msDanish;
    default: return msEnglish;
  }
}
