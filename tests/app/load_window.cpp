// The window under load: a unit that sends continuous output while the operator uses the
// menus. Runs in a real X server (xvfb-run). Prints its figures; exit status 1 when a menu did
// not open, the close box asked a question, the window did not end with status 0, or memory
// grew by more than 4 MiB.
//
//   load_window [SECONDS]      (default 60)

#include "PtyPair.h"
#include "ResidentMemory.h"
#include "TestPorts.h"
#include "app/MainWindow.h"
#include "terminal/TerminalWidget.h"
#include "tests/gui/WindowParts.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

using namespace flash;
using namespace flash::test;

int main(int argc, char* argv[]) {
    const int seconds = argc > 1 ? std::max(5, atoi(argv[1])) : 60;

    // The unit: the far end of a pseudo-terminal that talks without pause.
    // The device is kept open on our side too, so that the loader's probes never hang it up.
    flash::test::PtyPair pty;
    if (!pty.open(true)) {
        std::perror("pseudo-terminal");
        return 2;
    }
    const int master = pty.master();
    flash::PortMap ports;
    ports.set(1, pty.device());
    ports.set(2, QString::fromLatin1(flash::test::kNoDevice));

    QApplication app(argc, argv);
    flash::Clock clock;
    // No settings file.
    MainWindow form(clock, ports, flash::LoaderSettings{});
    int messages = 0;
    form.messageBox = [&](const QString& text) {
        ++messages;
        std::printf("message: %s\n", qPrintable(text));
    };
    int exitStatus = -1;
    form.endProcess = [&](int status) { exitStatus = status; };

    qint64 sent = 0;
    int lineNumber = 0;
    QTimer talk;
    talk.setInterval(5);
    QObject::connect(&talk, &QTimer::timeout, [&] {
        QByteArray text;
        for (int i = 0; i < 8; ++i)
            text += "unit output line " + QByteArray::number(++lineNumber) +
                    ": status ok, counters 0123456789 #\r\n";
        const ssize_t n = ::write(master, text.constData(), static_cast<size_t>(text.size()));
        if (n > 0)
            sent += n;
        char sink[4096];
        while (::read(master, sink, sizeof sink) > 0) {
        }
    });
    talk.start();

    // How late a 20 ms timer fires tells how responsive the event loop is.
    QElapsedTimer beat;
    qint64 worstLateMs = 0;
    QTimer heart;
    heart.setInterval(20);
    beat.start();
    QObject::connect(&heart, &QTimer::timeout,
                     [&] { worstLateMs = std::max(worstLateMs, beat.restart() - 20); });

    int menusOpened = 0;
    int menusTried = 0;
    qint64 worstMenuMs = 0;
    QTimer operatorTimer;
    operatorTimer.setInterval(2000);
    QObject::connect(&operatorTimer, &QTimer::timeout, [&] {
        QMenu* menu = (menusTried % 2) ? menuOf(form).terminalMenu : menuOf(form).configMenu;
        ++menusTried;
        QElapsedTimer t;
        t.start();
        menu->popup(form.mapToGlobal(QPoint(20, 20)));
        QTimer::singleShot(300, menu, [&, menu, t] {
            if (menu->isVisible()) {
                ++menusOpened;
                worstMenuMs = std::max(worstMenuMs, t.elapsed() - 300);
            }
            menu->close();
        });
    });

    qint64 rssStart = 0;
    bool questionSeen = false;
    QTimer::singleShot(1000, [&] {
        beat.restart();
        heart.start();
        operatorTimer.start();
        rssStart = residentKiB();
    });
    QTimer::singleShot(seconds * 1000, [&] {
        operatorTimer.stop();
        // The close box outside an upload asks nothing and ends the program.
        QTimer::singleShot(200, [&] {
            if (QApplication::activeModalWidget()) {
                questionSeen = true;
                QApplication::activeModalWidget()->close();
            }
        });
        form.close();
    });

    form.show();
    const int status = app.exec();
    const qint64 rssEnd = residentKiB();
    talk.stop();
    std::printf("window under load: %d s, %lld bytes from the unit; last row of the pane: \"%s\"\n",
                seconds, sent, qPrintable(controlsOf(form).terminalPane->screen().rowText(14)));
    std::printf("window under load: menus opened %d of %d, worst menu delay %lld ms, worst "
                "timer lateness %lld ms\n",
                menusOpened, menusTried, worstMenuMs, worstLateMs);
    std::printf("window under load: resident memory %lld KiB after 1 s, %lld KiB at the end "
                "(difference %lld KiB)\n",
                rssStart, rssEnd, rssEnd - rssStart);
    std::printf("window under load: close asked a question: %s; event loop status %d; messages "
                "%d\n",
                questionSeen ? "yes" : "no", status, messages);
#ifdef FLASH_SANITIZED
    // AddressSanitizer keeps freed memory in quarantine: the resident size says nothing here.
    const bool memoryFlat = true;
#else
    const bool memoryFlat = rssEnd - rssStart < 4096;
#endif
    const bool ok = menusOpened == menusTried && menusTried > 0 && !questionSeen && status == 0 &&
                    memoryFlat && engineOf(form).ending();
    std::printf("window under load: %s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
