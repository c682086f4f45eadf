#include "tools/TpointPage.h"

#include "link/MountLink.h"
#include "shell/AppTitle.h"
#include "shell/FieldCaption.h"
#include "mount/MountLayer.h"
#include "shell/PageHost.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const char* const kIntroText =
    "Use this page when TheSky, with its TPoint pointing model, drives the mount and the "
    "telescope has been moved by hand (a clutch slipped, the tube was pushed): it puts the "
    "mount's coordinates back where the model expects them.";
const char* const kStep1Text =
    "In TheSky, connected to the mount with the model switched on, slew to a bright star. "
    "When the slew has ended, press \"Get RA/DEC\": the coordinates the mount reports are kept "
    "here.";
const char* const kStep2Text =
    "Centre the star in the eyepiece or camera by hand (direction buttons or hand controller), "
    "then press \"Reset RA/DEC\": the mount is synced to the kept coordinates.";
const char* const kNoteText =
    "The coordinates come from the regular position readings, so \"Get RA/DEC\" waits while "
    "they are switched off on the Connect page. The \"Confirm Syncs\" option does not apply here.";

// The text is decoded as Latin-1, so a character outside that set in the constants above would
// show up garbled.
QLabel* MakeText(const char* text, QWidget* parent)
{
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    label->setWordWrap(true);
    return label;
}

// The field is display only: read-only, never focused, and greyed until the first reply is stored.
// The sample string plus 16 pixels fixes the width, so the layout does not shift when text
// arrives.
QLineEdit* MakeCaptureField(const char* name, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(QString::fromLatin1(name));
    field->setAlignment(Qt::AlignCenter);
    field->setReadOnly(true);
    field->setFocusPolicy(Qt::NoFocus);
    field->setEnabled(false);
    field->setFixedWidth(field->fontMetrics().horizontalAdvance(QStringLiteral("+00*00:00.0")) + 16);
    return field;
}

} // namespace

// The delay is read through a function at each resync rather than copied here, so a later change
// counts. The function holds a reference to the sheet, which must therefore outlive this page.
CTpointDialog::CTpointDialog(PageHost& sheet, QWidget* parent)
    : QWidget(parent), m_sheet(sheet), m_meridianDelay([&sheet] { return sheet.MeridianDelayHours(); })
{
    setObjectName(QStringLiteral("tpointPage"));
    BuildControls();
}

void CTpointDialog::BuildControls()
{
    auto* top = new QVBoxLayout(this);
    top->addWidget(MakeText(kIntroText, this));

    auto* step1 = new QGroupBox(tr("Step 1"), this);
    auto* grid1 = new QGridLayout(step1);
    m_getButton = new QPushButton(tr("Get RA/DEC"), step1);
    m_getButton->setObjectName(QStringLiteral("getRaDec"));
    m_getButton->setAutoDefault(false);
    m_raField = MakeCaptureField("capturedRa", step1);
    m_decField = MakeCaptureField("capturedDec", step1);
    grid1->addWidget(MakeText(kStep1Text, step1), 0, 0, 1, 6);
    grid1->addWidget(m_getButton, 1, 0);
    grid1->addWidget(MakeFieldCaption(tr("RA:"), m_raField), 1, 1, Qt::AlignRight);
    grid1->addWidget(m_raField, 1, 2);
    grid1->addWidget(MakeFieldCaption(tr("DEC:"), m_decField), 1, 3, Qt::AlignRight);
    grid1->addWidget(m_decField, 1, 4);
    grid1->setColumnStretch(5, 1);

    auto* step2 = new QGroupBox(tr("Step 2"), this);
    auto* grid2 = new QGridLayout(step2);
    m_resetButton = new QPushButton(tr("Reset RA/DEC"), step2);
    m_resetButton->setObjectName(QStringLiteral("resetRaDec"));
    m_resetButton->setAutoDefault(false);
    m_resetButton->setEnabled(false);
    grid2->addWidget(MakeText(kStep2Text, step2), 0, 0, 1, 2);
    grid2->addWidget(m_resetButton, 1, 0);
    grid2->setColumnStretch(1, 1);

    top->addWidget(step1);
    top->addWidget(step2);
    top->addWidget(MakeText(kNoteText, this));
    top->addStretch(1);

    connect(m_getButton, &QPushButton::clicked, this, &CTpointDialog::OnGetRaDec);
    connect(m_resetButton, &QPushButton::clicked, this, &CTpointDialog::OnResetRaDec);
}

// Only the first showing resets the page. Later ones leave a running wait or a finished capture
// alone, so the user can switch pages between the two steps.
void CTpointDialog::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_firstShown)
        return;
    m_firstShown = true;
    m_resetButton->setEnabled(false);
    m_awaitingRa = m_awaitingDec = false;
}

void CTpointDialog::OnGetRaDec()
{
    // Nothing is sent: the next replies of the routine poll are taken. Until
    // both have come, a resync would mix old and new coordinates.
    m_awaitingRa = true;
    m_awaitingDec = true;
    // Each request may report one unusable RA reply again.
    m_refusalShown = false;
    m_resetButton->setEnabled(false);
}

void CTpointDialog::OnConnectionGoing()
{
    // A capture asked for on this connection must not take the replies of
    // the next one, nor may a capture from this one be synced on the next.
    m_awaitingRa = m_awaitingDec = false;
    m_resetButton->setEnabled(false);
}

void CTpointDialog::OnRa(const RaValue& ra, const QByteArray& raw)
{
    if (!m_awaitingRa)
        return;
    const std::optional<TpointRa> captured = CaptureRa(ra, raw);
    if (!captured) {
        // Not captured; the page keeps waiting and says so once per request.
        if (!m_refusalShown) {
            // Set before the box opens, so that further unusable replies during the same wait do
            // not stack up more boxes.
            m_refusalShown = true;
            auto* box = new QMessageBox(QMessageBox::Warning, QString::fromLatin1(kAppTitle),
                                        tr("The mount's RA reply \"%1\" cannot be used for a resync: its tenths of a "
                                           "second are not one digit. The page waits for the next RA reply.")
                                            .arg(QString::fromLatin1(raw)),
                                        QMessageBox::Ok, window());
            box->setObjectName(QStringLiteral("raCaptureRefused"));
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open(); // not exec: this runs inside the reply handling
        }
        return;
    }
    m_ra = *captured;
    m_awaitingRa = false;
    // The field shows the reply as received, while the sync uses the parsed value: "12:34.5" stays
    // as it is here but is sent as 12h 34m 30.0s.
    m_raField->setText(QString::fromLatin1(raw));
    m_raField->setEnabled(true); // greyed only while it holds nothing
    EnableResetWhenCaptured();
}

void CTpointDialog::OnDec(const DecValue& dec, const QByteArray& raw)
{
    if (!m_awaitingDec)
        return;
    // Unlike RA, every Dec reply that arrives during a wait is accepted.
    m_dec = CaptureDec(dec);
    m_awaitingDec = false;
    m_decField->setText(QString::fromLatin1(raw));
    m_decField->setEnabled(true);
    EnableResetWhenCaptured();
}

// Called only after a value has been stored. Lowered flags alone do not prove a capture, since
// they are also down before the first request and after a connection has ended.
void CTpointDialog::EnableResetWhenCaptured()
{
    if (!m_awaitingRa && !m_awaitingDec)
        m_resetButton->setEnabled(true);
}

void CTpointDialog::OnResetRaDec()
{
    m_resetButton->setEnabled(false); // back only through a new capture
    const double delay = m_meridianDelay();
    if (delay != 0.0) {
        QMessageBox box(QMessageBox::Question, QString::fromLatin1(kAppTitle),
                        ResyncQuestion(delay, m_ra, m_dec), QMessageBox::Yes | QMessageBox::No, window());
        box.setObjectName(QStringLiteral("resyncQuestion"));
        // The connection may have ended (or another begun) while the box was open.
        const uint32_t connection = m_sheet.Link().Connection();
        if (box.exec() != QMessageBox::Yes || !m_sheet.Link().IsSameConnection(connection))
            return;
    }
    // A resync under a park would move the park's target: refused then.
    const std::vector<QueuedText> commands = ResyncCommands(m_ra, m_dec);
    const MotionOwner::Start start = m_sheet.Mount().GoToOrSync(Motion::Sync, QStringLiteral("TPoint"),
                                                                QList<QueuedText>(commands.begin(), commands.end()));
    if (!start.started) {
        QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kAppTitle), start.refusal,
                        QMessageBox::Ok, window());
        box.exec();
    }
}
