/*
 * Creates the main window's controls at fixed positions and hands them back as a struct of plain
 * pointers. Ownership lies with the Qt parents: the client area, the port panel for its lamps and
 * captions, and the status bar for its text. The struct may therefore be copied or dropped freely,
 * but its pointers die with the client area. No signals are connected here, so the caller has to
 * do that.
 */
#include "app/MainControls.h"

#include "app/AutoLabel.h"
#include "app/PanelWidgets.h"
#include "terminal/TerminalWidget.h"

#include <QLabel>
#include <QPushButton>
#include <QStatusBar>

namespace flash {

MainControls buildMainControls(QWidget* client) {
    MainControls c;
    c.uploadButton = new QPushButton(QStringLiteral("Upload"), client);
    c.uploadButton->setObjectName(QStringLiteral("uploadButton"));
    c.uploadButton->setGeometry(376, 48, 65, 17);
    c.uploadButton->setVisible(false);

    c.titleLabel = new QLabel(QStringLiteral("FLASH   LOADER"), client);
    c.titleLabel->setObjectName(QStringLiteral("titleLabel"));
    c.titleLabel->setGeometry(208, 8, 122, 20);
    c.titleLabel->setAlignment(Qt::AlignCenter);
    c.titleLabel->setFont(QFont(QStringLiteral("Comic Sans MS"), 11));
    // The palette is changed in a copy and set back, which keeps the title black whatever text
    // colour the theme uses.
    QPalette black = c.titleLabel->palette();
    black.setColor(QPalette::WindowText, Qt::black);
    c.titleLabel->setPalette(black);

    c.versionLabel = autoLabel(client, "versionLabel", QStringLiteral("Version : "), 431, 10);

    c.codeNumberLabel = new QLabel(QStringLiteral("codeNumberLabel"), client);
    c.codeNumberLabel->setObjectName(QStringLiteral("codeNumberLabel"));
    c.codeNumberLabel->setGeometry(416, 24, 87, 13);
    c.codeNumberLabel->setVisible(false);

    c.pickButton = new QPushButton(QStringLiteral("Open script file to read and upload"), client);
    c.pickButton->setObjectName(QStringLiteral("pickButton"));
    c.pickButton->setGeometry(40, 38, 176, 25);

    c.portPanel = new PanelGroupBox(QStringLiteral("RS-232"), client);
    c.portPanel->setObjectName(QStringLiteral("portPanel"));
    c.portPanel->setGeometry(37, 72, 444, 42);

    // The lambda reads c.portPanel when it is called, so the panel must exist before the first
    // lamp is made. Positions are relative to the panel: the TXD lamp covers x 75 to 84 and its
    // caption starts at 86.
    auto light = [&c](const char* name, int x) {
        auto* lamp = new StatusLight(c.portPanel);
        lamp->setObjectName(QString::fromLatin1(name));
        lamp->setGeometry(x, 19, 10, 10);
        return lamp;
    };
    c.txdLight = light("txdLight", 75);
    c.txdCaption = autoLabel(c.portPanel, "txdCaption", QStringLiteral("TXD"), 86, 18);
    c.rxdLight = light("rxdLight", 128);
    c.rxdCaption = autoLabel(c.portPanel, "rxdCaption", QStringLiteral("RXD"), 140, 18);
    c.dcdLight = light("dcdLight", 179);
    c.dcdCaption = autoLabel(c.portPanel, "dcdCaption", QStringLiteral("DCD"), 191, 18);
    c.ctsLight = light("ctsLight", 236);
    c.ctsCaption = autoLabel(c.portPanel, "ctsCaption", QStringLiteral("CTS"), 248, 18);
    c.comCaption = autoLabel(c.portPanel, "comCaption", QStringLiteral("COM:"), 320, 8);
    // This label is sized to "None"; a longer text needs setAutoText, or it is cut off at the old
    // width.
    c.comNumberLabel = autoLabel(c.portPanel, "comNumberLabel", QStringLiteral("None"), 352, 8);
    c.baudCaption = autoLabel(c.portPanel, "baudCaption", QStringLiteral("Baud:"), 320, 24);
    c.comBaudLabel = autoLabel(c.portPanel, "comBaudLabel", QStringLiteral("38400"), 353, 25);

    c.terminalPane = new TerminalWidget(client);
    c.terminalPane->setObjectName(QStringLiteral("terminalPane"));
    c.terminalPane->setGeometry(16, 120, 497, 273);

    // The status line lies over the pane's top edge when the window is shortened; it paints
    // its own background, so the pane never shows through its text.
    c.infoBar = new QStatusBar(client);
    c.infoBar->setObjectName(QStringLiteral("infoBar"));
    c.infoBar->setAutoFillBackground(true);
    c.infoBar->setSizeGripEnabled(false);
    c.infoText = new QLabel(QStringLiteral("Info"), c.infoBar);
    c.infoText->setObjectName(QStringLiteral("infoText"));
    c.infoText->setTextFormat(Qt::PlainText);
    // The stretch factor of 1 lets the text take the width of the bar.
    c.infoBar->addWidget(c.infoText, 1);
    // Raising the bar keeps it above the pane whatever the order in which the two are created.
    c.infoBar->raise();
    return c;
}

} // namespace flash
