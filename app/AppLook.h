#pragma once
// How the windows look: the faces they are designed with, the program's icon, and the colours
// the terminal pane can be given from its menus and the settings file.

#include <QColor>
#include <QIcon>

namespace flash {

// The faces the windows are designed with ("Courier New", "MS Sans Serif", "Arial", "Comic Sans
// MS") drawn with free faces of the same widths (Liberation Mono and Sans, Comic Neue). Call
// once before the first window is made.
void installFontSubstitutions();

// The main window's face: "MS Sans Serif" 8 pt, or a face of Arial's widths where it is missing,
// so that the captions stay inside their controls.
QFont windowFont();

// The program's icon, from its artwork.
QIcon loaderIcon();

// A colour of the terminal pane's menus, in the order of the settings file's positions (0 is
// the default).
enum class TerminalColour { Default, Black, Red, Green, Blue, White };

// The colour as the pane's background or its text (the defaults differ: black behind silver).
QColor backgroundColour(TerminalColour colour);
QColor textColour(TerminalColour colour);

} // namespace flash
