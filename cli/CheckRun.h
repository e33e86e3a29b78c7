#pragma once
// flash-loader-cli --check: checks scripts without a port and prints what it finds in the form
// compilers use, FILE:LINE:COLUMN: error|warning|note: TEXT.

#include <QStringList>

namespace flash::cli {

// Checks each script and prints its findings on standard output, then a count on standard
// error. 1 when any script has an error (with `warningsAreErrors` also a warning), else 0.
int runCheck(const QStringList& scripts, bool warningsAreErrors);

} // namespace flash::cli
