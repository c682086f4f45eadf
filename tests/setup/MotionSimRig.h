#pragma once
// The whole program connected to the virtual mount (firmware chosen by the
// row), with the Pulse Guider, Guide/Slew and Park/Rate pages created and
// the mount's latitude known: the rig for the meeting points of the pages
// that move the mount. The mount records every command it parses.

#include "MessageBoxWatcher.h"
#include "SimHarness.h"

#include "guiding/DirectionButton.h"
#include "guiding/GuideSlewPage.h"
#include "guiding/PulseGuiderPage.h"
#include "link/CommandLog.h"
#include "link/PortDevices.h"
#include "setup/ParkRatePage.h"
#include "shell/MarrowtideApp.h"
#include "shell/MarrowtideSheet.h"
#include "tools/ConnectDialog.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTest>

#include <memory>

struct MotionSimRig {
    static constexpr int kWaitMs = 20000;

    // simArguments: more of the virtual mount's options (e.g. "--speed").
    MotionSimRig(const QString& firmware, const QVariantMap& settings, const QStringList& simArguments = {})
        : sim(QStringList{QStringLiteral("--firmware"), firmware} + simArguments)
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Veradune-Works"));
        QCoreApplication::setApplicationName(QStringLiteral("Marrowtide"));
        if (!sim.IsServing())
            return;
        QSettings store;
        store.clear();
        store.setValue(QStringLiteral("Comm/Port"), 1);
        // The user's display choice: Alt/Az; guiding and the slew east set it
        // aside while they run.
        store.setValue(QStringLiteral("Settings/QueryAltAz"), 1);
        for (auto it = settings.begin(); it != settings.end(); ++it)
            store.setValue(it.key(), it.value());
        store.sync();
        SetDeviceOverride(1, sim.Device());
        app = std::make_unique<CMarrowtideApp>();
        app->InitInstance({});
        // The command log's lines, as its window would show them.
        app->log().SetWindowOpen(true);
        QObject::connect(&app->log(), &CommandLog::LineAdded, &app->log(),
                         [this](LogKind, const QString& line) { logLines << line; });
        sheet().ConnectPage()->OnConnect();
        if (!QTest::qWaitFor([&] { return sheet().IsTimerActive(CMarrowtideSheet::kPollTimerId); }, kWaitMs))
            return;
        if (!QTest::qWaitFor([&] { return !sheet().ConnectPage()->FirmwareVersion().isEmpty(); }, kWaitMs))
            return;
        guider = sheet().PulseGuider();
        slew = sheet().Page<CGuideSlewDialog>();
        park = sheet().Page<CParkDialog>();
        // Each page's window is made as the user would see it first.
        sheet().Tabs()->setCurrentWidget(slew);
        sheet().Tabs()->setCurrentWidget(guider);
        sheet().Tabs()->setCurrentWidget(park);
        ready = QTest::qWaitFor([&] { return park->MountLatitude().has_value(); }, kWaitMs);
    }
    ~MotionSimRig()
    {
        if (app) {
            if (park)
                park->OnConnectionGoing();
            app->ExitInstance();
            app.reset();
        }
        SetDeviceOverride(1, QString());
    }
    CMarrowtideSheet& sheet() { return *app->sheet(); }
    QList<QByteArray> Commands() const { return sim.Commands(); }
    bool WaitFor(const QByteArray& command, qsizetype from = 0, int ms = kWaitMs)
    {
        return QTest::qWaitFor([&] { return Commands().mid(from).contains(command); }, ms);
    }
    bool WaitForPrefix(const QByteArray& prefix, qsizetype from = 0, int ms = kWaitMs)
    {
        return QTest::qWaitFor(
            [&] {
                const QList<QByteArray> sent = Commands().mid(from);
                return std::any_of(sent.begin(), sent.end(), [&](const QByteArray& c) { return c.startsWith(prefix); });
            },
            ms);
    }
    // Guiding on at RA -0.5 "/s; true once it moves the mount (pulses, or
    // the offset rate sent).
    bool StartGuiding()
    {
        const qsizetype from = Commands().size();
        guider->findChild<QLineEdit*>(QStringLiteral("raRate"))->setText(QStringLiteral("-0.5"));
        guider->OnRaFieldFocusLoss();
        guider->OnGuidingOn();
        if (guider->Engine().OffsetRateMode)
            return WaitForPrefix(":RR", from);
        return QTest::qWaitFor([&] { return guider->IsPulseRunning(); }, kWaitMs) && WaitFor(":Mw#", from);
    }
    CDirectionButton* SlewPad(int index) const { return slew->PadButton(CGuideSlewDialog::kPadIds[index]); }
    bool DisplayBoxesEnabled() const
    {
        auto* box = sheet_const().ConnectPage()->findChild<QCheckBox*>(QStringLiteral("displayAltAz"));
        return box && box->isEnabled();
    }
    const CMarrowtideSheet& sheet_const() const { return *app->sheet(); }
    QStringList BoxTexts() const
    {
        QStringList texts;
        for (const MessageBoxWatcher::Seen& seen : boxes.Boxes())
            texts << seen.text;
        return texts;
    }

    bool Logged(const QString& text) const { return logLines.join('\n').contains(text); }

    simtest::SimProcess sim;
    MessageBoxWatcher boxes;
    QStringList logLines;
    std::unique_ptr<CMarrowtideApp> app;
    CMarrowtideDlg* guider = nullptr;
    CGuideSlewDialog* slew = nullptr;
    CParkDialog* park = nullptr;
    bool ready = false;
};

// Commands only pulse or offset-rate guiding sends (the slew east's own
// ":Me#"/":Mw#" and the stops are told apart by the caller).
inline bool IsGuidingOnlyCommand(const QByteArray& c)
{
    if (c.startsWith(":RR") || c.startsWith(":RD"))
        return c.mid(3).chopped(1).trimmed().toDouble() != 0.0; // ":RR +0.0333#"; zero is guiding's stop
    return c == ":Qe#" || c == ":Qw#" || c == ":Qn#" || c == ":Qs#" || c == ":Mn#" || c == ":Ms#";
}
