// Soak: many uploads of random sizes (the block boundaries among them) through the engine to
// the simulated unit. Every image must arrive byte-identical under a true header, and the
// process's resident memory must stay flat. Prints its figures; exit status 1 on a bad upload.
//
//   soak_uploads [COUNT]      (default 1000)

#include "EngineFixture.h"
#include "ResidentMemory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <cstdio>
#include <unistd.h>

using namespace flash;
using namespace flash::test;

// Each round writes one random file, runs a short script on it and compares what the unit stored
// with the bytes still held here. Status 2 means the soak could not be carried out, 1 that at
// least one upload was bad.
int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    // An argument that is no number gives 0 from atoi and so 10 rounds. Ten is the least that
    // reaches the memory reading at i == 9, and it covers all seven boundary sizes.
    const int count = argc > 1 ? std::max(10, atoi(argv[1])) : 1000;
    isolatePorts();
    SimUnit unit;
    if (!unit.start({QStringLiteral("--program-ms"), QStringLiteral("0")})) {
        std::fprintf(stderr, "the simulated unit did not start\n");
        return 2;
    }
    EngineHarness h(0.01);
    if (!h.discovery.probePort(1, h.interpreter.prompts())) {
        std::fprintf(stderr, "the simulated unit did not answer\n");
        return 2;
    }
    QTemporaryDir dir;
    const QList<int> boundaries = {0, 1, 1999, 2000, 2001, 4000, 4500};
    // The fixed seed gives the same sizes and bytes on every run, so a bad upload can be repeated.
    QRandomGenerator random(20261215);
    QElapsedTimer time;
    time.start();
    qint64 rssAfterTenth = 0;
    qint64 bytes = 0;
    int bad = 0;
    for (int i = 0; i < count; ++i) {
        // Rounds 0 to 6 take the listed sizes; from round 7 on the size is 0 to 65535, as the
        // upper bound is excluded.
        const int size =
            i < boundaries.size() ? boundaries[i] : static_cast<int>(random.bounded(0, 64 * 1024));
        QByteArray data(size, Qt::Uninitialized);
        for (char& c : data)
            c = static_cast<char>(random.bounded(256));
        QFile file(dir.filePath(QStringLiteral("image.bin")));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 2;
        file.write(data);
        file.close();
        // Only the first script carries the _TC line. The load address is the round's index in
        // hexadecimal, so round 10 writes 0xa and each header differs from the one before.
        const QByteArray script = (i == 0 ? QByteArray("_TC \"^M\"\n") : QByteArray()) +
                                  "_LF image.bin\n_LA 0x" + QByteArray::number(i, 16) +
                                  "\n_LV soak " + QByteArray::number(i) + "\n_LD\n";
        h.runScript(dir.path(), script);
        const QList<SimUpload> uploads = unit.uploads();
        unit.forgetOutput();
        // Rounds count from 0 but the unit's images from 1, hence i + 1.
        const bool ok = uploads.size() == 1 && uploads.last().ok && uploads.last().size == size &&
                        unit.image(i + 1) == data && h.view.messages.isEmpty();
        if (!ok) {
            ++bad;
            std::printf("upload %d of %d bytes: BAD (%s)\n", i + 1, size,
                        qPrintable(h.view.messages.join(QLatin1String(" | "))));
            // A message left here would fail the isEmpty() test in every later round.
            h.view.messages.clear();
        }
        // The number is padded to at least three digits: image-001.bin, later image-1000.bin.
        // Removing each image keeps a long soak from filling the disk.
        QFile::remove(
            QDir(unit.outDir())
                .filePath(QStringLiteral("image-%1.bin").arg(i + 1, 3, 10, QLatin1Char('0'))));
        bytes += size;
        h.view.statuses.clear(); // the recording view's own memory is not the loader's
        // The baseline is read after ten rounds, so that memory taken while warming up does not
        // count as growth.
        if (i == 9)
            rssAfterTenth = residentKiB();
    }
    const qint64 rssAfterLast = residentKiB();
    std::printf("soak: %d uploads, %lld bytes, %d bad, %.1f s\n", count, bytes, bad,
                static_cast<double>(time.elapsed()) / 1000.0);
    std::printf("soak: resident memory after the 10th upload %lld KiB, after the last %lld KiB "
                "(difference %lld KiB; target within 1024)\n",
                rssAfterTenth, rssAfterLast, rssAfterLast - rssAfterTenth);
    // The memory figures are only printed; the status follows the uploads alone.
    return bad == 0 ? 0 : 1;
}
