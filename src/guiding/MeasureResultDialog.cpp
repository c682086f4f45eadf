/*
 * Shows what a drift measurement yielded and lets the user decide which of the two rates to take
 * over. The constructor copies the measurement, builds the controls, restores the two inversion
 * choices from the settings and calls ShowResults, which works out the rates and fills the fields.
 * A click on an inversion box stores the changed choice and runs ShowResults again, so the rates
 * handed back match those on screen. The closing buttons set the two use flags through Finish and
 * end the dialog; the caller then reads Rates().
 */
#include "guiding/MeasureResultDialog.h"

#include "shell/SettingsStore.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString kSection = QStringLiteral("Settings");
const QString kInvertRaKey = QStringLiteral("MeasureInvertRA");
const QString kInvertDecKey = QStringLiteral("MeasureInvertDec");

QLineEdit* MakeReadOnly(const char* name, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(QString::fromLatin1(name));
    field->setReadOnly(true);
    // Without focus the result fields stay out of the Tab order, which leaves the boxes and
    // buttons.
    field->setFocusPolicy(Qt::NoFocus);
    field->setAlignment(Qt::AlignCenter);
    return field;
}

QPushButton* MakeButton(const QString& caption, const char* name, QWidget* parent)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

} // namespace

CMeasureResultDialog::CMeasureResultDialog(const DriftMeasure::Result& measured, QWidget* parent)
    : QDialog(parent), m_measured(measured)
{
    setObjectName(QStringLiteral("measureResultDialog"));
    setWindowTitle(QString::fromLatin1(kCaption));

    m_raMovement = MakeReadOnly("raMovement", this);
    m_raTime = MakeReadOnly("raTime", this);
    m_raRate = MakeReadOnly("raRate", this);
    m_decMovement = MakeReadOnly("decMovement", this);
    m_decTime = MakeReadOnly("decTime", this);
    m_decRate = MakeReadOnly("decRate", this);
    m_invertRaBox = new QCheckBox(tr("Invert RA Rate"), this);
    m_invertRaBox->setObjectName(QStringLiteral("invertRa"));
    m_invertDecBox = new QCheckBox(tr("Invert Dec Rate"), this);
    m_invertDecBox->setObjectName(QStringLiteral("invertDec"));
    QPushButton* useBoth = MakeButton(tr("Use Both Rates"), "useBoth", this);
    QPushButton* useRa = MakeButton(tr("Use RA Rate"), "useRa", this);
    QPushButton* useDec = MakeButton(tr("Use Dec Rate"), "useDec", this);
    QPushButton* cancel = MakeButton(tr("Cancel"), "cancel", this);
    // Enter takes both rates. The other buttons give up autoDefault because a focused autoDefault
    // button in a QDialog would otherwise become the default and take the Enter key.
    useBoth->setDefault(true);
    useRa->setAutoDefault(false);
    useDec->setAutoDefault(false);
    cancel->setAutoDefault(false);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(tr("Total Movement (ArcSecs)"), this), 0, 1, Qt::AlignCenter);
    grid->addWidget(new QLabel(tr("Measured Time  (Secs)"), this), 0, 2, Qt::AlignCenter);
    grid->addWidget(new QLabel(tr("Rate (ArcSec/Sec)"), this), 0, 3, Qt::AlignCenter);
    grid->addWidget(new QLabel(tr("RA"), this), 1, 0);
    grid->addWidget(m_raMovement, 1, 1);
    grid->addWidget(m_raTime, 1, 2);
    grid->addWidget(m_raRate, 1, 3);
    grid->addWidget(m_invertRaBox, 1, 4);
    grid->addWidget(new QLabel(tr("Dec"), this), 2, 0);
    grid->addWidget(m_decMovement, 2, 1);
    grid->addWidget(m_decTime, 2, 2);
    grid->addWidget(m_decRate, 2, 3);
    grid->addWidget(m_invertDecBox, 2, 4);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(useBoth);
    buttons->addWidget(useRa);
    buttons->addWidget(useDec);
    buttons->addStretch(1);
    buttons->addWidget(cancel);

    auto* top = new QVBoxLayout(this);
    top->addLayout(grid);
    top->addLayout(buttons);

    connect(useBoth, &QPushButton::clicked, this, &CMeasureResultDialog::OnUseBoth);
    connect(useRa, &QPushButton::clicked, this, &CMeasureResultDialog::OnUseRa);
    connect(useDec, &QPushButton::clicked, this, &CMeasureResultDialog::OnUseDec);
    connect(cancel, &QPushButton::clicked, this, &CMeasureResultDialog::OnCancel);
    connect(m_invertRaBox, &QCheckBox::clicked, this, &CMeasureResultDialog::OnInvertClicked);
    connect(m_invertDecBox, &QCheckBox::clicked, this, &CMeasureResultDialog::OnInvertClicked);

    // The stored choices must be in the members before ShowResults runs, since it calculates from
    // the members and not from the boxes. Setting the boxes by setChecked does not emit clicked,
    // so nothing is written back to the settings here.
    m_invertRa = SettingsStore::ReadFlag(kSection, kInvertRaKey, true);
    m_invertDec = SettingsStore::ReadFlag(kSection, kInvertDecKey, false);
    m_invertRaBox->setChecked(m_invertRa);
    m_invertDecBox->setChecked(m_invertDec);
    ShowResults();
}

void CMeasureResultDialog::ShowResults()
{
    // The rates come from the raw movement and tick counts, not from the rounded texts below. The
    // use flags in m_rates are left alone.
    m_rates.raRate = MeasuredRaRate(m_measured.raMovement, m_measured.raTicks, m_invertRa);
    m_rates.decRate = MeasuredDecRate(m_measured.decMovement, m_measured.decTicks, m_invertDec);
    m_decMovement->setText(QString::asprintf("%ld", m_measured.decMovement));
    // The factor applies to the displayed movement alone: a raMovement of 10 reads "15.0", while
    // MeasuredRaRate above receives the 10.
    m_raMovement->setText(QString::asprintf("%.1f", m_measured.raMovement * 1.5));
    m_raRate->setText(QString::asprintf("%.5f", m_rates.raRate));
    m_decRate->setText(QString::asprintf("%.5f", m_rates.decRate));
    // A tick counts as a tenth of a second, so 605 ticks read "60.5".
    m_raTime->setText(QString::asprintf("%.1f", m_measured.raTicks * 0.1));
    m_decTime->setText(QString::asprintf("%.1f", m_measured.decTicks * 0.1));
}

void CMeasureResultDialog::OnInvertClicked()
{
    const bool invertRa = m_invertRaBox->isChecked();
    const bool invertDec = m_invertDecBox->isChecked();
    // Serves both boxes, so the old members tell which one changed and just that key is written.
    // The comparison has to come before the members take the new values.
    if (invertRa != m_invertRa)
        SettingsStore::WriteInt(kSection, kInvertRaKey, invertRa ? 1 : 0);
    if (invertDec != m_invertDec)
        SettingsStore::WriteInt(kSection, kInvertDecKey, invertDec ? 1 : 0);
    m_invertRa = invertRa;
    m_invertDec = invertDec;
    ShowResults();
}

void CMeasureResultDialog::Finish(bool useRa, bool useDec)
{
    // Touches the flags and leaves the rates as ShowResults last set them. Both flags start out
    // false, so closing the window without a button also hands back no rate to use.
    m_rates.useRa = useRa;
    m_rates.useDec = useDec;
}

void CMeasureResultDialog::OnUseBoth()
{
    Finish(true, true);
    accept();
}

void CMeasureResultDialog::OnUseRa()
{
    Finish(true, false);
    accept();
}

void CMeasureResultDialog::OnUseDec()
{
    Finish(false, true);
    accept();
}

void CMeasureResultDialog::OnCancel()
{
    Finish(false, false);
    reject();
}
