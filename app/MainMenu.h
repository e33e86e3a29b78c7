#pragma once
// The main window's menus, built from tables. Each group of like items (the ports, the rates,
// the two colour lists) reports through one QActionGroup, and each item carries its value as
// its data: the port number (0: none), the rate, or the TerminalColour.

#include "app/AppLook.h"

#include <QList>

class QAction;
class QActionGroup;
class QMenu;
class QMenuBar;

namespace flash {

struct MainMenu {
    QAction* exitAction = nullptr;

    QMenu* configMenu = nullptr;
    QMenu* portMenu = nullptr;
    QActionGroup* portGroup = nullptr;
    QAction* noPortAction = nullptr;
    QAction* com1Action = nullptr;
    QAction* com2Action = nullptr;
    QAction* portSeparator = nullptr;
    QAction* searchAction = nullptr;
    QMenu* baudMenu = nullptr;
    QActionGroup* baudGroup = nullptr;
    QAction* baudSeparator = nullptr; // above the rates past 57600

    QMenu* terminalMenu = nullptr;
    QAction* terminalVisibleAction = nullptr;
    QMenu* backgroundMenu = nullptr;
    QActionGroup* backgroundGroup = nullptr;
    QAction* backgroundSeparator = nullptr;
    QMenu* textColourMenu = nullptr;
    QActionGroup* textColourGroup = nullptr;
    QAction* textColourSeparator = nullptr;
    QAction* terminalFontsAction = nullptr;

    // The station view (one tile per port); disabled while a station runs.
    QAction* stationAction = nullptr;

    // The item of a rate or colour (null when the menu has none).
    QAction* baudAction(int rate) const;
    QAction* backgroundAction(TerminalColour colour) const;
    QAction* textColourAction(TerminalColour colour) const;
};

// Builds the menus on the bar (its object name, the items' captions and order as designed).
MainMenu buildMainMenu(QMenuBar* bar);

} // namespace flash
