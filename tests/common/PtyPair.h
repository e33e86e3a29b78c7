#pragma once
// A pseudo-terminal pair for the suites: the test plays the unit at the master side; the loader
// opens the slave device. The slave may be kept open by the test as well (raw mode), so that the
// master never sees a hang-up while the loader closes and reopens the device.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace flash::test {

class PtyPair {
public:
    PtyPair() = default;
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    // Opens a non-blocking master; with keepSlaveOpen also the slave, in raw mode.
    bool open(bool keepSlaveOpen = false);
    // Closes the master side: the loader's side sees a hang-up.
    void closeMaster();
    bool isOpen() const { return master_ >= 0; }
    int master() const { return master_; }
    int slave() const { return slave_; }
    QString device() const { return device_; }

    // Reads what waits at the master side now and appends it to `into`.
    void readInto(QByteArray& into);
    // Writes bytes at the master side (towards the loader); true when all went.
    bool write(QByteArrayView bytes);

private:
    int master_ = -1;
    int slave_ = -1;
    QString device_;
};

} // namespace flash::test
