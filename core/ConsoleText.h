#pragma once
// Text for a terminal: what a script, a file name or a unit's line may hold made safe to print,
// an upload's progress as one line, and lines written out at once.

#include <QByteArray>
#include <QString>
#include <cstdio>

namespace flash {

// Control characters other than CR, LF and TAB (C0, DEL and C1) written as \xNN, so that a text
// from a script or a file name cannot drive the user's terminal; printable text of any script
// stays as it is.
QString escapeText(const QString& text);

// One line of text for a table cell or a progress line: line breaks become " / ", control
// characters are escaped.
QString oneLine(const QString& text);

// One progress text: file, bytes sent of total, percentage, rate and time left. The rate is the
// bytes the port took a second, at most `lineBytesPerSecond` (0: not known): above it the line's
// rate is shown, marked "(line rate)" (see uploadPace()).
QString progressText(const QString& file, qint64 sent, qint64 total, qint64 elapsedMs,
                     double lineBytesPerSecond);

// Writes the bytes and flushes them (on a closed output they are dropped).
void writeBytes(FILE* f, const QByteArray& bytes);
// One line of text: control characters escaped, in the locale's encoding, with its line feed.
void printLine(FILE* f, const QString& text);

} // namespace flash
