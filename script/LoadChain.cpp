/*
 * Keeps the upload order as three flags, each set by one step and needed by the next.
 */
#include "script/LoadChain.h"

namespace flash::chain {

using syntax::Keyword;

bool isStep(Keyword keyword) {
    return keyword == Keyword::LF || keyword == Keyword::LA || keyword == Keyword::LV ||
           keyword == Keyword::LD;
}

bool runs(Keyword step, const Steps& steps) {
    switch (step) {
    case Keyword::LA:
        return steps.file;
    case Keyword::LV:
        return steps.address;
    case Keyword::LD:
        return steps.version;
    default:
        // Any keyword that is not an upload step also ends up here, so true says nothing about
        // isStep().
        return true;
    }
}

Steps after(Keyword step, Outcome outcome, Steps steps) {
    const bool taken = outcome == Outcome::Taken;
    switch (step) {
    case Keyword::LF:
        if (taken)
            steps.file = true;
        break;
    case Keyword::LA:
        // Cleared before the outcome is looked at: after a refused _LA, a second _LA does not run
        // until an _LF takes a file again.
        steps.file = false;
        if (taken)
            steps.address = true;
        break;
    case Keyword::LV:
        steps.address = false;
        if (taken)
            steps.version = true;
        break;
    case Keyword::LD:
        if (taken)
            steps.version = false;
        break;
    default:
        break;
    }
    return steps;
}

// {file} and {address} give both flags, so either _LA or _LV may run next.
Steps eitherOf(const Steps& a, const Steps& b) {
    return {a.file || b.file, a.address || b.address, a.version || b.version};
}

} // namespace flash::chain
