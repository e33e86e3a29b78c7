#include "link/Rfc2217Line.h"

#include "core/NetworkAddress.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>
#include <utility>

namespace flash {

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("flash::Rfc2217Line", text);
}

using namespace telnet;

// The client's COM port control codes; the server answers with the code + 100.
enum Code : uchar {
    kSetBaudRate = 1,
    kSetDataSize = 2,
    kSetParity = 3,
    kSetStopSize = 4,
    kSetControl = 5,
    kSetModemStateMask = 11,
    kPurgeData = 12,
    kServerOffset = 100,
    kNotifyModemState = 107,
    kFlowSuspend = 108,
    kFlowResume = 109,
};

// SET-CONTROL values.
constexpr uchar kHardwareFlow = 3;
constexpr uchar kBreakOff = 5, kBreakOn = 6, kDtrOn = 8, kDtrOff = 9, kRtsOn = 11, kRtsOff = 12;
// Modem state bits: CTS, DCD and their change bits.
constexpr uchar kCts = 0x10, kDcd = 0x80, kDeltaCts = 0x01, kDeltaDcd = 0x08;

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
    if (names.size() < 2)
        return names.value(0);
    return tr("%1 and %2")
        .arg(names.first(names.size() - 1).join(QStringLiteral(", ")), names.last());
}

QByteArray bigEndian(quint32 value) {
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>(value >> (8 * (3 - i)));
    return out;
}

QByteArray oneByte(uchar value) {
    return QByteArray(1, static_cast<char>(value));
}

} // namespace

Rfc2217Line::Rfc2217Line(QString host, quint16 port, int connectLimitMs, int answerLimitMs)
    : host_(std::move(host)), port_(port), connectLimitMs_(connectLimitMs),
      answerLimitMs_(answerLimitMs),
      decoder_([this](uchar verb, uchar option) { onNegotiation(verb, option); },
               [this](const QByteArray& body) { onSubnegotiation(body); }) {}

QString Rfc2217Line::name() const {
    return NetworkAddress{NetworkScheme::Rfc2217, host_, port_}.toString();
}

bool Rfc2217Line::open(QString* reason) {
    close();
    fd_ = openConnection(host_, port_, connectLimitMs_, reason);
    if (fd_ < 0)
        return false;
    willSaid_.set(kBinary).set(kComPort);
    doSaid_.set(kBinary);
    if (sendStream(command(kWill, kBinary) + command(kDo, kBinary) + command(kWill, kComPort)))
        return true;
    *reason = lost_;
    close();
    return false;
}

void Rfc2217Line::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    decoder_.reset();
    received_.clear();
    waiting_.clear();
    lost_.clear();
    answers_.clear();
    willSaid_.reset();
    doSaid_.reset();
    wontSaid_.reset();
    dontSaid_.reset();
    modemState_.reset();
    suspended_ = false;
    maskSent_ = false;
    warnings_.clear();
}

void Rfc2217Line::warn(const QString& text) {
    if (!warnings_.contains(text))
        warnings_ << text;
}

void Rfc2217Line::onNegotiation(uchar verb, uchar option) {
    const auto say = [this](uchar v, uchar o) { sendStream(command(v, o)); };
    const bool ours = option == kBinary || option == kComPort;
    if (verb == kDo && ours) {
        if (!willSaid_[option])
            say(kWill, option);
        willSaid_.set(option);
        // The server takes the COM port control now: it is to tell changes of CTS and DCD.
        if (option == kComPort && !maskSent_) {
            maskSent_ = true;
            sendComPort(kSetModemStateMask, oneByte(kCts | kDcd | kDeltaCts | kDeltaDcd));
        }
    } else if (verb == kDo && !wontSaid_[option]) {
        wontSaid_.set(option);
        say(kWont, option);
    } else if (verb == kDont && willSaid_[option]) {
        willSaid_.reset(option);
        say(kWont, option);
        if (option == kComPort)
            warn(tr("the device server refuses the COM port control (RFC 2217)"));
    } else if (verb == kWill && option == kBinary) {
        if (!doSaid_[option])
            say(kDo, option);
        doSaid_.set(option);
    } else if (verb == kWill && !dontSaid_[option]) {
        dontSaid_.set(option);
        say(kDont, option);
    } else if (verb == kWont && doSaid_[option]) {
        doSaid_.reset(option);
        say(kDont, option);
    }
}

void Rfc2217Line::onSubnegotiation(const QByteArray& body) {
    if (body.size() < 2 || static_cast<uchar>(body[0]) != kComPort)
        return;
    const auto code = static_cast<uchar>(body[1]);
    const QByteArray value = body.mid(2);
    if (code == kNotifyModemState && !value.isEmpty() && (modemState_ || value[0] != 0))
        modemState_ = static_cast<uchar>(value[0]);
    else if (code == kFlowSuspend)
        suspended_ = true;
    else if (code == kFlowResume)
        suspended_ = false;
    else if (code > kServerOffset)
        answers_[code - kServerOffset] = value;
}

bool Rfc2217Line::flushWaiting() {
    while (lost_.isEmpty() && !waiting_.isEmpty()) {
        QString reason;
        const qint64 n = sendSocket(fd_, waiting_.constData(), waiting_.size(), &reason);
        if (n < 0)
            lost_ = reason;
        if (n <= 0)
            break;
        waiting_.remove(0, n);
    }
    return lost_.isEmpty();
}

bool Rfc2217Line::sendStream(const QByteArray& bytes) {
    if (fd_ < 0 || !lost_.isEmpty())
        return false;
    waiting_ += bytes;
    return flushWaiting();
}

bool Rfc2217Line::sendComPort(uchar code, QByteArrayView value) {
    return sendStream(subnegotiation(kComPort, code, value));
}

bool Rfc2217Line::receive() {
    if (fd_ < 0 || !lost_.isEmpty())
        return false;
    QByteArray raw;
    const bool open = readSocket(fd_, raw, &lost_);
    decoder_.decode(raw, received_);
    flushWaiting(); // the answers to the server's negotiation
    return open && lost_.isEmpty();
}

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
        const qint64 left = answerLimitMs_ - clock.elapsed();
        if (left <= 0)
            return true;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) > 0 && !receive())
            return false;
    }
    return true;
}

bool Rfc2217Line::setFraming(const Framing& framing, LineRefusal* refusal) {
    LineRefusal ignored;
    LineRefusal& out = refusal ? *refusal : ignored;
    out = {};
    for (const uchar code : {kSetBaudRate, kSetDataSize, kSetParity, kSetStopSize, kSetControl})
        answers_.erase(code);
    const QByteArray rate = bigEndian(static_cast<quint32>(framing.baud));
    const QByteArray bits = oneByte(static_cast<uchar>(framing.dataBits));
    const QByteArray parity = oneByte(static_cast<uchar>(static_cast<int>(framing.parity) + 1));
    const QByteArray stop = oneByte(framing.stopBits == 2 ? 2 : 1);
    const QByteArray flow = oneByte(kHardwareFlow);
    const bool sent = sendComPort(kSetBaudRate, rate) && sendComPort(kSetDataSize, bits) &&
                      sendComPort(kSetParity, parity) && sendComPort(kSetStopSize, stop) &&
                      sendComPort(kSetControl, flow);
    if (!sent ||
        !awaitAnswers({kSetBaudRate, kSetDataSize, kSetParity, kSetStopSize, kSetControl})) {
        out.reason = lost_.isEmpty() ? QString::fromLocal8Bit(std::strerror(EBADF)) : lost_;
        return false;
    }
    struct Setting {
        uchar code;
        QByteArray value;
        QString name;   // for a refusal
        QString silent; // for a warning
    };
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
        out.rate = out.rate || (s.code == kSetBaudRate && answer != answers_.end() &&
                                answer->second != s.value);
    }
    if (refused.isEmpty())
        return true;
    out.reason = tr("The device does not take %1").arg(joined(refused));
    return false;
}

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

bool Rfc2217Line::setBreak(bool on) {
    return setControl(on ? kBreakOn : kBreakOff);
}

bool Rfc2217Line::read(QByteArray& data, QString* reason) {
    const bool open = receive();
    data += received_;
    received_.clear();
    if (!open)
        *reason = lost_.isEmpty() ? QString::fromLocal8Bit(std::strerror(EBADF)) : lost_;
    return open;
}

qint64 Rfc2217Line::write(const char* data, qint64 count, QString* reason) {
    if (fd_ < 0 || !flushWaiting()) {
        *reason = lost_.isEmpty() ? QString::fromLocal8Bit(std::strerror(EBADF)) : lost_;
        return -1;
    }
    if (!waiting_.isEmpty() || suspended_ || count <= 0)
        return 0;
    constexpr qint64 kChunk = 16384;
    const QByteArrayView taken(data, std::min(count, kChunk));
    const QByteArray bytes = escaped(taken);
    const qint64 sent = sendSocket(fd_, bytes.constData(), bytes.size(), &lost_);
    if (sent < 0) {
        *reason = lost_;
        return -1;
    }
    // A doubled 255 whose first half went counts as sent; its second half waits.
    bool split = false;
    const qint64 callers = bytesSent(taken, sent, &split);
    if (split)
        waiting_.append(char(kIac));
    return callers;
}

int Rfc2217Line::unsent() const {
    return socketUnsent(fd_) + static_cast<int>(waiting_.size());
}

void Rfc2217Line::discardInput() {
    sendComPort(kPurgeData, oneByte(1));
    receive();
    received_.clear();
}

void Rfc2217Line::discardOutput() {
    sendComPort(kPurgeData, oneByte(2));
}

std::optional<ModemLines> Rfc2217Line::modemLines() const {
    // Until the server has told a line up (one on a device without lines tells all low), they
    // are not known: a port takes a device without lines as one whose CTS is asserted, where
    // lines read as all low would hold its output back for a CTS that the server may well have.
    if (!modemState_)
        return std::nullopt;
    return ModemLines{(*modemState_ & kCts) != 0, (*modemState_ & kDcd) != 0};
}

} // namespace flash
