// The texts of the image open dialog's information strip, made without a
// window so that tools and tests can print them: five lines for an image
// (PicLabel1..3, InfoLabel1..2) and the same five for a PDF's first page.
// Sizes and pixel counts are computed in 64 bits.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxIOParams.h"

struct TPxDialogInfo {
  std::string PicLabel1, PicLabel2, PicLabel3, InfoLabel1, InfoLabel2;
};

// "N byte" below 1024, else the size in KB rounded (halves to even) with
// thousands separators + " KB".
std::string DialogSizeText(uint64_t bytes);
// The colour count of samples x bits: "16777216" for 4 x 8, "2^48" for
// 3 x 16, 2^(samples x bits) up to 2^63, "2^N" beyond.
std::string DialogColorCountText(int samples, int bits);
// The strip for image parameters (frames above 1 add the frame part).
TPxDialogInfo ImageDialogInfo(const TPxIOParams& params, uint64_t fileSize, int frames, TMsgLanguage language);
// The strip for a PDF: page 1's size in points and the page count.
TPxDialogInfo PdfDialogInfo(double widthPoints, double heightPoints, int pages, uint64_t fileSize,
                            TMsgLanguage language);
// A number with at most `decimals` decimals, trailing zeros dropped, "." as
// the decimal point.
std::string DialogNumberText(double value, int decimals);
