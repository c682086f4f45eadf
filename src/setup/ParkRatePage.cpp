#include "setup/ParkRatePage.h"

#include "guiding/FocusLossAction.h"
#include "link/CommandLog.h"
#include "link/MountLink.h"
#include "setup/MountInitSequence.h"
#include "mount/MountLayer.h"
#include "setup/SiteFile.h"
#include "mount/TrackingRates.h"
#include "setup/ZoneOffsetWatch.h"
#include "shell/AppTitle.h"
#include "mount/ConnectionSession.h"
#include "shell/FieldValidation.h"
#include "shell/PageHost.h"
#include "shell/SettingsStore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

namespace {

const QString kSettings = QStringLiteral("Settings");
const QString kCountdown = QStringLiteral("Countdown");

const char* const kParkCaption = "Park";
const char* const kStopCaption = "STOP";

const char* const kParkQuestion = "This will park the mount.\n Are you sure you want to continue?";
const char* const kUnparkNoLatitude = "Latitude not available... unparking at current orientation";
// Unpark from AP park position 1 or 2 without a site, before the mount has
// told its latitude: the hemisphere, and so the position, is unknown.
const char* const kUnparkNoHemisphere =
    "Latitude not available... cannot unpark from %1 without knowing the hemisphere.\n"
    "Choose a site to send with the unpark, or unpark from the last parked position.";
const char* const kUnparkWithSite = "Are you sure you want to UNPARK the mount? The current PC Time, Time Zone "
                                    "offset, and Mount Location will be sent. ";
const char* const kUnparkWithoutSite = "Are you sure you want to UNPARK the mount? The current PC Time and Time "
                                       "Zone offset will be sent. MOUNT LOCATION WILL NOT BE SENT!";

QString UnparkWarning(int position)
{
    const QString name = UnparkPositionName(position);
    return QStringLiteral("WARNING: You are going to unpark the mount from ") + name
           + QStringLiteral(
               ".\n\nYou should unpark FROM LAST PARKED POSITION unless you have purposely moved your scope to "
               "this position.\nIf it is not in the correct position a later GOTO could cause your scope to hit "
               "the pier.\nIf you are not sure the scope is in the correct position then click 'No' and consult "
               "help by pressing F1 after returning to the dialog.\n\nAre you sure your scope is at ")
           + name + QStringLiteral("?");
}

// The field has no validator, only a length limit; ranges are checked later in ReadFields. A
// length of 3 leaves room for an azimuth of 360, while the two-digit fields can still hold a value
// such as 75 minutes, which ReadFields then refuses.
QLineEdit* MakeNumberField(QWidget* parent, const char* name, int maxLength)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(QString::fromLatin1(name));
    field->setAlignment(Qt::AlignCenter);
    field->setMaxLength(maxLength);
    field->setFixedWidth(48);
    return field;
}

} // namespace

CParkDialog::CParkDialog(PageHost& sheet, QWidget* parent)
    : QWidget(parent), m_sheet(sheet), m_link(sheet.Link()), m_park(sheet.Mount().Park()),
      m_tracking(sheet.Mount().Tracking())
{
    setObjectName(QStringLiteral("parkRatePage"));
    LoadSettings();
    BuildControls();
    WriteFields();
    m_countdownTimer.setInterval(kTimerPeriodMs);
    m_countdownTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_countdownTimer, &QTimer::timeout, this, &CParkDialog::OnCountdownTick);
    m_park.SetPlanSource([this] { return ReadParkPlan(); });
    m_park.SetChosenPosition(m_parkPosition);
    connect(&m_park, &ParkOperation::changed, this, &CParkDialog::ShowParkState);
    connect(&m_park, &ParkOperation::message, this, &CParkDialog::Tell);
    connect(&sheet.Mount(), &MountLayer::initialized, this, [this](const MountInitialized& result) {
        // Left out, the unpark leaves the mount as it was (parked, if it was).
        // Its ":PO#" unparks a mount this program parked, whichever page shows.
        if (result.unparked)
            m_park.ForgetParked(QStringLiteral("Init Mount"));
        if (!m_sheet.IsShown(this))
            return;
        if (result.unparked)
            ShowMountUnparked();
        else
            ShowParkButtons();
    });
    connect(&m_tracking, &TrackingControl::lastSentChanged, this, [this](const QString& text) {
        m_lastSentTrackingRate = text;
        m_lastSentField->setText(text);
    });
}

CParkDialog::~CParkDialog()
{
    // The operation outlives the page: it reads no field of a page gone.
    m_park.SetPlanSource({});
}

// Replaces the whole countdown object, so this belongs before OnCountdownStart: a countdown
// already running would be lost with the old object.
void CParkDialog::SetCountdownClock(DelayedStopCountdown::Clock clock)
{
    m_countdown = DelayedStopCountdown(std::move(clock));
}

// ---------------------------------------------------------------- building

void CParkDialog::LoadSettings()
{
    // The ranges given here for hours, angles and countdown times are the same ones ReadFields
    // accepts. Positions run from 0 to 4 because they are used directly as list indexes and as
    // ParkPositionIndex values.
    m_unparkFrom = SettingsStore::ReadInt(kSettings, QStringLiteral("UnparkFromPosition"), 0, 0, 4);
    m_slewEastHours = SettingsStore::ReadInt(kSettings, QStringLiteral("SlewEastHours"), 0, 0, kMaxSlewEastHours);
    m_parkPosition = SettingsStore::ReadInt(kSettings, QStringLiteral("ParkPosition"), 0, 0, 4);
    // Read again when the window is first shown; here too, so that a park
    // started before that uses the stored choice.
    m_slewEastFirst = SettingsStore::ReadFlag(kSettings, QStringLiteral("SlewEastFirst"), false);
    m_userParkAlt = SettingsStore::ReadInt(kSettings, QStringLiteral("UserParkAlt"), 0, 0, 90);
    m_userParkAz = SettingsStore::ReadInt(kSettings, QStringLiteral("UserParkAz"), 0, 0, 360);
    m_action = SettingsStore::ReadInt(kSettings, QStringLiteral("DelayedStopOrPark"), kStopMount, 0, 1);
    m_countdownTime.hours = SettingsStore::ReadInt(kCountdown, QStringLiteral("Hours"), 0, 0, kMaxCountdownHours);
    m_countdownTime.minutes = SettingsStore::ReadInt(kCountdown, QStringLiteral("Minutes"), 0, 0, 59);
    m_countdownTime.seconds = SettingsStore::ReadInt(kCountdown, QStringLiteral("Seconds"), 0, 0, 59);
}

void CParkDialog::BuildControls()
{
    auto* top = new QHBoxLayout(this);

    // Left half: tracking rate and the delayed stop or park.
    auto* left = new QVBoxLayout;
    auto* rateGroup = new QGroupBox(QStringLiteral("Tracking Rate"), this);
    rateGroup->setObjectName(QStringLiteral("trackingRateGroup"));
    auto* rateGrid = new QGridLayout(rateGroup);
    for (int i = 0; i < static_cast<int>(kTrackingRates.size()); ++i) {
        const TrackingRateEntry& entry = kTrackingRates[static_cast<size_t>(i)];
        auto* button = new QPushButton(QString::fromLatin1(entry.caption), rateGroup);
        button->setObjectName(QString::fromLatin1(entry.objectName));
        connect(button, &QPushButton::clicked, this, [this, i] { OnTrackingButton(i); });
        rateGrid->addWidget(button, i / 2, i % 2);
        m_rateButtons[i] = button;
    }
    rateGrid->addWidget(new QLabel(QStringLiteral("Last Sent:"), rateGroup), 2, 0);
    m_lastSentField = new QLineEdit(rateGroup);
    m_lastSentField->setObjectName(QStringLiteral("lastSentRate"));
    m_lastSentField->setReadOnly(true);
    rateGrid->addWidget(m_lastSentField, 2, 1);
    left->addWidget(rateGroup);

    auto* delayGroup = new QGroupBox(QStringLiteral("Delayed Stop or Park Mount"), this);
    delayGroup->setObjectName(QStringLiteral("delayedStopGroup"));
    auto* delayGrid = new QGridLayout(delayGroup);
    m_actionList = new QComboBox(delayGroup);
    m_actionList->setObjectName(QStringLiteral("countdownAction"));
    m_actionList->addItems({QStringLiteral("Stop Mount"), QStringLiteral("Park Mount")});
    delayGrid->addWidget(m_actionList, 0, 0, 1, 3);
    m_hoursField = MakeNumberField(delayGroup, "countdownHours", 2);
    m_minutesField = MakeNumberField(delayGroup, "countdownMinutes", 2);
    m_secondsField = MakeNumberField(delayGroup, "countdownSeconds", 2);
    delayGrid->addWidget(m_hoursField, 1, 0);
    delayGrid->addWidget(m_minutesField, 1, 1);
    delayGrid->addWidget(m_secondsField, 1, 2);
    delayGrid->addWidget(new QLabel(QStringLiteral("Hours"), delayGroup), 2, 0, Qt::AlignCenter);
    delayGrid->addWidget(new QLabel(QStringLiteral("Mins"), delayGroup), 2, 1, Qt::AlignCenter);
    delayGrid->addWidget(new QLabel(QStringLiteral("Secs"), delayGroup), 2, 2, Qt::AlignCenter);
    m_startButton = new QPushButton(QStringLiteral("Start"), delayGroup);
    m_startButton->setObjectName(QStringLiteral("countdownStart"));
    m_stopButton = new QPushButton(QStringLiteral("Stop"), delayGroup);
    m_stopButton->setObjectName(QStringLiteral("countdownStop"));
    m_stopButton->setEnabled(false);
    delayGrid->addWidget(m_startButton, 3, 0, 1, 2);
    delayGrid->addWidget(m_stopButton, 3, 2);
    left->addWidget(delayGroup);
    left->addStretch(1);
    top->addLayout(left);

    // Right half: unpark and park.
    auto* parkGroup = new QGroupBox(QStringLiteral("Unpark/Park"), this);
    parkGroup->setObjectName(QStringLiteral("unparkParkGroup"));
    auto* park = new QGridLayout(parkGroup);
    m_unparkButton = new QPushButton(QStringLiteral("Unpark"), parkGroup);
    m_unparkButton->setObjectName(QStringLiteral("unparkButton"));
    m_unparkFromList = new QComboBox(parkGroup);
    m_unparkFromList->setObjectName(QStringLiteral("unparkFromList"));
    m_unparkFromList->addItems({QStringLiteral("From Last Parked"), QStringLiteral("From AP Park 1"),
                                QStringLiteral("From AP Park 2"), QStringLiteral("From AP Park 3"),
                                QStringLiteral("From User Alt/Az")});
    park->addWidget(m_unparkButton, 0, 0);
    park->addWidget(m_unparkFromList, 0, 1, 1, 3);
    park->addWidget(new QLabel(QStringLiteral("When unparking use this Site's Long/Lat:"), parkGroup), 1, 0, 1, 4);
    m_unparkSiteList = new QComboBox(parkGroup);
    m_unparkSiteList->setObjectName(QStringLiteral("unparkSiteList"));
    park->addWidget(m_unparkSiteList, 2, 0, 1, 4);

    m_parkButton = new QPushButton(QStringLiteral("Park "), parkGroup);
    m_parkButton->setObjectName(QStringLiteral("parkButton"));
    m_slewEastBox = new QCheckBox(parkGroup);
    m_slewEastBox->setObjectName(QStringLiteral("slewEastFirstBox"));
    m_slewEastLabel = new QLabel(m_park.PhaseText(), parkGroup);
    m_slewEastLabel->setObjectName(QStringLiteral("slewEastLabel"));
    m_slewEastField = MakeNumberField(parkGroup, "slewEastHours", 2);
    park->addWidget(m_parkButton, 3, 0);
    auto* slewRow = new QHBoxLayout;
    slewRow->addWidget(m_slewEastBox);
    slewRow->addWidget(m_slewEastLabel, 1);
    slewRow->addWidget(m_slewEastField);
    slewRow->addWidget(new QLabel(QStringLiteral("Hours"), parkGroup));
    park->addLayout(slewRow, 3, 1, 1, 3);
    m_parkPositionList = new QComboBox(parkGroup);
    m_parkPositionList->setObjectName(QStringLiteral("parkPositionList"));
    m_parkPositionList->addItems(
        {QStringLiteral("Park at current position"), QStringLiteral("Goto AP park position 1 then Park"),
         QStringLiteral("Goto AP park position 2 then Park"), QStringLiteral("Goto AP park position 3 then Park"),
         QStringLiteral("Goto user-defined Alt/Az then Park")});
    park->addWidget(m_parkPositionList, 4, 0, 1, 4);
    park->addWidget(new QLabel(QStringLiteral("User Park Position:"), parkGroup), 5, 0, 2, 1);
    park->addWidget(new QLabel(QStringLiteral("Alt"), parkGroup), 5, 1, Qt::AlignCenter);
    park->addWidget(new QLabel(QStringLiteral("Az"), parkGroup), 5, 2, Qt::AlignCenter);
    m_userAltField = MakeNumberField(parkGroup, "userParkAlt", 3);
    m_userAzField = MakeNumberField(parkGroup, "userParkAz", 3);
    park->addWidget(m_userAltField, 6, 1);
    park->addWidget(m_userAzField, 6, 2);
    // Shown while the mount is parked by this program in this connection.
    m_parkedLabel = new QLabel(QStringLiteral("The mount is parked."), parkGroup);
    m_parkedLabel->setObjectName(QStringLiteral("parkedLabel"));
    m_parkedLabel->setVisible(false);
    park->addWidget(m_parkedLabel, 7, 0, 1, 4);
    park->setRowStretch(8, 1);
    top->addWidget(parkGroup, 1);

    // Accessibility tools name each field after its label, not its group box.
    m_lastSentField->setAccessibleName(QStringLiteral("Last Sent:"));
    m_hoursField->setAccessibleName(QStringLiteral("Hours"));
    m_minutesField->setAccessibleName(QStringLiteral("Mins"));
    m_secondsField->setAccessibleName(QStringLiteral("Secs"));
    m_slewEastField->setAccessibleName(QStringLiteral("Slew East first: Hours"));
    m_unparkSiteList->setAccessibleName(QStringLiteral("When unparking use this Site's Long/Lat:"));
    m_userAltField->setAccessibleName(QStringLiteral("User Park Position: Alt"));
    m_userAzField->setAccessibleName(QStringLiteral("User Park Position: Az"));

    connect(m_unparkButton, &QPushButton::clicked, this, &CParkDialog::UnparkMount);
    connect(m_parkButton, &QPushButton::clicked, this, &CParkDialog::OnParkButton);
    connect(m_startButton, &QPushButton::clicked, this, &CParkDialog::OnCountdownStart);
    connect(m_stopButton, &QPushButton::clicked, this, &CParkDialog::OnCountdownStop);
    connect(m_unparkFromList, &QComboBox::activated, this, &CParkDialog::OnUnparkFromChanged);
    connect(m_unparkSiteList, &QComboBox::activated, this, &CParkDialog::OnUnparkSiteChanged);
    connect(m_parkPositionList, &QComboBox::activated, this, &CParkDialog::OnParkPositionChanged);
    connect(m_actionList, &QComboBox::activated, this, &CParkDialog::OnActionChanged);
    connect(m_slewEastBox, &QCheckBox::clicked, this, &CParkDialog::OnSlewEastFirstClicked);
    for (QLineEdit* field :
         {m_slewEastField, m_userAltField, m_userAzField, m_hoursField, m_minutesField, m_secondsField})
        FocusLossAction::Install(field, [this, field] { OnFieldFocusLoss(field); });
}

void CParkDialog::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The first-time setup runs once, before the first OnActivated; OnActivated itself runs at
    // each show event, so the buttons, the site list and the latitude request are renewed when the
    // page comes back.
    if (!m_windowCreated) {
        m_windowCreated = true;
        OnWindowCreated();
    }
    OnActivated();
}

void CParkDialog::OnWindowCreated()
{
    m_slewEastFirst = SettingsStore::ReadFlag(kSettings, QStringLiteral("SlewEastFirst"), false);
    // WriteFields does not set this box, so its state and the matching lock on the hours field are
    // set here.
    m_slewEastBox->setChecked(m_slewEastFirst);
    m_slewEastField->setEnabled(m_slewEastFirst);
}

bool CParkDialog::MountParked() const
{
    // Parked by this program in this connection, or looking parked.
    return m_park.IsParked() || MountLooksParked(m_sheet.Mount().Session().Status());
}

void CParkDialog::ShowParkButtons()
{
    const bool parked = MountParked();
    m_unparkButton->setEnabled(parked || m_unparkFrom != 0);
    m_parkButton->setEnabled(!parked || IsParkActive());
}

void CParkDialog::OnActivated()
{
    ShowParkButtons();
    // The stored site name has to be read before RefillSiteList, which uses it to select the
    // entry.
    m_unparkLocation = QSettings().value(kSettings + QStringLiteral("/UnParkLocation")).toString();
    RefillSiteList();
    // The request number is kept so that OnReply can tell the answer to this query from a latitude
    // reply asked for elsewhere. Zero stands for no request waiting.
    m_latitudeRequest = m_link.QuerySite().latitude;
}

std::optional<Latitude> CParkDialog::MountLatitude() const
{
    return m_park.MountLatitude();
}

void CParkDialog::RefillSiteList()
{
    // The site file is read again at each activation, so a site's index may change between two
    // shows. The selection is therefore found again by name and not by its old index.
    m_unparkSites = SiteChoices::Read(m_sheet.SiteFilePath());
    m_unparkSiteList->clear();
    m_unparkSiteList->addItems(m_unparkSites.EntryTexts());
    m_unparkSiteList->setCurrentIndex(m_unparkSites.EntryFor(m_unparkLocation));
}

// ---------------------------------------------------------------- fields

bool CParkDialog::ReadFields()
{
    // Reads the fields in a fixed order and stops at the first one refused. Members before it
    // already hold their new values, and the rest keep the old ones: with a bad altitude, the slew
    // hours are updated but the azimuth and the countdown time are not. Callers must not take
    // false to mean that nothing changed.
    m_lastSentTrackingRate = m_lastSentField->text();
    const auto slewHours = ReadIntField(m_slewEastField, 0, kMaxSlewEastHours);
    if (!slewHours)
        return false;
    m_slewEastHours = *slewHours;
    const auto alt = ReadIntField(m_userAltField, 0, 90);
    if (!alt)
        return false;
    m_userParkAlt = *alt;
    const auto az = ReadIntField(m_userAzField, 0, 360);
    if (!az)
        return false;
    m_userParkAz = *az;
    const auto hours = ReadIntField(m_hoursField, 0, kMaxCountdownHours);
    if (!hours)
        return false;
    m_countdownTime.hours = *hours;
    const auto minutes = ReadIntField(m_minutesField, 0, 59);
    if (!minutes)
        return false;
    m_countdownTime.minutes = *minutes;
    const auto seconds = ReadIntField(m_secondsField, 0, 59);
    if (!seconds)
        return false;
    m_countdownTime.seconds = *seconds;
    return true;
}

void CParkDialog::WriteFields()
{
    // Copies members to widgets and stores nothing. The members must be within range, since the
    // first three are used as list indexes.
    m_unparkFromList->setCurrentIndex(m_unparkFrom);
    m_parkPositionList->setCurrentIndex(m_parkPosition);
    m_actionList->setCurrentIndex(m_action);
    WriteIntField(m_slewEastField, m_slewEastHours);
    WriteIntField(m_userAltField, m_userParkAlt);
    WriteIntField(m_userAzField, m_userParkAz);
    m_lastSentField->setText(m_lastSentTrackingRate);
    WriteCountdownFields(m_countdownTime);
}

void CParkDialog::WriteCountdownFields(const CountdownTime& time)
{
    WriteIntField(m_hoursField, time.hours);
    WriteIntField(m_minutesField, time.minutes);
    WriteIntField(m_secondsField, time.seconds);
}

// Sets the buttons directly, without asking MountLooksParked, for a caller that already knows the
// mount is unparked.
void CParkDialog::ShowMountUnparked()
{
    m_parkButton->setEnabled(true);
    m_unparkButton->setEnabled(false);
}

void CParkDialog::SetLastSentTrackingRate(const QString& text)
{
    m_tracking.SetLastSent(text);
}

void CParkDialog::OnFieldFocusLoss(QLineEdit* field)
{
    // One refused field anywhere on the page keeps this one from being stored too, even if its own
    // value is good. It is stored when a later focus loss on it finds the whole page valid.
    if (!ReadFields())
        return;
    if (field == m_slewEastField)
        SettingsStore::WriteInt(kSettings, QStringLiteral("SlewEastHours"), m_slewEastHours);
    else if (field == m_userAltField)
        SettingsStore::WriteInt(kSettings, QStringLiteral("UserParkAlt"), m_userParkAlt);
    else if (field == m_userAzField)
        SettingsStore::WriteInt(kSettings, QStringLiteral("UserParkAz"), m_userParkAz);
    else if (field == m_hoursField)
        SettingsStore::WriteInt(kCountdown, QStringLiteral("Hours"), m_countdownTime.hours);
    else if (field == m_minutesField)
        SettingsStore::WriteInt(kCountdown, QStringLiteral("Minutes"), m_countdownTime.minutes);
    else if (field == m_secondsField)
        SettingsStore::WriteInt(kCountdown, QStringLiteral("Seconds"), m_countdownTime.seconds);
}

void CParkDialog::OnUnparkFromChanged(int index)
{
    if (!ReadFields()) {
        // Refused: the list shows the position an unpark would use.
        m_unparkFromList->setCurrentIndex(m_unparkFrom);
        return;
    }
    m_unparkFrom = index;
    SettingsStore::WriteInt(kSettings, QStringLiteral("UnparkFromPosition"), index);
    UpdateUnparkEnabled();
}

void CParkDialog::UpdateUnparkEnabled()
{
    m_unparkButton->setEnabled(m_unparkFrom != 0 || MountParked());
}

void CParkDialog::OnUnparkSiteChanged(int index)
{
    // The name is stored, not the index, so that EntryFor can find the site again after the list
    // has been refilled.
    m_unparkLocation = m_unparkSites.StoredNameFor(index);
    QSettings().setValue(kSettings + QStringLiteral("/UnParkLocation"), m_unparkLocation);
}

void CParkDialog::OnSlewEastFirstClicked()
{
    m_slewEastFirst = m_slewEastBox->isChecked();
    SettingsStore::WriteInt(kSettings, QStringLiteral("SlewEastFirst"), m_slewEastFirst ? 1 : 0);
    m_slewEastField->setEnabled(m_slewEastFirst && !m_park.SlewEastActive());
}

void CParkDialog::OnParkPositionChanged(int index)
{
    m_parkPosition = index;
    SettingsStore::WriteInt(kSettings, QStringLiteral("ParkPosition"), index);
    m_park.SetChosenPosition(index);
}

void CParkDialog::OnActionChanged(int index)
{
    ReadFields(); // the action is stored whatever the fields hold
    m_action = index;
    SettingsStore::WriteInt(kSettings, QStringLiteral("DelayedStopOrPark"), index);
}

// ---------------------------------------------------------------- messages

bool CParkDialog::Ask(const QString& text)
{
    QMessageBox box(QMessageBox::Question, QString::fromLatin1(kAppTitle), text,
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("parkRateQuestion"));
    // The connection may have ended (or another begun) while the box was open.
    const uint32_t connection = m_link.Connection();
    return box.exec() == QMessageBox::Yes && m_link.IsSameConnection(connection);
}

void CParkDialog::Tell(const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kAppTitle), text, QMessageBox::Ok, this);
    box.exec();
}

// ---------------------------------------------------------------- park

std::optional<ParkPlan> CParkDialog::ReadParkPlan()
{
    if (!ReadFields())
        return std::nullopt;
    return ParkPlan{m_parkPosition, m_slewEastFirst, m_slewEastHours, m_userParkAlt, m_userParkAz};
}

void CParkDialog::ShowParkState()
{
    const bool running = m_park.IsActive();
    m_parkButton->setText(QString::fromLatin1(running ? kStopCaption : kParkCaption));
    if (running)
        m_parkButton->setEnabled(true);
    m_slewEastBox->setVisible(!m_park.WatchActive());
    m_slewEastLabel->setText(m_park.PhaseText());
    m_slewEastField->setEnabled(m_slewEastFirst && !m_park.SlewEastActive());
    m_parkedLabel->setVisible(m_park.IsParked());
    if (!running)
        ShowParkButtons();
}

bool CParkDialog::IsParkActive() const
{
    return m_park.IsActive();
}

bool CParkDialog::IsCountdownOrParkActive() const
{
    return m_countdown.Running() || m_park.WatchActive() || m_park.SlewEastActive();
}

void CParkDialog::OnParkButton()
{
    // Whatever started the park (this button or the countdown), the button
    // stops it while it runs.
    if (m_park.IsActive()) {
        m_park.Stop();
        return;
    }
    if (!Ask(QString::fromLatin1(kParkQuestion)))
        return;
    m_parkButton->setText(QString::fromLatin1(kStopCaption));
    m_park.Park(true);
}

void CParkDialog::ParkMount(bool allowSlewEastFirst)
{
    m_park.Park(allowSlewEastFirst);
}

void CParkDialog::OnRa(const RaValue& ra, const QByteArray& raw)
{
    (void)raw;
    m_park.OnRightAscension(ra);
}

void CParkDialog::OnAlt(const DmsValue& alt)
{
    m_park.OnAltitude(alt);
}

void CParkDialog::OnAz(const DmsValue& az)
{
    m_park.OnAzimuth(az);
}

void CParkDialog::OnReply(int32_t state, const QByteArray& text)
{
    // The state alone does not identify the reply, since another part of the program may also ask
    // for the latitude. The reply being dispatched must carry the number kept in OnActivated, and
    // that number is cleared so it is used once.
    if (state == ASKING_MOUNT_LATITUDE && m_latitudeRequest != 0 && m_sheet.DispatchedRequest() == m_latitudeRequest) {
        m_latitudeRequest = 0;
        OnSiteLatitudeReply(text);
    }
}

void CParkDialog::OnTimedOut(int32_t state, uint32_t request)
{
    // Forgets a request that got no answer; the latitude known before, if there is one, stays.
    if (state == ASKING_MOUNT_LATITUDE && request == m_latitudeRequest)
        m_latitudeRequest = 0;
}

void CParkDialog::OnSiteLatitudeReply(const QByteArray& text)
{
    // A reply that cannot be parsed changes nothing, so a good latitude from earlier remains in
    // use.
    if (const std::optional<Latitude> latitude = ParseSiteLatitude(text))
        m_link.Facts().latitude = MountFacts::SiteLatitude{!latitude->north, latitude->degrees, latitude->minutes,
                                                           latitude->seconds};
}

// ---------------------------------------------------------------- unpark

void CParkDialog::UnparkMount()
{
    ReadFields(); // a refused field does not stop the unpark
    if (m_unparkFrom != kParkCurrentPosition && !Ask(UnparkWarning(m_unparkFrom)))
        return;
    // The entry chosen decides, not its text.
    const std::optional<SiteRecord> site = m_unparkSites.SiteAt(m_unparkSiteList->currentIndex());

    UnparkPlan plan;
    plan.from = m_unparkFrom;
    plan.userAlt = m_userParkAlt;
    plan.userAz = m_userParkAz;
    // The hemisphere and latitude of the position: the site's, or without a
    // site the hemisphere the mount reported. Position 3 needs the site's
    // latitude itself.
    if (site) {
        plan.latitude = Latitude{!site->IsSouth(), site->latitudeDegrees, site->latitudeMinutes, site->latitudeSeconds};
        plan.site = UnparkPlan::Site{site->IsEast(),        site->longitudeDegrees, site->longitudeMinutes,
                                     site->longitudeSeconds, site->IsSouth(),        site->latitudeDegrees,
                                     site->latitudeMinutes,  site->latitudeSeconds};
    } else if (m_unparkFrom == kApParkPosition1 || m_unparkFrom == kApParkPosition2) {
        plan.latitude = MountLatitude();
        if (!plan.latitude) {
            Tell(QString::fromLatin1(kUnparkNoHemisphere).arg(UnparkPositionName(m_unparkFrom)));
            return;
        }
    }
    if (!Ask(QString::fromLatin1(site ? kUnparkWithSite : kUnparkWithoutSite)))
        return;
    plan.tzHours = SettingsStore::ReadInt(kSettings, QStringLiteral("TzHours"), 0, -11, 23);
    plan.tzMinutes = SettingsStore::ReadInt(kSettings, QStringLiteral("TzMinutes"), 0, 0, 59);

    // Told once the unpark is queued and shown: a box open in the middle
    // would let the connection end between its halves.
    const ParkOperation::UnparkResult result = m_park.Unpark(plan);
    if (result == ParkOperation::UnparkResult::Refused)
        return;
    ZoneOffsetWatch::RecordSent(plan.tzHours, plan.tzMinutes, std::chrono::system_clock::now(), false);
    SetLastSentTrackingRate(QString::fromLatin1(kTrackingRates[kSiderealRate].lastSent));
    m_parkButton->setEnabled(true);
    m_unparkButton->setEnabled(false);
    if (result == ParkOperation::UnparkResult::UnparkedNoLatitude)
        Tell(QString::fromLatin1(kUnparkNoLatitude));
}

// ---------------------------------------------------------------- tracking and countdown

void CParkDialog::OnTrackingButton(int rate)
{
    m_tracking.SetRate(rate);
}

void CParkDialog::OnCountdownStart()
{
    // A second start is ignored while a countdown runs. ReadFields checks the whole page, so a bad
    // park altitude also keeps the countdown from starting.
    if (m_countdown.Running() || !ReadFields())
        return;
    m_countdown.Start(m_countdownTime);
    m_stopButton->setEnabled(true);
    m_startButton->setEnabled(false);
    // The three fields are locked because each tick writes the remaining time into them and would
    // overwrite what the user types.
    m_hoursField->setEnabled(false);
    m_minutesField->setEnabled(false);
    m_secondsField->setEnabled(false);
    m_countdownTimer.start();
}

void CParkDialog::OnCountdownStop()
{
    EndCountdown();
}

void CParkDialog::EndCountdown()
{
    m_countdownTimer.stop();
    // The time handed back by Stop becomes the page's countdown time. It is shown and also stored,
    // so the next start begins from it unless the user changes the fields.
    m_countdownTime = m_countdown.Stop();
    WriteCountdownFields(m_countdownTime);
    m_stopButton->setEnabled(false);
    m_startButton->setEnabled(true);
    m_hoursField->setEnabled(true);
    m_minutesField->setEnabled(true);
    m_secondsField->setEnabled(true);
    SettingsStore::WriteInt(kCountdown, QStringLiteral("Hours"), m_countdownTime.hours);
    SettingsStore::WriteInt(kCountdown, QStringLiteral("Minutes"), m_countdownTime.minutes);
    SettingsStore::WriteInt(kCountdown, QStringLiteral("Seconds"), m_countdownTime.seconds);
}

void CParkDialog::OnCountdownTick()
{
    if (!m_countdown.Running())
        return;
    // Only the countdown's own three fields change; the rest of the page,
    // and whatever the user is typing there, is left alone.
    const DelayedStopCountdown::Tick tick = m_countdown.OnTick();
    WriteCountdownFields(tick.remaining);
    if (tick.reachedZero) {
        EndCountdown();
        ActAtZero();
    }
}

void CParkDialog::ActAtZero()
{
    m_action = m_actionList->currentIndex();
    // The park stops guiding first itself (the motion owner's rule); the
    // stop turns it off before the zero rate.
    if (m_action == kParkMount)
        ParkMount(true);
    else
        m_tracking.StopTracking();
}

// ---------------------------------------------------------------- connection

QString CParkDialog::BusyMessage() const
{
    // The countdown has its text; a park (waiting to slew east, slewing east,
    // or watched to its end) has its own.
    if (m_countdown.Running())
        return QStringLiteral("Cannot %1 - Stop/Park Mount Countdown in Progress");
    if (IsParkActive())
        return QStringLiteral("Cannot %1 - Park in Progress");
    return {};
}

void CParkDialog::OnConnectionGoing()
{
    m_park.OnConnectionGoing();
    if (m_countdown.Running())
        EndCountdown();
    m_latitudeRequest = 0;
}
