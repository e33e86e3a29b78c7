// The script reader and interpreter: arbitrary script bytes run as the script button runs a
// picked script, against a unit played inside this process.
//
// The unit (the simulated unit's own state machine, tests/common/LocalUnit) sits at one end of a
// socket pair; the engine's port opens the other end as COM1 through its test seam. The loader
// runs on a virtual clock: what the unit answers is pending as soon as the engine has written,
// and a wait with nothing pending (a time-out, a pause) jumps to its end instead of sleeping, so
// a run costs only the work it does.
//
// During a run the working directory is a scratch folder holding a few upload files (a.bin, b.bin,
// c.bin with 2100, 5 and 0 bytes), a folder d and a FIFO p, so that the load commands do real
// uploads and meet what they must refuse. Inputs naming anything outside it (a '/') are skipped,
// and so are inputs whose _DY pauses add up to more than 100 s (the wait serves them a second at
// a time).
//
// Checked: every run ends (libFuzzer's -timeout), nothing is written past a buffer (ASan),
// the reader's rows stay within the line table and within the line length whenever the unit
// sees the engine and after the run, the upload plan's texts keep within their limits and hold no
// NUL byte, the prompt time-out is back at 265 ticks and the upload is done afterwards, the script
// buttons are enabled again, the busy cursor is off, the progress window is hidden, a run reported
// complete was not cancelled, and an upload whose header announces one of the files carries exactly
// that file (a different image with a matching checksum fails at once; one the unit would refuse
// fails only a run that reports complete without an error message).

#include "FuzzCheck.h"

#include "../common/LocalUnit.h"
#include "../common/SocketDevice.h"
#include "core/Numbers.h"
#include "core/PortMap.h"
#include "engine/Engine.h"
#include "engine/EngineParts.h"
#include "script/ScriptSyntax.h"
#include "sim/UnitCore.h"
#include "sim/UnitUpload.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <sys/stat.h>

using namespace flash;
using flash::test::LocalUnit;

namespace {

constexpr size_t kMaxScript = 2048;
// _DY n pauses n × 10 ms, served in steps of at most a second of loader time: at most 100 s in
// one run, all pauses together (a hundred steps).
constexpr qint64 kMaxDelayHundredths = 10000;

// FLASH_FUZZ_TRACE=1 prints what a run shows and what the unit received (to read one input).
bool tracing() {
    static const bool on = qEnvironmentVariableIsSet("FLASH_FUZZ_TRACE");
    return on;
}

// The view: records only what the checks need.
class FuzzView : public LoaderView {
public:
    QString lastStatus;
    int statusCount = 0;
    bool buttonsEnabled = true;
    bool configMenuVisible = true;
    int busy = 0;
    int progressShows = 0;
    int progressHides = 0;
    int errorMessages = 0;

    void setStatusText(const QString& text) override {
        lastStatus = text;
        ++statusCount;
        if (tracing())
            std::fprintf(stderr, "status: %s\n", qPrintable(text));
    }
    void showMessage(const QString& text, MessageKind kind) override {
        if (kind == MessageKind::Error)
            ++errorMessages;
        if (tracing())
            std::fprintf(stderr, "message: %s\n", qPrintable(text));
    }
    bool askYesNo(const QString&, const QString&) override { return false; }
    void scriptReadyChanged(bool ready) override { buttonsEnabled = ready; }
    void busyChanged(bool on) override { busy += on ? 1 : -1; }
    // The window hides its "RS232 Config" menu while the progress window shows.
    void progressShown(const ProgressFacts& p) override {
        configMenuVisible = false;
        ++progressShows;
        FUZZ_CHECK(p.maximum >= 1, "progress maximum %d", p.maximum);
    }
    void progressStepped(const ProgressFacts& p) override {
        // One step per full block and one for the partial block after them.
        FUZZ_CHECK(p.position >= 1 && p.position <= p.maximum + 1, "progress %d of %d", p.position,
                   p.maximum);
    }
    void progressHidden() override {
        configMenuVisible = true;
        ++progressHides;
    }
};

// The unit of every run: fresh, in its monitor mode.
flash::sim::UnitConfig unitConfig() {
    flash::sim::UnitConfig config;
    config.replies = {{"VER", "VERSION 2.1.0 APP"},
                      {"ID", "UNIT 42 > READY"},
                      {"BIG", std::string(1500, 'x') + "#" + std::string(600, 'y')}};
    return config;
}

// The state every run must keep, whenever it is looked at.
void checkText(const QByteArray& text, qsizetype limit, const char* what) {
    FUZZ_CHECK(text.size() <= limit && !text.contains('\0'), "%s of %d bytes", what,
               int(text.size()));
}

void checkState(const EngineParts& parts) {
    const CommandExchange& link = parts.link;
    const ScriptReader& reader = parts.reader;
    FUZZ_CHECK(reader.nextRow() >= 0 && reader.nextRow() < kScriptRows, "row %d", reader.nextRow());
    FUZZ_CHECK(reader.lines().size() <= kScriptRows, "%d rows", int(reader.lines().size()));
    for (const QByteArray& line : reader.lines())
        FUZZ_CHECK(line.size() <= kMaxCommandLine, "a row of %d bytes", int(line.size()));
    FUZZ_CHECK(link.collector().length() >= 0 && link.collector().length() < kRxBufferSize &&
                   link.collector().text().size() < kRxBufferSize,
               "reply of %d bytes", link.collector().length());
    const UploadPlan& plan = parts.load.plan();
    checkText(plan.path, kMaxUploadPath, "path");
    checkText(plan.loadAddress, kMaxLoadAddress, "load address");
    checkText(plan.version, kMaxVersion, "version");
}

struct Fixture {
    QTemporaryDir dir;
    PortMap ports;
    QString scriptPath;
    LocalUnit unit;
    // The upload files of the scratch folder.
    QList<QByteArray> images;
    // Uploads of this run whose header announced one of the files but whose bytes were others.
    int wrongImages = 0;

    // An upload whose header gives the size and checksum of one of the files must carry exactly
    // that file. When its bytes differ but still match the checksum, the unit flashes a wrong
    // image it cannot detect.
    void checkUpload(const flash::sim::UploadResult& upload) {
        for (const QByteArray& image : images) {
            const std::string_view bytes(image.constData(), size_t(image.size()));
            if (upload.header.size != bytes.size() || !upload.header.checksum ||
                *upload.header.checksum != flash::sim::byteSum16(bytes))
                continue;
            if (upload.data == bytes)
                return;
            FUZZ_CHECK(!upload.ok, "the unit took a wrong image of %zu bytes with a true checksum",
                       bytes.size());
            ++wrongImages;
            return;
        }
    }
};

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate), "cannot write %s",
               qPrintable(path));
    f.write(bytes);
}

Fixture& fixture() {
    static Fixture* f = [] {
        fuzz::ensureApplication();
        auto* fx = new Fixture;
        FUZZ_CHECK(fx->dir.isValid(), "no scratch folder");
        const QDir dir(fx->dir.path());
        QByteArray image(2100, '\0');
        for (int i = 0; i < image.size(); ++i)
            image[i] = char(i * 7 + 3);
        fx->images = {image, QByteArray("\x01\x02\xff\x00\x10", 5), QByteArray()};
        writeFile(dir.filePath("a.bin"), fx->images[0]);
        writeFile(dir.filePath("b.bin"), fx->images[1]);
        writeFile(dir.filePath("c.bin"), fx->images[2]);
        dir.mkdir("d");
        ::mkfifo(QFile::encodeName(dir.filePath("p")).constData(), 0600);
        fx->scriptPath = dir.filePath("script.sld");
        FUZZ_CHECK(fx->unit.open(), "no socket pair");
        fx->unit.onUpload = [fx](const flash::sim::UploadResult& u) {
            if (tracing())
                std::fprintf(stderr, "unit: %s\n", flash::sim::formatUploadLine(u, "-").c_str());
            fx->checkUpload(u);
        };
        // The scratch folder goes when the process ends normally.
        std::atexit([] { fixture().dir.remove(); });
        // COM1 is the unit's line (set on each run's port); the others lead nowhere.
        for (int n = 1; n <= 4; ++n)
            fx->ports.set(n, QStringLiteral("/nonexistent/tty"));
        return fx;
    }();
    return *f;
}

// The numbers that the lines starting at each occurrence of `keyword` could give after their
// first blank: the largest and the sum of the positive ones. Generous on purpose: a comparison
// line's rest, a NUL or the row limit can only make the real number smaller or absent.
struct Numbers {
    qint64 largest = 0;
    qint64 sum = 0;
};

Numbers numbersAfter(const QByteArray& script, QByteArrayView keyword) {
    Numbers numbers;
    for (qsizetype at = script.indexOf(keyword); at >= 0; at = script.indexOf(keyword, at + 1)) {
        qsizetype end = script.indexOf('\n', at);
        if (end < 0)
            end = script.size();
        const auto arg = syntax::afterFirstBlank(QByteArrayView(script).sliced(at, end - at));
        if (!arg)
            continue;
        const qint64 n = decimalNumber(*arg);
        numbers.largest = std::max(numbers.largest, n);
        if (n > 0)
            numbers.sum = n > std::numeric_limits<qint64>::max() - numbers.sum
                              ? std::numeric_limits<qint64>::max()
                              : numbers.sum + n;
    }
    return numbers;
}

// Inputs this harness does not run (they are not faults of the engine).
bool skipped(const QByteArray& script) {
    if (script.size() > qsizetype(kMaxScript) || script.contains('/'))
        return true;
    QByteArray lines = script;
    lines.replace('\r', QByteArray()); // the reader drops every CR
    return numbersAfter(lines, "_DY").sum > kMaxDelayHundredths;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fixture& fx = fixture();
    const QByteArray script(reinterpret_cast<const char*>(data), qsizetype(size));
    if (skipped(script))
        return -1;
    writeFile(fx.scriptPath, script);

    // Relative names in the script resolve against the scratch folder; libFuzzer's own relative
    // paths need the caller's folder back afterwards.
    const QString callerFolder = QDir::currentPath();
    FUZZ_CHECK(QDir::setCurrent(fx.dir.path()), "cannot enter the scratch folder");

    FuzzView view;
    Clock clock;
    clock.setVirtual();
    {
        EngineParts parts(view, clock, flash::test::socketDevices(fx.unit.lineFd(), fx.ports));
        Engine engine(parts);
        engine.setExitProcess(
            [](int status) { FUZZ_CHECK(false, "the engine ended the process with %d", status); });
        fx.unit.reset(unitConfig());
        fx.unit.onReceive = [&parts] { checkState(parts); };
        fx.wrongImages = 0;
        parts.port.setComNumber(1);
        FUZZ_CHECK(parts.port.open(), "cannot open the line: %s",
                   qPrintable(parts.port.errorString()));

        const bool completed = engine.runScript(fx.scriptPath);

        checkState(parts);
        FUZZ_CHECK(parts.interpreter.keptReply().size() < kRxBufferSize, "kept reply of %d bytes",
                   int(parts.interpreter.keptReply().size()));
        FUZZ_CHECK(parts.upload.done(), "the upload is not done after the run");
        FUZZ_CHECK(view.buttonsEnabled, "script buttons left disabled");
        FUZZ_CHECK(view.configMenuVisible, "RS232 Config menu left hidden");
        FUZZ_CHECK(view.busy == 0, "busy cursor count %d", view.busy);
        FUZZ_CHECK(view.progressShows == view.progressHides, "progress shown %d, hidden %d",
                   view.progressShows, view.progressHides);
        FUZZ_CHECK(view.statusCount > 0 &&
                       (view.lastStatus == QLatin1String("SUCCESS. Reading script file complete") ||
                        view.lastStatus ==
                            QLatin1String("Script file reading terminated by user/error(s).") ||
                        view.lastStatus == QLatin1String(" ")),
                   "last status \"%s\"", qPrintable(view.lastStatus));
        if (completed) {
            FUZZ_CHECK(parts.reader.lastRunEnd() == ScriptReader::RunEnd::Complete &&
                           view.lastStatus ==
                               QLatin1String("SUCCESS. Reading script file complete"),
                       "a cancelled run reported complete");
            FUZZ_CHECK(fx.wrongImages == 0 || view.errorMessages > 0,
                       "a run reported complete without an error while the unit received %d "
                       "wrong image(s)",
                       fx.wrongImages);
        }
        fx.unit.onReceive = nullptr;
    }
    // Objects the engine handed to deleteLater go now, not at the end of the process.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QDir::setCurrent(callerFolder);
    return 0;
}
