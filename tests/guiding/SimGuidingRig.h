#pragma once
// The whole program connected to the virtual mount (the real marrowtide-sim
// program, path in MARROWTIDE_SIM), the Pulse Guider page shown. The mount
// records every command it parses with its CLOCK_MONOTONIC time.

#include "MessageBoxWatcher.h"
#include "SimHarness.h"

#include "guiding/PulseGuiderPage.h"
#include "link/PortDevices.h"
#include "shell/MarrowtideApp.h"
#include "shell/MarrowtideSheet.h"
#include "tools/ConnectDialog.h"

#include <QLineEdit>
#include <QSettings>
#include <QTabWidget>
#include <QTest>

#include <memory>
#include <sched.h>

struct SimGuidingRig {
    static constexpr int kWaitMs = 15000;

    explicit SimGuidingRig(const QStringList& simArguments) : sim(simArguments)
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Veradune-Works"));
        QCoreApplication::setApplicationName(QStringLiteral("Marrowtide"));
        if (!sim.IsServing())
            return;
        // The mount's time stamps should show when commands arrive, not when
        // a busy machine gets round to the virtual mount: give it real-time
        // priority where the system grants it.
        sched_param param{};
        param.sched_priority = 10;
        sched_setscheduler(static_cast<pid_t>(sim.Process().processId()), SCHED_FIFO, &param);
        QSettings store;
        store.clear();
        store.setValue(QStringLiteral("Comm/Port"), 1);
        store.sync();
        SetDeviceOverride(1, sim.Device());
        app = std::make_unique<CMarrowtideApp>();
        app->InitInstance({});
        sheet().ConnectPage()->OnConnect();
        connected = QTest::qWaitFor([&] { return sheet().IsTimerActive(CMarrowtideSheet::kPollTimerId); },
                                    kWaitMs);
        guider = sheet().PulseGuider();
        if (guider)
            sheet().Tabs()->setCurrentWidget(guider);
    }
    ~SimGuidingRig()
    {
        if (app) {
            if (guider && guider->IsGuidingOn())
                guider->OnGuidingOff();
            app->ExitInstance();
            app.reset();
        }
        SetDeviceOverride(1, QString());
    }
    CMarrowtideSheet& sheet() { return *app->sheet(); }
    bool Ready() const { return connected && guider; }

    void SetRates(const QString& ra, const QString& dec)
    {
        guider->findChild<QLineEdit*>(QStringLiteral("raRate"))->setText(ra);
        guider->OnRaFieldFocusLoss();
        guider->findChild<QLineEdit*>(QStringLiteral("decRate"))->setText(dec);
        guider->OnDecFieldFocusLoss();
    }

    // The commands the mount parsed, in order, with their times (s).
    struct Command {
        double time;
        QByteArray text;
    };
    QList<Command> Commands() const
    {
        QList<Command> out;
        for (const simtest::RecordLine& line : sim.Record()) {
            if (line.kind == "CMD")
                out.append({line.time, line.bytes});
        }
        return out;
    }
    int IndexOf(const QByteArray& text, int from = 0) const
    {
        const QList<Command> all = Commands();
        for (int i = from; i < all.size(); ++i) {
            if (all[i].text == text)
                return i;
        }
        return -1;
    }
    bool WaitForCommand(const QByteArray& text, int from = 0)
    {
        return QTest::qWaitFor([&] { return IndexOf(text, from) >= 0; }, kWaitMs);
    }
    // Waits for `polls` more ":GR#" after command index from.
    bool WaitPolls(int polls, int from)
    {
        return QTest::qWaitFor(
            [&] {
                int seen = 0;
                const QList<Command> all = Commands();
                for (int i = from; i < all.size(); ++i)
                    seen += all[i].text == ":GR#";
                return seen >= polls;
            },
            kWaitMs);
    }

    simtest::SimProcess sim;
    MessageBoxWatcher boxes;
    std::unique_ptr<CMarrowtideApp> app;
    CMarrowtideDlg* guider = nullptr;
    bool connected = false;
};

inline bool IsPulseCommand(const QByteArray& c)
{
    return c == ":Me#" || c == ":Mw#" || c == ":Mn#" || c == ":Ms#" || c == ":Qe#" || c == ":Qn#";
}
