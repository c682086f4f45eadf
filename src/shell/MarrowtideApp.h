#pragma once
// The application object: one per process, created in main() after the
// QApplication. It owns the mount link (the command engine with its port and
// queue, the builders and the rate values), the command log model and the
// main window, and it runs start-up and exit. Everything here lives on the
// user-interface thread; link().WriteRaw and the log's LogSent/LogReceived
// are the only members other threads call.

#include "link/CommandLog.h"
#include "link/MountLink.h"

#include <QObject>
#include <QStringList>

#include <memory>

class CMarrowtideSheet;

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
    // Arguments that could not be understood.
    QStringList rejected;
};
CommandLineOptions ParseCommandLine(const QStringList& arguments);

class CMarrowtideApp : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kTitle = "Marrowtide";
    static constexpr const char* kSheetCaption = "Marrowtide for Astro-Physics GTO Series Mounts";

    explicit CMarrowtideApp(QObject* parent = nullptr);
    ~CMarrowtideApp() override;

    // The application object of this process (the most recently created).
    static CMarrowtideApp* instance();

    // Start-up: automation registration, the command queue and the main
    // window, shown. Returns false when the program must end.
    bool InitInstance(const CommandLineOptions& options);
    // After the message loop: deletes the main window and empties the queue.
    int ExitInstance();

    MountLink& link() { return m_link; }
    CommandLog& log() { return m_log; }
    CMarrowtideSheet* sheet() const { return m_sheet.get(); }
    bool StartedByAutomation() const { return m_startedByAutomation; }
    // Started with the option "Automation" (not "Embedding").
    bool StartedWithAutomationOption() const { return m_automationOption; }
    // The site file: the one "--sites" named, else the per-user
    // "Locations.dat" (its folder is created when missing).
    QString SiteFilePath() const;

private:
    bool RegisterAutomation(bool startedByClient);

    CommandLog m_log;
    MountLink m_link{&m_log};
    std::unique_ptr<CMarrowtideSheet> m_sheet;
    bool m_startedByAutomation = false;
    bool m_automationOption = false;
    QString m_sitesFile;
};
