#pragma once
// The log of all units (--log FILE of a run of many units or a station): the records of every
// unit's run, appended as they come.

#include "core/LogFile.h"

#include <QByteArray>
#include <QString>
#include <functional>

namespace flash::units {

class UnitDisplay;

class UnitLog {
public:
    // The console's log: a record that cannot be written is told on standard error.
    explicit UnitLog(UnitDisplay& display);
    // A log whose first failure to write is handed to `tell` (the message without the
    // program's name in front).
    explicit UnitLog(std::function<void(const QString& message)> tell) : tell_(std::move(tell)) {}

    // Opens the log at `path` (nothing to do when it is empty); false, told on standard error,
    // when it cannot be opened.
    bool open(const QString& path);
    // The same, telling nothing: error() says why it failed.
    bool tryOpen(const QString& path);
    QString error() const { return file_.error(); }
    // Writes a unit's record; the first record that cannot be written is told on standard error
    // (through the display), once.
    void write(const QByteArray& line);
    bool failed() const { return file_.failed(); }
    // Where it writes; empty: nowhere.
    QString path() const { return file_.isOpen() ? file_.path() : QString(); }

private:
    std::function<void(const QString& message)> tell_;
    LogFile file_;
};

} // namespace flash::units
