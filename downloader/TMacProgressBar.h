// The downloader's own percent bar, 12 pixels high. QuilletDownLoad shares
// no code with Quillet, so it carries this small control itself.
//
// The bar is skinned: its body (2 x 12) and its two caps (3 x 12) are small
// bitmaps drawn by this control when it is made (a rounded blue band), as
// are the three trail bitmaps it keeps for a track but does not draw.
// Painting goes through a back buffer that is copied in one piece.
//
// Owned by its Qt parent. User-interface thread only.
#pragma once

#include <QImage>
#include <QWidget>

class TMacProgressBar : public QWidget {
public:
  explicit TMacProgressBar(QWidget* parent = nullptr);

  int Progress() const { return progress_; }
  // An unchanged value does nothing; values outside 0..100 become 0. The bar
  // repaints at once, so a caller busy on this thread still shows progress.
  void SetProgress(int v);
  // The height is always 12.
  void SetBounds(int left, int top, int width, int height);
  // round(width * Progress / 100), halves to even, where 2 becomes 3.
  int FillWidth() const;

  // The skin: ProgressS (left cap 3 x 12), ProgressBody (2 x 12), ProgressE
  // (right cap 3 x 12), and the trail bitmaps (start, body, end).
  const QImage& ProgressSBMP() const { return progressS_; }
  const QImage& ProgressBodyBMP() const { return progressBody_; }
  const QImage& ProgressEBMP() const { return progressE_; }
  const QImage& TrailStartBMP() const { return trailStart_; }
  const QImage& TrailBodyBMP() const { return trailBody_; }
  const QImage& TrailEndBMP() const { return trailEnd_; }
  // The back buffer as painted for the current value and size.
  QImage Buffer();

protected:
  void paintEvent(QPaintEvent*) override;

private:
  void PaintBuffer();
  int progress_ = 0;
  QImage progressS_, progressBody_, progressE_;
  QImage trailStart_, trailBody_, trailEnd_;
  QImage buffer_;
};
