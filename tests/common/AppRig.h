#pragma once
// The whole program on a scripted mount: the application object with its
// main window shown, COM1 mapped to the mount's device, and a watcher that
// answers message boxes. One per test; the settings store is emptied first.

#include "MessageBoxWatcher.h"
#include "ScriptedMount.h"

#include "link/PortDevices.h"
#include "shell/MarrowtideApp.h"
#include "shell/MarrowtideSheet.h"
#include "tools/ConnectDialog.h"

#include <QSettings>
#include <QStringList>
#include <QTabWidget>

#include <memory>

inline void UseTestSettingsStore()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Veradune-Works"));
    QCoreApplication::setApplicationName(QStringLiteral("Marrowtide"));
}

inline QStringList TabCaptions(const QTabWidget* tabs)
{
    QStringList captions;
    for (int i = 0; i < tabs->count(); ++i)
        captions << tabs->tabText(i);
    return captions;
}

struct AppRig {
    // settings: "section/key" -> value, written before the window is built.
    // automation: started with the option "Automation".
    explicit AppRig(const QVariantMap& settings = {}, bool automation = false)
        : AppRig(settings, automation ? QStringList{QStringLiteral("-Automation")} : QStringList{})
    {
    }
    // arguments: the command line after the program's name.
    AppRig(const QVariantMap& settings, const QStringList& arguments)
    {
        QSettings store;
        store.clear();
        store.setValue(QStringLiteral("Comm/Port"), 1);
        for (auto it = settings.begin(); it != settings.end(); ++it)
            store.setValue(it.key(), it.value());
        store.sync();
        SetDeviceOverride(1, mount.path());
        const CommandLineOptions options = ParseCommandLine(QStringList{QStringLiteral("marrowtide")} + arguments);
        app = std::make_unique<CMarrowtideApp>();
        app->InitInstance(options);
    }
    ~AppRig()
    {
        app->ExitInstance();
        app.reset();
        SetDeviceOverride(1, QString());
    }
    CMarrowtideSheet& sheet() { return *app->sheet(); }
    CConnectDialog& page() { return *app->sheet()->ConnectPage(); }

    ScriptedMount mount;
    MessageBoxWatcher boxes;
    std::unique_ptr<CMarrowtideApp> app;
};
