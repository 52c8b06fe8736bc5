// The command line's shared rules: numbers are taken only whole and in range
// (a refusal names the option and exits 2), pages and frames count from 1
// in every command, and a page past the end of an input is refused with the
// page asked for and how many the input has.
#pragma once

#include <string>

class TPxBitmap;

// The whole text as a decimal whole number from lo to hi.
bool PxtoolWholeNumber(const std::string& text, long lo, long hi, long& value);
// The whole text as a decimal number from lo to hi (a dot as decimal point).
bool PxtoolRealNumber(const std::string& text, double lo, double hi, double& value);
// "pxtool COMMAND: OPTION TEXT is not a whole number from LO to HI" on
// stderr; returns 2, the exit status of a refused command line.
int PxtoolBadWhole(const char* command, const std::string& option, const std::string& text, long lo, long hi);

// The pages of an input as the page options count them: the pages of a
// multi-page format (TIFF, GIF, icon, DCX), the frames of a video, 1 for any
// other image. The format by content, else by extension; 0 when the file is
// no image of a known format (its load then says why).
int PxtoolInputPageCount(const std::string& file, bool& frames);
// Whether page (from 0) is within the file's pages; if not, prints
// "pxtool COMMAND: OPTION N is past the end of FILE, which has M pages"
// (frames for a video) and returns false. A file whose pages cannot be
// counted passes (its load says what is wrong with it).
bool PxtoolPageWithin(const char* command, const char* option, const std::string& file, int page);
// The same message for a count the caller knows.
void PxtoolPastTheEnd(const char* command, const char* option, long asked, const std::string& file, int count,
                      bool frames);

// Whether the name's extension is one of PNM's (.pbm, .pgm, .ppm, .pnm).
bool PxtoolIsPnmName(const std::string& name);
// The commands that write PNM only refuse an output named as another kind of
// file ("a file must hold what its name says"): false with the message.
bool PxtoolPnmOutput(const char* command, const std::string& name);

// Writes the page as PNM (P4, P5 or P6) through a sibling file that replaces
// name only when every byte is on the disk; false with why it failed ("no
// space left on device").
bool PxtoolSavePnm(TPxBitmap& image, const std::string& name, std::string& why);
