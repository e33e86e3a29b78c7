/*
 * Each function builds its dialog on the stack, gives it the window's font and blocks in exec()
 * until the operator is done, so the dialog is gone when the call returns. Where there is an
 * answer, it is read from the dialog before that and returned by value.
 */
#include "app/WindowDialogs.h"

#include "app/AppLook.h"
#include "core/Messages.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>

namespace flash {

QString askScriptFile(QWidget* owner) {
    QFileDialog dialog(owner);
    dialog.setFont(windowFont());
    dialog.setObjectName(QStringLiteral("INIOpenDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(
        {QStringLiteral("Script files (*.sld)"), QStringLiteral("All files (*.*)")});
    dialog.setDirectory(QDir::currentPath());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

std::optional<TerminalLook> askTerminalLook(QWidget* owner, const TerminalLook& current) {
    TerminalFontDialog dialog(current, owner);
    dialog.setFont(windowFont());
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.look();
}

void showMessageBox(QWidget* owner, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Flash Loader"), withLineFeeds(text),
                    QMessageBox::Ok, owner);
    box.setFont(windowFont());
    // Without this the box would guess the format, and text that looks like markup would be
    // rendered instead of shown as written.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool askYesNoBox(QWidget* owner, const QString& caption, const QString& text) {
    QMessageBox box(QMessageBox::Question, caption, withLineFeeds(text),
                    QMessageBox::Yes | QMessageBox::No, owner);
    box.setFont(windowFont());
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Yes);
    // Closing the box or pressing Escape counts as No, and Enter takes the default Yes.
    return box.exec() == QMessageBox::Yes;
}

} // namespace flash
