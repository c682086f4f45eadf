#include "guiding/PulseGuiderPage.h"

#include "guiding/DirectionButton.h"
#include "guiding/FocusLossAction.h"
#include "guiding/GuideSettingsStore.h"
#include "guiding/ManualMove.h"
#include "guiding/MeasureResultDialog.h"
#include "link/CommandLog.h"
#include "link/MountLink.h"
#include "shell/AppTitle.h"
#include "mount/ConnectionSession.h"
#include "shell/FieldCaption.h"
#include "shell/FieldValidation.h"
#include "mount/MotionOwner.h"
#include "mount/MountLayer.h"
#include "shell/PageHost.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>
#include <cstring>
#include <utility>

namespace {

const char* const kUnknownFirmware =
    "Unknown Firmware Revision. Try disconnecting and reconnecting to the mount to get firmware version";
const char* const kPulseGroupCaption = "Pulse Guiding";
const char* const kOffsetGroupCaption = "Set RA/Dec Offset Rate";

QLineEdit* MakeField(const char* name, bool readOnly, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(QString::fromLatin1(name));
    field->setAlignment(Qt::AlignCenter);
    field->setReadOnly(readOnly);
    if (readOnly)
        field->setFocusPolicy(Qt::NoFocus);
    return field;
}

QPushButton* MakeButton(const char* caption, const char* name, QWidget* parent)
{
    auto* button = new QPushButton(QString::fromLatin1(caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    return button;
}

QPushButton* MakeTinyButton(const char* caption, const char* name, QWidget* parent)
{
    QPushButton* button = MakeButton(caption, name, parent);
    button->setFixedWidth(button->fontMetrics().horizontalAdvance(QStringLiteral("+")) * 4);
    return button;
}

QLabel* MakeCentredText(const char* name, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignCenter);
    // Reserves room for a text as long as the sample, so the layout does not shift as shorter and
    // longer rates follow each other.
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance(QStringLiteral("-12.00000")) + 8);
    return label;
}

} // namespace

CMarrowtideDlg::CMarrowtideDlg(PageHost& sheet, QWidget* parent)
    : QWidget(parent), m_sheet(sheet), m_guiding(sheet.Mount().Guiding())
{
    setObjectName(QStringLiteral("pulseGuiderPage"));
    GuidingService* guiding = &m_guiding;
    auto moveLink = std::make_shared<MountManualMoveLink>(sheet.Link(), [guiding] { return &guiding->Engine(); });
    // The pad's moves are declared to the motion owner: a park or go-to
    // lets go of a held button first, and a release ends a running park.
    moveLink->SetMoveHooks(
        [this] {
            m_sheet.Mount().Motions().Begin(Motion::Pad, QStringLiteral("Pulse Guider pad"),
                                    [this](const QString&) { EndPadHolds(); });
        },
        [this] {
            m_sheet.Mount().Motions().End(Motion::Pad);
            m_sheet.Mount().Motions().MountStopped(QStringLiteral("a direction button's release"));
        });
    m_moveLink = moveLink;

    BuildControls();
    connect(&m_guiding, &GuidingService::fieldShown, this, &CMarrowtideDlg::ShowField);
    connect(&m_guiding, &GuidingService::message, this, &CMarrowtideDlg::ShowMessage);
    connect(&m_guiding, &GuidingService::guidingChanged, this, &CMarrowtideDlg::ShowGuidingOn);
    connect(&m_guiding, &GuidingService::driftDisplayArmed, this, &CMarrowtideDlg::SetDriftDisplayArmed);
    connect(&m_guiding, &GuidingService::timerPriorityRefused, this, &CMarrowtideDlg::SayTimerPriority);
}

CMarrowtideDlg::~CMarrowtideDlg()
{
    // An automation object outlives the page; it must not reach it any more.
    if (m_autoProxy)
        m_autoProxy->OnDialogGone();
    // The measuring tool's ticks end with the page.
    if (m_measuring)
        m_guiding.SetTicking(false);
    // A held pad button is let go while the engine is still there; the
    // sheet's motion owner may be gone already.
    static_cast<MountManualMoveLink&>(*m_moveLink).SetMoveHooks({}, {});
    EndPadHolds();
}

void CMarrowtideDlg::SayTimerPriority(const QString& text)
{
    auto* note = new QLabel(text, this);
    note->setObjectName(QStringLiteral("timerPriorityNote"));
    note->setWordWrap(true);
    layout()->addWidget(note);
    if (CommandLog* log = m_sheet.Link().Log())
        log->LogError(text);
}

void CMarrowtideDlg::BuildControls()
{
    auto* top = new QVBoxLayout(this);

    // Rates, On/Off, guide speed.
    m_guidingGroup = new QGroupBox(QString::fromLatin1(kPulseGroupCaption), this);
    m_guidingGroup->setObjectName(QStringLiteral("guidingGroup"));
    auto* guiding = new QGridLayout(m_guidingGroup);
    m_raField = MakeField("raRate", false, m_guidingGroup);
    m_decField = MakeField("decRate", false, m_guidingGroup);
    m_raUp = MakeTinyButton("+", "raUp", m_guidingGroup);
    m_raDown = MakeTinyButton("-", "raDown", m_guidingGroup);
    m_decUp = MakeTinyButton("+", "decUp", m_guidingGroup);
    m_decDown = MakeTinyButton("-", "decDown", m_guidingGroup);
    m_raCommanded = MakeCentredText("raCommanded", m_guidingGroup);
    m_decCommanded = MakeCentredText("decCommanded", m_guidingGroup);
    m_onButton = MakeButton("On", "onButton", m_guidingGroup);
    m_offButton = MakeButton("Off", "offButton", m_guidingGroup);
    m_guideRate = MakeField("guideRate", true, m_guidingGroup);
    const int fieldWidth = m_raField->fontMetrics().horizontalAdvance(QStringLiteral("-12.000000")) + 16;
    for (QLineEdit* field : {m_raField, m_decField, m_guideRate})
        field->setFixedWidth(fieldWidth);
    guiding->addWidget(MakeFieldCaption(tr("RA (ArcSec/Sec)"), m_raField), 0, 0);
    guiding->addWidget(m_raField, 0, 1);
    guiding->addWidget(m_raUp, 0, 2);
    guiding->addWidget(m_raDown, 0, 3);
    guiding->addWidget(m_raCommanded, 0, 4);
    guiding->addWidget(MakeFieldCaption(tr("Dec (ArcSec/Sec)"), m_decField), 1, 0);
    guiding->addWidget(m_decField, 1, 1);
    guiding->addWidget(m_decUp, 1, 2);
    guiding->addWidget(m_decDown, 1, 3);
    guiding->addWidget(m_decCommanded, 1, 4);
    auto* onOff = new QHBoxLayout;
    onOff->addWidget(m_onButton);
    onOff->addWidget(m_offButton);
    onOff->addSpacing(12);
    onOff->addWidget(MakeFieldCaption(tr("Pulse Guide Rate:"), m_guideRate));
    onOff->addWidget(m_guideRate);
    onOff->addStretch(1);
    guiding->addLayout(onOff, 2, 0, 1, 5);
    guiding->setColumnStretch(5, 1);

    // Live pulse figures.
    auto* status = new QGroupBox(tr("Realtime Status"), this);
    auto* statusGrid = new QGridLayout(status);
    m_raOn = MakeField("raPulseOn", true, status);
    m_raOff = MakeField("raPulseOff", true, status);
    m_raPulses = MakeField("raPulses", true, status);
    m_decOn = MakeField("decPulseOn", true, status);
    m_decOff = MakeField("decPulseOff", true, status);
    m_decPulses = MakeField("decPulses", true, status);
    statusGrid->addWidget(new QLabel(tr("RA"), status), 0, 1, Qt::AlignCenter);
    statusGrid->addWidget(new QLabel(tr("Dec"), status), 0, 2, Qt::AlignCenter);
    statusGrid->addWidget(new QLabel(tr("Pulse On:"), status), 1, 0);
    statusGrid->addWidget(m_raOn, 1, 1);
    statusGrid->addWidget(m_decOn, 1, 2);
    statusGrid->addWidget(new QLabel(tr("Pulse Off:"), status), 2, 0);
    statusGrid->addWidget(m_raOff, 2, 1);
    statusGrid->addWidget(m_decOff, 2, 2);
    statusGrid->addWidget(new QLabel(tr("Pulses:"), status), 3, 0);
    statusGrid->addWidget(m_raPulses, 3, 1);
    statusGrid->addWidget(m_decPulses, 3, 2);
    // Each row's caption covers an RA and a Dec field.
    for (const auto& [field, name] : {std::pair{m_raOn, tr("Pulse On: RA")}, {m_decOn, tr("Pulse On: Dec")},
                                      {m_raOff, tr("Pulse Off: RA")}, {m_decOff, tr("Pulse Off: Dec")},
                                      {m_raPulses, tr("Pulses: RA")}, {m_decPulses, tr("Pulses: Dec")}})
        field->setAccessibleName(name);
    // The pulse timer's lateness over the last minute, while pulse guiding.
    m_timing = MakeField("timingField", true, status);
    statusGrid->addWidget(MakeFieldCaption(tr("Timer Late:"), m_timing), 4, 0);
    statusGrid->addWidget(m_timing, 4, 1, 1, 2);

    // The rate measuring tool.
    auto* measure = new QGroupBox(tr("Measure Rate Tool"), this);
    auto* measureLayout = new QHBoxLayout(measure);
    auto* measureLeft = new QGridLayout;
    m_measureStart = MakeButton("Start", "measureStart", measure);
    m_measureStop = MakeButton("Stop", "measureStop", measure);
    m_measureStop->setEnabled(false);
    m_measureTime = MakeField("measureTime", true, measure);
    m_dRa = MakeField("dRa", true, measure);
    m_dDec = MakeField("dDec", true, measure);
    measureLeft->addWidget(m_measureStart, 0, 0);
    measureLeft->addWidget(m_measureStop, 0, 1);
    measureLeft->addWidget(MakeFieldCaption(tr("Time"), m_measureTime), 1, 0);
    measureLeft->addWidget(m_measureTime, 1, 1);
    measureLeft->addWidget(MakeFieldCaption(tr("dRA"), m_dRa), 2, 0);
    measureLeft->addWidget(m_dRa, 2, 1);
    measureLeft->addWidget(MakeFieldCaption(tr("dDec"), m_dDec), 3, 0);
    measureLeft->addWidget(m_dDec, 3, 1);
    measureLayout->addLayout(measureLeft);

    // Pad: NE N NW / E centre W / SE S SW (east on the left, as on the sky).
    static const char* const captions[8] = {"NE", "N", "NW", "E", "W", "SE", "S", "SW"};
    static const int cells[8][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}, {2, 2}};
    auto* pad = new QGridLayout;
    std::array<CDirectionButton*, kDirectionCount> buttons{};
    for (int i = 0; i < 8; ++i) {
        m_pad[i] = new CDirectionButton(m_moveLink, measure);
        m_pad[i]->setObjectName(QStringLiteral("pad") + QLatin1String(captions[i]));
        m_pad[i]->setProperty("controlId", kPadIds[i]);
        buttons[i] = m_pad[i];
        m_pad[i]->setEnabled(false);
        pad->addWidget(m_pad[i], cells[i][0], cells[i][1]);
    }
    m_padRate = MakeCentredText("padRate", measure);
    m_padRate->setMinimumWidth(0);
    m_padRate->setText(QStringLiteral(" "));
    m_padRate->setEnabled(false);
    pad->addWidget(m_padRate, 1, 1);
    measureLayout->addLayout(pad);
    m_table = MakeDirectionTable(buttons);
    ApplyDirectionTable(m_table, 0);

    auto* lower = new QHBoxLayout;
    lower->addWidget(status);
    lower->addWidget(measure);
    top->addWidget(m_guidingGroup);
    top->addLayout(lower);
    top->addStretch(1);

    m_offButton->setEnabled(false);

    connect(m_onButton, &QPushButton::clicked, this, &CMarrowtideDlg::OnGuidingOn);
    connect(m_offButton, &QPushButton::clicked, this, &CMarrowtideDlg::OnGuidingOff);
    connect(m_measureStart, &QPushButton::clicked, this, &CMarrowtideDlg::OnMeasureStart);
    connect(m_measureStop, &QPushButton::clicked, this, &CMarrowtideDlg::OnMeasureStop);
    connect(m_raUp, &QPushButton::clicked, this, &CMarrowtideDlg::OnRaUp);
    connect(m_raDown, &QPushButton::clicked, this, &CMarrowtideDlg::OnRaDown);
    connect(m_decUp, &QPushButton::clicked, this, &CMarrowtideDlg::OnDecUp);
    connect(m_decDown, &QPushButton::clicked, this, &CMarrowtideDlg::OnDecDown);
    FocusLossAction::Install(m_raField, [this] { OnRaFieldFocusLoss(); });
    FocusLossAction::Install(m_decField, [this] { OnDecFieldFocusLoss(); });
}

QPushButton* CMarrowtideDlg::PadButton(int id) const
{
    // An id that is not in kPadIds yields null, so the caller has to check the result.
    for (int i = 0; i < 8; ++i) {
        if (kPadIds[i] == id)
            return m_pad[i];
    }
    return nullptr;
}

// ---------------------------------------------------------------- window

bool CMarrowtideDlg::event(QEvent* event)
{
    // Leaving the tabs (disconnecting) ends this page's window; it is
    // created again the next time it is shown.
    if (event->type() == QEvent::ParentChange && !qobject_cast<QStackedWidget*>(parentWidget()))
        m_windowCreated = false;
    // A QTabWidget keeps its pages in an inner QStackedWidget, so moving into the tabs leaves the
    // flag alone, while any other parent, or none, clears it. The next showEvent then runs
    // OnWindowCreated again.
    return QWidget::event(event);
}

void CMarrowtideDlg::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The set-up runs once per window, before the activation step that every show repeats. The
    // flag is set first, so a show event arriving while OnWindowCreated has its message box open
    // does not start it a second time.
    if (!m_windowCreated) {
        m_windowCreated = true;
        OnWindowCreated();
    }
    OnActivated();
}

void CMarrowtideDlg::OnWindowCreated()
{
    m_guiding.Reset();
    m_offButton->setEnabled(false);
    m_onButton->setEnabled(true);

    const QByteArray version = m_sheet.FirmwareVersion().toLatin1();
    m_guiding.SetFirmware(version);
    if (version.isEmpty())
        ShowMessage(QString::fromLatin1(kUnknownFirmware));
    m_guidingGroup->setTitle(QString::fromLatin1(m_guiding.Engine().OffsetRateMode ? kOffsetGroupCaption
                                                                          : kPulseGroupCaption));
}

void CMarrowtideDlg::OnActivated()
{
    // The button rate the direction buttons move at, once one is chosen.
    const MountLink& link = m_sheet.Link();
    m_padRate->setText(link.m_buttonRateCommand.isEmpty() ? QStringLiteral(" ")
                                                          : QString::fromLatin1(link.ButtonRateName()));
    ApplyPadTable();
    WriteFields();
}

// ---------------------------------------------------------------- fields

bool CMarrowtideDlg::ReadFields()
{
    GuideSettings& s = m_guiding.Engine().Settings();
    const auto ra = ReadDoubleField(m_raField, -GuideSettings::kMaxRate, GuideSettings::kMaxRate);
    if (!ra)
        return false;
    s.raRate = *ra;
    const auto dec = ReadDoubleField(m_decField, -GuideSettings::kMaxRate, GuideSettings::kMaxRate);
    if (!dec)
        return false;
    s.decRate = *dec;
    return true;
}

void CMarrowtideDlg::WriteFields()
{
    WriteDoubleField(m_raField, m_guiding.Engine().Settings().raRate);
    WriteDoubleField(m_decField, m_guiding.Engine().Settings().decRate);
}

// ---------------------------------------------------------------- On / Off

void CMarrowtideDlg::OnGuidingOn()
{
    if (!m_guiding.BeginGuiding())
        return;
    ReadFields(); // goes on with the members' values when a field is refused
    m_guiding.RequestStart();
}

void CMarrowtideDlg::ShowGuidingOn(bool on)
{
    m_onButton->setEnabled(!on);
    m_offButton->setEnabled(on);
    m_measureStart->setEnabled(!on);
    if (on)
        m_measureStop->setEnabled(false);
}

void CMarrowtideDlg::OnGuidingOff()
{
    m_guiding.TurnGuidingOff();
}

// ---------------------------------------------------------------- rates

void CMarrowtideDlg::StepRate(PulseGuidingEngine::Axis axis, double step)
{
    if (!ReadFields())
        return;
    double& rate = axis == PulseGuidingEngine::Ra ? m_guiding.Engine().Settings().raRate : m_guiding.Engine().Settings().decRate;
    if (step > 0 ? rate <= kRateStepLimit : rate >= -kRateStepLimit) {
        rate += step;
        WriteFields();
        OnRateFieldFocusLoss(axis);
    }
}

void CMarrowtideDlg::OnRaUp() { StepRate(PulseGuidingEngine::Ra, kRateStep); }
void CMarrowtideDlg::OnRaDown() { StepRate(PulseGuidingEngine::Ra, -kRateStep); }
void CMarrowtideDlg::OnDecUp() { StepRate(PulseGuidingEngine::Dec, kRateStep); }
void CMarrowtideDlg::OnDecDown() { StepRate(PulseGuidingEngine::Dec, -kRateStep); }
void CMarrowtideDlg::OnRaFieldFocusLoss() { OnRateFieldFocusLoss(PulseGuidingEngine::Ra); }
void CMarrowtideDlg::OnDecFieldFocusLoss() { OnRateFieldFocusLoss(PulseGuidingEngine::Dec); }

void CMarrowtideDlg::OnRateFieldFocusLoss(PulseGuidingEngine::Axis axis)
{
    if (!ReadFields())
        return;
    if (axis == PulseGuidingEngine::Ra)
        SaveRaRate(m_guiding.Engine().Settings().raRate);
    else
        SaveDecRate(m_guiding.Engine().Settings().decRate);
    if (m_guiding.Engine().IsPulseRunning()) {
        m_guiding.Engine().StopPulseTimersForRestart();
        OnGuidingOn();
    } else if (m_guiding.Engine().OffsetRateMode && m_guiding.IsGuidingOn()) {
        m_guiding.Engine().SendOffsetRate(axis);
    }
}

// ---------------------------------------------------------------- connection

void CMarrowtideDlg::OnConnectionGoing()
{
    EndPadHolds(); // its stop before guiding's own
    if (m_measuring)
        EndMeasuring();
    m_drift.Reset();
    m_guiding.OnConnectionGoing();
}

QString CMarrowtideDlg::BusyMessage() const
{
    return m_guiding.Engine().IsPulseRunning() ? QStringLiteral("Cannot %1 - Pulse Guiding Active") : QString();
}

void CMarrowtideDlg::OnRa(const RaValue& ra, const QByteArray&)
{
    OnDriftRa(ra);
}

void CMarrowtideDlg::OnDec(const DecValue& dec, const QByteArray&)
{
    OnDriftDec(dec);
}

// ---------------------------------------------------------------- drift display

void CMarrowtideDlg::OnDriftRa(const RaValue& ra)
{
    if (const auto text = m_drift.OnRaNow(ra, m_guiding.Engine().IsPulseRunning()))
        m_dRa->setText(*text);
}

void CMarrowtideDlg::OnDriftDec(const DecValue& dec)
{
    if (const auto text = m_drift.OnDecNow(dec, m_guiding.Engine().IsPulseRunning()))
        m_dDec->setText(*text);
}

// ---------------------------------------------------------------- measuring tool

void CMarrowtideDlg::ApplyPadTable()
{
    ApplyDirectionTable(m_table, ReadDirectionOptions().Variant());
}

void CMarrowtideDlg::SetPadEnabled(bool enabled)
{
    for (CDirectionButton* button : m_pad)
        button->setEnabled(enabled);
    m_padRate->setEnabled(enabled);
}

void CMarrowtideDlg::EndPadHolds()
{
    // Each button is told in turn instead of looking for the one that is held.
    for (CDirectionButton* button : m_pad) {
        if (button)
            button->EndHold();
    }
}

void CMarrowtideDlg::OnMeasureStart()
{
    m_measuring = true;
    m_measureStart->setEnabled(false);
    m_measureStop->setEnabled(true);
    m_onButton->setEnabled(false);
    m_drift.Arm();
    m_guiding.Engine().TickCount = 0;
    m_measureTime->setText(QStringLiteral("0 Secs"));
    m_guiding.SetTicking(true);
    SetPadEnabled(true);
}

void CMarrowtideDlg::EndMeasuring()
{
    m_guiding.SetTicking(false);
    m_measuring = false;
    SetPadEnabled(false); // lets go of a held pad button
    m_measureStart->setEnabled(true);
    m_measureStop->setEnabled(false);
    m_onButton->setEnabled(true);
}

void CMarrowtideDlg::OnMeasureStop()
{
    if (!m_measuring)
        return;
    // The result is taken first and held by value, so readings that arrive while the dialog's
    // event loop runs cannot alter the figures it shows.
    const DriftMeasure::Result result = m_drift.Stop();
    EndMeasuring();
    CMeasureResultDialog dialog(result, window());
    // Rates() refers to a member of the dialog, so it is used while the dialog still exists.
    if (dialog.exec() == QDialog::Accepted)
        UseMeasuredRates(dialog.Rates());
}

void CMarrowtideDlg::TakeMeasuredRate(PulseGuidingEngine::Axis axis, double rate)
{
    double& member = axis == PulseGuidingEngine::Ra ? m_guiding.Engine().Settings().raRate : m_guiding.Engine().Settings().decRate;
    const double previous = member;
    member = rate;
    WriteFields();
    OnRateFieldFocusLoss(axis); // refuses a rate outside the range with the field's prompt
    if (!(std::abs(rate) <= GuideSettings::kMaxRate)) {
        // Neither kept nor used: guiding must not start at a rate the
        // field refused.
        member = previous;
        WriteFields();
    }
}

void CMarrowtideDlg::UseMeasuredRates(const MeasuredRates& rates)
{
    // The axes are taken one after the other, since each has its own range check, saving and
    // restore. One refused rate therefore does not stop the other from being tried.
    if (rates.useDec)
        TakeMeasuredRate(PulseGuidingEngine::Dec, rates.decRate);
    if (rates.useRa)
        TakeMeasuredRate(PulseGuidingEngine::Ra, rates.raRate);
}

// ---------------------------------------------------------------- PulseGuideHost

void CMarrowtideDlg::ShowField(PulseGuideHost::Field field, const QString& text)
{
    using Field = PulseGuideHost::Field;
    QWidget* target = nullptr;
    switch (field) {
    case Field::GuideRate: target = m_guideRate; break;
    case Field::RaOn: target = m_raOn; break;
    case Field::RaOff: target = m_raOff; break;
    case Field::RaPulses: target = m_raPulses; break;
    case Field::DecOn: target = m_decOn; break;
    case Field::DecOff: target = m_decOff; break;
    case Field::DecPulses: target = m_decPulses; break;
    case Field::RaCommanded: m_raCommanded->setText(text); return;
    case Field::DecCommanded: m_decCommanded->setText(text); return;
    case Field::Time: target = m_measureTime; break;
    case Field::TimerLateness: target = m_timing; break;
    }
    if (auto* edit = qobject_cast<QLineEdit*>(target))
        edit->setText(text);
}

void CMarrowtideDlg::ShowMessage(const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kAppTitle), text, QMessageBox::Ok,
                    window());
    box.exec();
}

void CMarrowtideDlg::SetDriftDisplayArmed(bool armed)
{
    // This is the same drift object that the measuring tool arms and stops, so arming it here
    // during a measurement would disturb the tool's figures.
    if (armed)
        m_drift.Arm();
    else
        m_drift.Disarm();
}
