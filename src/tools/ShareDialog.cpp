#include "tools/ShareDialog.h"

#include "shell/HelpWindow.h"
#include "shell/ShareHost.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

ShareDialog::ShareDialog(ShareHost& host, QWidget* parent) : QDialog(parent), m_host(host)
{
    setObjectName(QStringLiteral("shareDialog"));
    setWindowTitle(tr("Share"));
    const ShareConfig& config = host.Config();

    m_enabled = new QCheckBox(tr("Share the mount with other programs"), this);
    m_enabled->setObjectName(QStringLiteral("shareEnabled"));
    m_enabled->setChecked(config.enabled);

    auto* ports = new QGroupBox(tr("Virtual serial ports"), this);
    m_ports = new QSpinBox(ports);
    m_ports->setObjectName(QStringLiteral("sharePorts"));
    m_ports->setRange(0, ShareServer::kMaxPorts);
    m_ports->setValue(config.ports);
    auto* portsLayout = new QVBoxLayout(ports);
    auto* countRow = new QFormLayout;
    countRow->addRow(tr("Number of ports (one program each):"), m_ports);
    portsLayout->addLayout(countRow);
    m_paths = new QVBoxLayout;
    portsLayout->addLayout(m_paths);
    // The dialect each port speaks: the mount's own, or the generic LX200
    // one of planetarium and chart programs.
    const auto dialectBox = [this](QWidget* parent, ClientDialect dialect, const QString& name) {
        auto* box = new QComboBox(parent);
        box->setObjectName(name);
        box->addItem(tr("Mount (programs that know this mount)"), DialectName(ClientDialect::Mount));
        box->addItem(tr("LX200 (generic programs)"), DialectName(ClientDialect::Lx200));
        box->setCurrentIndex(dialect == ClientDialect::Lx200 ? 1 : 0);
        return box;
    };
    auto* dialectRows = new QFormLayout;
    for (int i = 0; i < ShareServer::kMaxPorts; ++i) {
        m_dialects[static_cast<size_t>(i)] = dialectBox(ports, config.portDialects[static_cast<size_t>(i)],
                                                        QStringLiteral("shareDialect%1").arg(i + 1));
        m_dialectLabels[static_cast<size_t>(i)] = new QLabel(tr("Port %1 dialect:").arg(i + 1), ports);
        dialectRows->addRow(m_dialectLabels[static_cast<size_t>(i)], m_dialects[static_cast<size_t>(i)]);
    }
    portsLayout->addLayout(dialectRows);
    const auto showDialects = [this](int count) {
        for (int i = 0; i < ShareServer::kMaxPorts; ++i) {
            m_dialects[static_cast<size_t>(i)]->setVisible(i < count);
            m_dialectLabels[static_cast<size_t>(i)]->setVisible(i < count);
        }
        Fit();
    };
    connect(m_ports, &QSpinBox::valueChanged, this, showDialects);

    auto* tcp = new QGroupBox(tr("TCP port"), this);
    m_tcp = new QCheckBox(tr("Serve on a TCP port (several programs)"), tcp);
    m_tcp->setObjectName(QStringLiteral("shareTcp"));
    m_tcp->setChecked(config.tcp);
    m_tcpAddress = new QLineEdit(config.tcpAddress, tcp);
    m_tcpAddress->setObjectName(QStringLiteral("shareTcpAddress"));
    m_tcpPort = new QSpinBox(tcp);
    m_tcpPort->setObjectName(QStringLiteral("shareTcpPort"));
    m_tcpPort->setRange(1, 65535);
    m_tcpPort->setValue(config.tcpPort);
    m_warning = new QLabel(tr("<b>Warning:</b> not only this computer: anyone who reaches this address can move the mount."), tcp);
    m_warning->setObjectName(QStringLiteral("shareWarning"));
    m_warning->setWordWrap(true);
    auto* tcpLayout = new QFormLayout(tcp);
    tcpLayout->addRow(m_tcp);
    tcpLayout->addRow(tr("Address:"), m_tcpAddress);
    tcpLayout->addRow(tr("Port:"), m_tcpPort);
    m_tcpDialect = dialectBox(tcp, config.tcpDialect, QStringLiteral("shareTcpDialect"));
    tcpLayout->addRow(tr("Dialect:"), m_tcpDialect);
    tcpLayout->addRow(m_warning);
    m_tcpServed = new QVBoxLayout;
    tcpLayout->addRow(m_tcpServed);

    m_clients = new QLabel(this);
    m_clients->setObjectName(QStringLiteral("shareClients"));
    m_clients->setWordWrap(true);
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("shareError"));
    m_error->setWordWrap(true);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Apply | QDialogButtonBox::Close | QDialogButtonBox::Help, this);
    connect(buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, this, &ShareDialog::ApplyControls);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::helpRequested, this, [this] { ShowHelpTopic(this, kHelpContext); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_enabled);
    layout->addWidget(ports);
    layout->addWidget(tcp);
    layout->addWidget(m_clients);
    layout->addWidget(m_error);
    layout->addWidget(buttons);

    connect(m_tcpAddress, &QLineEdit::textChanged, this, [this](const QString& text) {
        const QHostAddress address(text);
        m_warning->setVisible(!address.isNull() && !address.isLoopback());
        Fit();
    });
    m_warning->setVisible(!QHostAddress(config.tcpAddress).isLoopback());
    connect(&m_host, &ShareHost::Changed, this, &ShareDialog::ShowState);
    showDialects(config.ports);
    ShowState();
}

void ShareDialog::ApplyControls()
{
    ShareConfig config;
    config.enabled = m_enabled->isChecked();
    config.ports = m_ports->value();
    config.tcp = m_tcp->isChecked();
    const QString address = m_tcpAddress->text().trimmed();
    if (QHostAddress(address).isNull()) {
        m_error->setText(tr("\"%1\" is not an address such as 127.0.0.1.").arg(address));
        return;
    }
    config.tcpAddress = address;
    config.tcpPort = m_tcpPort->value();
    for (int i = 0; i < ShareServer::kMaxPorts; ++i)
        config.portDialects[static_cast<size_t>(i)] =
            DialectFromName(m_dialects[static_cast<size_t>(i)]->currentData().toString()).value_or(ClientDialect::Mount);
    config.tcpDialect = DialectFromName(m_tcpDialect->currentData().toString()).value_or(ClientDialect::Mount);
    WriteShareConfig(config);
    m_host.Apply(config);
    m_error->setText(m_host.LastError());
}

namespace {

// takeAt(0) hands over the first item and moves the rest up, so the loop ends when the layout is
// empty.
void ClearRows(QVBoxLayout* rows)
{
    while (QLayoutItem* item = rows->takeAt(0)) {
        if (QLayout* row = item->layout()) {
            while (QLayoutItem* inner = row->takeAt(0)) {
                // The widgets are children of the dialog, not of the row. Deleting the layouts
                // alone would leave the old fields and buttons in the window.
                delete inner->widget();
                delete inner;
            }
        }
        delete item->widget();
        // For a nested row the item is the layout itself, so this frees the row too, and a
        // separate delete of it would be a double one.
        delete item;
    }
}

} // namespace

void ShareDialog::ShowState()
{
    ClearRows(m_paths);
    ClearRows(m_tcpServed);
    ShareServer& server = m_host.Server();
    // Numbers run on across both lists: with two ports and TCP open, the TCP row is sharePath3
    // with shareCopy3.
    int index = 0;
    // Each endpoint whole, from its first character, with its copy button.
    const auto addRow = [&](QVBoxLayout* rows, const QString& text) {
        auto* row = new QHBoxLayout;
        auto* field = new QLineEdit(text, this);
        field->setObjectName(QStringLiteral("sharePath%1").arg(++index));
        field->setReadOnly(true);
        // A line edit starts with its cursor at the end and would scroll a long text to its tail.
        field->setCursorPosition(0);
        const int margins = field->textMargins().left() + field->textMargins().right();
        field->setMinimumWidth(field->fontMetrics().horizontalAdvance(text) + margins + 16);
        auto* copy = new QPushButton(tr("Copy"), this);
        copy->setObjectName(QStringLiteral("shareCopy%1").arg(index));
        // The text is captured by value, because the click comes long after the reference passed
        // to addRow has ended.
        connect(copy, &QPushButton::clicked, this, [text] { QApplication::clipboard()->setText(text); });
        row->addWidget(field, 1);
        row->addWidget(copy);
        rows->addLayout(row);
    };
    for (const QString& path : server.PortPaths())
        addRow(m_paths, path);
    // Address and port are asked of the server, not the controls, so unapplied edits do not show
    // here.
    if (server.IsTcpOpen())
        addRow(m_tcpServed, QStringLiteral("%1:%2").arg(server.TcpAddress().toString()).arg(server.TcpPort()));
    const QStringList names = server.ClientNames();
    // Sharing switched off is tested first, so it hides any client names. Two clients A and B read
    // "Clients: 2 (A, B)".
    if (!m_host.Config().enabled)
        m_clients->setText(tr("Not sharing."));
    else if (names.isEmpty())
        m_clients->setText(tr("Clients: none yet%1").arg(server.IsConnected() ? QString() : tr(" (and not connected to the mount)")));
    else
        m_clients->setText(tr("Clients: %1 (%2)").arg(names.size()).arg(names.join(QStringLiteral(", "))));
    Fit();
}

void ShareDialog::Fit()
{
    // Rows may just have been added or removed, so the layout is recalculated now, before its size
    // is asked for.
    layout()->activate();
    // Wrapped labels need the height of the width they get.
    const int width = std::max(this->width(), sizeHint().width());
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : sizeHint().height();
    // Grows the window and never shrinks it, so a size chosen by the user is kept. At 500 by 300,
    // with content 420 wide that needs a height of 350 at width 500, it becomes 500 by 350.
    resize(size().expandedTo(QSize(width, height)));
}

void ShowShareDialog(ShareHost& host, QWidget* parent)
{
    // Holds the one open dialog. While it exists, further calls bring it forward and do not use
    // the host and parent passed in.
    static QPointer<ShareDialog> open;
    if (!open) {
        open = new ShareDialog(host, parent);
        // Closing deletes the dialog, which sets the pointer to null, so the next call builds a
        // new one from the current configuration.
        open->setAttribute(Qt::WA_DeleteOnClose);
    }
    open->show();
    open->raise();
    open->activateWindow();
}
