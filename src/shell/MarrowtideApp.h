#pragma once
// The application object: one per process, created in main() after the
// QApplication. It owns the mount link (the command engine with its port and
// queue, the builders and the rate values), the command log model and the
// main window, and it runs start-up and exit. Everything here lives on the
// user-interface thread; link().WriteRaw and the log's LogSent/LogReceived
// are the only members other threads call.

#include "link/CommandLog.h"
#include "link/MountLink.h"
#include "shell/AppServices.h"
#include "shell/AppTitle.h"
#include "shell/ApplicationLocks.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <memory>

class AutomationServer;
class CMarrowtideSheet;
class ShareHost;
class IndiHost;

// What the command line asks for.
struct CommandLineOptions {
    // "Embedding" or "Automation" (as -X, /X or --x): started by an
    // automation client.
    bool automation = false;
    // "Automation" itself: closing then does not ask "OK to Exit?".
    bool automationOption = false;
    // "--device N=PATH" (or "--device=N=PATH"), in the order given.
    QStringList deviceOptions;
    // "--sites FILE" (or "--sites=FILE"): the site file for this run.
    QString sitesFile;
    // "--check-port DEVICE" (or "--check-port=DEVICE"): check the device (a
    // path, or a port number 1-10) without a window and end.
    QString checkPort;
    // "--help" / "-h" and "--version" / "-v": print and end.
    bool help = false;
    bool version = false;
    // "--share[=N]": share the mount for this run, on N virtual ports
    // (0-4); -2: without N (the stored number); -1: not asked.
    int sharePorts = -1;
    // "--share-tcp [ADDRESS:]PORT" (or "--share-tcp=..."): also on TCP.
    QString shareTcp;
    // "--share-dialect WHICH=DIALECT" (WHICH 1-4 or "tcp", DIALECT "Mount"
    // or "LX200"), as given; may repeat.
    QStringList shareDialects;
    // "--indi [ADDRESS:]PORT" (or "--indi=..."): serve INDI for this run.
    QString indi;
    // "--connect": connect to the chosen port at start.
    bool connect = false;
    // Arguments that could not be understood.
    QStringList rejected;
};
CommandLineOptions ParseCommandLine(const QStringList& arguments);
// What "--help" prints: every option, one per line with its meaning.
QString CommandLineHelp();
// What "--version" prints: "Marrowtide <version>".
QString CommandLineVersion();

class CMarrowtideApp : public QObject, public ApplicationLocks, public AppServices {
    Q_OBJECT
public:
    static constexpr const char* kTitle = kAppTitle;
    static constexpr const char* kSheetCaption = ::kSheetCaption;

    explicit CMarrowtideApp(QObject* parent = nullptr);
    ~CMarrowtideApp() override;

    // The application object of this process (the most recently created).
    static CMarrowtideApp* instance();

    // Start-up: automation registration, the command queue and the main
    // window, shown. Returns false when the program must end.
    bool InitInstance(const CommandLineOptions& options);
    // After the message loop: deletes the main window and empties the queue.
    int ExitInstance();

    MountLink& link() override { return m_link; }
    CommandLog& log() override { return m_log; }
    CMarrowtideSheet* sheet() const { return m_sheet.get(); }
    bool StartedByAutomation() const { return m_startedByAutomation; }
    // Started with the option "Automation" (not "Embedding").
    bool StartedWithAutomationOption() const override { return m_automationOption; }
    // The site file: the one "--sites" named, else the per-user
    // "Locations.dat" (its folder is created when missing).
    QString SiteFilePath() const override;

    // Application locks: one per automation object. When the last lock of a
    // copy started by a client goes, the copy ends: at once, unless a modal
    // dialog is up (then the copy stays for the user to close); while the
    // copy is busy (countdown, park, guiding) it ends only once it is no
    // longer busy. Ending runs the close request's orderly stop, closes the
    // window and emits AutomationCopyEnded.
    void LockApp() override;
    void UnlockApp() override;
    int AppLocks() const { return m_appLocks; }
    // The user has closed the main window. A copy started by a client ends
    // now when no client holds the object; otherwise it goes on without a
    // window until the final release.
    void OnSheetClosed() override;
    // The automation server of a copy started by a client; null otherwise.
    AutomationServer* Automation() const { return m_automation.get(); }
    // Sharing the mount with other programs; null before InitInstance.
    ShareHost* Share() const { return m_share.get(); }
    // The INDI endpoint; null before InitInstance.
    IndiHost* Indi() const { return m_indi.get(); }

signals:
    // The copy started by a client has stopped in order; the program ends.
    void AutomationCopyEnded();

private:
    bool RegisterAutomation(bool startedByClient);
    void StartSharing(const CommandLineOptions& options);
    void StartIndi(const CommandLineOptions& options);
    void EndAutomationCopy();

    CommandLog m_log;
    MountLink m_link{&m_log};
    std::unique_ptr<CMarrowtideSheet> m_sheet;
    bool m_startedByAutomation = false;
    bool m_automationOption = false;
    QString m_sitesFile;
    std::unique_ptr<AutomationServer> m_automation;
    std::unique_ptr<ShareHost> m_share;
    std::unique_ptr<IndiHost> m_indi;
    int m_appLocks = 0;
    bool m_exiting = false;
    // Looks again, once a second, whether a busy copy may end.
    QTimer m_endWhenIdle;
};
