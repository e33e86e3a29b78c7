/*
 * Plays the unit's side of the line: feed() routes received bytes to command line or upload
 * handling by state, and everything the unit says is queued in output_. In loader mode a header
 * line switches the input to raw image bytes, until the announced size or a fault position is
 * reached. The class keeps no time, so programming, resets and reboots last until the caller ends
 * them with finishProgramming(), finishReset() or finishBootStage(). Finished uploads and events
 * collect until they are taken.
 */
#include "sim/UnitCore.h"

#include <algorithm>

namespace flash::sim {

// config_ is declared before state_ and output_, so both are set from the stored member and not
// from the moved-from parameter.
UnitCore::UnitCore(UnitConfig config)
    : config_(std::move(config)), state_(config_.silent ? State::Mute : State::Line),
      output_(FloodText(config_.prompt, config_.loaderPrompt)) {}

bool UnitCore::acceptsInput() const {
    return state_ == State::Line || state_ == State::Data || state_ == State::Mute ||
           state_ == State::Resetting || state_ == State::Booting;
}

// One call may cross states: when a header line, its CR and image bytes arrive together,
// feedLine() stops behind the CR and the next round gives the rest to feedData(). The discarding
// states claim the whole input; programming, stalled and hung up leave the remainder to the
// caller.
std::size_t UnitCore::feed(std::string_view input) {
    std::size_t used = 0;
    while (used < input.size()) {
        const std::string_view rest = input.substr(used);
        switch (state_) {
        case State::Line:
            used += feedLine(rest);
            break;
        case State::Data:
            used += feedData(rest);
            break;
        case State::Mute:
        case State::Resetting:
        case State::Booting:
            return input.size();
        case State::Programming:
        case State::Stalled:
        case State::HungUp:
            return used;
        }
    }
    return used;
}

// line_ holds a partial line between calls. Line feeds are echoed but not stored, so the LF of a
// CR LF ending does not become part of the next command. The CR is not echoed; the answers start
// with CR LF themselves.
std::size_t UnitCore::feedLine(std::string_view input) {
    const std::size_t cr = input.find('\r');
    const std::string_view text = input.substr(0, cr);
    output_.append(text); // echo
    for (char c : text) {
        if (c != '\n') {
            line_.push_back(c);
        }
    }
    // Trimming waits for twice the limit, so a long line fed in small pieces is not shifted on
    // each call: at 8192 characters the last 4096 stay. The exact cut follows at the CR.
    if (line_.size() >= 2 * kMaxLineLength) {
        line_.erase(0, line_.size() - kMaxLineLength);
    }
    if (cr == std::string_view::npos) {
        return input.size();
    }
    std::string line;
    line.swap(line_);
    if (line.size() > kMaxLineLength) {
        line.erase(0, line.size() - kMaxLineLength);
    }
    handleLine(line);
    return cr + 1;
}

// Takes no more than up to the nearest end or fault, so a position is met exactly however the
// input is split. With size 10000, a reset after 3000 and 2900 bytes stored, an input of 500 gives
// 100 here; feed() then discards the other 400 in the resetting state.
std::size_t UnitCore::feedData(std::string_view input) {
    std::uint64_t limit = header_.size - data_.size();
    if (const auto fault = dataFaultPosition()) {
        limit = std::min<std::uint64_t>(limit, *fault - data_.size());
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(input.size(), limit));
    const std::string_view chunk = input.substr(0, n);
    data_.append(chunk);
    sum_ = byteSum16(chunk, sum_);
    if (data_.size() == header_.size) {
        completeUpload();
    } else {
        checkDataFault();
    }
    return n;
}

// Hang-up lines win over reboot lines, and both win over normal answers. Those two return early
// and are not counted as commands; the count is checked after answerLine(), so the last answer is
// already queued when the line closes.
void UnitCore::handleLine(const std::string& line) {
    if (std::find(config_.hangupOn.begin(), config_.hangupOn.end(), line) !=
        config_.hangupOn.end()) {
        hangUp("on " + line);
        return;
    }
    if (std::find(config_.rebootOn.begin(), config_.rebootOn.end(), line) !=
        config_.rebootOn.end()) {
        reboot();
        return;
    }
    answerLine(line);
    if (!line.empty() && config_.hangupAfterCommands &&
        ++commandCount_ == *config_.hangupAfterCommands) {
        hangUp("after " + std::to_string(commandCount_) + " commands");
    }
}

// The order decides when texts coincide: the loader command hides a status query or reply with the
// same text. Outside loader mode a header line is treated like any other command.
void UnitCore::answerLine(const std::string& line) {
    if (line.empty()) {
        output_.append("\r\n");
        output_.append(currentPrompt());
        return;
    }
    if (!config_.noLoader && line == config_.loaderCommand) {
        loaderMode_ = true;
        answer("LOADER");
        return;
    }
    if (loaderMode_ && isHeaderLine(line, config_.word)) {
        std::optional<UploadHeader> header =
            parseUploadHeader(std::string_view(line).substr(config_.word.size() + 1));
        if (!header) {
            answer("ERROR: bad header");
            return;
        }
        startUpload(std::move(*header));
        return;
    }
    if (!config_.statusQuery.empty() && line == config_.statusQuery) {
        answer(!lastUploadOk_ ? "no upload" : *lastUploadOk_ ? "upload ok" : "upload bad");
        return;
    }
    if (const Reply* reply = findReply(line)) {
        output_.append("\r\n");
        // The flood stands between the line break and the answer, which is why answer() is not
        // used here; a size of 0 adds nothing.
        output_.appendFlood(config_.floodBytes);
        output_.append(reply->answer);
        output_.append("\r\n");
        output_.append(currentPrompt());
        return;
    }
    answer("ERROR: unknown command");
}

void UnitCore::answer(std::string_view text) {
    output_.append("\r\n");
    output_.append(text);
    output_.append("\r\n");
    output_.append(currentPrompt());
}

void UnitCore::startUpload(UploadHeader header) {
    output_.append("\r\n");
    header_ = std::move(header);
    ++uploadsStarted_;
    events_.push_back("receiving upload " +
                      std::to_string(config_.uploadsBefore + uploadCount_ + 1) +
                      " size=" + header_.sizeText);
    data_.clear();
    // The announced size is known: the image is collected without growing step by step.
    data_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(header_.size, 512u << 20)));
    sum_ = 0;
    state_ = State::Data;
    // An empty image is finished at once, since otherwise it would wait for a further byte. In the
    // same way checkDataFault() lets a fault at position 0 hit before any data.
    if (header_.size == 0) {
        completeUpload();
    } else {
        checkDataFault();
    }
}

// The number is used up only here, so an upload cut short leaves its number to the next one.
void UnitCore::completeUpload() {
    UploadResult result;
    result.number = config_.uploadsBefore + ++uploadCount_;
    result.sum = sum_;
    result.ok = data_.size() == header_.size && header_.checksum && *header_.checksum == sum_ &&
                !config_.rejectChecksum;
    lastUploadOk_ = result.ok;
    // Places the upload among the pending events: its "receiving upload" line comes before it, a
    // hang-up or reset caused below comes after it. The count fits the list from takeEvents() only
    // if both lists are taken together.
    result.eventsBefore = events_.size();
    result.header = std::move(header_);
    result.data = std::move(data_);
    const std::uint64_t size = result.header.size;
    finished_.push_back(std::move(result));
    header_ = UploadHeader{};
    data_.clear();
    // A reset position not below the image size never cut the data phase, so it hits here: a reset
    // after 5000 with an image of 3000 bytes is reported after 3000.
    if (config_.hangupBeforePrompt) {
        hangUp("before prompt");
    } else if (config_.resetAfter && *config_.resetAfter >= size) {
        reset(size);
    } else {
        state_ = config_.noPromptAfterUpload ? State::Mute : State::Programming;
    }
}

std::optional<std::uint64_t> UnitCore::dataFaultPosition() const {
    // A fault only hits when it cuts the data phase short; at the same position a hang-up wins
    // over a reset, and a reset over a stall.
    std::optional<std::uint64_t> position;
    // The strict comparison keeps the earlier entry on a tie, so the order of this list is the
    // precedence. checkDataFault() must test in the same order.
    for (const auto& option : {config_.hangupAfter, config_.resetAfter, config_.stallAfter}) {
        if (option && *option < header_.size && (!position || *option < *position)) {
            position = option;
        }
    }
    return position;
}

void UnitCore::checkDataFault() {
    // An option that is not set compares unequal to any size, so it is dereferenced only when it
    // holds a value.
    if (data_.size() == config_.hangupAfter && *config_.hangupAfter < header_.size) {
        hangUp("after " + std::to_string(*config_.hangupAfter));
    } else if (data_.size() == config_.resetAfter && *config_.resetAfter < header_.size) {
        reset(*config_.resetAfter);
    } else if (data_.size() == config_.stallAfter && *config_.stallAfter < header_.size) {
        state_ = State::Stalled;
    }
}

// Does nothing in any other state, so a call that comes after a line reset cannot print a stray
// prompt.
void UnitCore::finishProgramming() {
    if (state_ != State::Programming) {
        return;
    }
    output_.append("\r\n");
    output_.append(config_.loaderPrompt);
    state_ = State::Line;
}

// Queued output is left in place for the caller to send. No method leads out of this state again.
void UnitCore::hangUp(std::string reason) {
    events_.push_back("hangup " + reason);
    state_ = State::HungUp;
}

void UnitCore::reset(std::uint64_t position) {
    events_.push_back("reset after " + std::to_string(position) + " bytes");
    header_ = UploadHeader{};
    data_.clear();
    line_.clear();
    loaderMode_ = false;
    state_ = State::Resetting;
}

void UnitCore::finishReset() {
    if (state_ != State::Resetting) {
        return;
    }
    printBanner();
}

// Also frees a stalled or programming unit. Queued output, the last verdict and the command count
// survive the reset.
void UnitCore::resetByLine(const std::string& how) {
    if (state_ == State::Mute || state_ == State::HungUp) {
        return;
    }
    events_.push_back("reset by " + how);
    header_ = UploadHeader{};
    data_.clear();
    line_.clear();
    loaderMode_ = false;
    bootRomShown_ = false;
    state_ = State::Resetting;
}

void UnitCore::enterLoaderByLine(const std::string& how) {
    if ((state_ != State::Line && state_ != State::Data) || config_.noLoader) {
        return;
    }
    events_.push_back("loader by " + how);
    header_ = UploadHeader{};
    data_.clear();
    line_.clear();
    loaderMode_ = true;
    state_ = State::Line;
    answer("LOADER");
}

void UnitCore::reboot() {
    events_.push_back("reboot");
    output_.append("\r\n");
    line_.clear();
    loaderMode_ = false;
    bootRomShown_ = false;
    state_ = State::Booting;
}

// The value changes once the boot ROM's text is out, so it must be asked again after each
// finishBootStage().
std::uint32_t UnitCore::bootStageMs() const {
    return bootRomShown_ ? config_.bootRomMs : config_.bootMs;
}

// With a boot ROM text a reboot takes two calls, by default after 500 ms and then after 400 ms
// more. Without one the first call prints the banner, and bootRomMs is not used.
void UnitCore::finishBootStage() {
    if (state_ != State::Booting) {
        return;
    }
    if (!bootRomShown_ && !config_.bootRom.empty()) {
        bootRomShown_ = true;
        output_.append("\r\n");
        output_.append(config_.bootRom);
        return;
    }
    printBanner();
}

// Uses the monitor prompt directly: each way into a reset or reboot has already cleared
// loaderMode_.
void UnitCore::printBanner() {
    output_.append("\r\n");
    output_.append(config_.banner);
    output_.append("\r\n");
    output_.append(config_.prompt);
    state_ = State::Line;
}

std::vector<std::string> UnitCore::takeEvents() {
    std::vector<std::string> events;
    events.swap(events_);
    return events;
}

std::vector<UploadResult> UnitCore::takeUploads() {
    std::vector<UploadResult> uploads;
    uploads.swap(finished_);
    return uploads;
}

char UnitCore::currentPrompt() const {
    return loaderMode_ ? config_.loaderPrompt : config_.prompt;
}

// The first match wins among replies with equal text.
const Reply* UnitCore::findReply(std::string_view line) const {
    for (const Reply& reply : config_.replies) {
        if (reply.text == line) {
            return &reply;
        }
    }
    return nullptr;
}

} // namespace flash::sim
