#pragma once
// The console runner's exit statuses: 0 success, 1 failure, 2 a usage error, 3 no unit
// answered; a run ended by a signal ends with 128 + the signal.

namespace flash {

enum ExitStatus : int { kOk = 0, kFailed = 1, kUsage = 2, kNotFound = 3 };

} // namespace flash
