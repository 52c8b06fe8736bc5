// What the application keeps in a thumbnail-grid item, read and written in
// one go: the frame's status bar and the tests see an item through this
// snapshot; the workflow rooms use the grid's accessors directly.
//
// An item's file name is the grid's; its caption is the bottom text, its
// identity (document path + "_" + page number) the info text; its read
// parameters live in the grid's multi-image I/O record.
//
// Threads: user-interface thread only.
#pragma once

#include <string>

class TImagoMView;

struct TGridItem {
  std::string FileName;  // the file the item shows (a preview or a page file)
  std::string Identity;  // the document it comes from ("" when none)
  std::string Caption;
  // The item's read parameters.
  int Width = 0, Height = 0;
  int SamplesPerPixel = 3, BitsPerSample = 8;
  int DpiX = 0, DpiY = 0;
};

// The snapshot of item i (an empty one when i is out of range).
TGridItem GridItemOf(TImagoMView* grid, int i);
// Appends an item with these values (from-file flag 1 when it names a file)
// and returns its index.
int AppendGridItem(TImagoMView* grid, const TGridItem& item);
