#include "shell/MarrowtideApp.h"

#include "guiding/PulseGuiderPage.h"
#include "link/PortDevices.h"
#include "setup/SiteFile.h"
#include "shell/MarrowtideSheet.h"
#include "shell/ShareHost.h"
#include "indi/IndiHost.h"
#include "tools/ConnectDialog.h"
#include "tools/AutomationBus.h"
#include "tools/AutomationRegistration.h"

#include <QApplication>
#include <QGuiApplication>
#include <QDBusConnection>

#include <cstdio>

namespace {

// Set by the constructor, and cleared by the destructor only if it still points to that object.
CMarrowtideApp* g_instance = nullptr;

// Whether argument is the option `option` as -X, /X or --x.
bool IsOption(const QString& argument, QLatin1String option)
{
    QString name = argument;
    if (name.startsWith(QLatin1String("--")))
        name = name.mid(2);
    else if (name.startsWith(QLatin1Char('-')) || name.startsWith(QLatin1Char('/')))
        name = name.mid(1);
    else
        return false;
    // Case is ignored, so "/automation" and "--AUTOMATION" both match "Automation"; a word without
    // a prefix was turned away above.
    return name.compare(option, Qt::CaseInsensitive) == 0;
}

} // namespace

CommandLineOptions ParseCommandLine(const QStringList& arguments)
{
    CommandLineOptions options;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (IsOption(argument, QLatin1String("Automation"))) {
            options.automation = true;
            options.automationOption = true;
        } else if (IsOption(argument, QLatin1String("Embedding"))) {
            options.automation = true;
        } else if (argument == QLatin1String("--device")) {
            if (i + 1 < arguments.size())
                options.deviceOptions << arguments.at(++i);
            else
                options.rejected << argument;
        } else if (argument.startsWith(QLatin1String("--device="))) {
            options.deviceOptions << argument.mid(int(sizeof "--device=") - 1);
        } else if (argument == QLatin1String("--sites")) {
            if (i + 1 < arguments.size())
                options.sitesFile = arguments.at(++i);
            else
                options.rejected << argument;
        } else if (argument.startsWith(QLatin1String("--sites="))) {
            options.sitesFile = argument.mid(int(sizeof "--sites=") - 1);
        } else if (argument == QLatin1String("--check-port")) {
            // A device is a path or a number, never an option.
            if (i + 1 < arguments.size() && !arguments.at(i + 1).startsWith(QLatin1Char('-')))
                options.checkPort = arguments.at(++i);
            else
                options.rejected << argument;
        } else if (argument.startsWith(QLatin1String("--check-port="))) {
            options.checkPort = argument.mid(int(sizeof "--check-port=") - 1);
        } else if (argument == QLatin1String("--share")) {
            if (options.sharePorts == -1)
                options.sharePorts = -2;
            // An optional count follows.
            bool ok = false;
            const int count = i + 1 < arguments.size() ? arguments.at(i + 1).toInt(&ok) : 0;
            if (ok && count >= 0 && count <= ShareServer::kMaxPorts) {
                options.sharePorts = count;
                ++i;
            }
        } else if (argument.startsWith(QLatin1String("--share="))) {
            bool ok = false;
            const int count = argument.mid(int(sizeof "--share=") - 1).toInt(&ok);
            if (ok && count >= 0 && count <= ShareServer::kMaxPorts)
                options.sharePorts = count;
            else
                options.rejected << argument;
        } else if (argument == QLatin1String("--share-tcp")) {
            if (i + 1 < arguments.size())
                options.shareTcp = arguments.at(++i);
            else
                options.rejected << argument;
        } else if (argument.startsWith(QLatin1String("--share-tcp="))) {
            options.shareTcp = argument.mid(int(sizeof "--share-tcp=") - 1);
        } else if (argument == QLatin1String("--share-dialect")) {
            if (i + 1 < arguments.size())
                options.shareDialects << arguments.at(++i);
            else
                options.rejected << argument;
        } else if (argument.startsWith(QLatin1String("--share-dialect="))) {
            options.shareDialects << argument.mid(int(sizeof "--share-dialect=") - 1);
        } else if (argument == QLatin1String("--indi")) {
            if (i + 1 < arguments.size())
                options.indi = arguments.at(++i);
            else
                options.rejected << argument;
        } else if (argument.startsWith(QLatin1String("--indi="))) {
            options.indi = argument.mid(int(sizeof "--indi=") - 1);
        } else if (argument == QLatin1String("--connect")) {
            options.connect = true;
        } else if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            options.help = true;
        } else if (argument == QLatin1String("--version") || argument == QLatin1String("-v")) {
            options.version = true;
        } else {
            options.rejected << argument;
        }
    }
    return options;
}

QString CommandLineHelp()
{
    return QStringLiteral(
        "Usage: marrowtide [options]\n"
        "Control panel for Astro-Physics GTO series telescope mounts.\n"
        "\n"
        "Options:\n"
        "  --device N=PATH   port N (1-10) opens the serial device PATH for this run\n"
        "                    (for example --device 1=/dev/ttyUSB0); may be repeated\n"
        "  --sites FILE      keep the observing sites in FILE for this run instead of\n"
        "                    ~/.local/share/Veradune-Works/Marrowtide/Locations.dat\n"
        "  --check-port DEVICE  open DEVICE (a path, or a port number 1-10) as a\n"
        "                    connection does, ask the mount \":V#\", say what was found\n"
        "                    and end: 0 the mount answered, 1 it did not, 2 the\n"
        "                    option was used wrongly (no device, no such port),\n"
        "                    3 the device could not be opened (with the reason and\n"
        "                    the fix), 4 the answers carried stray bytes (a noisy\n"
        "                    line: baud rate, cable, adapter, another program)\n"
        "  --share [N]       share the mount with other programs for this run, on N\n"
        "                    virtual ports (0-4; without N the number set in the Share\n"
        "                    dialog, 2 at first); their paths are printed\n"
        "  --share-tcp [ADDRESS:]PORT\n"
        "                    also share it on a TCP port, on 127.0.0.1 unless ADDRESS\n"
        "                    names another\n"
        "  --share-dialect WHICH=DIALECT\n"
        "                    the dialect of virtual port WHICH (1-4) or of the TCP\n"
        "                    port (tcp): Mount (programs that know this mount) or\n"
        "                    LX200 (generic programs); may be given for each\n"
        "  --indi [ADDRESS:]PORT\n"
        "                    serve the mount to INDI clients (planetariums, sequencers,\n"
        "                    guiders) on a TCP port, on 127.0.0.1 unless ADDRESS names\n"
        "                    another (anyone on that network can then move the mount)\n"
        "  --connect         connect to the chosen serial port at start\n"
        "  --automation      started by an automation client over D-Bus (also\n"
        "                    -Automation, /Automation); serves the automation object\n"
        "  --embedding       the same, for clients that embed (also -Embedding,\n"
        "                    /Embedding); asks \"OK to Exit?\" as a normal start does\n"
        "  -h, --help        show this help and end\n"
        "  -v, --version     show the version and end\n"
        "\n"
        "Qt's own options (-platform, -style, ...) are accepted as well.\n");
}

QString CommandLineVersion()
{
    return QStringLiteral("Marrowtide %1\n").arg(QLatin1String(MARROWTIDE_VERSION));
}

CMarrowtideApp::CMarrowtideApp(QObject* parent) : QObject(parent)
{
    g_instance = this;
    // The pause between two attempts of EndAutomationCopy to end a busy copy.
    m_endWhenIdle.setInterval(1000);
    connect(&m_endWhenIdle, &QTimer::timeout, this, &CMarrowtideApp::EndAutomationCopy);
}

CMarrowtideApp::~CMarrowtideApp()
{
    // Set first, so that a lock released or a window closed during the teardown posts no further
    // end. The share host goes before the sheet because it was built on the sheet's session and
    // motions, and the port is closed last. After ExitInstance the resets find empty pointers and
    // do nothing.
    m_exiting = true;
    m_automation.reset();
    m_share.reset();
    m_sheet.reset();
    m_link.CloseMountPort();
    if (g_instance == this)
        g_instance = nullptr;
}

QString CMarrowtideApp::SiteFilePath() const
{
    return m_sitesFile.isEmpty() ? DefaultSiteFilePath() : m_sitesFile;
}

CMarrowtideApp* CMarrowtideApp::instance()
{
    return g_instance;
}

// A normal start registers the program for activation by the session bus;
// a start by a client serves the automation object. Neither failing stops
// the program: it then serves no client.
bool CMarrowtideApp::RegisterAutomation(bool startedByClient)
{
    QString error;
    if (!startedByClient) {
        if (WriteActivationFile(ActivationFilePath(), QCoreApplication::applicationFilePath(), &error)
            == RegistrationResult::Failed)
            qWarning("Not registered for automation: %s", qPrintable(error));
        return true;
    }
    // The object links itself to the Pulse Guider page of the window there
    // is when a client first calls it.
    auto pulseGuiderPage = [this]() -> AutomationPage* { return m_sheet ? m_sheet->PulseGuider() : nullptr; };
    auto server = std::make_unique<AutomationServer>(*this, pulseGuiderPage, QDBusConnection::sessionBus());
    // Only a server that started is kept; otherwise it is destroyed on return and the program runs
    // on without it.
    if (!server->Start(&error)) {
        qWarning("Serving no automation client: %s", qPrintable(error));
        return true;
    }
    m_automation = std::move(server);
    return true;
}

void CMarrowtideApp::LockApp()
{
    ++m_appLocks;
    // A new lock cancels a pending retry, so the copy does not end under the client that has just
    // taken it.
    m_endWhenIdle.stop();
}

void CMarrowtideApp::UnlockApp()
{
    // A release without a matching lock is ignored, so the count cannot fall below zero.
    if (m_appLocks > 0)
        --m_appLocks;
    // Only the last release ends a copy, and only one that a client started; a normal start runs
    // until its window is closed.
    if (m_appLocks > 0 || !m_startedByAutomation || m_exiting)
        return;
    // A modal dialog up at this moment keeps the copy for the user to close.
    if (QApplication::activeModalWidget())
        return;
    // Ended from the event loop, not from inside the releasing call.
    QMetaObject::invokeMethod(this, &CMarrowtideApp::EndAutomationCopy, Qt::QueuedConnection);
}

void CMarrowtideApp::OnSheetClosed()
{
    // While a client still holds a lock nothing is posted here. The last UnlockApp then leads to
    // EndAutomationCopy, which finds the window hidden and emits the signal itself.
    if (m_startedByAutomation && m_appLocks == 0 && !m_exiting)
        QMetaObject::invokeMethod(this, &CMarrowtideApp::AutomationCopyEnded, Qt::QueuedConnection);
}

void CMarrowtideApp::EndAutomationCopy()
{
    // Checked again because this runs later, from the event loop or the timer, and a client may
    // have taken a new lock in between.
    if (m_appLocks > 0 || m_exiting || !m_sheet) {
        m_endWhenIdle.stop();
        return;
    }
    // The user closed the window while a client held the object: its
    // orderly stop has run, and the final release ends the copy.
    if (!m_sheet->isVisible()) {
        m_endWhenIdle.stop();
        emit AutomationCopyEnded();
        return;
    }
    // Guiding, a countdown or a park keep the copy (and the mount's work)
    // going until they are over; so does a dialog the user has opened since.
    if (!m_sheet->BusyReason(QStringLiteral("Close")).isEmpty() || QApplication::activeModalWidget()) {
        // The timer repeats, so the test is made again every second until the work is over or a
        // new lock stops it.
        m_endWhenIdle.start();
        return;
    }
    m_endWhenIdle.stop();
    m_sheet->CloseWithoutQuestions();
    emit AutomationCopyEnded();
}

bool CMarrowtideApp::InitInstance(const CommandLineOptions& options)
{
    for (const QString& device : options.deviceOptions) {
        if (!ApplyDeviceOption(device))
            qWarning("Ignoring --device %s: expected N=PATH with N from 1 to %d.",
                     qPrintable(device), kMaxPortNumber);
    }
    m_startedByAutomation = options.automation;
    m_automationOption = options.automationOption;
    m_sitesFile = options.sitesFile;
    if (!RegisterAutomation(m_startedByAutomation))
        return false;

    // A copy serving a client outlives its window while the client holds
    // the object; it ends through AutomationCopyEnded.
    QGuiApplication::setQuitOnLastWindowClosed(!m_startedByAutomation);
    m_link.DiscardQueue();
    m_sheet = std::make_unique<CMarrowtideSheet>(*this);
    m_sheet->show();
    m_link.m_raRate = 0.0;
    m_link.m_decRate = 0.0;
    StartSharing(options);
    StartIndi(options);
    if (options.connect)
        QTimer::singleShot(0, this, [this] {
            if (m_sheet && !m_sheet->IsConnected())
                m_sheet->ConnectPage()->OnConnect();
        });
    return true;
}

void CMarrowtideApp::StartSharing(const CommandLineOptions& options)
{
    m_share = std::make_unique<ShareHost>(m_link, m_sheet->Session(), m_sheet->Mount());
    ShareConfig config = ReadShareConfig();
    const bool fromCommandLine = options.sharePorts != -1 || !options.shareTcp.isEmpty();
    if (options.sharePorts >= 0)
        config.ports = options.sharePorts;
    if (options.sharePorts != -1)
        config.enabled = true;
    if (!options.shareTcp.isEmpty()) {
        QString address = QStringLiteral("127.0.0.1");
        int port = 0;
        if (ParseTcpEndpoint(options.shareTcp, &address, &port)) {
            config.enabled = true;
            config.tcp = true;
            config.tcpAddress = address;
            config.tcpPort = port;
        } else {
            qWarning("Ignoring --share-tcp %s: expected [ADDRESS:]PORT.", qPrintable(options.shareTcp));
        }
    }
    for (const QString& choice : options.shareDialects) {
        if (!ApplyDialectOption(choice, &config))
            qWarning("Ignoring --share-dialect %s: expected 1-4 or tcp, then = and Mount or LX200.", qPrintable(choice));
    }
    if (!config.enabled)
        return;
    if (!m_share->Apply(config))
        qWarning("Sharing: %s", qPrintable(m_share->LastError()));
    if (fromCommandLine) {
        // For a run without a screen to read them from.
        for (const QString& path : m_share->Server().PortPaths())
            std::fprintf(stdout, "marrowtide: sharing on %s\n", qPrintable(path));
        if (m_share->Server().IsTcpOpen())
            std::fprintf(stdout, "marrowtide: sharing on tcp %s:%u\n",
                         qPrintable(m_share->Server().TcpAddress().toString()), m_share->Server().TcpPort());
        std::fflush(stdout);
    }
}

void CMarrowtideApp::StartIndi(const CommandLineOptions& options)
{
    m_indi = std::make_unique<IndiHost>(*m_sheet);
    IndiConfig config = ReadIndiConfig();
    if (!options.indi.isEmpty()) {
        QString address = QStringLiteral("127.0.0.1");
        int port = 0;
        if (!ParseTcpEndpoint(options.indi, &address, &port)) {
            qWarning("Ignoring --indi %s: expected [ADDRESS:]PORT.", qPrintable(options.indi));
            return;
        }
        config.enabled = true;
        config.address = address;
        config.port = port;
    }
    if (!config.enabled)
        return;
    if (!m_indi->Apply(config))
        qWarning("%s", qPrintable(m_indi->LastError()));
    else if (!options.indi.isEmpty()) {
        std::fprintf(stdout, "marrowtide: INDI on tcp %s:%u\n", qPrintable(m_indi->Server().Address().toString()),
                     m_indi->Server().Port());
        std::fflush(stdout);
    }
}

int CMarrowtideApp::ExitInstance()
{
    m_exiting = true;
    m_endWhenIdle.stop();
    m_indi.reset();
    m_share.reset();
    m_sheet.reset();
    // The object is withdrawn from the bus; one still held is destroyed.
    m_automation.reset();
    m_link.DiscardQueue();
    return 0;
}
