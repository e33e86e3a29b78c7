/*
 * Runs a serial port over a TCP connection that mixes data with telnet commands. Received bytes
 * pass through decoder_, which leaves plain data in received_ for read() and hands commands to the
 * two callbacks; these answer the server or note its modem state, flow state and setting answers.
 * Commands go out by way of waiting_, which keeps their order when the connection takes only part.
 * Once lost_ is set, sending and receiving fail until close() clears it, and open() begins with
 * close().
 */
#include "link/Rfc2217Line.h"

#include "core/NetworkAddress.h"
#include "link/DescriptorIo.h"
#include "link/Rfc2217Codes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>
#include <utility>

namespace flash {

namespace {

using namespace rfc2217;
using namespace telnet;

} // namespace

// The decoder's callbacks hold `this`, so a decoder copied into another object would still call
// this one.
Rfc2217Line::Rfc2217Line(QString host, quint16 port, int connectLimitMs, int answerLimitMs)
    : host_(std::move(host)), port_(port), connectLimitMs_(connectLimitMs),
      answerLimitMs_(answerLimitMs),
      decoder_([this](uchar verb, uchar option) { onNegotiation(verb, option); },
               [this](const QByteArray& body) { onSubnegotiation(body); }) {}

QString Rfc2217Line::name() const {
    if (!shownName_.isEmpty())
        return shownName_;
    return NetworkAddress{NetworkScheme::Rfc2217, host_, port_}.toString();
}

bool Rfc2217Line::open(QString* reason) {
    close();
    fd_ = openConnection(host_, port_, connectLimitMs_, reason);
    if (fd_ < 0)
        return false;
    // Marked before sending, so that the server's DO or WILL for these offers is taken as a
    // confirmation and draws no second offer, which could set both sides answering each other
    // without end.
    willSaid_.set(kBinary).set(kComPort);
    doSaid_.set(kBinary);
    if (sendStream(command(kWill, kBinary) + command(kDo, kBinary) + command(kWill, kComPort)))
        return true;
    *reason = lost_;
    // Only after the reason has been copied, as close() clears lost_.
    close();
    return false;
}

void Rfc2217Line::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    // Negotiation starts from nothing on the next connection, so no half-read command, answer or
    // mark of this one may remain. The shown name and the time limits stay.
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
    pace_.reset();
}

void Rfc2217Line::warn(const QString& text) {
    if (!warnings_.contains(text))
        warnings_ << text;
}

// The four bit sets remember what was said for each option, and a request that changes nothing
// gets no answer. A first DO for option 1 gets WONT; a second finds the mark set and is passed
// over in silence.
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
            // The mask is 0x10 | 0x80 | 0x01 | 0x08 = 0x99, sent once per connection however often
            // the server repeats its DO.
            sendComPort(kSetModemStateMask, oneByte(kCts | kDcd | kDeltaCts | kDeltaDcd));
        }
    } else if (verb == kDo && !wontSaid_[option]) {
        wontSaid_.set(option);
        say(kWont, option);
    } else if (verb == kDont && willSaid_[option]) {
        // With the mark gone, a later DO for the option is agreed to with a fresh WILL.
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
    // All zero counts only after a state with some bit set: a first 0x00 leaves the lines unknown,
    // while 0x10 followed by 0x00 tells that CTS has dropped.
    if (code == kNotifyModemState && !value.isEmpty() && (modemState_ || value[0] != 0))
        modemState_ = static_cast<uchar>(value[0]);
    else if (code == kFlowSuspend)
        suspended_ = true;
    else if (code == kFlowResume)
        suspended_ = false;
    else if (code > kServerOffset)
        answers_[code - kServerOffset] = value;
}

// True means that the connection lasts, not that all has gone: when the socket takes nothing more
// for now, the rest stays in waiting_ for the next call.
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
    // Decoded even when the read found the connection's end, so that the last data still reaches
    // received_.
    decoder_.decode(raw, received_);
    flushWaiting(); // the answers to the server's negotiation
    return open && lost_.isEmpty();
}

QString Rfc2217Line::lostReason() const {
    return lost_.isEmpty() ? systemText(EBADF) : lost_;
}

// Reads past receive(), which refuses once lost_ is set, and drops its own error so that the first
// cause stays in lost_.
void Rfc2217Line::readLastWords() {
    if (fd_ < 0)
        return;
    QByteArray raw;
    QString ignored;
    readSocket(fd_, raw, &ignored);
    decoder_.decode(raw, received_);
}

bool Rfc2217Line::read(QByteArray& data, QString* reason) {
    const bool open = receive();
    data += received_;
    received_.clear();
    if (!open)
        *reason = lostReason();
    return open;
}

qint64 Rfc2217Line::write(const char* data, qint64 count, QString* reason) {
    if (fd_ < 0 || !flushWaiting()) {
        *reason = lostReason();
        return -1;
    }
    // New data must not overtake waiting bytes: it could land inside a command or between the
    // halves of a doubled 255.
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
    // The count goes back in the caller's bytes, not those on the wire. For 41 FF 42 the wire has
    // 41 FF FF 42; if 2 bytes went, the caller is told 2 and one FF is left to wait.
    const qint64 callers = bytesSent(taken, sent, &split);
    if (split)
        waiting_.append(char(kIac));
    pace_.handed(callers);
    return callers;
}

int Rfc2217Line::unsent() const {
    // The larger of two views of the same output, not their sum: 300 bytes in the socket and 2
    // waiting against 500 still due on the server's line give 500.
    return std::max(socketUnsent(fd_) + static_cast<int>(waiting_.size()), pace_.behind());
}

void Rfc2217Line::discardInput() {
    sendComPort(kPurgeData, oneByte(1));
    // What has arrived still goes through the decoder, so modem states and negotiation among it
    // count and only the data is dropped. The purge's answer is not waited for, so data already on
    // its way can still come in later.
    receive();
    received_.clear();
}

void Rfc2217Line::discardOutput() {
    sendComPort(kPurgeData, oneByte(2));
    pace_.clear();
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
