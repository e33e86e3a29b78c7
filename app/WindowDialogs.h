#pragma once
// The main window's dialogs: the script-open dialog, the terminal font dialog and the message
// boxes. Each is modal and drawn in the window's faces (not the toolkit's default, which on a
// minimal installation may be a monospaced face); `owner` is the window that owns it (null: a
// box of its own, for a window that is disabled and could not hand it the input).

#include "app/TerminalFontDialog.h"

#include <QString>
#include <optional>

class QWidget;

namespace flash {

// "Script files (*.sld)" from the working directory: the chosen file's full path, or an empty
// text for cancel.
QString askScriptFile(QWidget* owner);
// The chosen font and text colour, or nothing for cancel.
std::optional<TerminalLook> askTerminalLook(QWidget* owner, const TerminalLook& current);
// A message with OK under the "Flash Loader" caption; CRs break lines.
void showMessageBox(QWidget* owner, const QString& text);
// A question with Yes (the default) and No; true for Yes.
bool askYesNoBox(QWidget* owner, const QString& caption, const QString& text);

} // namespace flash
