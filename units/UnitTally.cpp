/*
 * Folds a unit's records, one at a time and in order of arrival, into its state line, byte counts
 * and result. An upload-begin sets the file, size and timer that later progress records are shown
 * against; events not named here change nothing.
 */
#include "units/UnitTally.h"

#include "core/ConsoleText.h"
#include "core/Numbers.h"

#include <QFileInfo>

namespace flash::units {

void UnitTally::take(const QJsonObject& o) {
    const QString event = o.value(QStringLiteral("event")).toString();
    if (event == QLatin1String("status")) {
        // A blank status keeps the last state in view.
        if (!o.value(QStringLiteral("text")).toString().trimmed().isEmpty())
            state = o.value(QStringLiteral("text")).toString();
    } else if (event == QLatin1String("upload-begin")) {
        file = QFileInfo(o.value(QStringLiteral("file")).toString()).fileName();
        fileSize = o.value(QStringLiteral("size")).toInteger();
        sending = 0;
        // Qualified because the member of the same name hides the function here.
        lineBytesPerSecond = flash::lineBytesPerSecond(o.value(QStringLiteral("baud")).toInt(),
                                                       o.value(QStringLiteral("bits")).toInt());
        ++uploads;
        uploadTime.start();
        state = progressText(file, 0, fileSize, 0, lineBytesPerSecond);
    } else if (event == QLatin1String("progress")) {
        sending = o.value(QStringLiteral("bytes")).toInteger();
        state = progressText(file, sending, fileSize, uploadTime.elapsed(), lineBytesPerSecond);
    } else if (event == QLatin1String("upload-end")) {
        // Moves the count from sending to uploaded, so bytesSent() counts no byte twice: after
        // progress of 900, an end with 1000 gives 1000, not 1900.
        uploaded += o.value(QStringLiteral("bytes")).toInteger();
        sending = 0;
    } else if (event == QLatin1String("result")) {
        result = o;
    }
}

} // namespace flash::units
