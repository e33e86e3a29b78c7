/*
 * Keeps one state per port and turns it into the words of its tile. takeRecord(), setObstacle()
 * and setStopped() change a state and then emit tileChanged(); whoever listens asks for texts(),
 * which are worked out afresh from the state, so no stored text can go stale. A unit's records
 * begin with its arrival, which clears what the last unit left, while the port's count adds up
 * over all its units.
 */
#include "app/StationTiles.h"

#include "core/Numbers.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>

namespace flash {

// An empty obstacle wins over deviceMissing: with nothing in the way there is no reason to give. A
// missing device comes next, whatever the obstacle says.
QString waitingReason(const QString& obstacle, bool deviceMissing) {
    if (obstacle.isEmpty())
        return {};
    if (deviceMissing)
        return QStringLiteral("device not there");
    // The port's open tells who holds it: "... (in use by PROGRAM, process N)".
    static const QRegularExpression holder(
        QStringLiteral(R"(\(in use by (?:(.+), )?process (\d+)\)\s*$)"));
    const QRegularExpressionMatch m = holder.match(obstacle);
    if (m.hasMatch()) {
        // The program's name is optional in the pattern: "(in use by process 812)" becomes "busy:
        // held by another program (pid 812)".
        const QString program =
            m.captured(1).isEmpty() ? QStringLiteral("another program") : m.captured(1);
        return QStringLiteral("busy: held by %1 (pid %2)").arg(program, m.captured(2));
    }
    return obstacle;
}

QString tallyText(const units::StationCount& count) {
    QString text = count.text();
    // The yield waits for the first unit, as it divides by the number of units. Two ok of three
    // give 66.7%.
    if (count.units > 0)
        text += QStringLiteral(", yield %1%").arg(100.0 * count.ok / count.units, 0, 'f', 1);
    return text;
}

// Other kinds of result stand in front of the error, and alone when there is none: "crashed"
// without an error stays "crashed".
QString failureDetail(const QString& result, const QString& error) {
    if (result == QLatin1String("failed") || result == QLatin1String("interrupted") ||
        result.isEmpty())
        return error;
    return error.isEmpty() ? result : result + QStringLiteral(": ") + error;
}

// 3725 seconds give 1:02:05. Hours are not wrapped into days, so a station that runs for 30 hours
// shows 30:00:00.
QString runningTimeText(qint64 seconds) {
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

namespace {

// Says "flashing" only while part of the file is sent. Before the first byte and after the last
// one the tally's own state is shown, or "starting" while it has none.
QString flashingText(const TileState& t) {
    if (t.tally.fileSize > 0 && t.tally.sending > 0 && t.tally.sending < t.tally.fileSize)
        return QStringLiteral("flashing");
    return t.tally.state.isEmpty() ? QStringLiteral("starting") : t.tally.state;
}

void fillProgress(const TileState& t, TileTexts& x) {
    const units::UnitTally& u = t.tally;
    // Returning here leaves percent at -1, which the tile takes as no upload. The check on
    // fileSize also guards the division below.
    if (u.file.isEmpty() || u.fileSize <= 0 || u.uploads == 0)
        return;
    x.file = u.file;
    // 300 of 1200 bytes give 25. The clamp keeps the bar in its range should more be counted as
    // sent than the file holds.
    x.percent = int(std::clamp<qint64>(u.sending * 100 / u.fileSize, 0, 100));
    const UploadPace pace =
        uploadPace(u.sending, u.fileSize, u.uploadTime.isValid() ? u.uploadTime.elapsed() : 0,
                   u.lineBytesPerSecond);
    if (pace.known)
        x.timeLeft = QStringLiteral("%1 s left").arg(pace.secondsLeft);
}

} // namespace

TileTexts tileTexts(const TileState& t) {
    TileTexts x;
    x.port = t.port;
    x.unit = t.unit > 0 ? QStringLiteral("unit %1").arg(t.unit) : QStringLiteral("no unit yet");
    x.tally = tallyText(t.count);
    switch (t.activity) {
    case TileActivity::Waiting: {
        x.activity = QStringLiteral("waiting for a unit");
        const QString reason = waitingReason(t.obstacle, t.deviceMissing);
        if (!reason.isEmpty())
            x.activity += QStringLiteral(": ") + reason;
        break;
    }
    case TileActivity::Flashing:
        x.activity = flashingText(t);
        fillProgress(t, x);
        break;
    case TileActivity::Verdict:
        x.activity = QStringLiteral("waiting for it to be taken out");
        break;
    case TileActivity::Stopped:
        x.activity = QStringLiteral("stopped");
        break;
    }
    // A port that stops with its unit still in place keeps the verdict. One that stopped after the
    // unit left has an empty result, and so shows none.
    if (!t.result.isEmpty() &&
        (t.activity == TileActivity::Verdict || t.activity == TileActivity::Stopped)) {
        x.verdict = t.ok ? QStringLiteral("OK") : QStringLiteral("FAILED");
        x.detail = t.ok ? QString() : failureDetail(t.result, t.error);
    }
    // A failure's error goes before the reply, so the reply appears for a good unit, for a failed
    // one without an error text, and during the run.
    if (!t.serial.isEmpty() && (x.detail.isEmpty() || t.activity == TileActivity::Flashing))
        // The query with its answer: a script may ask for a serial number or anything else.
        x.detail = QStringLiteral("reply to %1: %2").arg(t.query, t.serial);
    return x;
}

StationTiles::StationTiles(const QStringList& ports, QObject* parent) : QObject(parent) {
    for (const QString& port : ports) {
        TileState t;
        t.port = port;
        tiles_ << t;
    }
}

units::StationCount StationTiles::total() const {
    units::StationCount total;
    for (const TileState& t : tiles_)
        total += t.count;
    return total;
}

QString StationTiles::totalText() const {
    return QStringLiteral("Total: ") + tallyText(total());
}

bool StationTiles::anyFlashing() const {
    for (int i = 0; i < size(); ++i) {
        if (flashing(i))
            return true;
    }
    return false;
}

// A line that is not JSON gives an empty object, which goes to the tally like any event not named
// here. `i` is not checked and must be a port's index.
void StationTiles::takeRecord(int i, const QByteArray& line) {
    const QJsonObject o = QJsonDocument::fromJson(line).object();
    const QString event = o.value(QStringLiteral("event")).toString();
    TileState& t = tiles_[i];
    if (event == QLatin1String("unit-arrived")) {
        // A record without a number counts on from the port's last unit.
        t.unit = o.value(QStringLiteral("unit")).toInt(t.unit + 1);
        t.activity = TileActivity::Flashing;
        t.result.clear();
        t.error.clear();
        t.serial.clear();
        t.ok = false;
        // A fresh tally, or the last unit's upload would show as this one's progress.
        t.tally = units::UnitTally();
    } else if (event == QLatin1String("unit-left")) {
        // The verdict stays until the unit has gone.
        t.activity = TileActivity::Waiting;
        t.result.clear();
        t.error.clear();
        t.serial.clear();
    } else if (event == QLatin1String("reply")) {
        const QString kept = o.value(QStringLiteral("kept")).toString().trimmed();
        // An empty reply does not wipe out an earlier one; a later one that is not empty replaces
        // it.
        if (!kept.isEmpty()) {
            t.serial = kept;
            t.query = o.value(QStringLiteral("command")).toString().trimmed();
        }
    } else if (event == QLatin1String("result")) {
        t.result = o.value(QStringLiteral("result")).toString();
        t.error = o.value(QStringLiteral("error")).toString();
        t.ok = t.result == QLatin1String("ok");
        // Each result record adds a unit to the count, so a record must be handed in only once.
        t.count.add(t.ok);
        // A result that comes after the port was stopped must not bring it back to waiting for the
        // unit's removal.
        if (t.activity != TileActivity::Stopped)
            t.activity = TileActivity::Verdict;
        emit totalChanged();
    } else {
        t.tally.take(o);
    }
    emit tileChanged(i);
}

// The activity is left as it is: the obstacle is kept but comes into the text only while the port
// waits.
void StationTiles::setObstacle(int i, const QString& obstacle, bool deviceMissing) {
    tiles_[i].obstacle = obstacle;
    tiles_[i].deviceMissing = deviceMissing;
    emit tileChanged(i);
}

void StationTiles::setStopped(int i) {
    tiles_[i].activity = TileActivity::Stopped;
    emit tileChanged(i);
}

// The trouble is common to all ports and shown on each tile, so every tile is announced as
// changed.
void StationTiles::setRecordTrouble(const QString& text) {
    recordTrouble_ = text;
    for (int i = 0; i < size(); ++i)
        emit tileChanged(i);
}

} // namespace flash
