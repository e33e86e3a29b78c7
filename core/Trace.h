#pragma once
// What the engine does, told line by line to whoever listens (the console runner's --trace):
// each text sent, each prompt wait and its outcome, the reply kept for _CE and _CS, each
// comparison with its outcome and each script line run. Nobody listens by default; a part asks
// on() before it builds a line, so nothing is formatted then. Upload blocks are never traced.

#include <QByteArrayView>
#include <QString>
#include <functional>
#include <utility>

namespace flash {

class Trace {
public:
    using Sink = std::function<void(const QString& line)>;

    // An empty sink switches tracing off.
    void setSink(Sink sink) { sink_ = std::move(sink); }
    bool on() const { return static_cast<bool>(sink_); }
    // Hands one line (no line end) to the listener, if there is one.
    void operator()(const QString& line) const {
        if (sink_)
            sink_(line);
    }

    // Bytes on one line in double quotes: printable ASCII as it is, a double quote and a
    // backslash with a backslash before them, CR, LF and TAB as \r, \n and \t, every other byte
    // as \xNN.
    static QString quoted(QByteArrayView bytes);
    // A script line as it is, with only its control characters and bytes outside ASCII
    // escaped as in quoted().
    static QString plain(QByteArrayView bytes);
    // One character in single quotes, escaped as in quoted().
    static QString character(char c);
    // A duration of n ticks as the prompt waits count it: "65 ticks, 3575 ms".
    static QString ticks(int n);

private:
    Sink sink_;
};

} // namespace flash
