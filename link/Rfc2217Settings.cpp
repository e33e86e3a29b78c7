// The settings of an RFC 2217 device: rate, framing, handshake and control lines, each
// answered by the server (see link/Rfc2217Line.h).
#include "link/Rfc2217Codes.h"
#include "link/Rfc2217Line.h"

#include <QElapsedTimer>
#include <cerrno>
#include <poll.h>

namespace flash {

namespace {

using namespace rfc2217;

QString controlName(uchar value) {
    switch (value) {
    case kBreakOff:
        return tr("BREAK off");
    case kBreakOn:
        return tr("BREAK on");
    case kDtrOn:
        return tr("DTR on");
    case kDtrOff:
        return tr("DTR off");
    case kRtsOn:
        return tr("RTS on");
    case kRtsOff:
        return tr("RTS off");
    case kHardwareFlow:
        return tr("the RTS/CTS handshake");
    // Also names what a server answers, which may be a value that the loader never sends.
    default:
        return tr("control %1").arg(value);
    }
}

QString parityName(Parity parity) {
    switch (parity) {
    case Parity::Odd:
        return tr("odd parity");
    case Parity::Even:
        return tr("even parity");
    case Parity::Mark:
        return tr("mark parity");
    case Parity::Space:
        return tr("space parity");
    case Parity::None:
        break;
    }
    return tr("no parity");
}

// "a and b", "a, b and c".
QString joined(const QStringList& names) {
    // One name stands alone, and an empty list gives an empty string.
    if (names.size() < 2)
        return names.value(0);
    return tr("%1 and %2")
        .arg(names.first(names.size() - 1).join(QStringLiteral(", ")), names.last());
}

// The byte order RFC 2217 sets for the rate: 57600 is 0xE100 and goes out as 00 00 E1 00.
QByteArray bigEndian(quint32 value) {
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>(value >> (8 * (3 - i)));
    return out;
}

// The printable text in `data` with its spaces simplified, cut at 80 characters; empty when
// it holds none.
QString printableText(const QByteArray& data) {
    QString text;
    // Other bytes turn into spaces rather than vanish, so that words on separate lines stay apart:
    // "Port\r\nin use" reads "Port in use".
    for (const char c : data)
        text += c >= 0x20 && c < 0x7f ? QChar::fromLatin1(c) : QChar(u' ');
    text = text.simplified();
    return text.size() > 80 ? text.left(80) + QStringLiteral("...") : text;
}

} // namespace

// True tells only that the connection lasts; callers look in answers_ for what came. They must
// erase the old answers before sending, or the wait ends at once on a stale one.
bool Rfc2217Line::awaitAnswers(std::initializer_list<uchar> codes) {
    QElapsedTimer clock;
    clock.start();
    const auto answered = [&] {
        for (const uchar code : codes) {
            if (!answers_.count(code))
                return false;
        }
        return true;
    };
    while (!answered()) {
        // close() also clears answers_, so a device closed during the wait comes round to this
        // check instead of passing for answered.
        if (fd_ < 0) // closed while the events were served
            return false;
        // One clock covers the whole wait, so other traffic from the server cannot stretch it:
        // with a limit of 2000 ms and 1500 gone, the next poll gets 500.
        const qint64 left = answerLimitMs_ - clock.elapsed();
        if (left <= 0)
            return true;
        pollfd p{fd_, POLLIN, 0};
        if (pollServingEvents(p, static_cast<int>(left)) > 0 && !receive())
            return false;
    }
    return true;
}

bool Rfc2217Line::setFraming(const Framing& framing, LineRefusal* refusal) {
    LineRefusal ignored;
    LineRefusal& out = refusal ? *refusal : ignored;
    out = {};
    pace_.setFraming(framing);
    for (const uchar code : {kSetBaudRate, kSetDataSize, kSetParity, kSetStopSize, kSetControl})
        answers_.erase(code);
    const QByteArray rate = bigEndian(static_cast<quint32>(framing.baud));
    const QByteArray bits = oneByte(static_cast<uchar>(framing.dataBits));
    // RFC 2217 counts from 1 for no parity, as 0 asks for the current setting. Adding 1 relies on
    // the order of Parity being none, odd, even, mark, space.
    const QByteArray parity = oneByte(static_cast<uchar>(static_cast<int>(framing.parity) + 1));
    const QByteArray stop = oneByte(framing.stopBits == 2 ? 2 : 1);
    const QByteArray flow = oneByte(kHardwareFlow);
    // The five requests go out together and share one wait, so a silent server costs the answer
    // time once, not five times.
    const bool sent = sendComPort(kSetBaudRate, rate) && sendComPort(kSetDataSize, bits) &&
                      sendComPort(kSetParity, parity) && sendComPort(kSetStopSize, stop) &&
                      sendComPort(kSetControl, flow);
    if (!sent ||
        !awaitAnswers({kSetBaudRate, kSetDataSize, kSetParity, kSetStopSize, kSetControl})) {
        out.reason = lostReason();
        // A server that serves one connection at a time says why it turns this one away
        // ("Port already in use") before it closes it.
        readLastWords();
        // received_ is only looked at, not emptied, and may also hold serial data that came before
        // the end; hence the filter for printable text.
        if (const QString said = printableText(received_); !said.isEmpty())
            out.reason = tr("%1 (the device server said \"%2\")").arg(out.reason, said);
        return false;
    }
    struct Setting {
        uchar code;
        QByteArray value;
        QString name;   // for a refusal
        QString silent; // for a warning
    };
    // The bytes sent double as the answer expected, since a server that agrees repeats the value.
    const Setting settings[] = {
        {kSetBaudRate, rate, tr("%1 baud").arg(framing.baud), tr("the rate")},
        {kSetDataSize, bits, tr("%1 data bits").arg(framing.dataBits), tr("the data bits")},
        {kSetParity, parity, parityName(framing.parity), tr("the parity")},
        {kSetStopSize, stop, framing.stopBits == 2 ? tr("2 stop bits") : tr("1 stop bit"),
         tr("the stop bits")},
        {kSetControl, flow, controlName(kHardwareFlow), tr("the RTS/CTS handshake")},
    };
    QStringList refused;
    for (const Setting& s : settings) {
        const auto answer = answers_.find(s.code);
        if (answer == answers_.end())
            warn(tr("the device server did not confirm %1").arg(s.silent));
        else if (answer->second != s.value)
            refused << s.name;
        // Kept once set, so that the settings after the rate do not clear it. For 57600 answered
        // with 9600, "57600 baud" is refused and out.rate is true; a missing answer leaves it
        // false.
        out.rate = out.rate || (s.code == kSetBaudRate && answer != answers_.end() &&
                                answer->second != s.value);
    }
    if (refused.isEmpty())
        return true;
    out.reason = tr("The device does not take %1").arg(joined(refused));
    return false;
}

// DTR, RTS, BREAK and the handshake share the one answer slot of SET-CONTROL, so each change has
// to be sent and waited for before the next, or an answer could be taken for the wrong line.
bool Rfc2217Line::setControl(uchar value) {
    answers_.erase(kSetControl);
    if (!sendComPort(kSetControl, oneByte(value)) || !awaitAnswers({kSetControl}))
        return false;
    const auto answer = answers_.find(kSetControl);
    if (answer == answers_.end())
        warn(tr("the device server did not confirm %1").arg(controlName(value)));
    else if (answer->second != oneByte(value))
        warn(tr("the device server answered %1 with %2")
                 .arg(controlName(value),
                      controlName(answer->second.isEmpty() ? 0 : uchar(answer->second[0]))));
    return true;
}

bool Rfc2217Line::setDtr(bool on) {
    return setControl(on ? kDtrOn : kDtrOff);
}

bool Rfc2217Line::setRts(bool on) {
    return setControl(on ? kRtsOn : kRtsOff);
}

// Only starts or ends the BREAK. Its length is up to the caller, who must make the second call,
// and includes the wait for the server's answer to the first.
bool Rfc2217Line::setBreak(bool on) {
    return setControl(on ? kBreakOn : kBreakOff);
}

} // namespace flash
