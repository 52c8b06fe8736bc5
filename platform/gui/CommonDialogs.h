// The windowing layer's common dialogs: choosing a font and choosing a
// colour. Execute shows the dialog modally and answers true when the user
// confirmed it, with the choice stored in the object.
//
// The font dialog chooses face, size and styles; the colour of the font is
// kept as it was given (the system's font dialog has no colour choice).
//
// Hooks: when a hook is set, Execute asks it instead of showing a dialog
// (scripted runs and tests without a user); the hook sees the object's
// current values and answers as the dialog would.
//
// Threads: user-interface thread.
#pragma once

#include <functional>

#include "platform/core/Canvas.h"

class QWidget;

class TFontDialog {
public:
  TFont Font;
  bool Execute(QWidget* parent = nullptr);
};

class TColorDialog {
public:
  TCanvasColor Color = 0;
  bool Execute(QWidget* parent = nullptr);
};

void SetFontDialogHook(std::function<bool(TFont& font)> hook);
void SetColorDialogHook(std::function<bool(TCanvasColor& color)> hook);
