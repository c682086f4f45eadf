#include "setup/MountInitDialog.h"

#include "guiding/FocusLossAction.h"
#include "setup/SiteFile.h"
#include "shell/FieldValidation.h"
#include "shell/SettingsStore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

namespace {

const QString kMountInit = QStringLiteral("MountInit");
const QString kSettings = QStringLiteral("Settings");

struct ListSetting {
    const char* section;
    const char* key;
    int defaultIndex;
};

// The object name is more than a label: ListKey looks up the settings key by it, so the name given
// here and the one in that table must stay the same.
QComboBox* MakeList(QWidget* parent, const char* name, const QStringList& items)
{
    auto* list = new QComboBox(parent);
    list->setObjectName(QLatin1String(name));
    list->addItems(items);
    return list;
}

// As with the lists, the object name leads to the settings key, here through BoxKey.
QCheckBox* MakeBox(QWidget* parent, const char* name, const char* caption)
{
    auto* box = new QCheckBox(QLatin1String(caption), parent);
    box->setObjectName(QLatin1String(name));
    return box;
}

QLineEdit* MakeField(QWidget* parent, const char* name)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(QLatin1String(name));
    // Room for five characters plus 12 pixels; the longest values the range checks let through,
    // such as "-11" or "300", need three.
    field->setMaximumWidth(field->fontMetrics().horizontalAdvance(QStringLiteral("-0000")) + 12);
    return field;
}

// Which setting each list and check box holds.
const char* ListKey(const QString& name)
{
    static const std::pair<const char*, const char*> keys[] = {
        {"unparkFromList", "UnparkFromPosition"}, {"trackingRateList", "TrackingRate"},
        {"guideRateList", "GuideRate"},           {"buttonRateList", "ButtonRate"},
        {"slewRateList", "SlewRate"},
    };
    for (const auto& [object, key] : keys)
        if (name == QLatin1String(object))
            return key;
    // Reached for a name outside the table, such as "siteList"; StoreList then writes no index.
    return nullptr;
}

// Works like ListKey, for the check boxes. A box whose name is not in the table would still toggle
// on screen, but OnCheckBox would store nothing for it.
const char* BoxKey(const QString& name)
{
    static const std::pair<const char*, const char*> keys[] = {
        {"unparkBox", "DoUnpark"},           {"setTrackingRateBox", "SetTrackingRate"},
        {"setGuideRateBox", "SetGuideRate"}, {"setButtonRateBox", "SetButtonRate"},
        {"setSlewRateBox", "SetSlewRate"},   {"setDecBacklashBox", "SetDecBacklash"},
        {"setRaBacklashBox", "SetRaBacklash"}, {"enablePemBox", "EnablePEM"},
    };
    for (const auto& [object, key] : keys)
        if (name == QLatin1String(object))
            return key;
    return nullptr;
}

} // namespace

// The order matters: LoadSettings writes into widgets that BuildControls creates, and
// FillSiteList, called from there, needs m_sitesPath.
CMountInitDialog::CMountInitDialog(bool unparkInitially, const QString& sitesPath, QWidget* parent)
    : QDialog(parent), m_sitesPath(sitesPath), m_unpark(unparkInitially)
{
    setObjectName(QStringLiteral("mountInitDialog"));
    setWindowTitle(QString::fromLatin1(kCaption));
    BuildControls();
    LoadSettings();
}

void CMountInitDialog::BuildControls()
{
    m_prompt = new QLabel(QStringLiteral("Your mount is not yet initialized. You can initialize and unpark now (or "
                                         "later from the Park/Rate Page)."),
                          this);
    m_prompt->setObjectName(QStringLiteral("promptText"));
    m_prompt->setWordWrap(true);
    m_prompt->setMinimumWidth(300);
    m_initializeButton = new QPushButton(QStringLiteral("Initialize"), this);
    m_initializeButton->setObjectName(QStringLiteral("initializeButton"));
    m_initializeButton->setDefault(true);
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_cancelButton->setAutoDefault(false);

    m_unparkBox = MakeBox(this, "unparkBox", "Unpark:");
    m_unparkFrom = MakeList(this, "unparkFromList",
                            {"From Last Parked Position", "From AP Park Position 1", "From AP Park Position 2",
                             "From AP Park Position 3", "From User Defined Alt/Az"});
    m_site = MakeList(this, "siteList", {});
    m_tzHoursField = MakeField(this, "tzHoursField");
    m_tzMinutesField = MakeField(this, "tzMinutesField");
    m_setTracking = MakeBox(this, "setTrackingRateBox", "Set Tracking Rate");
    m_tracking = MakeList(this, "trackingRateList", {"Sidereal", "Solar", "Lunar", "Zero"});
    m_setGuide = MakeBox(this, "setGuideRateBox", "Set Guide Rate");
    m_guide = MakeList(this, "guideRateList", {"0.25x", "0.50x", "1x"});
    m_setButton = MakeBox(this, "setButtonRateBox", "Set Button Rate");
    m_button = MakeList(this, "buttonRateList", {"0.25x", "0.50x", "1x", "12x", "64x", "600x", "1200x"});
    m_setSlew = MakeBox(this, "setSlewRateBox", "Set Slew Rate");
    m_slew = MakeList(this, "slewRateList", {"600x", "900x", "1200x"});
    m_setDecBacklash = MakeBox(this, "setDecBacklashBox", "Set Dec Backlash ");
    m_decBacklashField = MakeField(this, "decBacklashField");
    m_setRaBacklash = MakeBox(this, "setRaBacklashBox", "Set RA Backlash");
    m_raBacklashField = MakeField(this, "raBacklashField");
    m_enablePem = MakeBox(this, "enablePemBox", "Enable PEM");

    auto* top = new QHBoxLayout;
    top->addWidget(m_prompt, 1);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(m_initializeButton);
    buttons->addWidget(m_cancelButton);
    buttons->addStretch();
    top->addLayout(buttons);

    auto* grid = new QGridLayout;
    int row = 0;
    grid->addWidget(m_unparkBox, row, 0);
    grid->addWidget(m_unparkFrom, row++, 1, 1, 3);
    auto* siteLabel = new QLabel(QStringLiteral("Site:"), this);
    siteLabel->setBuddy(m_site);
    grid->addWidget(siteLabel, row, 0);
    grid->addWidget(m_site, row++, 1, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Time Zone:"), this), row, 0);
    auto* tz = new QHBoxLayout;
    tz->addWidget(m_tzHoursField);
    tz->addWidget(new QLabel(QStringLiteral("Hours"), this));
    tz->addWidget(m_tzMinutesField);
    tz->addWidget(new QLabel(QStringLiteral("Mins"), this));
    tz->addStretch();
    grid->addLayout(tz, row++, 1, 1, 3);
    // For accessibility tools: each field takes its row's caption and the unit after it.
    m_tzHoursField->setAccessibleName(QStringLiteral("Time Zone: Hours"));
    m_tzMinutesField->setAccessibleName(QStringLiteral("Time Zone: Mins"));
    m_decBacklashField->setAccessibleName(QStringLiteral("Set Dec Backlash: Arc Secs"));
    m_raBacklashField->setAccessibleName(QStringLiteral("Set RA Backlash: Arc Secs"));
    const std::pair<QCheckBox*, QWidget*> rows[] = {
        {m_setTracking, m_tracking}, {m_setGuide, m_guide}, {m_setButton, m_button}, {m_setSlew, m_slew}};
    for (const auto& [box, list] : rows) {
        grid->addWidget(box, row, 0);
        grid->addWidget(list, row++, 1);
    }
    const std::pair<QCheckBox*, QLineEdit*> backlash[] = {{m_setDecBacklash, m_decBacklashField},
                                                           {m_setRaBacklash, m_raBacklashField}};
    for (const auto& [box, field] : backlash) {
        grid->addWidget(box, row, 0);
        auto* line = new QHBoxLayout;
        line->addWidget(field);
        line->addWidget(new QLabel(QStringLiteral("Arc Secs"), this));
        line->addStretch();
        grid->addLayout(line, row++, 1);
    }
    grid->addWidget(m_enablePem, row++, 0);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(grid);

    connect(m_initializeButton, &QPushButton::clicked, this, [this] { OnInitialize(); });
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    for (QCheckBox* box : findChildren<QCheckBox*>())
        connect(box, &QCheckBox::clicked, this, [this, box] { OnCheckBox(box); });
    for (QComboBox* list : findChildren<QComboBox*>())
        connect(list, &QComboBox::activated, this, [this, list] { StoreList(list); });
    for (QLineEdit* field : {m_tzHoursField, m_tzMinutesField, m_decBacklashField, m_raBacklashField})
        FocusLossAction::Install(field, [this, field] { StoreField(field); });
}

// The last two numbers of each ReadInt call are the range, and for a list they must match its
// entries: 0..6 for the seven button rates. The defaults are indices too: guide 2 is "1x", button
// 4 is "64x", slew 2 is "1200x".
void CMountInitDialog::LoadSettings()
{
    using namespace SettingsStore;
    // Taken from the caller, not from the stored "DoUnpark", which is overwritten at the end of
    // this method.
    m_unparkBox->setChecked(m_unpark);
    m_unparkFrom->setCurrentIndex(ReadInt(kMountInit, QStringLiteral("UnparkFromPosition"), 0, 0, 4));
    m_setTracking->setChecked(ReadFlag(kMountInit, QStringLiteral("SetTrackingRate"), false));
    m_tracking->setCurrentIndex(ReadInt(kMountInit, QStringLiteral("TrackingRate"), 0, 0, 3));
    m_setGuide->setChecked(ReadFlag(kMountInit, QStringLiteral("SetGuideRate"), false));
    m_guide->setCurrentIndex(ReadInt(kMountInit, QStringLiteral("GuideRate"), 2, 0, 2));
    m_setButton->setChecked(ReadFlag(kMountInit, QStringLiteral("SetButtonRate"), false));
    m_button->setCurrentIndex(ReadInt(kMountInit, QStringLiteral("ButtonRate"), 4, 0, 6));
    m_setSlew->setChecked(ReadFlag(kMountInit, QStringLiteral("SetSlewRate"), false));
    m_slew->setCurrentIndex(ReadInt(kMountInit, QStringLiteral("SlewRate"), 2, 0, 2));
    m_setDecBacklash->setChecked(ReadFlag(kMountInit, QStringLiteral("SetDecBacklash"), false));
    m_setRaBacklash->setChecked(ReadFlag(kMountInit, QStringLiteral("SetRaBacklash"), false));
    m_enablePem->setChecked(ReadFlag(kMountInit, QStringLiteral("EnablePEM"), false));
    m_tzHours = ReadInt(kSettings, QStringLiteral("TzHours"), 0, -11, 23);
    m_tzMinutes = ReadInt(kSettings, QStringLiteral("TzMinutes"), 0, 0, 59);
    m_decBacklash = ReadInt(kSettings, QStringLiteral("DecBacklash"), 0, 0, 300);
    m_raBacklash = ReadInt(kSettings, QStringLiteral("RaBacklash"), 15, 0, 300);
    WriteIntField(m_tzHoursField, m_tzHours);
    WriteIntField(m_tzMinutesField, m_tzMinutes);
    WriteIntField(m_decBacklashField, m_decBacklash);
    WriteIntField(m_raBacklashField, m_raBacklash);
    FillSiteList();
    // Needed explicitly, since setting the boxes above from code does not run OnCheckBox.
    ApplyEnableRules();
    // The caller's choice of unparking holds from the moment the dialog opens.
    WriteInt(kMountInit, QStringLiteral("DoUnpark"), m_unpark ? 1 : 0);
}

void CMountInitDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The sequence reads "DoUnpark" from the settings, not from the box, so the two are brought
    // into line each time the dialog is shown.
    SettingsStore::WriteInt(kMountInit, QStringLiteral("DoUnpark"), m_unparkBox->isChecked() ? 1 : 0);
}

// The list and m_sites must be filled together: ChosenSite and StoreList use the list's current
// index to look up the entry in m_sites.
void CMountInitDialog::FillSiteList()
{
    m_sites = SiteChoices::Read(m_sitesPath);
    m_site->clear();
    m_site->addItems(m_sites.EntryTexts());
    // The setting holds a name, not an index, so the entry is looked up anew in the site file just
    // read.
    m_site->setCurrentIndex(m_sites.EntryFor(QSettings().value(QStringLiteral("Settings/UnParkLocation")).toString()));
}

// Goes by index, not by the text shown. It still works after the dialog has closed, as long as the
// object lives, and RunMountInitialization relies on that.
std::optional<SiteRecord> CMountInitDialog::ChosenSite() const
{
    return m_sites.SiteAt(m_site->currentIndex());
}

void CMountInitDialog::SetPrompt(const QString& text)
{
    m_prompt->setText(text);
}

QString CMountInitDialog::Prompt() const
{
    return m_prompt->text();
}

// Greys out what its check box leaves unused. Must run after any change to the boxes; disabling a
// list or field keeps its value.
void CMountInitDialog::ApplyEnableRules()
{
    m_tracking->setEnabled(m_setTracking->isChecked());
    m_guide->setEnabled(m_setGuide->isChecked());
    m_slew->setEnabled(m_setSlew->isChecked());
    m_decBacklashField->setEnabled(m_setDecBacklash->isChecked());
    m_raBacklashField->setEnabled(m_setRaBacklash->isChecked());
    m_unparkFrom->setEnabled(m_unparkBox->isChecked());
}

// Stops at the first field that fails. The backlash fields are checked even when their boxes are
// off, so a bad number there also counts.
bool CMountInitDialog::ReadFields()
{
    const auto hours = ReadIntField(m_tzHoursField, -11, 23);
    if (!hours)
        return false;
    const auto minutes = ReadIntField(m_tzMinutesField, 0, 59);
    if (!minutes)
        return false;
    const auto dec = ReadIntField(m_decBacklashField, 0, 300);
    if (!dec)
        return false;
    const auto ra = ReadIntField(m_raBacklashField, 0, 300);
    if (!ra)
        return false;
    // Reached only with four good values; until here they sit in locals, so a failure leaves the
    // members at the last good set.
    m_tzHours = *hours;
    m_tzMinutes = *minutes;
    m_decBacklash = *dec;
    m_raBacklash = *ra;
    return true;
}

void CMountInitDialog::StoreList(QComboBox* list)
{
    if (!ReadFields())
        return;
    if (list == m_site) {
        // Stores the name that stands for the entry, since an index would point to another site
        // once the file's order changes.
        QSettings().setValue(QStringLiteral("Settings/UnParkLocation"), m_sites.StoredNameFor(m_site->currentIndex()));
    } else if (const char* key = ListKey(list->objectName())) {
        SettingsStore::WriteInt(kMountInit, QLatin1String(key), list->currentIndex());
    }
    ApplyEnableRules();
}

// Writes only the key of the given field, but all four must be good first: with 400 typed as Dec
// backlash, an edited time zone is not stored either. OnInitialize stores all four and so catches
// up on such an edit.
void CMountInitDialog::StoreField(QLineEdit* field)
{
    if (!ReadFields())
        return;
    using SettingsStore::WriteInt;
    if (field == m_tzHoursField)
        WriteInt(kSettings, QStringLiteral("TzHours"), m_tzHours);
    else if (field == m_tzMinutesField)
        WriteInt(kSettings, QStringLiteral("TzMinutes"), m_tzMinutes);
    else if (field == m_decBacklashField)
        WriteInt(kSettings, QStringLiteral("DecBacklash"), m_decBacklash);
    else if (field == m_raBacklashField)
        WriteInt(kSettings, QStringLiteral("RaBacklash"), m_raBacklash);
}

void CMountInitDialog::OnCheckBox(QCheckBox* box)
{
    const bool fieldsGood = ReadFields();
    // "Unpark:" needs good fields; the other boxes store their state whatever.
    if (box == m_unparkBox && !fieldsGood) {
        // The click has already toggled the box, so toggling it again restores the old state.
        // setChecked emits no clicked signal, so this handler is not entered a second time.
        m_unparkBox->setChecked(!m_unparkBox->isChecked());
        return;
    }
    if (const char* key = BoxKey(box->objectName()))
        SettingsStore::WriteInt(kMountInit, QLatin1String(key), box->isChecked() ? 1 : 0);
    ApplyEnableRules();
}

bool CMountInitDialog::OnInitialize()
{
    // On a bad field the dialog stays open and nothing is stored by this call.
    if (!ReadFields())
        return false;
    // Whatever still has the focus counts: every value is stored now.
    for (QLineEdit* field : {m_tzHoursField, m_tzMinutesField, m_decBacklashField, m_raBacklashField})
        StoreField(field);
    // The lists were stored as the user chose in them; storing what they
    // show now would turn a stored site the list cannot select (renamed,
    // another site file) into "send nothing" for good.
    accept();
    return true;
}
