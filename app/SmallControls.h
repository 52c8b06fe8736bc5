// Three small pieces of Quillet's windows: the skinned percent bar
// TMacProgressBar, the gradient caption panel TKPanelMvGrad and the tone
// helper Bleep.
//
// Ownership: the controls are owned by their Qt parent. Threads: user-interface
// thread only.
#pragma once

#include <QImage>
#include <QPoint>
#include <QWidget>
#include <cstdint>
#include <string>

#include "imaging/model/PxCore.h"

// Colour values in the class library's layout (TColor): red in the low byte.
constexpr TColor clMaroon = 0x000080, clSilver = 0xC0C0C0, clRed = 0x0000FF;
QColor ColorOf(TColor c);
// The word "Colors" of the message table in the system's language.
std::string ColorsWord();

// The rounding multiply-divide: a * b / c rounded half away from zero.
int MulDiv(int a, int b, int c);

// A horizontal percent bar, always 12 pixels high. Painting goes through a
// back buffer copied in one piece. Inside a QStatusBar it has no sunken
// frame. The bar repaints at once when its value changes.
class TMacProgressBar : public QWidget {
public:
  explicit TMacProgressBar(QWidget* parent = nullptr);

  int Progress() const { return FProgress; }
  // Values above 100 or below 0 become 0; an unchanged value does nothing.
  void SetProgress(int value);
  // Left, top and width as given; the height is always 12.
  void SetBounds(int left, int top, int width, int height);
  // round(width * Progress / 100) with halves to even; 2 becomes 3.
  int FillWidth() const;
  // The back buffer as the last paint left it (painted now when never
  // painted).
  QImage Buffer();

protected:
  void paintEvent(QPaintEvent*) override;

private:
  void PaintBuffer();
  int FProgress = 0;
  QImage FBuffer;
  QImage FLeftCap, FBody, FRightCap;
};

enum TWhoToMove { mwNone, mwSelf, mwParent };
enum TGradientStyle { gsHorizontal, gsVertical, gsVerticalCenter, gsHorizontalCenter, gsElliptic, gsRectangle };
enum TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };
enum TAlignment { taLeftJustify, taRightJustify, taCenter };

// A panel that paints a colour gradient, its caption and its bevels through
// an off-screen bitmap, and can be dragged with the left mouse button
// (itself or its parent) when MoveWho is not mwNone.
class TKPanelMvGrad : public QWidget {
public:
  explicit TKPanelMvGrad(QWidget* parent = nullptr);

  TColor BeginColor() const { return FBegin; }
  void SetBeginColor(TColor c);
  TColor EndColor() const { return FEnd; }
  void SetEndColor(TColor c);
  TGradientStyle GradientStyle() const { return FStyle; }
  void SetGradientStyle(TGradientStyle s);
  TWhoToMove MoveWho() const { return FMoveWho; }
  void SetMoveWho(TWhoToMove m) { FMoveWho = m; }

  std::string Caption() const { return FCaption; }
  void SetCaption(const std::string& c);
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment a);
  TColor FontColor() const { return FFontColor; }
  void SetFontColor(TColor c);
  TBevelCut BevelInner() const { return FBevelInner; }
  void SetBevelInner(TBevelCut b);
  TBevelCut BevelOuter() const { return FBevelOuter; }
  void SetBevelOuter(TBevelCut b);
  int BevelWidth() const { return FBevelWidth; }
  void SetBevelWidth(int w);

  // The panel as it paints at its current size.
  QImage Render() const;
  // Times a property change asked for a repaint (setting a value equal to
  // the current one does not).
  int RepaintRequests() const { return FRepaints; }

protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

private:
  void Changed();
  QWidget* Moved() const;
  TColor FBegin = 0x808000, FEnd = 0x008000;
  TGradientStyle FStyle = gsVertical;
  TWhoToMove FMoveWho = mwNone;
  std::string FCaption;
  TAlignment FAlignment = taCenter;
  TColor FFontColor = clBlack;
  TBevelCut FBevelInner = bvNone, FBevelOuter = bvRaised;
  int FBevelWidth = 1;
  int FRepaints = 0;
  bool FPressed = false;
  QPoint FPressPoint;
  class QRubberBand* FOutline = nullptr;
};

// Sounds a tone of `frequency` Hz for `duration` ms through the platform's
// beep (a duration below -1 becomes 0). Refused user actions sound 1049 Hz
// for 100 ms.
void Bleep(int frequency, int duration);
