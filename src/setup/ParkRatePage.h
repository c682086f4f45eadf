#pragma once
// The "Park/Rate" page: park at one of five positions (optionally after a
// timed slew east) with a watch that ends once the mount stands still,
// unpark from one of five positions with the site, time and time zone,
// the four tracking-rate buttons, and the countdown that stops tracking or
// parks the mount when it runs out.
//
// The park and unpark are the mount layer's ParkOperation; the countdown's
// rule is DelayedStopCountdown. This page reads its fields, asks its
// questions, calls the operation and shows what it says.
//
// Timers: 10 (countdown, 1000 ms) here; the park watch's (12) is the
// operation's. User-interface thread only.

#include "mount/DelayedStopCountdown.h"
#include "mount/ParkOperation.h"
#include "mount/TrackingControl.h"
#include "mount/ParkPositions.h"
#include "setup/SiteChoice.h"
#include "mount/SheetPage.h"

#include <QTimer>
#include <QWidget>

#include <optional>

class PageHost;
class MountLink;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CParkDialog : public QWidget, public SheetPage {
    Q_OBJECT
public:
    static constexpr int kCountdownTimerId = 10;
    static constexpr int kTimerPeriodMs = 1000;
    static constexpr int kMaxSlewEastHours = 11;
    static constexpr int kMaxCountdownHours = 18;
    enum CountdownAction { kStopMount = 0, kParkMount = 1 };

    explicit CParkDialog(PageHost& sheet, QWidget* parent = nullptr);
    ~CParkDialog() override;

    // The countdown's clock (tests drive it by hand); steady clock by default.
    void SetCountdownClock(DelayedStopCountdown::Clock clock);

    // Operations other parts use.
    void ParkMount(bool allowSlewEastFirst);
    void UnparkMount();
    bool IsCountdownOrParkActive() const;
    bool IsParkActive() const;
    bool CountdownRunning() const { return m_countdown.Running(); }
    bool SlewEastArmed() const { return m_park.SlewEastArmed(); }
    bool SlewEastActive() const { return m_park.SlewEastActive(); }
    bool ParkMonitorActive() const { return m_park.WatchActive(); }
    // The site latitude this connection knows: the mount's reply or what
    // the program sent it (the link's MountFacts); unknown after a new connection.
    std::optional<Latitude> MountLatitude() const;
    void SetLastSentTrackingRate(const QString& text);
    // After the mount initialization: "Park " enabled, "Unpark" disabled.
    void ShowMountUnparked();
    // The park buttons as the mount's position says (parked or not).
    void ShowParkButtons();

    // Controls' actions, as if the user used them.
    void OnParkButton();
    void OnTrackingButton(int rate);
    void OnCountdownStart();
    void OnCountdownStop();
    // A tick of the countdown's timer (10).
    void OnCountdownTick();

    // SheetPage
    void OnConnectionGoing() override;
    QString BusyMessage() const override;
    void OnReply(int32_t state, const QByteArray& text) override;
    void OnTimedOut(int32_t state, uint32_t request) override;
    void OnRa(const RaValue& ra, const QByteArray& raw) override;
    void OnAlt(const DmsValue& alt) override;
    void OnAz(const DmsValue& az) override;

    void OnSiteLatitudeReply(const QByteArray& text);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildControls();
    void LoadSettings();
    void OnWindowCreated();
    void OnActivated();
    bool ReadFields();
    void WriteFields();
    void WriteCountdownFields(const CountdownTime& time);
    void RefillSiteList();

    // The park's plan from the fields; nullopt when a field is refused.
    std::optional<ParkPlan> ReadParkPlan();
    // The park controls as the operation's state says.
    void ShowParkState();
    void UpdateUnparkEnabled();
    bool MountParked() const;
    void EndCountdown();
    void ActAtZero();

    void OnUnparkFromChanged(int index);
    void OnUnparkSiteChanged(int index);
    void OnSlewEastFirstClicked();
    void OnParkPositionChanged(int index);
    void OnActionChanged(int index);
    void OnFieldFocusLoss(QLineEdit* field);

    bool Ask(const QString& text);
    void Tell(const QString& text);

    PageHost& m_sheet;
    MountLink& m_link;
    ParkOperation& m_park;
    TrackingControl& m_tracking;
    DelayedStopCountdown m_countdown;
    QTimer m_countdownTimer; // id 10
    bool m_windowCreated = false;
    // The site latitude query of the last activation (its request number).
    uint32_t m_latitudeRequest = 0;

    // Members mirrored in the settings store and the fields.
    int m_unparkFrom = 0;
    QString m_unparkLocation;
    SiteChoices m_unparkSites; // what the unpark site list offers, read when it was filled
    bool m_slewEastFirst = false;
    int m_slewEastHours = 0;
    int m_parkPosition = 0;
    int m_userParkAlt = 0;
    int m_userParkAz = 0;
    int m_action = kStopMount;
    CountdownTime m_countdownTime;
    QString m_lastSentTrackingRate;

    QPushButton* m_unparkButton = nullptr;   // 1036
    QComboBox* m_unparkFromList = nullptr;   // 1144
    QComboBox* m_unparkSiteList = nullptr;   // 1128
    QPushButton* m_parkButton = nullptr;     // 1035
    QCheckBox* m_slewEastBox = nullptr;      // 1163
    QLabel* m_slewEastLabel = nullptr;       // 1145
    QLineEdit* m_slewEastField = nullptr;    // 1135
    QComboBox* m_parkPositionList = nullptr; // 1129
    QLineEdit* m_userAltField = nullptr;     // 1133
    QLineEdit* m_userAzField = nullptr;      // 1134
    QPushButton* m_rateButtons[4] = {};      // 1052, 1054, 1053, 1055
    QLineEdit* m_lastSentField = nullptr;    // 1056
    QComboBox* m_actionList = nullptr;       // 1127
    QLineEdit* m_hoursField = nullptr;       // 1058
    QLineEdit* m_minutesField = nullptr;     // 1059
    QLineEdit* m_secondsField = nullptr;     // 1060
    QPushButton* m_startButton = nullptr;    // 1047
    QPushButton* m_stopButton = nullptr;     // 1048
    QLabel* m_parkedLabel = nullptr;
};
