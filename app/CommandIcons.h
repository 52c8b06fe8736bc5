// The icons of the page view's tool buttons: one of its own for each command.
// Commands with a name in the freedesktop icon naming (undo, the two quarter
// turns, print, save, zoom) take the desktop icon theme's icon when the theme
// has one; every other command, and every command on a desktop without such
// a theme, gets an icon drawn here, at whatever size it is asked for.
//
// Threads: user-interface thread only.
#pragma once

#include <QIcon>
#include <string>

// The icon of a tool button by its object name ("UndoButton",
// "RotateNintyButton", ...); a null icon for a name it does not know.
QIcon CommandIcon(const std::string& button);
// The drawn icon alone (what a desktop without an icon theme shows).
QIcon DrawnCommandIcon(const std::string& button);
