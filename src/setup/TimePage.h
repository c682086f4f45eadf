#pragma once
// The "Time" page: the mount's clock (running between replies, its seconds
// in step with the mount's tenths) and time-zone offset, "Set Time to PC
// Time", "Set Time Zone Offset", and the simulated meridian delay that sets
// the mount's clock ahead of or behind the computer's. Under the clock a
// line compares the mount's clock with the computer's at each time reply,
// and a second the mount's sidereal time with the one the computer works out
// for the mount's site. An offset that is not the computer's own UTC offset
// (in the mount's convention, west positive) is asked about before it is sent.
//
// Replies: the page takes a mount-time reply only in answer to its own
// query. A time-zone reply is shown while the page is shown or answers the
// page's own query; it fills the offset fields ("Fill TZ Offset from
// mount") only in answer to the page's own query, and never a field that
// has the focus.
//
// The meridian delay is loaded when the page object is made, so go-to and
// sync see it from the start.
//
// User-interface thread only; timer 6 is a page timer.

#include "setup/MountClock.h"
#include "mount/SheetPage.h"

#include <QTimer>
#include <QWidget>

#include <vector>

#include <chrono>
#include <functional>
#include <optional>

class PageHost;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CTimeDialog : public QWidget, public SheetPage {
    Q_OBJECT
public:
    static constexpr int kHelpContext = 19;
    static constexpr int kClockTimerId = 6;
    static constexpr double kMaxDelayHours = 8.0;

    using Clock = std::function<std::chrono::system_clock::time_point()>;

    explicit CTimeDialog(PageHost& sheet, QWidget* parent = nullptr);

    // The meridian delay in hours, read by the go-to and sync questions.
    double MeridianDelayHours() const { return m_meridianDelayHours; }

    // The computer's clock (tests set their own).
    void SetClock(Clock clock) { m_clock = std::move(clock); }

    // Controls' actions, as if the user used them.
    void OnSetPcTime();
    void OnSetTimeZone();
    void OnSetMeridianDelay();
    void OnFillTzClicked();
    void OnTzHoursFocusLoss();
    void OnTzMinutesFocusLoss();
    void OnDelayFocusLoss();

    // Reply entry points.
    void OnMountTimeReply(const QByteArray& text);
    void OnTimeZoneReply(const QByteArray& text, bool ownQuery);

    // Timer 6.
    void OnClockTimer();
    const QTimer& ClockTimer() const { return m_clockTimer; }

    // SheetPage
    void OnConnectionGoing() override;
    void OnReply(int32_t state, const QByteArray& text) override;
    void OnTimedOut(int32_t state, uint32_t request) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildControls();
    void OnActivated();
    // Reads and checks the three fields (range prompts); false when one failed.
    bool ReadFields();
    void SetButtonsEnabled(bool enabled);
    void QueryLocalTime();
    void QueryGmtOffset();
    // The clock line, the sidereal-time line and the daylight-saving warning.
    void ShowComparison();
    std::chrono::system_clock::time_point Now() const;

    PageHost& m_sheet;
    Clock m_clock;
    double m_meridianDelayHours = 0.0;
    int m_tzHours = 0;
    int m_tzMinutes = 0;
    // The request numbers of this page's ":GL#" queries still unanswered.
    std::vector<uint32_t> m_timeRequests;
    // The request numbers of this page's ":GG#" queries still unanswered.
    std::vector<uint32_t> m_zoneRequests;
    // This page's ":Gg#" queries still unanswered, and the longitude the
    // mount last gave (degrees west; east negative).
    std::vector<uint32_t> m_longitudeRequests;
    std::optional<double> m_westDegrees;
    // The offset (minutes, mount's convention) the user confirmed sending
    // against the computer's offset then in force.
    std::optional<std::pair<int, int>> m_confirmedOffset;
    // The mount's sidereal time from the last ":GS#" reply (this page's or
    // the poll's) while the page was shown, and the PC's time at its arrival.
    std::optional<std::pair<ClockTime, std::chrono::system_clock::time_point>> m_mountLst;
    QString m_clockLine;          // "Mount - PC: ..." of the last time reply
    bool m_warningAnswered = false; // an offset was sent since that reply
    // The clock shown; hours -1 while the box is clear.
    ClockTime m_shown{-1, 0, 0, 0};
    bool m_firstTick = false;
    QTimer m_clockTimer;

    QPushButton* m_setPcTime = nullptr;     // 1067
    QPushButton* m_setTimeZone = nullptr;   // 1068
    QLineEdit* m_mountTime = nullptr;       // 1062
    QLineEdit* m_mountZone = nullptr;       // 1063
    QLabel* m_comparison = nullptr;
    QCheckBox* m_fillTz = nullptr;          // 1131
    QLineEdit* m_tzHoursField = nullptr;    // 1072
    QLineEdit* m_tzMinutesField = nullptr;  // 1059
    QPushButton* m_setDelay = nullptr;      // 1065
    QLineEdit* m_delayField = nullptr;      // 1064
};
