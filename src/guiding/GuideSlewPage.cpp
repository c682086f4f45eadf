#include "guiding/GuideSlewPage.h"

#include "guiding/DirectionButton.h"
#include "guiding/FocusLossAction.h"
#include "guiding/ManualMove.h"
#include "mount/FixedCommand.h"
#include "mount/MountLayer.h"
#include "link/MountLink.h"
#include "shell/AppTitle.h"
#include "shell/FieldCaption.h"
#include "shell/FieldValidation.h"
#include "mount/MotionOwner.h"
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
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <climits>
#include <utility>

namespace {

// The mount's "1<reason>#" answer to the go-to's ":MS#".
const char* const kGotoRefused = "The mount refused the go-to: %1";

// Store and Load share this section, so a key written by one is found by the other.
const QString kSection = QStringLiteral("Settings");

void Store(const char* key, int value)
{
    SettingsStore::WriteInt(kSection, QString::fromLatin1(key), value);
}

// The default and the range go to the settings store with the key, so callers here do no checking
// of their own.
int Load(const char* key, int defaultValue, int low, int high)
{
    return SettingsStore::ReadInt(kSection, QString::fromLatin1(key), defaultValue, low, high);
}

QLineEdit* MakeField(const char* name, QWidget* parent, bool digitsOnly = false)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(QString::fromLatin1(name));
    field->setAlignment(Qt::AlignCenter);
    // Room for four digits plus 12 pixels for the frame and margins.
    field->setFixedWidth(field->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 12);
    // The pattern also accepts an empty text and any number of digits, so "75" can be typed as
    // minutes; the range is checked later, in ReadFields.
    if (digitsOnly)
        field->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), field));
    return field;
}

QPushButton* MakeButton(const char* caption, const char* name, QWidget* parent)
{
    auto* button = new QPushButton(QString::fromLatin1(caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    // An auto-default button in a dialog can be pressed by Enter, which would let Enter in a
    // coordinate field start a command.
    button->setAutoDefault(false);
    return button;
}

// An item's position is its meaning: the indexes are stored in the settings and handed to the
// link, so inserting or reordering items changes what an already stored number selects.
QComboBox* MakeList(const char* name, std::initializer_list<const char*> items, QWidget* parent)
{
    auto* list = new QComboBox(parent);
    list->setObjectName(QString::fromLatin1(name));
    for (const char* item : items)
        list->addItem(QString::fromLatin1(item));
    return list;
}

// An index outside the list clears the selection instead of showing a wrong entry: with seven
// items, 6 selects the last and 7 shows nothing.
void ShowIndex(QComboBox* list, int index)
{
    list->setCurrentIndex(index >= 0 && index < list->count() ? index : -1);
}

} // namespace

CGuideSlewDialog::CGuideSlewDialog(PageHost& sheet, QWidget* parent) : QWidget(parent), m_sheet(sheet)
{
    setObjectName(QStringLiteral("guideSlewPage"));
    // The mount initialization's slew rate.
    connect(&sheet.Mount(), &MountLayer::initialized, this, [this](const MountInitialized& result) {
        if (result.slewLastSent)
            SetLastSentSlewRate(*result.slewLastSent);
    });
    // A direction button stops the pulse chains of the guiding engine
    // while it is held.
    GuidingService* guiding = &sheet.Mount().Guiding();
    auto moveLink = std::make_shared<MountManualMoveLink>(
        sheet.Link(), [guiding]() -> PulseGuidingEngine* { return &guiding->Engine(); });
    // The pad's moves are declared to the motion owner: a park lets go of a
    // held button first, and a release ends a running park.
    moveLink->SetMoveHooks(
        [this] {
            m_sheet.Mount().Motions().Begin(Motion::Pad, QStringLiteral("Guide/Slew pad"),
                                    [this](const QString&) { EndPadHolds(); });
        },
        [this] {
            m_sheet.Mount().Motions().End(Motion::Pad);
            m_sheet.Mount().Motions().MountStopped(QStringLiteral("a direction button's release"));
        });
    m_moveLink = moveLink;
    BuildControls();
}

// Clearing the hooks first lets EndPadHolds still release a held button without calling into the
// motion owner. The cast is valid because the constructor stores no other kind of link in
// m_moveLink.
CGuideSlewDialog::~CGuideSlewDialog()
{
    // The sheet's motion owner may be gone already.
    static_cast<MountManualMoveLink&>(*m_moveLink).SetMoveHooks({}, {});
    // The buttons still exist here: as child widgets they are deleted later, by the QWidget
    // destructor.
    EndPadHolds();
}

void CGuideSlewDialog::BuildControls()
{
    // Set Rates.
    auto* rates = new QGroupBox(tr("Set Rates"), this);
    auto* ratesGrid = new QGridLayout(rates);
    m_guideRateList = MakeList("guideRateList", {"0.25x", "0.50x", "1.00x"}, rates);
    m_buttonRateList = MakeList("buttonRateList", {"0.25x", "0.50x", "1.00x", "12x", "64x", "600x", "1200x"}, rates);
    m_customRateField = MakeField("customRate", rates);
    m_customRateLabel = MakeFieldCaption(tr("Custom Button Rate: "), m_customRateField);
    m_customRateLabel->setObjectName(QStringLiteral("customRateLabel"));
    m_customRateField->hide();
    m_customRateLabel->hide();
    ratesGrid->addWidget(MakeFieldCaption(tr("Guide Rate:"), m_guideRateList), 0, 0);
    ratesGrid->addWidget(m_guideRateList, 0, 1);
    ratesGrid->addWidget(MakeFieldCaption(tr("Button Rate:"), m_buttonRateList), 1, 0);
    ratesGrid->addWidget(m_buttonRateList, 1, 1);
    ratesGrid->addWidget(m_customRateLabel, 2, 0);
    ratesGrid->addWidget(m_customRateField, 2, 1);

    // Set Slew Rate.
    auto* slew = new QGroupBox(tr("Set Slew Rate"), this);
    auto* slewGrid = new QGridLayout(slew);
    QPushButton* slew600 = MakeButton("600x", "slew600", slew);
    QPushButton* slew900 = MakeButton("900x", "slew900", slew);
    QPushButton* slew1200 = MakeButton("1200x", "slew1200", slew);
    m_lastSent = MakeField("lastSentSlewRate", slew);
    m_lastSent->setReadOnly(true);
    m_lastSent->setFocusPolicy(Qt::NoFocus);
    m_lastSent->setFixedWidth(m_lastSent->fontMetrics().horizontalAdvance(QStringLiteral("12000x")) + 12);
    slewGrid->addWidget(slew600, 0, 0);
    slewGrid->addWidget(slew900, 0, 1);
    slewGrid->addWidget(slew1200, 0, 2);
    slewGrid->addWidget(MakeFieldCaption(tr("Last Sent:"), m_lastSent), 1, 0, 1, 2, Qt::AlignRight);
    slewGrid->addWidget(m_lastSent, 1, 2);

    // Move Scope: NE N NW / E rate W / SE S SW.
    auto* move = new QGroupBox(tr("Move Scope (while button is pressed)"), this);
    auto* moveLayout = new QVBoxLayout(move);
    auto* pad = new QGridLayout;
    static const char* const names[kDirectionCount] = {"padNE", "padN", "padNW", "padE",
                                                      "padW", "padSE", "padS", "padSW"};
    static const int cells[kDirectionCount][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}, {2, 2}};
    for (int i = 0; i < kDirectionCount; ++i) {
        m_pad[i] = new CDirectionButton(m_moveLink, move);
        m_pad[i]->setObjectName(QString::fromLatin1(names[i]));
        m_pad[i]->setProperty("controlId", kPadIds[i]);
        pad->addWidget(m_pad[i], cells[i][0], cells[i][1]);
    }
    m_padRate = new QLabel(QStringLiteral(" "), move);
    m_padRate->setObjectName(QStringLiteral("padRate"));
    m_padRate->setAlignment(Qt::AlignCenter);
    pad->addWidget(m_padRate, 1, 1);
    moveLayout->addLayout(pad);
    m_rotateBox = new QCheckBox(tr("Rotate 90"), move);
    m_rotateBox->setObjectName(QStringLiteral("rotate90Box"));
    m_swapNSBox = new QCheckBox(move);
    m_swapNSBox->setObjectName(QStringLiteral("swapNSBox"));
    m_swapNSBox->setAccessibleName(tr("Swap N/S on the pad"));
    m_swapEWBox = new QCheckBox(move);
    m_swapEWBox->setObjectName(QStringLiteral("swapEWBox"));
    m_swapEWBox->setAccessibleName(tr("Swap E/W on the pad"));
    QPushButton* swapNS = MakeButton("Swap N/S", "swapNSButton", move);
    QPushButton* swapEW = MakeButton("Swap E/W", "swapEWButton", move);
    QPushButton* stop = MakeButton("STOP", "stopButton", move);
    auto* options = new QGridLayout;
    options->addWidget(m_rotateBox, 0, 0, 1, 2);
    options->addWidget(stop, 0, 2);
    options->addWidget(m_swapNSBox, 1, 0);
    options->addWidget(swapNS, 1, 1);
    options->addWidget(m_swapEWBox, 2, 0);
    options->addWidget(swapEW, 2, 1);
    moveLayout->addLayout(options);

    // Goto/Sync.
    auto* gotoGroup = new QGroupBox(tr("Goto/Sync"), this);
    auto* gotoGrid = new QGridLayout(gotoGroup);
    QPushButton* load = MakeButton("Load Current RA/Dec", "loadCurrent", gotoGroup);
    m_raHH = MakeField("gotoRaHH", gotoGroup);
    m_raMM = MakeField("gotoRaMM", gotoGroup, true);
    m_raSS = MakeField("gotoRaSS", gotoGroup);
    m_decDD = MakeField("gotoDecDD", gotoGroup);
    m_decMM = MakeField("gotoDecMM", gotoGroup, true);
    m_decSS = MakeField("gotoDecSS", gotoGroup);
    m_decNS = MakeList("gotoDecNS", {"N", "S"}, gotoGroup);
    QPushButton* goTo = MakeButton("Go To", "goToButton", gotoGroup);
    QPushButton* sync = MakeButton("Sync", "syncButton", gotoGroup);
    gotoGrid->addWidget(load, 0, 0, 1, 5);
    gotoGrid->addWidget(new QLabel(tr("RA:"), gotoGroup), 1, 0);
    gotoGrid->addWidget(m_raHH, 1, 1);
    gotoGrid->addWidget(m_raMM, 1, 2);
    gotoGrid->addWidget(m_raSS, 1, 3);
    gotoGrid->addWidget(new QLabel(tr("Dec:"), gotoGroup), 2, 0);
    gotoGrid->addWidget(m_decDD, 2, 1);
    gotoGrid->addWidget(m_decMM, 2, 2);
    gotoGrid->addWidget(m_decSS, 2, 3);
    gotoGrid->addWidget(m_decNS, 2, 4);
    // The "RA:" and "Dec:" captions each cover a row of fields.
    for (const auto& [field, name] : {std::pair<QWidget*, QString>{m_raHH, tr("RA: hours")},
                                      {m_raMM, tr("RA: minutes")}, {m_raSS, tr("RA: seconds")},
                                      {m_decDD, tr("Dec: degrees")}, {m_decMM, tr("Dec: minutes")},
                                      {m_decSS, tr("Dec: seconds")}, {m_decNS, tr("Dec: hemisphere")}})
        field->setAccessibleName(name);
    auto* gotoButtons = new QHBoxLayout;
    gotoButtons->addWidget(goTo);
    gotoButtons->addWidget(sync);
    gotoGrid->addLayout(gotoButtons, 3, 0, 1, 5);
    gotoGrid->setRowStretch(4, 1);

    auto* left = new QVBoxLayout;
    left->addWidget(rates);
    left->addWidget(slew);
    left->addStretch(1);
    auto* top = new QHBoxLayout(this);
    top->addLayout(left);
    top->addWidget(move);
    top->addWidget(gotoGroup);

    connect(slew600, &QPushButton::clicked, this, [this] { OnSlewRate(0); });
    connect(slew900, &QPushButton::clicked, this, [this] { OnSlewRate(1); });
    connect(slew1200, &QPushButton::clicked, this, [this] { OnSlewRate(2); });
    connect(m_buttonRateList, &QComboBox::activated, this, &CGuideSlewDialog::OnButtonRateChanged);
    connect(m_guideRateList, &QComboBox::activated, this, &CGuideSlewDialog::OnGuideRateChanged);
    connect(m_swapNSBox, &QCheckBox::clicked, this, &CGuideSlewDialog::OnSwapNSBox);
    connect(m_swapEWBox, &QCheckBox::clicked, this, &CGuideSlewDialog::OnSwapEWBox);
    connect(m_rotateBox, &QCheckBox::clicked, this, &CGuideSlewDialog::OnRotateBox);
    connect(swapNS, &QPushButton::clicked, this, &CGuideSlewDialog::OnSwapNSButton);
    connect(swapEW, &QPushButton::clicked, this, &CGuideSlewDialog::OnSwapEWButton);
    connect(stop, &QPushButton::clicked, this, &CGuideSlewDialog::OnStop);
    connect(load, &QPushButton::clicked, this, &CGuideSlewDialog::OnLoadCurrent);
    connect(goTo, &QPushButton::clicked, this, &CGuideSlewDialog::GoToCoordinates);
    connect(sync, &QPushButton::clicked, this, &CGuideSlewDialog::SyncCoordinates);
    connect(m_decNS, &QComboBox::activated, this, [this] {
        if (ReadFields())
            Store("GotoDecNS", m_target.decSouth ? 1 : 0);
    });
    FocusLossAction::Install(m_raHH, [this] { StoreTargetField(m_target.raHours, "GotoRaHH"); });
    FocusLossAction::Install(m_raMM, [this] { StoreTargetField(m_target.raMinutes, "GotoRaMM"); });
    FocusLossAction::Install(m_raSS, [this] { StoreTargetField(m_target.raSeconds, "GotoRaSS"); });
    FocusLossAction::Install(m_decDD, [this] { StoreTargetField(m_target.decDegrees, "GotoDecDD"); });
    FocusLossAction::Install(m_decMM, [this] { StoreTargetField(m_target.decMinutes, "GotoDecMM"); });
    FocusLossAction::Install(m_decSS, [this] { StoreTargetField(m_target.decSeconds, "GotoDecSS"); });

    std::array<CDirectionButton*, kDirectionCount> buttons{};
    std::copy(m_pad.begin(), m_pad.end(), buttons.begin());
    m_table = MakeDirectionTable(buttons);
    ApplyDirectionTable(m_table, 0); // captions until the window is created
}

// Finds a button by its control id through the shared index: 1080 is at index 1, so the result is
// "padN". An unknown id gives null.
CDirectionButton* CGuideSlewDialog::PadButton(int id) const
{
    for (int i = 0; i < kDirectionCount; ++i) {
        if (kPadIds[i] == id)
            return m_pad[i];
    }
    return nullptr;
}

// ---------------------------------------------------------------- window

bool CGuideSlewDialog::event(QEvent* event)
{
    // Leaving the tabs (disconnecting) ends this page's window; it is
    // created again the next time it is shown.
    if (event->type() == QEvent::ParentChange && !qobject_cast<QStackedWidget*>(parentWidget()))
        m_windowCreated = false;
    return QWidget::event(event);
}

// The first showing in the tabs loads the settings. Later showings only write the members back, so
// text that was typed but never taken is replaced by the last accepted value.
void CGuideSlewDialog::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_windowCreated) {
        m_windowCreated = true;
        OnWindowCreated();
    }
    WriteFields();
}

// The member is set along with the field because WriteFields rewrites the field from it; text put
// only into the field would be lost at the next call.
void CGuideSlewDialog::SetLastSentSlewRate(const QString& text)
{
    m_lastSentSlewRate = text;
    m_lastSent->setText(text);
}

// The coordinate and custom rate ranges are the same as in ReadFields, so a loaded value can be
// shown and read back without being refused. Change both places together.
void CGuideSlewDialog::LoadSettings()
{
    m_target.raHours = Load("GotoRaHH", 0, 0, 23);
    m_target.raMinutes = Load("GotoRaMM", 0, 0, 59);
    m_target.raSeconds = Load("GotoRaSS", 0, 0, 59);
    m_target.decDegrees = Load("GotoDecDD", 0, 0, 90);
    m_target.decMinutes = Load("GotoDecMM", 0, 0, 59);
    m_target.decSeconds = Load("GotoDecSS", 0, 0, 59);
    m_target.decSouth = Load("GotoDecNS", 0, 0, 1) == 1;
    m_swapEW = Load("SwapEW", 0, 0, 1) == 1;
    m_swapNS = Load("SwapNS", 0, 0, 1) == 1;
    m_rotate90 = Load("Rotate90", 0, 0, 1) == 1;
    m_customRate = Load("CustomCenterRate", 64, 1, 999);
    // The guide rate list holds the three guide speeds; a stored index
    // beyond them would put a centering rate behind every stop.
    m_guideRateIndex = Load("GuideRate", 2, 0, 2);
    // No range is applied here, so the index may lie outside the list; ShowIndex then leaves the
    // list without a selection.
    m_buttonRateIndex = Load("ButtonRate", 4, INT_MIN, INT_MAX);
}

// Order matters: the link gets the indexes just loaded, and the rate name is asked for only after
// SetButtonRate, so that the pad shows the new rate.
void CGuideSlewDialog::OnWindowCreated()
{
    LoadSettings();
    MountLink& link = m_sheet.Link();
    link.SetGuideRate(m_guideRateIndex);
    link.SetButtonRate(m_buttonRateIndex);
    m_padRate->setText(QString::fromLatin1(link.ButtonRateName()));
    WriteFields();
    ApplyPadTable();
}

// ---------------------------------------------------------------- fields

bool CGuideSlewDialog::ReadFields()
{
    // Ties each field to the member it fills and to its accepted range, limits included.
    struct IntField {
        QLineEdit* field;
        int* member;
        int low, high;
    };
    // Field by field, as on every page: each value that reads well is
    // taken, up to the first that fails.
    const IntField gotoFields[] = {
        {m_raHH, &m_target.raHours, 0, 23},     {m_raMM, &m_target.raMinutes, 0, 59},
        {m_raSS, &m_target.raSeconds, 0, 59},   {m_decDD, &m_target.decDegrees, 0, 90},
        {m_decMM, &m_target.decMinutes, 0, 59}, {m_decSS, &m_target.decSeconds, 0, 59},
    };
    // With hours "5" and minutes "70", raHours becomes 5, the minutes fail, and the seconds,
    // declination, boxes and lists are left unread. A false result thus means that the members may
    // be partly updated.
    for (const IntField& f : gotoFields) {
        const auto value = ReadIntField(f.field, f.low, f.high);
        if (!value)
            return false;
        *f.member = *value;
    }
    m_target.decSouth = m_decNS->currentIndex() == 1;
    const auto custom = ReadIntField(m_customRateField, 1, 999);
    if (!custom)
        return false;
    m_customRate = *custom;
    m_swapNS = m_swapNSBox->isChecked();
    m_swapEW = m_swapEWBox->isChecked();
    m_rotate90 = m_rotateBox->isChecked();
    // The two lists are read last, after every check. The rate handlers depend on this: when a
    // read fails, these members still hold the rates from before the choice.
    m_guideRateIndex = m_guideRateList->currentIndex();
    m_buttonRateIndex = m_buttonRateList->currentIndex();
    return true;
}

// Shows all members at once, so any text not yet taken by ReadFields is overwritten, whichever
// value the caller meant to update.
void CGuideSlewDialog::WriteFields()
{
    WriteIntField(m_raHH, m_target.raHours);
    WriteIntField(m_raMM, m_target.raMinutes);
    WriteIntField(m_raSS, m_target.raSeconds);
    WriteIntField(m_decDD, m_target.decDegrees);
    WriteIntField(m_decMM, m_target.decMinutes);
    WriteIntField(m_decSS, m_target.decSeconds);
    m_decNS->setCurrentIndex(m_target.decSouth ? 1 : 0);
    WriteIntField(m_customRateField, m_customRate);
    m_swapNSBox->setChecked(m_swapNS);
    m_swapEWBox->setChecked(m_swapEW);
    m_rotateBox->setChecked(m_rotate90);
    ShowIndex(m_guideRateList, m_guideRateIndex);
    ShowIndex(m_buttonRateList, m_buttonRateIndex);
    m_lastSent->setText(m_lastSentSlewRate);
}

// The member is passed by reference because ReadFields updates it first; a copy would store the
// value from before the edit. If any field on the page fails its check, nothing is stored.
void CGuideSlewDialog::StoreTargetField(int& member, const char* key)
{
    if (ReadFields())
        Store(key, member);
}

// Maps the three options to one variant of the direction table and applies it to the pad. It has
// to run after every change of these members, or the pad keeps its former directions.
void CGuideSlewDialog::ApplyPadTable()
{
    const DirectionOptions options{m_swapNS, m_swapEW, m_rotate90};
    ApplyDirectionTable(m_table, options.Variant());
}

// ---------------------------------------------------------------- rates

void CGuideSlewDialog::OnSlewRate(int index)
{
    static const char* const commands[] = {":RS0#", ":RS1#", ":RS2#"};
    static const char* const names[] = {"600x", "900x", "1200x"};
    if (index < 0 || index > 2)
        return;
    QueueFixedCommand(m_sheet.Link(), commands[index]);
    m_lastSentSlewRate = QString::fromLatin1(names[index]);
    WriteFields();
}

// The choice is stored and handed to the link only if the whole page reads well; otherwise the
// list goes back to the former rate.
void CGuideSlewDialog::OnButtonRateChanged()
{
    const int chosen = m_buttonRateList->currentIndex();
    if (!ReadFields()) {
        // Refused: the list shows the rate still in use.
        ShowIndex(m_buttonRateList, m_buttonRateIndex);
        return;
    }
    m_buttonRateIndex = chosen;
    Store("ButtonRate", m_buttonRateIndex);
    // The link takes the guide rate along with the button rate, from the index ReadFields has just
    // read. The label comes last because it shows the link's new rate name.
    MountLink& link = m_sheet.Link();
    link.SetButtonRate(m_buttonRateIndex);
    link.SetGuideRate(m_guideRateIndex);
    m_padRate->setText(QString::fromLatin1(link.ButtonRateName()));
}

// A field that fails its check refuses the choice here too, and the list returns to the former
// guide rate.
void CGuideSlewDialog::OnGuideRateChanged()
{
    const int chosen = m_guideRateList->currentIndex();
    if (!ReadFields()) {
        ShowIndex(m_guideRateList, m_guideRateIndex);
        return;
    }
    m_guideRateIndex = chosen;
    Store("GuideRate", m_guideRateIndex);
}

// ---------------------------------------------------------------- pad options

void CGuideSlewDialog::OnOptionBox(bool& member, QCheckBox* box, const char* key)
{
    // The box is read on its own: a go-to field that fails its check must
    // not leave the box showing one thing and the pad doing another.
    member = box->isChecked();
    // Written as 1 or 0, the form LoadSettings compares with 1 on the next load.
    Store(key, member ? 1 : 0);
    ApplyPadTable();
}

// Member, box and key must belong to the same option; OnOptionBox cannot tell if they are mixed
// up.
void CGuideSlewDialog::OnSwapNSBox() { OnOptionBox(m_swapNS, m_swapNSBox, "SwapNS"); }
void CGuideSlewDialog::OnSwapEWBox() { OnOptionBox(m_swapEW, m_swapEWBox, "SwapEW"); }
void CGuideSlewDialog::OnRotateBox() { OnOptionBox(m_rotate90, m_rotateBox, "Rotate90"); }

void CGuideSlewDialog::OnSwapNSButton()
{
    if (Ask(QString::fromLatin1(kSwapNSQuestion)))
        QueueFixedCommand(m_sheet.Link(), QByteArrayLiteral(":NS#"));
}

void CGuideSlewDialog::OnSwapEWButton()
{
    if (Ask(QString::fromLatin1(kSwapEWQuestion)))
        QueueFixedCommand(m_sheet.Link(), QByteArrayLiteral(":EW#"));
}

void CGuideSlewDialog::OnStop()
{
    m_sheet.Mount().StopMount(QStringLiteral("the Guide/Slew \"STOP\""));
}

// ---------------------------------------------------------------- go-to and sync

void CGuideSlewDialog::OnLoadCurrent()
{
    // Sends nothing: the next right ascension and declination replies fill the fields. There are
    // two flags because the replies arrive separately and in either order; pressing again before
    // they come changes nothing.
    m_loadRaPending = true;
    m_loadDecPending = true;
}

// Replies are ignored unless a load is pending. The flag is cleared on the first one, so later
// positions do not overwrite what the user types.
void CGuideSlewDialog::OnRa(const RaValue& ra, const QByteArray&)
{
    if (!m_loadRaPending)
        return;
    m_loadRaPending = false;
    m_target.raHours = ra.hours;
    m_target.raMinutes = ra.minutes;
    m_target.raSeconds = ra.seconds;
    WriteFields();
    Store("GotoRaHH", m_target.raHours);
    Store("GotoRaMM", m_target.raMinutes);
    Store("GotoRaSS", m_target.raSeconds);
}

void CGuideSlewDialog::OnDec(const DecValue& dec, const QByteArray&)
{
    if (!m_loadDecPending)
        return;
    m_loadDecPending = false;
    // The sign is kept in decSouth alone: -12 degrees becomes 12 with decSouth true. This also
    // preserves the side for positions between 0 and -1 degree, where the degrees are 0 and carry
    // no sign.
    m_target.decDegrees = std::abs(dec.degrees);
    m_target.decMinutes = dec.minutes;
    m_target.decSeconds = dec.seconds;
    m_target.decSouth = dec.south;
    WriteFields();
    Store("GotoDecDD", m_target.decDegrees);
    Store("GotoDecMM", m_target.decMinutes);
    Store("GotoDecSS", m_target.decSeconds);
    Store("GotoDecNS", m_target.decSouth ? 1 : 0);
}

void CGuideSlewDialog::RunGotoSync(GoToSync::Action action, const char* confirmKey)
{
    const bool confirm = Load(confirmKey, 1, INT_MIN, INT_MAX) != 0;
    if (!ReadFields())
        return;
    const GotoSyncPlan plan = GoToSync::Plan(action, m_target, m_sheet.MeridianDelayHours(), confirm);
    if (plan.refusal) {
        Tell(*plan.refusal);
        return;
    }
    if (plan.question && !Ask(*plan.question))
        return;
    const Motion kind = action == GoToSync::Action::GoTo ? Motion::GoTo : Motion::Sync;
    QPointer<CGuideSlewDialog> page(this);
    const MotionOwner::Start start = m_sheet.Mount().GoToOrSync(
        kind, QStringLiteral("Guide/Slew"), plan.commands, [page](bool accepted, const QString& reason) {
            if (page && !accepted)
                page->TellLater(QString::fromLatin1(kGotoRefused).arg(reason));
        });
    if (!start.started)
        Tell(start.refusal);
}

// The queued call runs from the event loop, after the reply's handler has returned, so the modal
// box does not hold that handler open. With the page as context, Qt drops the call if the page is
// destroyed first.
void CGuideSlewDialog::TellLater(const QString& message)
{
    QMetaObject::invokeMethod(this, [this, message] { Tell(message); }, Qt::QueuedConnection);
}

void CGuideSlewDialog::GoToCoordinates() { RunGotoSync(GoToSync::Action::GoTo, "ConfirmGotos"); }
void CGuideSlewDialog::SyncCoordinates() { RunGotoSync(GoToSync::Action::Sync, "ConfirmSyncs"); }

// True only for a Yes given on the connection the question was asked on; callers can send right
// away.
bool CGuideSlewDialog::Ask(const QString& question)
{
    QMessageBox box(QMessageBox::Question, QString::fromLatin1(kAppTitle), question,
                    QMessageBox::Yes | QMessageBox::No, window());
    box.setObjectName(QStringLiteral("guideSlewQuestion"));
    // The connection may have ended (or another begun) while the box was open.
    const uint32_t connection = m_sheet.Link().Connection();
    // The box runs its own event loop, during which the link may change. The connection number is
    // therefore taken before exec and compared after it, which the left-to-right order of &&
    // ensures.
    return box.exec() == QMessageBox::Yes && m_sheet.Link().IsSameConnection(connection);
}

// Returns only when the user has closed the box.
void CGuideSlewDialog::Tell(const QString& message)
{
    QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kAppTitle), message, QMessageBox::Ok,
                    window());
    box.exec();
}

// ---------------------------------------------------------------- connection

void CGuideSlewDialog::EndPadHolds()
{
    // The page keeps no record of which button is held, so all are told. The null check covers a
    // pad that has not been filled yet.
    for (CDirectionButton* button : m_pad) {
        if (button)
            button->EndHold();
    }
}

void CGuideSlewDialog::OnConnectionGoing()
{
    // The port is still open: a held button's stop reaches the mount.
    EndPadHolds();
    // A load still waiting would otherwise be filled by the first position of the next connection.
    m_loadRaPending = false;
    m_loadDecPending = false;
}
