/*
 * Builds the menu bar from tables and small helpers, and finds items again by the number stored in
 * them. An item's data holds its port number, rate or colour, and related items join a
 * QActionGroup, so one handler per group can read the value from the triggered action. The lookup
 * functions search these groups by the same number. Nothing is connected to a handler here; menus
 * and actions belong to their Qt parents, so the returned struct holds plain pointers.
 */
#include "app/MainMenu.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>

namespace flash {

namespace {

// The rates of the "Baud" menu; the last four of the first six form a radio group, though
// choosing one never marks it. Below a separator, the rates of today's adapters.
struct RateItem {
    int rate;
    // Ends up as the "radioItem" property on the action; it does not make the action checkable.
    bool radio;
};
constexpr RateItem kRates[] = {{1200, false}, {2400, false}, {9600, true},
                               {19200, true}, {38400, true}, {57600, true}};
constexpr int kFastRates[] = {115200, 230400, 460800, 921600};

struct ColourItem {
    TerminalColour colour;
    const char* name; // object name's suffix and caption
};
// In the menus' order; "Default" comes last, below a separator.
constexpr ColourItem kColours[] = {
    {TerminalColour::Black, "Black"}, {TerminalColour::Red, "Red"},
    {TerminalColour::Green, "Green"}, {TerminalColour::Blue, "Blue"},
    {TerminalColour::White, "White"}, {TerminalColour::Default, "Default"}};

// The parent may be the menu bar or another menu, since both take actions as widgets. The entry
// that opens the submenu is its menuAction, which is also the handle for hiding or disabling it.
QMenu* submenu(QWidget* parent, const char* name, const QString& title) {
    auto* menu = new QMenu(title, parent);
    menu->setObjectName(QString::fromLatin1(name));
    parent->addAction(menu->menuAction());
    return menu;
}

// An item without a group or value is reachable through its pointer or object name, not through
// withValue, which looks in groups.
QAction* item(QWidget* menu, const QString& name, const QString& text,
              QActionGroup* group = nullptr, const QVariant& value = {}) {
    auto* action = new QAction(text, menu);
    action->setObjectName(name);
    action->setData(value);
    if (group)
        group->addAction(action);
    menu->addAction(action);
    return action;
}

QAction* separator(QMenu* menu, const char* name) {
    QAction* action = menu->addSeparator();
    action->setObjectName(QString::fromLatin1(name));
    return action;
}

// A new group is exclusive by default. With the policy set to None it manages no check marks and
// serves to gather the triggered signals.
QActionGroup* group(QMenu* menu) {
    auto* actions = new QActionGroup(menu);
    actions->setExclusionPolicy(QActionGroup::ExclusionPolicy::None);
    return actions;
}

// The colour items of one menu: "<prefix>Black" ... "<prefix>Default", a separator before the
// last.
QAction* colourItems(QMenu* menu, QActionGroup* actions, const char* prefix,
                     const char* separatorName) {
    // Stays null until Default is reached, and is returned so that the caller can keep the
    // separator.
    QAction* line = nullptr;
    for (const ColourItem& colour : kColours) {
        if (colour.colour == TerminalColour::Default)
            line = separator(menu, separatorName);
        // The enum's number becomes the item's data, for example 3 for Green, and withValue
        // compares against it later.
        item(menu, QLatin1String(prefix) + QLatin1String(colour.name),
             QString::fromLatin1(colour.name), actions, static_cast<int>(colour.colour));
    }
    return line;
}

// Compares the stored data as integers and returns the first match. For 9600 it passes 1200 and
// 2400 and stops at the third item; a rate such as 300 matches nothing and gives null, so callers
// must check.
QAction* withValue(const QActionGroup* actions, int value) {
    for (QAction* action : actions->actions()) {
        if (action->data().toInt() == value)
            return action;
    }
    return nullptr;
}

} // namespace

QAction* MainMenu::baudAction(int rate) const {
    return withValue(baudGroup, rate);
}

QAction* MainMenu::backgroundAction(TerminalColour colour) const {
    return withValue(backgroundGroup, static_cast<int>(colour));
}

QAction* MainMenu::textColourAction(TerminalColour colour) const {
    return withValue(textColourGroup, static_cast<int>(colour));
}

MainMenu buildMainMenu(QMenuBar* bar) {
    MainMenu m;
    bar->setObjectName(QStringLiteral("mainMenu"));
    // Keeps the bar inside the window on platforms that would otherwise move it to a shared system
    // menu bar.
    bar->setNativeMenuBar(false);

    m.exitAction = item(bar, QStringLiteral("exitAction"), QStringLiteral("Exit"));

    m.configMenu = submenu(bar, "configMenu", QStringLiteral("RS232 Config"));
    m.portMenu = submenu(m.configMenu, "portMenu", QStringLiteral("COM Port"));
    m.portGroup = group(m.portMenu);
    m.noPortAction =
        item(m.portMenu, QStringLiteral("noPortAction"), QStringLiteral("None"), m.portGroup, 0);
    m.com1Action =
        item(m.portMenu, QStringLiteral("com1Action"), QStringLiteral("COM1"), m.portGroup, 1);
    m.com2Action =
        item(m.portMenu, QStringLiteral("com2Action"), QStringLiteral("COM2"), m.portGroup, 2);
    m.portSeparator = separator(m.portMenu, "portSeparator");
    // Search is left out of portGroup because it carries no port number; a handler of the group
    // would read its missing data as 0, which means no port.
    m.searchAction = item(m.portMenu, QStringLiteral("searchAction"), QStringLiteral("Search"));
    const QString searchHint =
        QStringLiteral("Look for prompt defined in INI file on COM 1 and COM 2");
    m.searchAction->setStatusTip(searchHint);
    m.searchAction->setToolTip(searchHint);

    m.baudMenu = submenu(m.configMenu, "baudMenu", QStringLiteral("Baud"));
    m.baudGroup = group(m.baudMenu);
    for (const RateItem& rate : kRates) {
        QAction* action = item(m.baudMenu, QStringLiteral("baud%1").arg(rate.rate),
                               QString::number(rate.rate), m.baudGroup, rate.rate);
        // A dynamic property is the one trace of the radio marking, so code that wants it has to
        // ask for it by this name.
        if (rate.radio)
            action->setProperty("radioItem", true);
    }
    m.baudSeparator = separator(m.baudMenu, "baudSeparator");
    for (const int rate : kFastRates)
        item(m.baudMenu, QStringLiteral("baud%1").arg(rate), QString::number(rate), m.baudGroup,
             rate);

    m.terminalMenu = submenu(bar, "terminalMenu", QStringLiteral("Terminal"));
    m.terminalVisibleAction =
        item(m.terminalMenu, QStringLiteral("terminalVisibleAction"), QStringLiteral("Visible"));
    m.terminalVisibleAction->setCheckable(true);
    m.terminalVisibleAction->setChecked(true);

    m.backgroundMenu =
        submenu(m.terminalMenu, "backgroundMenu", QStringLiteral("Background Color"));
    m.backgroundGroup = group(m.backgroundMenu);
    m.backgroundSeparator =
        colourItems(m.backgroundMenu, m.backgroundGroup, "background", "backgroundSeparator");

    m.textColourMenu = submenu(m.terminalMenu, "textColourMenu", QStringLiteral("Text Color"));
    // Hiding the menuAction removes the entry from the Terminal menu, while the colour actions
    // still exist and textColourAction still finds them.
    m.textColourMenu->menuAction()->setVisible(false);
    m.textColourGroup = group(m.textColourMenu);
    m.textColourSeparator =
        colourItems(m.textColourMenu, m.textColourGroup, "text", "textColourSeparator");

    m.terminalFontsAction = item(m.terminalMenu, QStringLiteral("terminalFontsAction"),
                                 QStringLiteral("Terminal Fonts..."));

    // Sits directly on the bar, so a click triggers it without opening a menu.
    m.stationAction = item(bar, QStringLiteral("stationAction"), QStringLiteral("Station..."));
    m.stationAction->setStatusTip(
        QStringLiteral("Flash unit after unit on several ports, one tile per port"));
    return m;
}

} // namespace flash
