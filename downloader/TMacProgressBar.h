// The downloader's own percent bar, 12 pixels high. QuilletDownLoad shares
// no code with Quillet, so it carries this small control itself.
// Owned by its Qt parent. User-interface thread only.
#pragma once

#include <QWidget>

class TMacProgressBar : public QWidget {
public:
  explicit TMacProgressBar(QWidget* parent = nullptr);

  int Progress() const { return progress_; }
  // Values outside 0..100 become 0; an unchanged value does nothing. The bar
  // repaints at once, so a caller busy on this thread still shows progress.
  void SetProgress(int v);
  // The height is always 12.
  void SetBounds(int left, int top, int width, int height);
  // round(width * Progress / 100), where 2 becomes 3.
  int FillWidth() const;

protected:
  void paintEvent(QPaintEvent*) override;

private:
  int progress_ = 0;
};
