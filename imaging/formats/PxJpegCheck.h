// Whether JPEG data decodes whole, for data that is passed on as it is
// (the PDF engine embeds JPEG data byte for byte).
#pragma once

#include <string>
#include <string_view>

// "" when every scan of the data decodes without a fault, else why not:
// "the JPEG data ends early (...)", "the JPEG data is damaged (...)", "the
// JPEG data cannot be decoded (...)". Stray bytes between markers, which
// every decoder passes over, are no fault. The decode keeps only an eighth
// of the picture's size, so it costs little beyond reading the codes.
std::string JpegDataProblem(std::string_view data);
