/*
 * Lets the operator edit a StationChoice: the constructor fills the controls from the given one,
 * and choice() reads them back. The port list is the shared state. listPorts fills it from the
 * devices and the COM mapping, tickPort checks entries or adds missing ones, and the checked items
 * become the chosen ports. Each item carries the port's name and its device as data, apart from
 * the text on display.
 */
#include "app/StationSetupDialog.h"

#include "app/AppLook.h"
#include "app/WindowDialogs.h"
#include "cli/PortList.h"
#include "core/NetworkAddress.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace flash {

namespace {

// An item for `port` (what the station is given); `device`, when not empty, is the device it
// leads to, which a remembered port may name instead.
QListWidgetItem* addPort(QListWidget* list, const QString& port, const QString& text,
                         const QString& device = {}) {
    // Passing the list to the constructor appends the item and makes the list its owner.
    auto* item = new QListWidgetItem(text, list);
    item->setData(Qt::UserRole, port);
    item->setData(Qt::UserRole + 1, device);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    // The check box appears only once a check state is set; the flag alone does not show it.
    item->setCheckState(Qt::Unchecked);
    return item;
}

QWidget* withButton(QWidget* parent, QLineEdit* edit, QPushButton* button) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // The stretch of 1 gives the edit all the width that the button leaves.
    layout->addWidget(edit, 1);
    layout->addWidget(button);
    return row;
}

} // namespace

StationSetupDialog::StationSetupDialog(const StationChoice& choice,
                                       const QList<cli::SerialDevice>& devices,
                                       const cli::ComMapping& mapping, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("StationSetupDialog"));
    setWindowTitle(QStringLiteral("Station"));
    setFont(windowFont());
    pickScript = [this] { return askScriptFile(this); };

    script_ = new QLineEdit(choice.script, this);
    script_->setObjectName(QStringLiteral("scriptEdit"));
    script_->setAccessibleName(QStringLiteral("script"));
    auto* browse = new QPushButton(QStringLiteral("Browse..."), this);
    browse->setObjectName(QStringLiteral("scriptButton"));
    // pickScript is looked up at each click, so a function assigned to it later takes effect. An
    // empty path leaves the edit as it was.
    connect(browse, &QPushButton::clicked, this, [this] {
        if (const QString path = pickScript(); !path.isEmpty())
            script_->setText(path);
    });

    ports_ = new QListWidget(this);
    ports_->setObjectName(QStringLiteral("portList"));
    ports_->setAccessibleName(QStringLiteral("ports"));
    // The list must be filled before the ports are ticked: on an empty list tickPort would add
    // each remembered port as a new item, and listPorts would then list the same device again.
    listPorts(devices, mapping);
    for (const QString& port : choice.ports)
        tickPort(port);
    otherPort_ = new QLineEdit(this);
    otherPort_->setObjectName(QStringLiteral("otherPortEdit"));
    otherPort_->setAccessibleName(QStringLiteral("another port"));
    otherPort_->setPlaceholderText(QStringLiteral("/dev/serial/by-id/..., ttyUSB0"));
    auto* add = new QPushButton(QStringLiteral("Add"), this);
    add->setObjectName(QStringLiteral("addPortButton"));
    // Goes through tickPort, so typing a port that is already listed ticks it instead of adding it
    // twice. Blank input only clears the edit.
    connect(add, &QPushButton::clicked, this, [this] {
        if (!otherPort_->text().trimmed().isEmpty())
            tickPort(otherPort_->text().trimmed());
        otherPort_->clear();
    });

    record_ = new QLineEdit(choice.record, this);
    record_->setObjectName(QStringLiteral("recordEdit"));
    record_->setAccessibleName(QStringLiteral("record file"));
    record_->setPlaceholderText(QStringLiteral("none"));
    auto* recordBrowse = new QPushButton(QStringLiteral("Browse..."), this);
    recordBrowse->setObjectName(QStringLiteral("recordButton"));
    connect(recordBrowse, &QPushButton::clicked, this, [this] {
        // An existing file can be picked without the question about overwriting it.
        const QString path =
            QFileDialog::getSaveFileName(this, QStringLiteral("Record file"), record_->text(),
                                         QStringLiteral("JSON Lines (*.jsonl);;All files (*)"),
                                         nullptr, QFileDialog::DontConfirmOverwrite);
        if (!path.isEmpty())
            record_->setText(path);
    });
    beep_ = new QCheckBox(QStringLiteral("Sound on a failure"), this);
    beep_->setObjectName(QStringLiteral("beepBox"));
    beep_->setChecked(choice.beepOnFailure);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Script:"), withButton(this, script_, browse));
    form->addRow(QStringLiteral("Ports:"), ports_);
    form->addRow(QString(), withButton(this, otherPort_, add));
    form->addRow(QStringLiteral("Record:"), withButton(this, record_, recordBrowse));
    form->addRow(QString(), beep_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    QPushButton* start = buttons->addButton(QStringLiteral("Start"), QDialogButtonBox::AcceptRole);
    start->setObjectName(QStringLiteral("startButton"));
    start->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    resize(640, 420);
}

void StationSetupDialog::listPorts(const QList<cli::SerialDevice>& devices,
                                   const cli::ComMapping& mapping) {
    const QStringList lines = cli::formatPortList(devices, mapping);
    // The list's line of each device begins with its path.
    for (const QString& line : lines) {
        for (const cli::SerialDevice& d : devices) {
            // The two spaces end the path, so that "/dev/ttyUSB1" does not claim the line of
            // "/dev/ttyUSB10".
            if (!line.startsWith(d.path + QStringLiteral("  ")))
                continue;
            // The by-id name is preferred because it stays with the adapter, while a ttyUSB number
            // can change when it is plugged in again. The plain path goes along as the second
            // value, so a choice remembered as "/dev/ttyUSB0" still finds its item.
            addPort(ports_,
                    d.byId.isEmpty() ? d.path
                                     : QStringLiteral("/dev/serial/by-id/") + d.byId.constFirst(),
                    line, d.path);
            // A line belongs to one device, so the search ends at the first match.
            break;
        }
    }
    // The device servers' ports that FLASHLOADER_COMn names: listed by their names.
    for (auto it = mapping.overrides.cbegin(); it != mapping.overrides.cend(); ++it) {
        if (!isNetworkPort(it->value))
            continue;
        // The trailing space keeps "COM1 " from matching the line of COM12.
        const QString prefix = QStringLiteral("COM%1 ").arg(it.key());
        for (const QString& line : lines) {
            if (line.startsWith(prefix))
                addPort(ports_, it->value, line, it->value);
        }
    }
}

// Compares the port with both values of each item and ticks the first match. The comparison is
// exact: "ttyUSB0" does not match "/dev/ttyUSB0" and becomes an item of its own.
void StationSetupDialog::tickPort(const QString& port) {
    for (int i = 0; i < ports_->count(); ++i) {
        QListWidgetItem* item = ports_->item(i);
        if (item->data(Qt::UserRole).toString() == port ||
            item->data(Qt::UserRole + 1).toString() == port) {
            item->setCheckState(Qt::Checked);
            return;
        }
    }
    // A port that is not in the list, such as that of an unplugged adapter, is added and ticked,
    // so it is not dropped from the choice.
    addPort(ports_, port, port)->setCheckState(Qt::Checked);
}

// The ports come back in the list's order, not in that of the choice passed in, and under the
// item's first value: a port remembered as "/dev/ttyUSB0" returns as its by-id name where there is
// one.
StationChoice StationSetupDialog::choice() const {
    StationChoice c;
    c.script = script_->text().trimmed();
    for (int i = 0; i < ports_->count(); ++i) {
        if (ports_->item(i)->checkState() == Qt::Checked)
            c.ports << ports_->item(i)->data(Qt::UserRole).toString();
    }
    c.record = record_->text().trimmed();
    c.beepOnFailure = beep_->isChecked();
    return c;
}

} // namespace flash
