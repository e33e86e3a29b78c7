#pragma once
// The order of the upload steps _LF, _LA, _LV and _LD: which step runs in which state and what
// a step leaves behind. The interpreter follows it when it runs a script and the checker when it
// foretells what a run will do, so the two cannot part.

#include "script/ScriptSyntax.h"
#include "transfer/UploadPlan.h"

namespace flash::chain {

// How far the steps have come (UploadPlan.h).
using Steps = UploadSteps;

// What a step that ran did with its line.
enum class Outcome {
    NoArgument, // no blank after the keyword: nothing is taken
    Refused,    // the argument or the file cannot be used (a message is shown)
    Taken,
};

// True for _LF, _LA, _LV and _LD.
bool isStep(syntax::Keyword keyword);

// Whether the step runs in this state: _LF always, _LA only after an _LF that took its file,
// _LV only after an _LA that took its address, _LD only after an _LV that took its text. A step
// that does not run changes nothing.
bool runs(syntax::Keyword step, const Steps& steps);

// The state after a step that ran. _LA starts a new address and _LV a new version whatever
// becomes of their line: _LA always undoes the file's step, _LV the address's. A taken step
// counts as done; an _LD that uploaded undoes the version's step. An _LF that takes nothing
// leaves everything as it was, an earlier file included.
Steps after(syntax::Keyword step, Outcome outcome, Steps steps);

// The state after a line that may run or not (behind a _CE or _CS comparison): a step counts
// as done when either way leaves it done.
Steps eitherOf(const Steps& a, const Steps& b);

} // namespace flash::chain
