#pragma once
// The main window's controls, placed as the window is designed (absolute positions in its
// client area): the buttons, the title and version, the port panel with its lamps and labels,
// the terminal pane and the status line. Building them wires nothing.

class QLabel;
class QPushButton;
class QStatusBar;
class QWidget;

namespace flash {

class PanelGroupBox;
class StatusLight;
class TerminalWidget;

struct MainControls {
    QPushButton* uploadButton = nullptr; // hidden
    QLabel* titleLabel = nullptr;
    QLabel* versionLabel = nullptr;
    QLabel* codeNumberLabel = nullptr; // hidden
    QPushButton* pickButton = nullptr;
    PanelGroupBox* portPanel = nullptr;
    StatusLight* txdLight = nullptr;
    QLabel* txdCaption = nullptr;
    StatusLight* rxdLight = nullptr;
    QLabel* rxdCaption = nullptr;
    StatusLight* dcdLight = nullptr;
    QLabel* dcdCaption = nullptr;
    StatusLight* ctsLight = nullptr;
    QLabel* ctsCaption = nullptr;
    QLabel* comCaption = nullptr;
    QLabel* comNumberLabel = nullptr;
    QLabel* baudCaption = nullptr;
    QLabel* comBaudLabel = nullptr;
    TerminalWidget* terminalPane = nullptr;
    // The status line and its one text.
    QStatusBar* infoBar = nullptr;
    QLabel* infoText = nullptr;
};

MainControls buildMainControls(QWidget* client);

} // namespace flash
