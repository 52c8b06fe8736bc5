// Whether JPEG data decodes whole, for data that is passed on as it is
// (the PDF engine embeds JPEG data byte for byte).
#pragma once

#include <string>
#include <string_view>

// "" when every scan of the data decodes without a fault, else why not:
// "the JPEG data ends early (...)", "the JPEG data is damaged (...)", "the
// JPEG data cannot be decoded (...)". Stray bytes before a marker are a
// fault when they are coded data the decoder did not use (its codes ran out
// of step with the picture); zero bytes padding a scan are none. The decode
// keeps only an eighth of the picture's size, so it costs little beyond
// reading the codes.
std::string JpegDataProblem(std::string_view data);
