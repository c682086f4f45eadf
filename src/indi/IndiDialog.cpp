#include "indi/IndiDialog.h"

#include "indi/IndiHost.h"
#include "shell/HelpWindow.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

IndiDialog::IndiDialog(IndiHost& host, QWidget* parent) : QDialog(parent), m_host(host)
{
    setObjectName(QStringLiteral("indiDialog"));
    setWindowTitle(tr("INDI"));
    const IndiConfig& config = host.Config();

    m_enabled = new QCheckBox(tr("Serve the mount to INDI clients (planetariums, sequencers, guiders)"), this);
    m_enabled->setObjectName(QStringLiteral("indiEnabled"));
    m_enabled->setChecked(config.enabled);
    m_address = new QLineEdit(config.address, this);
    m_address->setObjectName(QStringLiteral("indiAddress"));
    m_port = new QSpinBox(this);
    m_port->setObjectName(QStringLiteral("indiPort"));
    m_port->setRange(1, 65535);
    m_port->setValue(config.port);
    m_maxClients = new QSpinBox(this);
    m_maxClients->setObjectName(QStringLiteral("indiMaxClients"));
    m_maxClients->setRange(1, 64);
    m_maxClients->setValue(config.maxClients);
    m_allowSiteAndTime = new QCheckBox(tr("Clients may set the site and the time"), this);
    m_allowSiteAndTime->setObjectName(QStringLiteral("indiAllowSiteAndTime"));
    m_allowSiteAndTime->setChecked(config.allowSiteAndTime);
    m_warning = new QLabel(this);
    m_warning->setObjectName(QStringLiteral("indiWarning"));
    m_warning->setWordWrap(true);
    m_state = new QLabel(this);
    m_state->setObjectName(QStringLiteral("indiState"));
    m_state->setWordWrap(true);
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("indiError"));
    m_error->setWordWrap(true);

    auto* form = new QFormLayout;
    form->addRow(tr("Address:"), m_address);
    form->addRow(tr("Port:"), m_port);
    form->addRow(tr("Clients at most:"), m_maxClients);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Apply | QDialogButtonBox::Close | QDialogButtonBox::Help, this);
    connect(buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, this, &IndiDialog::ApplyControls);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::helpRequested, this, [this] { ShowHelpTopic(this, kHelpContext); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_enabled);
    layout->addLayout(form);
    layout->addWidget(m_allowSiteAndTime);
    layout->addWidget(m_warning);
    layout->addWidget(m_state);
    layout->addWidget(m_error);
    layout->addWidget(buttons);

    const auto showWarning = [this] {
        const QString warning = IndiNetworkWarning(m_address->text().trimmed(), m_port->value());
        m_warning->setText(warning.isEmpty() ? QString() : tr("<b>Warning:</b> %1").arg(warning.toHtmlEscaped()));
        m_warning->setVisible(!warning.isEmpty());
        FitContents();
    };
    connect(m_address, &QLineEdit::textChanged, this, showWarning);
    connect(m_port, &QSpinBox::valueChanged, this, showWarning);
    showWarning();
    connect(&m_host, &IndiHost::Changed, this, &IndiDialog::ShowState);
    ShowState();
}

void IndiDialog::ApplyControls()
{
    IndiConfig config;
    config.enabled = m_enabled->isChecked();
    const QString address = m_address->text().trimmed();
    if (QHostAddress(address).isNull() && address != QLatin1String("localhost")) {
        m_error->setText(tr("\"%1\" is not an address such as 127.0.0.1.").arg(address));
        FitContents();
        return;
    }
    config.address = address;
    config.port = m_port->value();
    config.maxClients = m_maxClients->value();
    config.allowSiteAndTime = m_allowSiteAndTime->isChecked();
    WriteIndiConfig(config);
    m_host.Apply(config);
    m_error->setText(m_host.LastError());
    FitContents();
}

void IndiDialog::FitContents()
{
    // The warning, error and state lines come and go and wrap: the dialog
    // grows for them rather than squeezing the fields.
    layout()->activate();
    const int needed = hasHeightForWidth() ? heightForWidth(width()) : sizeHint().height();
    if (needed > height())
        resize(width(), needed);
}

void IndiDialog::ShowState()
{
    indi::Server& server = m_host.Server();
    if (!server.IsListening()) {
        m_state->setText(tr("Not serving INDI."));
        return;
    }
    const QStringList names = server.ClientNames();
    m_state->setText(tr("Serving the INDI device \"Marrowtide\" on %1:%2. Clients: %3")
                         .arg(server.Address().toString())
                         .arg(server.Port())
                         .arg(names.isEmpty() ? tr("none yet") : names.join(QStringLiteral(", "))));
}

void ShowIndiDialog(IndiHost& host, QWidget* parent)
{
    static QPointer<IndiDialog> open;
    if (!open) {
        open = new IndiDialog(host, parent);
        open->setAttribute(Qt::WA_DeleteOnClose);
    }
    open->show();
    open->raise();
    open->activateWindow();
}
