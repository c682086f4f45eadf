#include "shell/MarrowtideApp.h"

#include "link/PortDevices.h"
#include "setup/SiteFile.h"
#include "shell/MarrowtideSheet.h"

namespace {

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
        } else {
            options.rejected << argument;
        }
    }
    return options;
}

CMarrowtideApp::CMarrowtideApp(QObject* parent) : QObject(parent)
{
    g_instance = this;
}

CMarrowtideApp::~CMarrowtideApp()
{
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

// The automation object registers itself on the session bus; until it does,
// there is nothing to register and start-up goes on.
bool CMarrowtideApp::RegisterAutomation(bool startedByClient)
{
    Q_UNUSED(startedByClient);
    return true;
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

    m_link.DiscardQueue();
    m_sheet = std::make_unique<CMarrowtideSheet>(*this);
    m_sheet->show();
    m_link.m_raRate = 0.0;
    m_link.m_decRate = 0.0;
    return true;
}

int CMarrowtideApp::ExitInstance()
{
    m_sheet.reset();
    m_link.DiscardQueue();
    return 0;
}
