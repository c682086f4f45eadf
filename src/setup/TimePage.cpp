#include "setup/TimePage.h"

#include "guiding/FocusLossAction.h"
#include "link/MountCommands.h"
#include "link/MountLink.h"
#include "link/MountStatus.h"
#include "mount/MountLayer.h"
#include "mount/MountSession.h"
#include "setup/SiteList.h"
#include "setup/ZoneOffsetWatch.h"
#include "shell/AppTitle.h"
#include "shell/FieldValidation.h"
#include "shell/PageHost.h"
#include "shell/SettingsStore.h"

#include <QCheckBox>
#include <QEvent>
#include <QShowEvent>
#include <QHideEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSettings>
#include <QVBoxLayout>

#include <cmath>

namespace {

const QString kSection = QStringLiteral("Settings");
// Holds the section and the key in one path because this value goes through QSettings directly,
// while the SettingsStore calls take the two apart.
const QString kDelayKey = QStringLiteral("Settings/MeridianDelay");

double StoredDelay()
{
    bool ok = false;
    const double hours = QSettings().value(kDelayKey, QStringLiteral("0")).toString().trimmed().toDouble(&ok);
    // The finite test is needed beside the range test: a stored "nan" parses as a number, and
    // comparing it with the limit is false, so it would pass as a delay. Text that is no number,
    // and values beyond the limit, also give 0.
    if (!ok || !std::isfinite(hours) || std::fabs(hours) > CTimeDialog::kMaxDelayHours)
        return 0.0;
    return hours;
}

} // namespace

CTimeDialog::CTimeDialog(PageHost& sheet, QWidget* parent) : QWidget(parent), m_sheet(sheet)
{
    setObjectName(QStringLiteral("timePage"));
    // Must come before the line below, which uses the check box created here.
    BuildControls();
    m_fillTz->setChecked(SettingsStore::ReadFlag(kSection, QStringLiteral("FillTzCheck"), true));
    // Loaded now, not at the first visit: go-to and sync ask for it at once.
    m_meridianDelayHours = StoredDelay();
    // The default coarse timer may be off by some percent of its interval, which would show as
    // uneven seconds in the running clock.
    m_clockTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_clockTimer, &QTimer::timeout, this, &CTimeDialog::OnClockTimer);
}

void CTimeDialog::BuildControls()
{
    auto* top = new QVBoxLayout(this);

    auto button = [this](const QString& caption, const char* name, QWidget* parent) {
        auto* b = new QPushButton(caption, parent);
        b->setObjectName(QString::fromLatin1(name));
        b->setAutoDefault(false);
        return b;
    };
    auto field = [](const char* name, QWidget* parent, const QString& widest) {
        auto* f = new QLineEdit(parent);
        f->setObjectName(QString::fromLatin1(name));
        f->setAlignment(Qt::AlignCenter);
        f->setFixedWidth(f->fontMetrics().horizontalAdvance(widest) + 16);
        return f;
    };

    auto* timeGroup = new QGroupBox(tr("Time"), this);
    auto* grid = new QGridLayout(timeGroup);
    m_setPcTime = button(tr("Set Time to PC Time"), "setPcTime", timeGroup);
    m_setTimeZone = button(tr("Set Time Zone Offset"), "setTimeZone", timeGroup);
    m_mountTime = field("mountTime", timeGroup, QStringLiteral("00:00:00000"));
    m_mountTime->setReadOnly(true);
    m_mountZone = field("mountTimeZone", timeGroup, QStringLiteral("-11:0000"));
    m_mountZone->setReadOnly(true);
    m_comparison = new QLabel(timeGroup);
    m_comparison->setObjectName(QStringLiteral("clockComparison"));
    m_comparison->setTextFormat(Qt::PlainText);
    m_comparison->setWordWrap(true); // a daylight-saving warning may follow the comparison
    m_fillTz = new QCheckBox(tr("Fill TZ Offset from mount"), timeGroup);
    m_fillTz->setObjectName(QStringLiteral("fillTzCheck"));
    m_tzHoursField = field("tzHours", timeGroup, QStringLiteral("-000"));
    m_tzHoursField->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("-?[0-9]*")), m_tzHoursField));
    m_tzMinutesField = field("tzMinutes", timeGroup, QStringLiteral("000"));
    m_tzMinutesField->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_tzMinutesField));

    // Accessible names from the labels, not from the group box.
    m_mountTime->setAccessibleName(tr("Mount Time"));
    m_mountZone->setAccessibleName(tr("Time Zone"));
    m_tzHoursField->setAccessibleName(tr("Time Zone Offset: Hours"));
    m_tzMinutesField->setAccessibleName(tr("Time Zone Offset: Mins"));
    grid->addWidget(new QLabel(tr("Mount Time"), timeGroup), 0, 0);
    grid->addWidget(m_mountTime, 0, 1, Qt::AlignLeft);
    grid->addWidget(m_setPcTime, 0, 2);
    grid->addWidget(m_comparison, 1, 0, 1, 3);
    grid->addWidget(new QLabel(tr("Time Zone"), timeGroup), 2, 0);
    grid->addWidget(m_mountZone, 2, 1, Qt::AlignLeft);
    grid->addWidget(m_fillTz, 2, 2);
    auto* offset = new QHBoxLayout;
    offset->addWidget(m_tzHoursField);
    offset->addWidget(new QLabel(tr("Hours"), timeGroup));
    offset->addSpacing(8);
    offset->addWidget(m_tzMinutesField);
    offset->addWidget(new QLabel(tr("Mins"), timeGroup));
    grid->addWidget(new QLabel(tr("Time Zone Offset:"), timeGroup), 3, 0);
    grid->addLayout(offset, 3, 1);
    grid->addWidget(m_setTimeZone, 3, 2);
    grid->setColumnStretch(3, 1);

    auto* delayGroup = new QGroupBox(tr("Simulated Meridian Delay"), this);
    auto* delayGrid = new QGridLayout(delayGroup);
    m_delayField = field("meridianDelay", delayGroup, QStringLiteral("-0.000000"));
    m_setDelay = button(tr("Set Meridian Delay"), "setMeridianDelay", delayGroup);
    m_delayField->setAccessibleName(tr("Meridian delay (Hours)"));
    delayGrid->addWidget(new QLabel(tr("Meridian delay (Hours)"), delayGroup), 0, 0);
    delayGrid->addWidget(m_delayField, 0, 1);
    delayGrid->addWidget(m_setDelay, 0, 2);
    delayGrid->addWidget(new QLabel(tr("Positive hours shifts mount flip point East."), delayGroup), 1, 0, 1, 3);
    delayGrid->setColumnStretch(3, 1);

    top->addWidget(timeGroup);
    top->addWidget(delayGroup);
    top->addStretch(1);

    connect(m_setPcTime, &QPushButton::clicked, this, &CTimeDialog::OnSetPcTime);
    connect(m_setTimeZone, &QPushButton::clicked, this, &CTimeDialog::OnSetTimeZone);
    connect(m_setDelay, &QPushButton::clicked, this, &CTimeDialog::OnSetMeridianDelay);
    connect(m_fillTz, &QCheckBox::clicked, this, &CTimeDialog::OnFillTzClicked);
    FocusLossAction::Install(m_tzHoursField, [this] { OnTzHoursFocusLoss(); });
    FocusLossAction::Install(m_tzMinutesField, [this] { OnTzMinutesFocusLoss(); });
    FocusLossAction::Install(m_delayField, [this] { OnDelayFocusLoss(); });
}

std::chrono::system_clock::time_point CTimeDialog::Now() const
{
    // A clock set in m_clock replaces the system clock for every time this page sends or compares.
    return m_clock ? m_clock() : std::chrono::system_clock::now();
}

// ---------------------------------------------------------------- activation

void CTimeDialog::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimized window is
    // restored. Reacting to them would overwrite what the user is typing and query the mount
    // again.
    if (!event->spontaneous())
        OnActivated();
}

void CTimeDialog::OnActivated()
{
    m_meridianDelayHours = StoredDelay();
    m_tzHours = SettingsStore::ReadInt(kSection, QStringLiteral("TzHours"), 0, -11, 23);
    m_tzMinutes = SettingsStore::ReadInt(kSection, QStringLiteral("TzMinutes"), 0, 0, 59);
    m_mountTime->clear();
    m_comparison->clear();
    m_clockLine.clear();
    m_mountLst.reset();
    WriteDoubleField(m_delayField, m_meridianDelayHours);
    WriteIntField(m_tzHoursField, m_tzHours);
    WriteIntField(m_tzMinutesField, m_tzMinutes);
    QueryLocalTime();
    QueryGmtOffset();
    // The mount's site and sidereal time, for the one the computer works out.
    if (const uint32_t request = m_sheet.Link().QuerySite().longitude)
        m_longitudeRequests.push_back(request);
    m_sheet.Link().QuerySiderealTime();
}

void CTimeDialog::QueryLocalTime()
{
    if (const uint32_t request = m_sheet.Link().QueryLocalTime())
        m_timeRequests.push_back(request);
}

void CTimeDialog::QueryGmtOffset()
{
    // A request number of zero is not kept, as no reply or timeout could be matched to it.
    if (const uint32_t request = m_sheet.Link().QueryGmtOffset())
        m_zoneRequests.push_back(request);
}

// ---------------------------------------------------------------- fields

bool CTimeDialog::ReadFields()
{
    const auto hours = ReadIntField(m_tzHoursField, -11, 23);
    if (!hours)
        return false;
    const auto minutes = ReadIntField(m_tzMinutesField, 0, 59);
    if (!minutes)
        return false;
    const auto delay = ReadDoubleField(m_delayField, -kMaxDelayHours, kMaxDelayHours);
    if (!delay)
        return false;
    // The members change only after all three fields have passed. With hours 5 and minutes 75 the
    // minutes check fails and the old hours stay in place too.
    m_tzHours = *hours;
    m_tzMinutes = *minutes;
    m_meridianDelayHours = *delay;
    return true;
}

void CTimeDialog::OnTzHoursFocusLoss()
{
    // All three fields must pass before this one is stored, so a delay out of range also holds
    // back a valid hours value.
    if (ReadFields())
        SettingsStore::WriteInt(kSection, QStringLiteral("TzHours"), m_tzHours);
}

void CTimeDialog::OnTzMinutesFocusLoss()
{
    if (ReadFields())
        SettingsStore::WriteInt(kSection, QStringLiteral("TzMinutes"), m_tzMinutes);
}

void CTimeDialog::OnDelayFocusLoss()
{
    if (ReadFields())
        QSettings().setValue(kDelayKey, FormatStoredDelay(m_meridianDelayHours));
}

void CTimeDialog::OnFillTzClicked()
{
    if (ReadFields())
        SettingsStore::WriteInt(kSection, QStringLiteral("FillTzCheck"), m_fillTz->isChecked() ? 1 : 0);
}

void CTimeDialog::SetButtonsEnabled(bool enabled)
{
    m_setPcTime->setEnabled(enabled);
    m_setTimeZone->setEnabled(enabled);
    m_setDelay->setEnabled(enabled);
}

// ---------------------------------------------------------------- buttons

void CTimeDialog::OnSetPcTime()
{
    SetButtonsEnabled(false);
    m_mountTime->clear();
    m_comparison->clear();
    m_sheet.Link().SendTimeAndDateAt(Now(), 0);
    QueryLocalTime();
    m_sheet.Link().QuerySiderealTime();
    SetButtonsEnabled(true);
}

void CTimeDialog::OnSetTimeZone()
{
    if (!ReadFields())
        return;
    // An offset that is not the computer's own is asked about once: the same
    // value on the same computer offset is not asked again.
    const std::pair<int, int> choice{ZoneOffsetMinutes(m_tzHours, m_tzMinutes), PcZoneOffsetMinutes(Now())};
    const QString question = ZoneOffsetQuestion(m_tzHours, m_tzMinutes, Now());
    if (!question.isEmpty() && m_confirmedOffset != choice) {
        QMessageBox box(QMessageBox::Question, QString::fromLatin1(kAppTitle), question,
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setObjectName(QStringLiteral("zoneOffsetQuestion"));
        box.setDefaultButton(QMessageBox::No);
        if (box.exec() != QMessageBox::Yes)
            return;
        m_confirmedOffset = choice;
    }
    SetButtonsEnabled(false);
    m_mountZone->clear();
    m_sheet.Link().SendGmtOffset(m_tzHours, m_tzMinutes);
    ZoneOffsetWatch::RecordSent(m_tzHours, m_tzMinutes, Now(), true);
    m_warningAnswered = true; // the daylight-saving warning is answered
    ShowComparison();
    QueryGmtOffset();
    m_sheet.Link().QuerySiderealTime(); // the offset moves the mount's sidereal time
    SetButtonsEnabled(true);
}

void CTimeDialog::OnSetMeridianDelay()
{
    if (!ReadFields())
        return;
    SetButtonsEnabled(false);
    m_sheet.Link().SendTimeAndDateAt(Now(), MeridianDelaySeconds(m_meridianDelayHours));
    QueryLocalTime();
    m_sheet.Link().QuerySiderealTime();
    SetButtonsEnabled(true);
}

// ---------------------------------------------------------------- replies

void CTimeDialog::OnReply(int32_t state, const QByteArray& text)
{
    if (state == ASKING_MOUNT_TIME) {
        if (std::erase(m_timeRequests, m_sheet.DispatchedRequest()) > 0)
            OnMountTimeReply(text);
    } else if (state == ASKING_MOUNT_SIDEREAL) {
        // Compared at its arrival: the status bar's own count runs on from
        // a poll up to a minute old, and misses a clock or offset just sent.
        if (const auto lst = ReadMountTimeReply(text)) {
            m_mountLst = std::pair{*lst, Now()};
            ShowComparison();
        }
    } else if (state == ASKING_MOUNT_LONGITUDE) {
        if (std::erase(m_longitudeRequests, m_sheet.DispatchedRequest()) > 0) {
            const auto reading = ReadLongitudeReply(text);
            m_westDegrees.reset();
            if (reading) {
                const double degrees = reading->degrees + reading->minutes / 60.0 + reading->seconds / 3600.0;
                m_westDegrees = reading->east ? -degrees : degrees;
            }
            ShowComparison();
        }
    } else if (state == ASKING_MOUNT_TIMEZONE) {
        // Only the answer to this page's own ":GG#" fills the fields: a poll
        // query written before "Set Time Zone Offset" still tells the old one.
        const bool own = std::erase(m_zoneRequests, m_sheet.DispatchedRequest()) > 0;
        if (own || m_sheet.IsShown(this))
            OnTimeZoneReply(text, own);
    }
}

void CTimeDialog::OnTimedOut(int32_t state, uint32_t request)
{
    // Only this page's own requests end here: a ":GL#" another asker sent
    // that timed out leaves this page's waiting one alone.
    if (state == ASKING_MOUNT_TIME)
        std::erase(m_timeRequests, request);
    else if (state == ASKING_MOUNT_TIMEZONE)
        std::erase(m_zoneRequests, request);
    else if (state == ASKING_MOUNT_LONGITUDE)
        std::erase(m_longitudeRequests, request);
}

void CTimeDialog::OnConnectionGoing()
{
    m_timeRequests.clear();
    m_zoneRequests.clear();
    m_longitudeRequests.clear();
    m_westDegrees.reset();
    m_confirmedOffset.reset();
    m_clockTimer.stop();
}

void CTimeDialog::OnMountTimeReply(const QByteArray& text)
{
    const auto time = ReadMountTimeReply(text);
    if (!time) {
        // Shown as it came, unless it carries bytes a time cannot hold.
        m_mountTime->setText(ReplyIsClean(ASKING_MOUNT_TIME, text).value_or(false) ? QString::fromLatin1(text)
                                                                                   : QString::fromLatin1(kUnknownValue));
        return;
    }
    m_shown = *time;
    m_firstTick = true;
    m_clockTimer.start(FirstTickPeriodMs(time->tenths));
    m_mountTime->setText(FormatClock(m_shown));
    m_clockLine = ClockComparisonText(*time, Now());
    m_warningAnswered = false;
    ShowComparison();
}

void CTimeDialog::ShowComparison()
{
    if (m_clockLine.isEmpty())
        return;
    std::optional<ClockTime> mountLst;
    auto at = Now();
    if (m_mountLst) {
        mountLst = m_mountLst->first;
        at = m_mountLst->second;
    }
    QString text = m_clockLine + u'\n' + SiderealComparisonText(mountLst, m_westDegrees, at);
    const QString warning = m_warningAnswered ? QString() : ZoneOffsetWatch::Warning(Now());
    if (!warning.isEmpty())
        text += u'\n' + warning;
    m_comparison->setText(text);
}

void CTimeDialog::OnClockTimer()
{
    if (m_firstTick) {
        m_firstTick = false;
        // Only the first tick has a special length; from here on the clock advances once a second.
        m_clockTimer.start(1000);
    }
    // The buttons and OnActivated clear the field while the timer may still run; the empty text
    // keeps the old time from reappearing before the new reply.
    if (m_shown.hours >= 0 && !m_mountTime->text().isEmpty()) {
        m_shown = AddOneSecond(m_shown);
        m_mountTime->setText(FormatClock(m_shown));
    }
}

void CTimeDialog::OnTimeZoneReply(const QByteArray& text, bool ownQuery)
{
    const auto zone = ReadTimeZoneReply(text);
    if (!zone)
        return;
    // Filled only in answer to this page's query, and never under the user's typing.
    if (ownQuery && m_fillTz->isChecked()) {
        // Each field is judged by itself: while the user types in the hours, the minutes are still
        // filled. The filled values are not written to the settings here.
        if (!m_tzHoursField->hasFocus()) {
            m_tzHours = zone->hours;
            WriteIntField(m_tzHoursField, zone->hours);
        }
        if (!m_tzMinutesField->hasFocus()) {
            m_tzMinutes = zone->minutes;
            WriteIntField(m_tzMinutesField, zone->minutes);
        }
    }
    m_mountZone->setText(FormatTimeZone(*zone));
}
