// Upload file names are the bytes of the script: a name that is no UTF-8 is opened as it
// stands, never as a look-alike, and shown escaped by the runner and the checker alike.

#include "EngineFixture.h"

#include "transfer/FileFacts.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <unistd.h>

using namespace flash;
using namespace flash::test;

namespace {

// Writes a file whose name is given in bytes, whatever the locale makes of them.
bool writeNamed(const QString& folder, const QByteArray& name, const QByteArray& bytes) {
    const QByteArray path = QFile::encodeName(folder) + '/' + name;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, bytes.constData(), bytes.size()) == bytes.size();
    return ::close(fd) == 0 && written;
}

// "caf\xE9.bin" in Latin-1, "café.bin" in UTF-8, and "caf\uFFFD.bin" in UTF-8: the name the
// first one turns into when it is decoded and encoded again.
const QByteArray kLatin1 = "caf\xE9.bin";
const QByteArray kUtf8 = "caf\xC3\xA9.bin";
const QByteArray kReplacement = "caf\xEF\xBF\xBD.bin";

} // namespace

class tst_filenames : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void displayName_data();
    void displayName();
    void opensTheBytes();
    void uploadByName_data();
    void uploadByName();
    void cleanupTestCase();

private:
    // The three names above, each holding its own bytes.
    QTemporaryDir files_;
};

void tst_filenames::initTestCase() {
    isolatePorts();
    QVERIFY(files_.isValid());
    QVERIFY(writeNamed(files_.path(), kLatin1, QByteArray(2500, 'L')));
    QVERIFY(writeNamed(files_.path(), kUtf8, QByteArray(1200, 'U')));
    QVERIFY(writeNamed(files_.path(), kReplacement, QByteArray(900, 'R')));
}

void tst_filenames::displayName_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("shown");
    QTest::newRow("ASCII") << QByteArray("dir/app v2.bin") << QStringLiteral("dir/app v2.bin");
    QTest::newRow("Latin-1 byte") << kLatin1 << QStringLiteral("caf\\xE9.bin");
    QTest::newRow("UTF-8") << kUtf8 << QStringLiteral("café.bin");
    QTest::newRow("UTF-8 of the replacement character")
        << kReplacement << QStringLiteral("caf\uFFFD.bin");
    QTest::newRow("four-byte UTF-8")
        << QByteArray("\xF0\x9F\x93\xA6.bin") << QStringLiteral("\U0001F4E6.bin");
    QTest::newRow("sequence cut short") << QByteArray("caf\xC3") << QStringLiteral("caf\\xC3");
    QTest::newRow("overlong form")
        << QByteArray("\xC0\xAF.bin") << QStringLiteral("\\xC0\\xAF.bin");
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << QStringLiteral("\\xED\\xA0\\x80");
    QTest::newRow("control characters")
        << QByteArray("\x1b[2J\x7f\xC2\x85") << QStringLiteral("\\x1B[2J\\x7F\\xC2\\x85");
}

void tst_filenames::displayName() {
    QFETCH(QByteArray, name);
    QFETCH(QString, shown);
    QCOMPARE(flash::displayName(name), shown);
}

void tst_filenames::opensTheBytes() {
    const QByteArray folder = QFile::encodeName(files_.path()) + '/';
    for (const auto& [name, size] :
         {std::pair{kLatin1, 2500}, std::pair{kUtf8, 1200}, std::pair{kReplacement, 900}}) {
        const std::unique_ptr<QFile> file = openRegularFile(folder + name);
        QVERIFY2(file, name.constData());
        QCOMPARE(file->size(), size);
        QCOMPARE(fileSum(folder + name).size, size);
        QVERIFY(isReadableRegularFile(folder + name));
    }
    QVERIFY(!openRegularFile(folder + "mis\xE9.bin"));
    QVERIFY(!openRegularFile(folder));
}

void tst_filenames::uploadByName_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<char>("content"); // the byte the file holds; 0: no such file
    // The runner's message and the checker's finding for a missing file.
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("finding");
    QTest::newRow("no UTF-8, beside a look-alike") << kLatin1 << 'L' << QString() << QString();
    QTest::newRow("UTF-8") << kUtf8 << 'U' << QString() << QString();
    QTest::newRow("missing, no UTF-8")
        << QByteArray("mis\xE9.bin") << '\0'
        << QStringLiteral("Message: Error! Unable to open file mis\\xE9.bin. Cannot upload file.")
        << QStringLiteral("script.sld:2:5: error: upload file \"mis\\xE9.bin\" does not exist");
}

void tst_filenames::uploadByName() {
    QFETCH(QByteArray, name);
    QFETCH(char, content);
    QFETCH(QString, message);
    QFETCH(QString, finding);
    const QByteArray script = "_TC \"LOADR^M\"\n_LF " + name + "\n_LA 100\n_LV 1\n_LD\n";
    const QString path = writeTestFile(files_.filePath(QStringLiteral("script.sld")), script);
    QVERIFY(!path.isEmpty());

    const CliRun check =
        runCli({QStringLiteral("--check"), QStringLiteral("script.sld")}, files_.path());
    QVERIFY2(check.exitCode == (content ? 0 : 1), (check.out + check.err).constData());
    QVERIFY2(QString::fromUtf8(check.out).startsWith(finding), check.out.constData());

    SimUnit unit;
    QVERIFY(unit.start({QStringLiteral("--program-ms"), QStringLiteral("20")}));
    QProcessEnvironment env = portEnvironment();
    env.insert(QStringLiteral("FLASHLOADER_CLOCK_SCALE"), QStringLiteral("0.05"));
    const CliRun r = runCli({QStringLiteral("--port"), unit.device(), path}, files_.path(), env);
    const QByteArray printed = r.out + r.err;
    if (!content) {
        QVERIFY2(r.exitCode == 1, printed.constData());
        QVERIFY2(QString::fromUtf8(r.out).contains(message), printed.constData());
        QCOMPARE(unit.uploads().size(), 0);
        return;
    }
    QVERIFY2(r.exitCode == 0, printed.constData());
    QTRY_COMPARE_WITH_TIMEOUT(unit.uploads().size(), 1, 3000);
    QVERIFY(unit.uploads().at(0).ok);
    const std::unique_ptr<QFile> file =
        openRegularFile(QFile::encodeName(files_.path()) + '/' + name);
    QVERIFY(file);
    const QByteArray bytes = file->readAll();
    QVERIFY(bytes.size() > 0 && bytes.count(content) == bytes.size());
    QCOMPARE(unit.image(1), bytes);
}

void tst_filenames::cleanupTestCase() {
    // Qt removes files by decoded names: the one that is no UTF-8 goes by its bytes.
    QCOMPARE(::unlink((QFile::encodeName(files_.path()) + '/' + kLatin1).constData()), 0);
}

QTEST_GUILESS_MAIN(tst_filenames)
#include "tst_filenames.moc"
