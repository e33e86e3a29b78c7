#pragma once
// The unit's behaviour on the line: echo, command lines, loader mode and the upload data phase.
// Pure state machine without I/O or clocks, so it can be driven byte by byte in tests.

#include "sim/UnitOutput.h"
#include "sim/UnitUpload.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace flash::sim {

struct Reply {
    std::string text;   // the command line
    std::string answer; // already decoded (may contain CR/LF)
};

struct UnitConfig {
    char prompt = '#';
    char loaderPrompt = '>';
    std::string loaderCommand = "LOADR";
    std::vector<Reply> replies;
    std::string word = "LF";
    bool silent = false;
    bool noLoader = false;
    std::optional<std::uint64_t> stallAfter;
    std::optional<std::uint64_t> hangupAfter;
    bool noPromptAfterUpload = false;
    std::uint64_t floodBytes = 0;
    // Close the line once the answer to this many non-empty command lines has gone out.
    std::optional<std::uint64_t> hangupAfterCommands;
    // Close the line after the last data byte of an upload, before the prompt.
    bool hangupBeforePrompt = false;
    // Command lines answered by closing the line.
    std::vector<std::string> hangupOn;
    // Reset to the monitor after this many data bytes of an upload (at its end when the image is
    // not larger): deaf for the reset time, then the banner and the monitor prompt.
    std::optional<std::uint64_t> resetAfter;
    std::string banner = "ready -> type HELP";
    // Command lines answered by a reboot: the unit discards its input for bootMs, prints bootRom
    // (when it is not empty) and discards its input for bootRomMs more, then prints the banner
    // and the monitor prompt, outside the loader.
    std::vector<std::string> rebootOn;
    std::uint32_t bootMs = 500;
    std::string bootRom;
    std::uint32_t bootRomMs = 400;
    // Take every upload as damaged on the line: its checksum never matches.
    bool rejectChecksum = false;
    // The command line answered with the last upload's verdict; empty: none.
    std::string statusQuery;
    // Uploads received by units before this one: the numbers of this one's uploads follow them.
    unsigned uploadsBefore = 0;
};

class UnitCore {
public:
    enum class State {
        Line,        // collecting a command line
        Data,        // reading the raw bytes of an upload
        Programming, // upload done, waiting for finishProgramming(); takes no input
        Stalled,     // stopped reading for good
        HungUp,      // the line is to be dropped once the pending output has gone out
        Mute,        // reads and discards everything, says nothing
        Resetting,   // back to the monitor: discards everything until finishReset()
        Booting,     // rebooting: discards everything until the last finishBootStage()
    };

    // Longest command line kept; longer input keeps its last kMaxLineLength characters.
    static constexpr std::size_t kMaxLineLength = 4096;

    explicit UnitCore(UnitConfig config);

    // Hands received bytes to the unit. Returns how many it took; it takes fewer than offered
    // when it stops accepting input (programming, stalled, hung up). The rest must be offered
    // again once acceptsInput() is true.
    std::size_t feed(std::string_view input);

    // Ends the programming time after an upload: sends the loader prompt, back to line input.
    void finishProgramming();
    // Ends the reset: the banner and the monitor prompt, back to line input outside the loader.
    void finishReset();
    // How long the current stage of a reboot lasts, in milliseconds: the quiet start, or the
    // time from the boot ROM's text to the banner.
    std::uint32_t bootStageMs() const;
    // Ends a stage of a reboot: prints the boot ROM's text (still booting), or the banner and
    // the monitor prompt (back to line input outside the loader).
    void finishBootStage();
    // The line resets the unit (a DTR pulse): whatever it was doing ends, it discards its input
    // as in a reset, and finishReset() prints the banner and the monitor prompt. A silent or hung
    // up unit does not react.
    void resetByLine(const std::string& how);
    // The line puts the unit into loader mode (a BREAK): a command line or an upload in progress
    // is dropped, and the unit answers as to its loader command. Only while it takes commands or
    // data, and not with --no-loader.
    void enterLoaderByLine(const std::string& how);

    State state() const { return state_; }
    bool acceptsInput() const;
    bool loaderMode() const { return loaderMode_; }

    OutputQueue& output() { return output_; }

    // Uploads finished so far.
    unsigned uploadCount() const { return uploadCount_; }
    // Upload headers taken so far (an upload cut short counts here, not above).
    unsigned uploadsStarted() const { return uploadsStarted_; }
    // Uploads finished since the last call.
    std::vector<UploadResult> takeUploads();
    // What the unit did of note since the last call ("reset after 3000 bytes", "hangup ..."), one
    // line each.
    std::vector<std::string> takeEvents();

private:
    std::size_t feedLine(std::string_view input);
    std::size_t feedData(std::string_view input);
    void handleLine(const std::string& line);
    void answerLine(const std::string& line);
    void answer(std::string_view text);
    void startUpload(UploadHeader header);
    void completeUpload();
    void checkDataFault();
    void hangUp(std::string reason);
    void reset(std::uint64_t position);
    void reboot();
    void printBanner();
    std::optional<std::uint64_t> dataFaultPosition() const;
    char currentPrompt() const;
    const Reply* findReply(std::string_view line) const;

    UnitConfig config_;
    State state_;
    bool loaderMode_ = false;
    bool bootRomShown_ = false;
    std::string line_;
    OutputQueue output_;
    UploadHeader header_;
    std::string data_;
    std::uint16_t sum_ = 0;
    unsigned uploadCount_ = 0;
    unsigned uploadsStarted_ = 0;
    std::vector<UploadResult> finished_;
    std::vector<std::string> events_;
    std::uint64_t commandCount_ = 0;
    std::optional<bool> lastUploadOk_;
};

} // namespace flash::sim
