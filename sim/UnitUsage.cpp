// The --help text of flash-unit-sim.
#include "sim/UnitOptions.h"

namespace flash::sim {

namespace {

// The options of units that come and go, of the network and the rest.
std::string fixtureUsage() {
    // The text is a raw string literal, so line breaks, quotes and backslashes stand in it exactly
    // as they are printed. It starts directly behind the opening parenthesis; a line break there
    // would print as an empty line before the heading. It ends at the first closing parenthesis
    // that is directly followed by a double quote. The text has many quotes followed by a
    // parenthesis, which is harmless, but the reverse order inside a description would cut the
    // literal short and break the build. The last line break belongs to the text and ends the help
    // output.
    return R"(Fixture (units that come and go):
  --appear-after MS        the first unit arrives after MS milliseconds (default 0)
  --leave-after-upload MS  MS milliseconds after an upload is complete and the unit's answer
                           to it has been read, the unit leaves
  --units N                this many units, one after the other (default 1; 0: no end); a
                           hang-up ends the unit, not the program; after the last has left
                           the program exits (with --fixed-line it keeps the line until
                           stopped)
  --come-back-after MS     the next unit arrives MS milliseconds after one left (default 1000)
  --fixed-line             one pseudo-terminal and link for all units: a unit that is not
                           there reads and discards everything and never answers; without
                           it, each unit gets a pseudo-terminal of its own that is closed
                           (and its link removed) when it leaves
  --serial TEXT=FIRST      answer the command line TEXT with the unit's serial number: FIRST
                           for the first unit, then its trailing number counted up per unit
                           (SN0001, SN0002, ...)
  --faulty-every K         the faults hit only every Kth unit (K, 2K, ...), the others are
                           sound

Network (the unit behind a serial device server):
  --listen-rfc2217 [HOST:]PORT
                           serve the unit as an RFC 2217 device server (Telnet with the COM
                           port control option) on HOST (default 127.0.0.1); PORT 0: a free
                           port, told on standard output
  --listen-tcp [HOST:]PORT serve the unit's line as it is on a raw TCP port
                           One client at a time: while one is connected the unit talks to it
                           and the pseudo-terminal waits; a second one gets the line "busy:
                           the unit serves another client" and is closed. Clients are told
                           on standard output ("rfc2217 client HOST:PORT connected", "...
                           left", "... turned away"; "... dropped" when the unit hangs up or
                           leaves).
  --dtr-resets             DTR going off and on again (RFC 2217) resets the unit: discard
                           input for --program-ms, then print the banner and the monitor
                           prompt, outside loader mode ("reset by DTR")
  --break-enters-loader    BREAK going on (RFC 2217) puts the unit into loader mode: it
                           answers as to its loader command ("loader by BREAK")
  --line-log FILE          write every line change an RFC 2217 client makes to FILE, one line
                           each with its time in milliseconds since the start ("1234 DTR 0",
                           "1500 BAUD 115200", "2000 BREAK 1")
  --refuse-baud N          an RFC 2217 client's rate N is not taken: the answer is the rate in
                           force; may be repeated
  --suspend-after BYTES:MS tell an RFC 2217 client to suspend sending (FLOWCONTROL-SUSPEND)
                           once it has sent BYTES data bytes, and to resume MS later; once per
                           connection

  --link PATH              symlink PATH to the slave device while it exists
  --help                   show this text
)";
}

// The start of the text and the options of the unit and its faults.
std::string unitUsage() {
    // This literal comes first and the fixture text is added behind it, so the empty line before
    // the closing parenthesis is what separates the faults from the fixture heading. The sum
    // compiles because its right side is a std::string; two plain literals could not be joined
    // with a plus. Times in the descriptions add up: with the defaults and a --boot-rom text, a
    // reboot prints that text after 500 ms and the banner 400 ms later, 900 ms after it began.
    // Without the text, the banner comes at 500 ms.
    return R"(Usage: flash-unit-sim [options]

Plays the embedded unit on a pseudo-terminal, and on the network with --listen-rfc2217 or
--listen-tcp. The first line on standard output is the slave device to open, then one line
per network server ("listening rfc2217 HOST:PORT", "listening tcp HOST:PORT"); then one
line when an upload header arrives ("receiving upload N size=BYTES"), one per finished upload
("upload N ...") and one per fault that hits ("hangup ...", "reset after N bytes") or reboot
("reboot"). Stops on SIGINT/SIGTERM.

With a fixture option (below) units come and go: the first line is the slave device as soon
as it first exists, and each unit's arrival and departure gets a line ("unit N arrived
device=PATH serial=SERIAL", serial "-" without --serial; "unit N left").

Unit:
  --prompt C               monitor prompt (default '#')
  --loader-prompt C        loader-mode prompt (default '>')
  --loader-cmd TEXT        command that enters loader mode (default LOADR)
  --reply TEXT=ANSWER      answer the command line TEXT with ANSWER ('^M' = CR, '^J' = LF);
                           may be repeated
  --word WORD              first word of an upload header in loader mode (default LF)
  --out DIR                store uploaded images as DIR/image-NNN.bin
  --program-ms N           programming time before the prompt after an upload, and the
                           time a reset takes (default 1000)
  --baud N                 read no faster than N/10 bytes per second (default: unpaced)
  --upload-status TEXT     answer the command line TEXT with the last upload's verdict:
                           "upload ok", "upload bad" or "no upload"
  --reboot-on TEXT         answer the command line TEXT by rebooting: discard input for
                           --boot-ms, print --boot-rom (if given), discard input for
                           --boot-rom-ms more, then print the banner and the monitor prompt,
                           outside loader mode; may be repeated
  --boot-ms MS             how long a reboot discards input before its first text
                           (default 500)
  --boot-rom TEXT          the text a reboot prints first, e.g. "Boot ROM 1.2 #" (default:
                           none, the banner comes at once)
  --boot-rom-ms MS         the time from the --boot-rom text to the banner (default 400)

Faults:
  --silent                 read and discard everything, never answer
  --no-loader              the loader command is an unknown command
  --stall-after BYTES      stop reading for good after BYTES data bytes of an upload
  --hangup-after BYTES     after BYTES data bytes of an upload close the line and exit
  --hangup-after-commands N
                           after answering N non-empty command lines close the line and exit
  --hangup-on TEXT         answer the command line TEXT by closing the line and exiting; may
                           be repeated
  --hangup-before-prompt   after the last data byte of an upload close the line and exit,
                           before the prompt
  --reset-after BYTES      after BYTES data bytes of an upload (after its last one if the image
                           is not larger) reset to the monitor: discard input for --program-ms,
                           then print the banner and the monitor prompt, outside loader mode
  --banner TEXT            the text printed after a reset or reboot (default "ready -> type
                           HELP")
  --no-prompt-after-upload go silent for good after the first upload's data
  --flood BYTES            send BYTES of filler text before every --reply answer
  --bad-checksum           take every upload as damaged: its checksum does not match

)" + fixtureUsage();
}

} // namespace

// The one function here that other files can call, since the two text builders sit in the unnamed
// namespace. Each call builds a new string and hands it over by value, so a caller may keep or
// change it freely. A caller that only needs the characters, as main() does with c_str(), has to
// use them within the same expression, because the temporary string is gone after it. The text
// brings its own final line break, which suits fputs(), as that adds none.
std::string usageText() {
    // Keep the columns when adding an option: names start at column 2 and descriptions at column
    // 27, counted from 0. A name with its argument may therefore have up to 24 characters and
    // still share the line with its description, as "--listen-tcp [HOST:]PORT" does;
    // "--hangup-after-commands N" has 25 and puts the description on the next line. Defaults such
    // as 1000 or '#' are typed into the text and not read from the options, so a changed default
    // has to be changed in the text as well.
    return unitUsage();
}

} // namespace flash::sim
