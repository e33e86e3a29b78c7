#pragma once
// The COM port control codes and values of RFC 2217, shared by the device's connection
// (link/Rfc2217Line.cpp) and its settings (link/Rfc2217Settings.cpp).

#include "link/TelnetStream.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

namespace flash::rfc2217 {

inline QString tr(const char* text) {
    return QCoreApplication::translate("flash::Rfc2217Line", text);
}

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
constexpr uchar kBreakOn = 5, kBreakOff = 6, kDtrOn = 8, kDtrOff = 9, kRtsOn = 11, kRtsOff = 12;
// Modem state bits: CTS, DCD and their change bits.
constexpr uchar kCts = 0x10, kDcd = 0x80, kDeltaCts = 0x01, kDeltaDcd = 0x08;

inline QByteArray oneByte(uchar value) {
    return QByteArray(1, static_cast<char>(value));
}

} // namespace flash::rfc2217
