#pragma once
// The "TPoint" page: brings the mount back in line with the pointing model
// of an outside planetarium program after the telescope was moved by hand.
// "Get RA/DEC" captures the next RA and Dec position replies of the routine
// poll; "Reset RA/DEC" sets them as the target and syncs the mount on it
// (TpointResync), asking first when a meridian delay is set.
// User-interface thread only.

#include "mount/SheetPage.h"
#include "tools/TpointResync.h"

#include <QWidget>

#include <functional>

class PageHost;
class QLineEdit;
class QPushButton;

class CTpointDialog : public QWidget, public SheetPage {
    Q_OBJECT
public:
    static constexpr int kHelpContext = 20;

    explicit CTpointDialog(PageHost& sheet, QWidget* parent = nullptr);

    // Controls' actions, as if the user pressed them.
    void OnGetRaDec();
    void OnResetRaDec();

    // Where the meridian delay is read; the main window's by default.
    void SetMeridianDelaySource(std::function<double()> source) { m_meridianDelay = std::move(source); }

    bool AwaitingRa() const { return m_awaitingRa; }
    bool AwaitingDec() const { return m_awaitingDec; }
    const TpointRa& CapturedRa() const { return m_ra; }
    const TpointDec& CapturedDec() const { return m_dec; }

    // SheetPage
    void OnConnectionGoing() override;
    void OnRa(const RaValue& ra, const QByteArray& raw) override;
    void OnDec(const DecValue& dec, const QByteArray& raw) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildControls();
    void EnableResetWhenCaptured();

    PageHost& m_sheet;
    std::function<double()> m_meridianDelay;
    bool m_firstShown = false;
    bool m_awaitingRa = false;
    bool m_awaitingDec = false;
    bool m_refusalShown = false; // an unusable RA reply has been reported since "Get RA/DEC"
    TpointRa m_ra;
    TpointDec m_dec;

    QPushButton* m_getButton = nullptr;   // 1111
    QPushButton* m_resetButton = nullptr; // 1114
    QLineEdit* m_raField = nullptr;       // 1112
    QLineEdit* m_decField = nullptr;      // 1113
};
