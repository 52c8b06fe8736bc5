// TImagoPaletteDialog: a small modal window that shows a palette as a grid
// of 16 x 16 cells, 32 to a row, and returns the colour the user clicks.
// The parameters dialog uses it to pick a transparent or background colour
// out of the palette its colour reduction produced.
//
// Keys: the arrow keys move the selected cell, Enter or Space choose it,
// Esc cancels. The pointer outside the 32 columns or above/left of the
// first cell selects nothing.
//
// Ownership: Qt's parent owns the dialog (one made without a parent belongs
// to its creator). The palette is borrowed for the run of Execute. Threads:
// user-interface thread only.
#pragma once

#include <QDialog>

#include "imaging/model/PxCore.h"

class QPushButton;

class TImagoPaletteDialog : public QDialog {
  Q_OBJECT
public:
  explicit TImagoPaletteDialog(QWidget* owner = nullptr);

  // Remembers the palette (not copied; it must outlive Execute).
  void SetPalette(const TRGBColor* entries, int count);
  // Modal run; true when a colour was chosen.
  bool Execute();
  // The chosen colour (red in bits 0-7, green 8-15, blue 16-23).
  TColor ChosenColor() const { return FChosenColor; }
  int SelectedIndex() const { return FSelectedIndex; }
  // The cell at a client point, -1 for none (outside the grid or the palette).
  int IndexAt(int x, int y) const;
  QPushButton* CancelButton() const { return FCancel; }
  void SetCancelCaption(const QString& caption);

protected:
  void paintEvent(QPaintEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

private:
  void Select(int index);
  void Choose();

  const TRGBColor* FEntries = nullptr;
  int FCount = 0;
  int FSelectedIndex = -1;
  TColor FChosenColor = clBlack;
  QPushButton* FCancel = nullptr;
};
