#include "tools/PemPage.h"

#include "guiding/FocusLossAction.h"
#include "mount/FixedCommand.h"
#include "mount/MountLayer.h"
#include "link/MountLink.h"
#include "shell/AppTitle.h"
#include "mount/ConnectionSession.h"
#include "shell/FieldCaption.h"
#include "shell/FieldValidation.h"
#include "mount/MotionOwner.h"
#include "shell/PageHost.h"
#include "shell/SettingsStore.h"
#include "tools/BacklashTestDialog.h"
#include "tools/FocusButton.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace {

const QString kSection = QStringLiteral("Settings");
const char* const kRecordQuestion = "This will start a PEM record... Are you sure you want to continue?";

const QByteArray kFocusIn = QByteArrayLiteral(":F+#");
const QByteArray kFocusOut = QByteArrayLiteral(":F-#");
const QByteArray kFocusStop = QByteArrayLiteral(":FQ#");
const QByteArray kFocusSlow = QByteArrayLiteral(":FS#");
const QByteArray kFocusFast = QByteArrayLiteral(":FF#");
// Position counts per pulse: ten Fast pulses read 1000, ten Slow ones 10.
constexpr int kSlowStep = 1;
constexpr int kFastStep = 100;

QPushButton* MakeButton(const QString& caption, const char* name, QWidget* parent)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    // Inside a dialog, push buttons are auto-default, so Enter typed in a backlash field could
    // press one and send a command.
    button->setAutoDefault(false);
    return button;
}

QLineEdit* MakeDisplay(const char* name, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(QString::fromLatin1(name));
    field->setAlignment(Qt::AlignCenter);
    field->setReadOnly(true);
    // Tab skips the display and clicking it takes no focus, so neither pulls the focus out of a
    // backlash field.
    field->setFocusPolicy(Qt::NoFocus);
    // The width is measured from a sample text in the widget's own font, so it follows the font in
    // use.
    field->setFixedWidth(field->fontMetrics().horizontalAdvance(QStringLiteral("RECORD")) + 24);
    return field;
}

QLineEdit* MakeBacklashField(const char* name, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(QString::fromLatin1(name));
    field->setAlignment(Qt::AlignCenter);
    // Digits alone pass, so a minus sign cannot be typed, but an empty field and a number such as
    // 999 can. The upper limit is applied later, in the focus-loss handlers.
    field->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), field));
    field->setFixedWidth(field->fontMetrics().horizontalAdvance(QStringLiteral("00000")) + 16);
    return field;
}

} // namespace

CPemDialog::CPemDialog(PageHost& sheet, QWidget* parent)
    : QWidget(parent), m_sheet(sheet), m_output(sheet.Link())
{
    setObjectName(QStringLiteral("pemPage"));
    m_recordTimer.setInterval(kRecordPeriodMs);
    connect(&m_recordTimer, &QTimer::timeout, this, &CPemDialog::OnRecordTick);
    BuildControls();
    // The mount initialization's PEM choice.
    connect(&sheet.Mount(), &MountLayer::initialized, this,
            [this](const MountInitialized& result) { SetLastSent(result.pemLastSent); });
}

CPemDialog::~CPemDialog()
{
    m_recordTimer.stop();
    // The dialog is a child of the window, not of this page, and holds a reference to m_output. It
    // has to be deleted here, before that member goes.
    if (m_testDialog) {
        // Cuts the finished signal off first, so that ending the dialog cannot call
        // OnTestDialogFinished on a page already being destroyed.
        m_testDialog->disconnect(this);
        m_testDialog->Abort();
        delete m_testDialog.data();
        // With the signal cut off, nothing else would clear the session's flag, and it would still
        // report an open test.
        SetBacklashTestOpen(false);
    }
    // The buttons write through m_output, which goes before the children:
    // a focuser still moving is stopped now.
    delete m_focusPlus;
    delete m_focusMinus;
}

void CPemDialog::BuildControls()
{
    auto* top = new QGridLayout(this);

    // Periodic error playback.
    auto* pem = new QGroupBox(tr("Periodic Error Management"), this);
    auto* pemGrid = new QGridLayout(pem);
    m_pemOn = MakeButton(tr("PEM ON"), "pemOn", pem);
    m_pemOff = MakeButton(tr("PEM OFF"), "pemOff", pem);
    m_lastSent = MakeDisplay("lastSent", pem);
    pemGrid->addWidget(m_pemOn, 0, 0);
    pemGrid->addWidget(m_pemOff, 0, 1);
    pemGrid->addWidget(MakeFieldCaption(tr("Last Sent:"), m_lastSent), 1, 0, Qt::AlignRight);
    pemGrid->addWidget(m_lastSent, 1, 1);

    // Recording.
    auto* record = new QGroupBox(tr("PEM Record"), this);
    auto* recordGrid = new QGridLayout(record);
    m_pemRecord = MakeButton(tr("PEM Record"), "pemRecord", record);
    m_stopTimer = MakeButton(tr("Stop Timer"), "stopTimer", record);
    m_stopTimer->setEnabled(false);
    m_recordTime = MakeDisplay("recordTime", record);
    recordGrid->addWidget(m_pemRecord, 0, 0);
    recordGrid->addWidget(m_stopTimer, 0, 1);
    recordGrid->addWidget(MakeFieldCaption(tr("PEM Timer"), m_recordTime), 1, 0, Qt::AlignRight);
    recordGrid->addWidget(m_recordTime, 1, 1);

    // Focuser.
    auto* focus = new QGroupBox(tr("Focus Control"), this);
    auto* focusGrid = new QGridLayout(focus);
    m_slow = new QRadioButton(tr("Slow"), focus);
    m_slow->setObjectName(QStringLiteral("focusSlow"));
    m_fast = new QRadioButton(tr("Fast"), focus);
    m_fast->setObjectName(QStringLiteral("focusFast"));
    m_slow->setChecked(true);
    const auto stepped = [this](int step) {
        m_focusPosition += step;
        ShowFocusPosition();
    };
    m_focusPlus = new CFocusButton(QStringLiteral("+"), m_output, stepped, {}, focus);
    m_focusPlus->setObjectName(QStringLiteral("focusPlus"));
    m_focusMinus = new CFocusButton(QStringLiteral("-"), m_output, stepped, {}, focus);
    m_focusMinus->setObjectName(QStringLiteral("focusMinus"));
    m_position = MakeDisplay("focusPosition", focus);
    m_resetPosition = MakeButton(tr("Reset Pos"), "resetPosition", focus);
    focusGrid->addWidget(m_slow, 0, 0);
    focusGrid->addWidget(m_fast, 1, 0);
    focusGrid->addWidget(m_focusPlus, 0, 1);
    focusGrid->addWidget(m_focusMinus, 1, 1);
    focusGrid->addWidget(MakeFieldCaption(tr("Position"), m_position), 0, 2, Qt::AlignCenter);
    focusGrid->addWidget(m_position, 1, 2);
    focusGrid->addWidget(m_resetPosition, 2, 2);

    // Reticle.
    auto* reticle = new QGroupBox(tr("Reticle"), this);
    auto* reticleRow = new QHBoxLayout(reticle);
    m_reticleUp = MakeButton(QStringLiteral("+"), "reticleUp", reticle);
    m_reticleDown = MakeButton(QStringLiteral("-"), "reticleDown", reticle);
    reticleRow->addWidget(m_reticleUp);
    reticleRow->addWidget(m_reticleDown);

    // Backlash.
    auto* backlash = new QGroupBox(tr("Backlash"), this);
    auto* backlashGrid = new QGridLayout(backlash);
    m_decBacklashField = MakeBacklashField("decBacklash", backlash);
    m_raBacklashField = MakeBacklashField("raBacklash", backlash);
    m_setDec = MakeButton(tr("Set Dec"), "setDec", backlash);
    m_setRa = MakeButton(tr("Set RA"), "setRa", backlash);
    m_backlashTests = MakeButton(tr("Backlash\nTests"), "backlashTests", backlash);
    backlashGrid->addWidget(new QLabel(tr("Arc Secs"), backlash), 0, 0, Qt::AlignCenter);
    backlashGrid->addWidget(m_decBacklashField, 1, 0);
    backlashGrid->addWidget(m_setDec, 1, 1);
    backlashGrid->addWidget(m_raBacklashField, 2, 0);
    backlashGrid->addWidget(m_setRa, 2, 1);
    backlashGrid->addWidget(m_backlashTests, 1, 2, 2, 1);
    // "Arc Secs" heads both fields.
    m_decBacklashField->setAccessibleName(tr("Arc Secs: Dec"));
    m_raBacklashField->setAccessibleName(tr("Arc Secs: RA"));

    top->addWidget(pem, 0, 0);
    top->addWidget(record, 0, 1);
    top->addWidget(focus, 1, 0);
    top->addWidget(reticle, 1, 1, Qt::AlignTop);
    top->addWidget(backlash, 2, 0, 1, 2);
    top->setRowStretch(3, 1);

    connect(m_pemOn, &QPushButton::clicked, this, &CPemDialog::OnPemOn);
    connect(m_pemOff, &QPushButton::clicked, this, &CPemDialog::OnPemOff);
    connect(m_pemRecord, &QPushButton::clicked, this, &CPemDialog::OnPemRecord);
    connect(m_stopTimer, &QPushButton::clicked, this, &CPemDialog::OnStopTimer);
    connect(m_reticleUp, &QPushButton::clicked, this, &CPemDialog::OnReticleUp);
    connect(m_reticleDown, &QPushButton::clicked, this, &CPemDialog::OnReticleDown);
    connect(m_slow, &QRadioButton::clicked, this, [this] { OnFocusSpeed(Slow); });
    connect(m_fast, &QRadioButton::clicked, this, [this] { OnFocusSpeed(Fast); });
    connect(m_resetPosition, &QPushButton::clicked, this, &CPemDialog::OnResetPosition);
    connect(m_setDec, &QPushButton::clicked, this, &CPemDialog::OnSetDec);
    connect(m_setRa, &QPushButton::clicked, this, &CPemDialog::OnSetRa);
    connect(m_backlashTests, &QPushButton::clicked, this, &CPemDialog::OnBacklashTests);
    FocusLossAction::Install(m_raBacklashField, [this] { OnRaBacklashFocusLoss(); });
    FocusLossAction::Install(m_decBacklashField, [this] { OnDecBacklashFocusLoss(); });
}

// ---------------------------------------------------------------- showing

void CPemDialog::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The settings are read once. Later shows keep the values in memory, and until the first show
    // the members hold the defaults from the header.
    if (!m_firstShown) {
        m_firstShown = true;
        LoadSettings();
    }
    OnActivated();
}

void CPemDialog::LoadSettings()
{
    // The arguments after the key are the default and the lowest and highest value: Slow within
    // Slow to Fast here, and 0 to kMaxBacklash for the two backlash values.
    m_focusSpeed = SettingsStore::ReadInt(kSection, QStringLiteral("FocusSpeed"), Slow, Slow, Fast);
    m_decBacklash = SettingsStore::ReadInt(kSection, QStringLiteral("DecBacklash"), kDefaultDecBacklash, 0,
                                           kMaxBacklash);
    m_raBacklash = SettingsStore::ReadInt(kSection, QStringLiteral("RaBacklash"), kDefaultRaBacklash, 0,
                                          kMaxBacklash);
    (m_focusSpeed == Fast ? m_fast : m_slow)->setChecked(true);
    WriteIntField(m_decBacklashField, m_decBacklash);
    WriteIntField(m_raBacklashField, m_raBacklash);
    // The speed command and the step are left empty here and filled in by ConfigureFocusSpeed
    // below. In the reverse order these calls would replace the real speed with an empty command
    // and a step of 0.
    m_focusPlus->Pulser().Configure(kFocusIn, kFocusStop, {}, 0);
    m_focusMinus->Pulser().Configure(kFocusOut, kFocusStop, {}, 0);
    ConfigureFocusSpeed();
    ShowFocusPosition();
}

// Works out the button states anew at each show, since guiding may have started or ended on
// another page while this one was hidden. Recording is barred by running pulses alone, the
// backlash tests by the wider OtherWorkRunning.
void CPemDialog::OnActivated()
{
    // A record clock already running keeps its button disabled.
    m_pemRecord->setEnabled(!PulseGuidingRunning() && !m_recordTimer.isActive());
    m_backlashTests->setEnabled(!OtherWorkRunning());
}

bool CPemDialog::PulseGuidingRunning() const
{
    return m_sheet.Mount().Guiding().IsPulseRunning();
}

bool CPemDialog::OtherWorkRunning() const
{
    const GuidingService& guiding = m_sheet.Mount().Guiding();
    if (guiding.IsPulseRunning() || guiding.IsGuidingOn())
        return true;
    return m_sheet.Session().PageBusyBesides(this);
}

// The flag is kept in the session, not in the page, so code outside the page can read it without
// knowing the dialog.
void CPemDialog::SetBacklashTestOpen(bool open)
{
    m_sheet.Session().SetBacklashTestOpen(open);
}

bool CPemDialog::IsBacklashTestOpen() const
{
    return m_sheet.Session().BacklashTestOpen();
}

CBacklashTestDialog* CPemDialog::BacklashTestDialog() const
{
    return m_testDialog;
}

int CPemDialog::HelpContext(int tableContext) const
{
    // While the test dialog is open, help shows its topic in place of the one the caller passed
    // in.
    return IsBacklashTestOpen() ? CBacklashTestDialog::kHelpContext : tableContext;
}

// ---------------------------------------------------------------- PEM

void CPemDialog::SetLastSent(const QString& text)
{
    m_lastSent->setText(text);
}

QString CPemDialog::LastSent() const
{
    return m_lastSent->text();
}

void CPemDialog::OnPemOn()
{
    if (QueueFixedCommand(m_sheet.Link(), QByteArrayLiteral(":pP#")))
        SetLastSent(QStringLiteral("ON"));
}

void CPemDialog::OnPemOff()
{
    if (QueueFixedCommand(m_sheet.Link(), QByteArrayLiteral(":p#")))
        SetLastSent(QStringLiteral("off"));
}

void CPemDialog::OnPemRecord()
{
    QMessageBox box(QMessageBox::Question, QString::fromLatin1(kAppTitle),
                    QString::fromLatin1(kRecordQuestion), QMessageBox::Yes | QMessageBox::No, window());
    box.setObjectName(QStringLiteral("pemRecordQuestion"));
    // The connection may have ended (or another begun) while the box was
    // open: then nothing is sent and no record runs.
    const uint32_t connection = m_sheet.Link().Connection();
    if (box.exec() != QMessageBox::Yes || !m_sheet.Link().IsSameConnection(connection))
        return;
    if (!QueueFixedCommand(m_sheet.Link(), QByteArrayLiteral(":pR#")))
        return;
    SetLastSent(QStringLiteral("RECORD"));
    m_recordSeconds = 0;
    ShowRecordTime();
    m_recordTimer.start();
    m_stopTimer->setEnabled(true);
    m_pemOn->setEnabled(false);
    m_pemOff->setEnabled(false);
    m_pemRecord->setEnabled(false);
}

void CPemDialog::OnRecordTick()
{
    // Counts timer ticks and does not read a clock, so the shown time is the number of ticks since
    // the record began.
    ++m_recordSeconds;
    ShowRecordTime();
}

void CPemDialog::ShowRecordTime()
{
    // Minutes are not folded into hours, and seconds are padded to two digits: 75 gives 1:15, 605
    // gives 10:05 and 3661 gives 61:01.
    m_recordTime->setText(QString::asprintf("%d:%02d", m_recordSeconds / 60, m_recordSeconds % 60));
}

void CPemDialog::OnStopTimer()
{
    // The mount records on; only the clock here stops.
    EndRecordTimer();
}

// Shared by the Stop Timer button and a connection that is going. The seconds are not cleared, so
// the last time stays on show until the next record.
void CPemDialog::EndRecordTimer()
{
    m_recordTimer.stop();
    m_stopTimer->setEnabled(false);
    m_pemOn->setEnabled(true);
    m_pemOff->setEnabled(true);
    // PEM Record comes back only if no pulse guiding is running, the same rule as in OnActivated.
    m_pemRecord->setEnabled(!PulseGuidingRunning());
}

// ---------------------------------------------------------------- reticle

void CPemDialog::OnReticleUp()
{
    QueueFixedCommand(m_sheet.Link(), QByteArrayLiteral(":B+#"));
}

void CPemDialog::OnReticleDown()
{
    QueueFixedCommand(m_sheet.Link(), QByteArrayLiteral(":B-#"));
}

// ---------------------------------------------------------------- focuser

void CPemDialog::OnFocusSpeed(FocusSpeed speed)
{
    // The old speed is kept because clicking the selected button again also lands here, and that
    // must not clear the count.
    const int before = m_focusSpeed;
    m_focusSpeed = speed;
    (speed == Fast ? m_fast : m_slow)->setChecked(true);
    SettingsStore::WriteInt(kSection, QStringLiteral("FocusSpeed"), m_focusSpeed);
    ConfigureFocusSpeed();
    if (m_focusSpeed != before) {
        // Slow and Fast pulses count differently, so a change of speed starts the count over: 300
        // reached at Fast becomes 0 on switching to Slow.
        m_focusPosition = 0;
        ShowFocusPosition();
    }
}

void CPemDialog::ConfigureFocusSpeed()
{
    const bool fast = m_focusSpeed == Fast;
    const QByteArray& command = fast ? kFocusFast : kFocusSlow;
    const int step = fast ? kFastStep : kSlowStep;
    // Both buttons get the same speed command and opposite steps. At Fast, three pulses of plus
    // and one of minus leave the count at 200.
    m_focusPlus->Pulser().SetSpeed(command, step);
    m_focusMinus->Pulser().SetSpeed(command, -step);
}

void CPemDialog::OnResetPosition()
{
    // Clears the count alone. No command is sent and the focuser stays where it is.
    m_focusPosition = 0;
    ShowFocusPosition();
}

void CPemDialog::ShowFocusPosition()
{
    m_position->setText(QString::number(m_focusPosition));
}

// ---------------------------------------------------------------- backlash

void CPemDialog::OnRaBacklashFocusLoss()
{
    // An empty result means the text was not accepted: the stored value and the setting then stay
    // as they were.
    if (const auto value = ReadPositiveIntField(m_raBacklashField, 0, kMaxBacklash)) {
        m_raBacklash = *value;
        SettingsStore::WriteInt(kSection, QStringLiteral("RaBacklash"), m_raBacklash);
    }
}

void CPemDialog::OnDecBacklashFocusLoss()
{
    if (const auto value = ReadPositiveIntField(m_decBacklashField, 0, kMaxBacklash)) {
        m_decBacklash = *value;
        SettingsStore::WriteInt(kSection, QStringLiteral("DecBacklash"), m_decBacklash);
    }
}

void CPemDialog::OnSetDec()
{
    // Sends the stored value, not the text in the field, so what goes out has passed the range
    // check.
    m_sheet.Link().SendDecBacklash(m_decBacklash);
}

void CPemDialog::OnSetRa()
{
    m_sheet.Link().SendRaBacklash(m_raBacklash);
}

// ---------------------------------------------------------------- backlash tests

void CPemDialog::OnBacklashTests()
{
    if (m_testDialog)
        return;
    // The tests' rate and moves would fight guiding, and the suspended poll
    // would stall a park's slew east.
    if (OtherWorkRunning()) {
        m_backlashTests->setEnabled(false);
        return;
    }
    auto* dialog = new CBacklashTestDialog(m_output, {}, window());
    dialog->SetMotionOwner(&m_sheet.Mount().Motions());
    dialog->setWindowModality(Qt::ApplicationModal);
    m_testDialog = dialog;
    connect(dialog, &CBacklashTestDialog::helpRequested, this, [this] { m_sheet.OnHelp(0); });
    connect(dialog, &QDialog::finished, this, &CPemDialog::OnTestDialogFinished);
    SetBacklashTestOpen(true);
    dialog->show();
}

void CPemDialog::OnTestDialogFinished()
{
    SetBacklashTestOpen(false);
    // This runs inside the dialog's own finished signal, so deleting it directly would destroy the
    // sender in the middle of its call. The deletion waits for the event loop.
    if (m_testDialog)
        m_testDialog->deleteLater();
    // The pointer would clear itself only once the deferred deletion has run. Clearing it now lets
    // the tests be opened again at once.
    m_testDialog = nullptr;
}

// ---------------------------------------------------------------- connection

void CPemDialog::OnConnectionGoing()
{
    // The port is still open: a moving focuser is stopped now.
    m_focusPlus->Abandon();
    m_focusMinus->Abandon();
    // Without a running clock the PEM buttons are not locked by a record, so there is nothing to
    // undo.
    if (m_recordTimer.isActive())
        EndRecordTimer();
    if (m_testDialog)
        m_testDialog->Abort();
}
