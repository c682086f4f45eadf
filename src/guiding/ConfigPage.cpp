#include "guiding/ConfigPage.h"

#include "guiding/FocusLossAction.h"
#include "guiding/GuideSettingsStore.h"
#include "shell/FieldValidation.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStackedWidget>
#include <QVBoxLayout>

CConfigureDialog::CConfigureDialog(PulseGuidingEngine& engine, QWidget* parent)
    : QWidget(parent), m_engine(engine), m_members(engine.Settings())
{
    setObjectName(QStringLiteral("configPage"));
    auto* top = new QVBoxLayout(this);
    auto* group = new QGroupBox(tr("Marrowtide Configuration"), this);
    auto* grid = new QGridLayout(group);

    auto addRow = [&](int row, const QString& label, const char* name, const QString& unit) {
        auto* field = new QLineEdit(group);
        field->setObjectName(QString::fromLatin1(name));
        field->setAlignment(Qt::AlignCenter);
        field->setFixedWidth(field->fontMetrics().horizontalAdvance(QStringLiteral("180.000000")) + 16);
        auto* caption = new QLabel(label, group);
        caption->setBuddy(field);
        // The label and the unit, as a screen reader should say it.
        field->setAccessibleName(unit.isEmpty() ? label : label + QLatin1Char(' ') + unit);
        grid->addWidget(caption, row, 0);
        grid->addWidget(field, row, 1);
        if (!unit.isEmpty())
            grid->addWidget(new QLabel(unit, group), row, 2);
        FocusLossAction::Install(field, [this] { OnFieldFocusLoss(); });
        return field;
    };
    const QString unit = tr("ArcSec/Sec");
    m_max025X = addRow(0, tr("Use 0.25x Guide Rate up to:"), "maxForRate025X", unit);
    m_max050X = addRow(1, tr("Use 0.50x Guide Rate up to:"), "maxForRate050X", unit);
    m_max1X = addRow(2, tr("Use 1x Guide Rate up to:"), "maxForRate1X", unit);
    m_max12X = addRow(3, tr("Use 12X Guide Rate up to:"), "maxForRate12X", unit);
    m_maxPulses = addRow(4, tr("Max Pulses Per Second:"), "maxPulsesPerSec", QString());
    m_maxPulses->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_maxPulses));

    // Items in the order of the stored values.
    m_correction = new QComboBox(group);
    m_correction->setObjectName(QStringLiteral("pulseCorrection"));
    m_correction->addItems({tr("As designed"), tr("Smooth")});
    m_correction->setItemData(0, tr("Corrected once a second from the motion so far: the motion per second swings "
                                    "over a 10-second cycle (at RA +0.5\"/s between 40 and 282 ms)."),
                              Qt::ToolTipRole);
    m_correction->setItemData(1, tr("Every pulse keeps the total motion on the rate: an even motion each second "
                                    "(the default)."),
                              Qt::ToolTipRole);
    m_correction->setToolTip(tr("How the pulses keep the motion on the rate; Smooth is the default"));
    m_correction->setAccessibleName(tr("Correction:"));
    grid->addWidget(new QLabel(tr("Correction:"), group), 5, 0);
    grid->addWidget(m_correction, 5, 1);
    connect(m_correction, &QComboBox::activated, this, &CConfigureDialog::OnCorrectionChosen);

    m_useDefaults = new QPushButton(tr("Use Defaults"), group);
    m_useDefaults->setObjectName(QStringLiteral("useDefaults"));
    m_useDefaults->setAutoDefault(false);
    grid->addWidget(m_useDefaults, 6, 1);
    grid->setColumnStretch(3, 1);
    connect(m_useDefaults, &QPushButton::clicked, this, &CConfigureDialog::OnUseDefaults);

    top->addWidget(group);
    top->addStretch(1);
}

// Changes only the page's copy. The fields show the new values after WriteFields, and the engine
// is not touched.
void CConfigureDialog::SetMembers(const GuideSettings& settings)
{
    m_members.maxForRate025X = settings.maxForRate025X;
    m_members.maxForRate050X = settings.maxForRate050X;
    m_members.maxForRate1X = settings.maxForRate1X;
    m_members.maxForRate12X = settings.maxForRate12X;
    m_members.maxPulsesPerSec = settings.maxPulsesPerSec;
    m_members.correction = settings.correction;
}

// Qt sends ParentChange after the parent has changed, so parentWidget() is already the new one.
// Being placed in a QStackedWidget, as tabs do, keeps the flag.
bool CConfigureDialog::event(QEvent* event)
{
    // Leaving the tabs ends this page's window; the fields are filled from
    // the members when it is shown again.
    if (event->type() == QEvent::ParentChange && !qobject_cast<QStackedWidget*>(parentWidget()))
        m_windowCreated = false;
    return QWidget::event(event);
}

// Fills the fields only on the first show of each window, so switching tabs does not overwrite
// text that is being edited.
void CConfigureDialog::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_windowCreated) {
        m_windowCreated = true;
        WriteFields();
    }
}

void CConfigureDialog::WriteFields()
{
    WriteDoubleField(m_max025X, m_members.maxForRate025X);
    WriteDoubleField(m_max050X, m_members.maxForRate050X);
    WriteDoubleField(m_max1X, m_members.maxForRate1X);
    WriteDoubleField(m_max12X, m_members.maxForRate12X);
    WriteIntField(m_maxPulses, m_members.maxPulsesPerSec);
    m_correction->setCurrentIndex(static_cast<int>(m_members.correction));
}

// Stops at the first field that fails. Members read before it keep their new values: with a bad 1x
// limit, the 0.25x and 0.50x members have already changed, while the engine still has its old
// settings.
bool CConfigureDialog::ReadFields()
{
    using namespace GuideSettingsRange;
    const auto v025 = ReadDoubleField(m_max025X, 0.0, kMax025X);
    if (!v025)
        return false;
    m_members.maxForRate025X = *v025;
    const auto v050 = ReadDoubleField(m_max050X, 0.0, kMax050X);
    if (!v050)
        return false;
    m_members.maxForRate050X = *v050;
    const auto v1 = ReadDoubleField(m_max1X, 0.0, kMax1X);
    if (!v1)
        return false;
    m_members.maxForRate1X = *v1;
    const auto v12 = ReadDoubleField(m_max12X, 0.0, kMax12X);
    if (!v12)
        return false;
    m_members.maxForRate12X = *v12;
    const auto pulses = ReadIntField(m_maxPulses, kMinPulses, kMaxPulses);
    if (!pulses)
        return false;
    m_members.maxPulsesPerSec = *pulses;
    return true;
}

void CConfigureDialog::OnUseDefaults()
{
    // The five plan settings only: the correction is a choice of its own,
    // stored when it is made.
    GuideSettings defaults;
    // SetMembers copies the correction as well, so the current one is carried over here; otherwise
    // the button would reset it.
    defaults.correction = m_members.correction;
    SetMembers(defaults);
    WriteFields();
}

// Every index other than that of Smooth, including -1 for no item, selects OnceASecond.
void CConfigureDialog::OnCorrectionChosen(int index)
{
    const PulseCorrection chosen = index == static_cast<int>(PulseCorrection::Smooth) ? PulseCorrection::Smooth
                                                                                     : PulseCorrection::OnceASecond;
    m_members.correction = chosen;
    // Written to the engine directly instead of through OnFieldFocusLoss, where an invalid number
    // in a field would hold the choice back.
    m_engine.Settings().correction = chosen;
    SavePulseCorrection(chosen);
}

void CConfigureDialog::OnFieldFocusLoss()
{
    if (!ReadFields())
        return;
    // A reference, so the assignments change the engine's live settings. The correction is not
    // among them because OnCorrectionChosen has already set it there.
    GuideSettings& s = m_engine.Settings();
    s.maxForRate025X = m_members.maxForRate025X;
    s.maxForRate050X = m_members.maxForRate050X;
    s.maxForRate1X = m_members.maxForRate1X;
    s.maxForRate12X = m_members.maxForRate12X;
    s.maxPulsesPerSec = m_members.maxPulsesPerSec;
    SaveGuideSettings(StoredMountType(), s);
}
