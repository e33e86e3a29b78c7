#pragma once
// The windows' parts as a test reaches them: found by their object names among the window's
// children, as the operator finds them on screen. Nothing here reaches past what the window
// shows, except its engine, the window's child "Engine".

#include "app/MainControls.h"
#include "app/MainMenu.h"
#include "app/PanelWidgets.h"
#include "engine/Engine.h"
#include "terminal/TerminalWidget.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QWidget>

namespace flash::test {

// The child of `window` named `name`; a test that names one the window lacks fails at once.
template <typename T> T* childNamed(const QObject& window, const char* name) {
    T* child = window.findChild<T*>(QString::fromLatin1(name));
    Q_ASSERT_X(child, "childNamed", name);
    return child;
}

// The engine of a main window.
inline Engine& engineOf(const QWidget& window) {
    return *childNamed<Engine>(window, "Engine");
}

inline QTimer& automaticEndTimerOf(const QWidget& window) {
    return *childNamed<QTimer>(window, "automaticEndTimer");
}

// The main window's controls, by their names.
inline MainControls controlsOf(const QWidget& window) {
    MainControls c;
    c.uploadButton = childNamed<QPushButton>(window, "uploadButton");
    c.titleLabel = childNamed<QLabel>(window, "titleLabel");
    c.versionLabel = childNamed<QLabel>(window, "versionLabel");
    c.codeNumberLabel = childNamed<QLabel>(window, "codeNumberLabel");
    c.pickButton = childNamed<QPushButton>(window, "pickButton");
    c.portPanel = childNamed<PanelGroupBox>(window, "portPanel");
    c.txdLight = childNamed<StatusLight>(window, "txdLight");
    c.txdCaption = childNamed<QLabel>(window, "txdCaption");
    c.rxdLight = childNamed<StatusLight>(window, "rxdLight");
    c.rxdCaption = childNamed<QLabel>(window, "rxdCaption");
    c.dcdLight = childNamed<StatusLight>(window, "dcdLight");
    c.dcdCaption = childNamed<QLabel>(window, "dcdCaption");
    c.ctsLight = childNamed<StatusLight>(window, "ctsLight");
    c.ctsCaption = childNamed<QLabel>(window, "ctsCaption");
    c.comCaption = childNamed<QLabel>(window, "comCaption");
    c.comNumberLabel = childNamed<QLabel>(window, "comNumberLabel");
    c.baudCaption = childNamed<QLabel>(window, "baudCaption");
    c.comBaudLabel = childNamed<QLabel>(window, "comBaudLabel");
    c.terminalPane = childNamed<TerminalWidget>(window, "terminalPane");
    c.infoBar = childNamed<QStatusBar>(window, "infoBar");
    c.infoText = childNamed<QLabel>(window, "infoText");
    return c;
}

// The main window's menus and items, by their names (a group is the one its items report to).
inline MainMenu menuOf(const QWidget& window) {
    MainMenu m;
    m.exitAction = childNamed<QAction>(window, "exitAction");
    m.configMenu = childNamed<QMenu>(window, "configMenu");
    m.portMenu = childNamed<QMenu>(window, "portMenu");
    m.noPortAction = childNamed<QAction>(window, "noPortAction");
    m.com1Action = childNamed<QAction>(window, "com1Action");
    m.com2Action = childNamed<QAction>(window, "com2Action");
    m.portGroup = m.com1Action->actionGroup();
    m.portSeparator = childNamed<QAction>(window, "portSeparator");
    m.searchAction = childNamed<QAction>(window, "searchAction");
    m.baudMenu = childNamed<QMenu>(window, "baudMenu");
    m.baudGroup = childNamed<QAction>(window, "baud9600")->actionGroup();
    m.baudSeparator = childNamed<QAction>(window, "baudSeparator");
    m.terminalMenu = childNamed<QMenu>(window, "terminalMenu");
    m.terminalVisibleAction = childNamed<QAction>(window, "terminalVisibleAction");
    m.backgroundMenu = childNamed<QMenu>(window, "backgroundMenu");
    m.backgroundGroup = childNamed<QAction>(window, "backgroundBlack")->actionGroup();
    m.backgroundSeparator = childNamed<QAction>(window, "backgroundSeparator");
    m.textColourMenu = childNamed<QMenu>(window, "textColourMenu");
    m.textColourGroup = childNamed<QAction>(window, "textBlack")->actionGroup();
    m.textColourSeparator = childNamed<QAction>(window, "textColourSeparator");
    m.terminalFontsAction = childNamed<QAction>(window, "terminalFontsAction");
    return m;
}

// The progress window's labels, bar and button, by their names.
struct ProgressParts {
    QWidget* captionBar;
    QWidget* client;
    QLabel* titleLabel;
    QLabel* filePathCaption;
    QLabel* filePathLabel;
    QProgressBar* progressBar;
    QLabel* fileNameCaption;
    QLabel* fileNameLabel;
    QLabel* fileSizeCaption;
    QLabel* fileSizeLabel;
    QLabel* checksumCaption;
    QLabel* checksumLabel;
    QLabel* loadAddressCaption;
    QLabel* loadAddressLabel;
    QPushButton* cancelButton;
};

inline ProgressParts partsOf(const QWidget& progressWindow) {
    const QWidget& w = progressWindow;
    return {childNamed<QWidget>(w, "ProgressCaption"),   childNamed<QWidget>(w, "ProgressClient"),
            childNamed<QLabel>(w, "titleLabel"),         childNamed<QLabel>(w, "filePathCaption"),
            childNamed<QLabel>(w, "filePathLabel"),      childNamed<QProgressBar>(w, "progressBar"),
            childNamed<QLabel>(w, "fileNameCaption"),    childNamed<QLabel>(w, "fileNameLabel"),
            childNamed<QLabel>(w, "fileSizeCaption"),    childNamed<QLabel>(w, "fileSizeLabel"),
            childNamed<QLabel>(w, "checksumCaption"),    childNamed<QLabel>(w, "checksumLabel"),
            childNamed<QLabel>(w, "loadAddressCaption"), childNamed<QLabel>(w, "loadAddressLabel"),
            childNamed<QPushButton>(w, "cancelButton")};
}

} // namespace flash::test
