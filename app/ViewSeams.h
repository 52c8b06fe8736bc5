// The place of a thumbnail grid in the main window.
//
// The main window holds three thumbnail grids that are built in the views
// library. Until the grid control is there, TGridSeam stands in its place:
// the container the grid goes into, holding the grid's items as the frame
// needs them (each item's file, identity and read parameters; the
// background-load counters; the item under a point). The frame's code talks
// only to these members, so the grid replaces it without touching that code.
//
// Ownership: owned by their Qt parent; the grid owns its items.
// Threads: user-interface thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>


struct TGridItem {
  std::string FileName;  // the file the item shows (a preview or a page file)
  std::string Identity;  // the document it comes from ("" when none)
  std::string Caption;
  // The item's read parameters.
  int Width = 0, Height = 0;
  int SamplesPerPixel = 3, BitsPerSample = 8;
  int DpiX = 0, DpiY = 0;
};

class TGridSeam : public QWidget {
public:
  explicit TGridSeam(QWidget* parent = nullptr);
  std::vector<TGridItem> Items;
  int ImageCount() const { return static_cast<int>(Items.size()); }
  const std::string& ImageFileName(int i) const { return Items[static_cast<size_t>(i)].FileName; }
  int RunningLoadCount = 0;
  int QueuedLoadCount = 0;
  int ThumbWidth = 150;
  int ThumbHeight = 150;
  int VertBorder = 8;
  // 0 = as many columns as fit.
  int GridColumns = 0;
  bool SoftShadow = true;
  bool TextsVisible = true;
  bool ThumbnailsInternalBorder = false;
  bool EnableAlphaChannel = false;
  bool FillThumbnailBackground = true;
  int CellFilter = 0;
  // The item under a client point, -1 for none: items stand in rows of
  // GridColumns cells of thumbnail size plus the border.
  int ImageAt(const QPoint& p) const;
  // Called on every mouse move with the client point.
  std::function<void(TGridSeam*, const QPoint&)> OnMouseMove;

protected:
  void mouseMoveEvent(QMouseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
};
