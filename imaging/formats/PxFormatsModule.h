// Start-up of the file-format library: brings up the image I/O, installs the
// codecs the I/O reaches through hooks (GIF and TIFF LZW) and the PDF
// engine's check of JPEG data it embeds, and fills the format registry's
// reader and writer slots. Safe to call more than once; the
// matching shut-down is registered with PxRegisterFinalizer.
#pragma once

void PxFormatsInitialize();
