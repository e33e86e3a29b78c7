#pragma once
// The suite of flash-unit-sim: its state machine, its pacer, and runs of the real program on
// pseudo-terminals (tst_unitsim.cpp: one unit; tst_unitsim_fixture.cpp: units that come and go;
// tst_unitsim_options.cpp: its options one by one; tst_unitsim_comport.cpp: its RFC 2217 server
// without a socket; tst_unitsim_net.cpp and tst_unitsim_lines.cpp: the unit on the network).

#include "sim/UnitCore.h"

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>

#include <functional>

Q_DECLARE_METATYPE(flash::sim::UnitCore::State)

class TestUnitSim : public QObject {
    Q_OBJECT

private slots:
    void lineMachine_data();
    void lineMachine();
    void floodHasNoPrompt();
    void rejectsBadOptions_data();
    void rejectsBadOptions();
    void optionsStoreTheirValues_data();
    void optionsStoreTheirValues();
    void optionsRejectBadValues_data();
    void optionsRejectBadValues();
    void endToEndOverPty();

    void pacerKeepsTheLineRate_data();
    void pacerKeepsTheLineRate();
    void pacerAfterIdle();
    void serialNumbers_data();
    void serialNumbers();
    void unitsComeAndGo();
    void failingUnitBetweenGoodOnes_data();
    void failingUnitBetweenGoodOnes();
    void fixedLineUnitsAnswerOrNot();

    void comPortServer_data();
    void comPortServer();
    void comPortServerSays();
    void sameDialogueOnEveryLine_data();
    void sameDialogueOnEveryLine();
    void telnetNegotiation_data();
    void telnetNegotiation();
    void rateFromTheClientPaces();
    void secondClientTurnedAway();
    void ptyWaitsWhileAClientIsServed();
    void hangUpEndsTheConnection();
    void controlLinesReachTheUnit_data();
    void controlLinesReachTheUnit();
    void lineLogTellsEveryChange();
    void clientToldToSuspend();
};

// The upload header line for `data` (checksum off by `checksumDelta`), ending in CR.
QByteArray header(const QByteArray& data, const QByteArray& version, int checksumDelta = 0);
// Reads from `fd` until `done` holds for what was read or the timeout expires.
QByteArray readUntil(int fd, const std::function<bool(const QByteArray&)>& done,
                     int timeoutMs = 5000);
bool writeAll(int fd, const QByteArray& data);
// Opens a device in raw mode, non-blocking.
int openRaw(const QString& path);
// The next line of the process's standard output, without its line end.
QByteArray readLine(QProcess& process, int timeoutMs = 5000);
