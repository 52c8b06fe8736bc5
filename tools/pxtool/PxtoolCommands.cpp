/*
 * Ties each command word of the tool to its usage text and the function that runs it, and starts
 * the imaging libraries. The table is plain data: a caller finds an entry by its name and calls
 * its function with the arguments, getting the exit status back. Which commands exist is settled
 * at build time by two macros. Building or reading the table starts nothing; PxtoolInitialize is a
 * separate call.
 */
#include "tools/pxtool/PxtoolCommands.h"

#include "imaging/formats/PxFormatsModule.h"
#include "imaging/io/PxFormatRegistry.h"
#include "imaging/model/PxModule.h"

// Built on the first call and kept until the program ends, so the returned reference stays good. A
// usage text holds the arguments, four spaces, then the description; the commands parse their own
// options, so a new option has to be added in both places. With neither macro the table has 12
// entries; QUILLET_PXTOOL_VIEWS adds 2 and QUILLET_PXTOOL_GUI adds 4. The header declares the GUI
// functions under the same macro, so the two conditions must change together.
const std::vector<TPxtoolCommand>& PxtoolCommandTable() {
  static const std::vector<TPxtoolCommand> table = {
      {"info", "FILE    format, width, height, bits per pixel and page count on one line (camera RAW: a second line with camera, sizes, pattern and decoder; --dialog FILE: the open dialog's five information lines)", PxtoolInfo},
      {"convert", "IN OUT [--page N] [--compression NAME] [--append [--at K]] [--all-pages] [--proxy HOST:PORT] [--half] [--16bit] [--thumbnail] [--auto-wb] [--camera-wb] [--gamma G] [--brightness B]    load page N (from 1) of IN (a file, an http:// address, a video frame) through the image I/O, save OUT by its extension (or add the page to the TIFF OUT as page K; every page of the TIFF IN into the TIFF OUT)", PxtoolConvert},
      {"pdf", "OUT IN... [--report-sync]    one PDF page per page of each TIFF input (JPEG and BMP: one page; other kinds: convert them to TIFF first), through the PDF engine", PxtoolPdf},
      {"colors", "IN.ppm OUT.ppm [COUNT]    reduce a PPM to COUNT (256) colours through the palette conversion", PxtoolColors},
      {"raster", "IN.pnm OUT.pnm --rotate DEG [--quality Q] | --resize PCT [--filter NAME] | --thumb PCT | --flip h|v    one raster operation on a PNM page", PxtoolRaster},
      {"depth", "IN.pnm OUT.pnm gray|threshold|dither|N|24    bring a PNM page to gray, 1 bit, N colours or 24 bits", PxtoolDepth},
      {"wand", "IN X Y OUT.pbm [--mode trace|fill|color] [--tolerance N] [--grow]    magic-wand selection mask at the pixel X, Y (from 0)", PxtoolWand},
      {"skew", "IN    the angle (degrees) that raster --rotate needs to straighten the page", PxtoolSkew},
      {"clean", "IN OUT [--despeckle] [--borders] [--deskew] [--crop X,Y,W,H]    page clean-up through the processing component", PxtoolClean},
      {"pdfinfo", "PDF [--password PW] [--count]    page count, then WIDTH HEIGHT in points per page, through the direct-access reader", PxtoolPdfInfo},
      {"preview", "PDF OUT.png [--gs LIBRARY] [--page N] [--dpi D]    page N (from 1; default 1) at D (216) dpi through the Ghostscript binding", PxtoolPreview},
#ifdef QUILLET_PXTOOL_VIEWS
      {"transition", "--list | --effect N --from A --to B --frames K [--curve C] [--seed S] --out DIR | --effect 164 --from A [--pan-from L,T,R,B] [--pan-to L,T,R,B] --frames K --out DIR    the frames of a transition (or of a pan-and-zoom over A) as PNG files", PxtoolTransition},
#endif
#ifdef QUILLET_PXTOOL_GUI
      {"print", "IN (--pdf OUT.pdf | --printer NAME) [--paper letter|a4|legal|a3|a5] [--landscape] [--dpi D] [--border IN] [--margins L,T,R,B] [--size-mode 0-3] [--hplace N] [--vplace N] [--spec W,H] [--gamma G] [--filter F] [--page N (from 1)]    print one image through the printer object", PxtoolPrint},
      {"print-preview", "IN OUT.png [--max W,H] [--printer NAME] [layout options of print]    the print window's preview of the page", PxtoolPrintPreview},
      {"join", "[--compression NAME] OUT.tif IN...    every page of every input into a grid, saved as one multi-page TIFF", PxtoolJoin},
      {"pages", "FILE    the grid items of a file: number (from 1), size, bits per pixel and compression of each record", PxtoolPages},
#endif
      {"frames", "IN OUTDIR    every frame of a video as OUTDIR/frame_NNNNN.png (numbered from 1)", PxtoolFrames},
#ifdef QUILLET_PXTOOL_VIEWS
      {"annot", "IN [--page N (from 1)] [--add SPEC]... [--out OUT] [--burn OUT] [--compression NAME] [--report-sync]    list the page's annotation marks as layer objects, add marks, write them (tag 32932) or burn them in", PxtoolAnnot},
#endif
  };
  return table;
}

// Runs the three start-up steps one after another and reports no result; an exception from one
// leaves the later ones undone.
void PxtoolInitialize() {
  PxImagingInitialize();
  PxIOInitialize();
  PxFormatsInitialize();
}
