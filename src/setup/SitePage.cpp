#include "setup/SitePage.h"

#include "link/MountCommands.h"
#include "link/MountLink.h"
#include "shell/AppTitle.h"
#include "shell/FieldValidation.h"
#include "shell/PageHost.h"
#include "shell/SettingsStore.h"

#include <QComboBox>
#include <QEvent>
#include <QShowEvent>
#include <QHideEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSettings>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

const QString kSection = QStringLiteral("LocationDialog");
constexpr int kEast = 0; // longitude letter index: 0 = E, 1 = W
constexpr int kWest = 1;
constexpr int kNorth = 0; // latitude letter index: 0 = N, 1 = S
constexpr int kSouth = 1;
constexpr int kDefaultWidths[3] = {245, 100, 100};
// Runs parallel to kDefaultWidths: the same index names a table column, its default width and its
// settings key.
const char* const kWidthKeys[3] = {"Column1Width", "Column2Width", "Column3Width"};

QString Key(const char* key)
{
    return QString::fromLatin1(key);
}

int StoredInt(const char* key, int defaultValue, int low, int high)
{
    return SettingsStore::ReadInt(kSection, Key(key), defaultValue, low, high);
}

// A field's value when it passes its range check, without any prompt.
std::optional<int> SilentInt(const QLineEdit* field, int low, int high)
{
    int value = 0;
    // An empty result from CheckIntText means the text passed, and only then is value used.
    if (CheckIntText(field->text(), low, high, &value).isEmpty())
        return value;
    return std::nullopt;
}

} // namespace

CLocationDialog::CLocationDialog(PageHost& sheet, QString siteFile, QWidget* parent)
    : QWidget(parent), m_sheet(sheet), m_siteFile(std::move(siteFile))
{
    setObjectName(QStringLiteral("sitePage"));
    // The controls must exist before the settings are put into them. The site file is not read
    // here but at the first show.
    BuildControls();
    LoadEditorSettings();
}

CLocationDialog::~CLocationDialog()
{
    // A page that was never shown has read no sites and applied no stored widths, so storing now
    // would replace the user's widths with the table's initial ones.
    if (!m_loaded)
        return;
    StoreColumnWidths();
    StoreEditorSettings();
    // Gives a list whose save failed when the page was left another try, since it still counts as
    // changed.
    SaveSiteFileIfChanged();
}

void CLocationDialog::BuildControls()
{
    auto* top = new QVBoxLayout(this);
    auto* group = new QGroupBox(tr("Site Longitude and Latitude"), this);
    auto* grid = new QGridLayout(group);

    auto button = [&](const QString& caption, const char* name) {
        auto* b = new QPushButton(caption, group);
        b->setObjectName(QString::fromLatin1(name));
        b->setAutoDefault(false);
        return b;
    };
    auto number = [&](const char* name, int maxDigits) {
        auto* field = new QLineEdit(group);
        field->setObjectName(QString::fromLatin1(name));
        field->setAlignment(Qt::AlignCenter);
        field->setMaxLength(maxDigits);
        field->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), field));
        field->setFixedWidth(field->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 14);
        return field;
    };
    auto letters = [&](const char* name, const QString& a, const QString& b) {
        auto* combo = new QComboBox(group);
        combo->setObjectName(QString::fromLatin1(name));
        combo->addItems({a, b});
        return combo;
    };

    m_getFromMount = button(tr("Get from Mount"), "getFromMount");
    m_sendToMount = button(tr("Send to Mount"), "sendToMount");
    m_name = new QLineEdit(group);
    m_name->setObjectName(QStringLiteral("siteName"));
    m_name->setMaxLength(kNameLength);
    m_longEW = letters("longEW", QStringLiteral("E"), QStringLiteral("W"));
    m_longDegrees = number("longDegrees", 3);
    m_longMinutes = number("longMinutes", 2);
    m_longSeconds = number("longSeconds", 2);
    m_latNS = letters("latNS", QStringLiteral("N"), QStringLiteral("S"));
    m_latDegrees = number("latDegrees", 2);
    m_latMinutes = number("latMinutes", 2);
    m_latSeconds = number("latSeconds", 2);
    m_save = button(tr("Save"), "saveSite");
    m_edit = button(tr("Edit"), "editSite");
    m_delete = button(tr("Delete"), "deleteSite");

    // Accessible names from the labels, not from the group box.
    m_name->setAccessibleName(tr("Site Name:"));
    m_longEW->setAccessibleName(tr("Long:"));
    m_latNS->setAccessibleName(tr("Lat:"));
    const std::pair<QLineEdit*, QString> parts[] = {
        {m_longDegrees, tr("Long: degrees")}, {m_longMinutes, tr("Long: minutes")}, {m_longSeconds, tr("Long: seconds")},
        {m_latDegrees, tr("Lat: degrees")},   {m_latMinutes, tr("Lat: minutes")},   {m_latSeconds, tr("Lat: seconds")}};
    for (const auto& [field, name] : parts)
        field->setAccessibleName(name);
    grid->addWidget(new QLabel(tr("Site Name:"), group), 0, 0);
    grid->addWidget(m_name, 0, 1, 1, 5);
    grid->addWidget(m_getFromMount, 0, 6);
    grid->addWidget(new QLabel(tr("Long:"), group), 1, 0);
    grid->addWidget(m_longEW, 1, 1);
    grid->addWidget(m_longDegrees, 1, 2);
    grid->addWidget(m_longMinutes, 1, 3);
    grid->addWidget(m_longSeconds, 1, 4);
    grid->addWidget(m_sendToMount, 1, 6);
    grid->addWidget(new QLabel(tr("Lat:"), group), 2, 0);
    grid->addWidget(m_latNS, 2, 1);
    grid->addWidget(m_latDegrees, 2, 2);
    grid->addWidget(m_latMinutes, 2, 3);
    grid->addWidget(m_latSeconds, 2, 4);
    grid->setColumnStretch(5, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_save);
    buttons->addWidget(m_edit);
    buttons->addWidget(m_delete);
    buttons->addStretch(1);
    grid->addLayout(buttons, 3, 0, 1, 7);

    m_list = new QTableWidget(0, 3, group);
    m_list->setObjectName(QStringLiteral("siteList"));
    m_list->setAccessibleName(tr("Sites"));
    m_list->setHorizontalHeaderLabels({tr("Site Name"), tr("Longitude"), tr("Latitude")});
    for (int c = 0; c < 3; ++c)
        m_list->horizontalHeaderItem(c)->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_list->horizontalHeader()->setSectionsClickable(false);
    m_list->horizontalHeader()->setStretchLastSection(true); // the header spans the list
    m_list->horizontalHeader()->setHighlightSections(false);
    m_list->verticalHeader()->hide();
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setShowGrid(true);
    m_list->setWordWrap(false);
    m_list->verticalHeader()->setDefaultSectionSize(m_list->fontMetrics().height() + 6);
    m_list->setMinimumHeight(m_list->verticalHeader()->defaultSectionSize() * 8);
    m_list->installEventFilter(this);
    grid->addWidget(m_list, 4, 0, 1, 7);

    top->addWidget(group);

    m_edit->setEnabled(false);
    m_delete->setEnabled(false);
    connect(m_save, &QPushButton::clicked, this, &CLocationDialog::OnSave);
    connect(m_edit, &QPushButton::clicked, this, &CLocationDialog::OnEdit);
    connect(m_delete, &QPushButton::clicked, this, &CLocationDialog::OnDelete);
    connect(m_getFromMount, &QPushButton::clicked, this, &CLocationDialog::OnGetFromMount);
    connect(m_sendToMount, &QPushButton::clicked, this, &CLocationDialog::OnSendToMount);
    connect(m_list, &QTableWidget::itemSelectionChanged, this, &CLocationDialog::OnSelectionChanged);
    connect(m_list, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        m_selectedRow = row;
        OnEdit();
    });
}

// ---------------------------------------------------------------- settings

void CLocationDialog::LoadEditorSettings()
{
    QSettings store;
    m_name->setText(store.value(kSection + QStringLiteral("/Location"), QString()).toString().left(kNameLength));
    // With nothing stored, the editor starts at W 120 0 0, N 45 0 0. The bounds given here match
    // those the fields are checked against later.
    m_longEW->setCurrentIndex(StoredInt("LongEW", kWest, 0, 1));
    WriteIntField(m_longDegrees, StoredInt("LongDegrees", 120, 0, 180));
    WriteIntField(m_longMinutes, StoredInt("LongMinutes", 0, 0, 59));
    WriteIntField(m_longSeconds, StoredInt("LongSeconds", 0, 0, 59));
    m_latNS->setCurrentIndex(StoredInt("LatNS", kNorth, 0, 1));
    WriteIntField(m_latDegrees, StoredInt("LatDegrees", 45, 0, 90));
    WriteIntField(m_latMinutes, StoredInt("LatMinutes", 0, 0, 59));
    WriteIntField(m_latSeconds, StoredInt("LatSeconds", 0, 0, 59));
}

void CLocationDialog::StoreEditorSettings()
{
    // The page may be left with a field out of range: that one field keeps
    // its stored value.
    QSettings().setValue(kSection + QStringLiteral("/Location"), m_name->text());
    // The letter boxes offer a fixed choice, so unlike the number fields they need no check before
    // being stored.
    SettingsStore::WriteInt(kSection, Key("LongEW"), m_longEW->currentIndex());
    SettingsStore::WriteInt(kSection, Key("LatNS"), m_latNS->currentIndex());
    const struct {
        const char* key;
        const QLineEdit* field;
        int high;
    } fields[] = {{"LongDegrees", m_longDegrees, 180}, {"LongMinutes", m_longMinutes, 59},
                  {"LongSeconds", m_longSeconds, 59},  {"LatDegrees", m_latDegrees, 90},
                  {"LatMinutes", m_latMinutes, 59},    {"LatSeconds", m_latSeconds, 59}};
    for (const auto& f : fields)
        if (const auto value = SilentInt(f.field, 0, f.high))
            SettingsStore::WriteInt(kSection, Key(f.key), *value);
}

void CLocationDialog::StoreColumnWidths()
{
    for (int c = 0; c < 3; ++c)
        SettingsStore::WriteInt(kSection, Key(kWidthKeys[c]), m_list->columnWidth(c));
}

// ---------------------------------------------------------------- page events

void CLocationDialog::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for example when a minimized window is
    // restored. The user has not left the page then, so the selection is kept.
    if (event->spontaneous())
        return;
    if (!m_loaded) {
        // Set before loading because LoadSiteList may show a warning box, which runs an event
        // loop; another show event arriving meanwhile must not load the list again.
        m_loaded = true;
        OnFirstShow();
    }
    // Activation: no row is remembered.
    m_list->clearSelection();
    // Reset by hand as well, because clearSelection emits no signal when nothing was selected and
    // OnSelectionChanged would then not run.
    m_selectedRow = -1;
    m_edit->setEnabled(false);
    m_delete->setEnabled(false);
}

// Hiding is what leaving the page means here, so this is where edits get written. Minimizing the
// window sends a spontaneous event and writes nothing.
void CLocationDialog::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous() && m_loaded)
        OnLeave();
}

bool CLocationDialog::CanLeave()
{
    // Each field is checked on its own and the first one that fails keeps the user on the page.
    // The rule that ties minutes and seconds to 180 or 90 degrees belongs to ReadEditor.
    const std::pair<QLineEdit*, int> fields[] = {{m_longDegrees, 180}, {m_longMinutes, 59}, {m_longSeconds, 59},
                                                 {m_latDegrees, 90},   {m_latMinutes, 59},  {m_latSeconds, 59}};
    for (const auto& [field, high] : fields)
        if (!ReadIntField(field, 0, high))
            return false;
    return true;
}

void CLocationDialog::OnFirstShow()
{
    for (int c = 0; c < 3; ++c)
        m_list->setColumnWidth(c, StoredInt(kWidthKeys[c], kDefaultWidths[c], 10, 2000));
    SiteListLoad load = LoadSiteList(m_siteFile);
    // Remembered for the life of the page, as the file is read only once. While it is set, sites
    // can still be edited in memory, but the file is not written over with a list that lacks its
    // content.
    m_fileUnreadable = load.status == SiteListLoad::Unreadable;
    // The bad lines go along with the sites, since a save rewrites the whole file and would
    // otherwise drop them.
    m_sites.Load(std::move(load.sites), std::move(load.badLines));
    ShowList();
}

void CLocationDialog::OnLeave()
{
    StoreColumnWidths();
    SaveSiteFileIfChanged();
    StoreEditorSettings();
}

void CLocationDialog::SaveSiteFileIfChanged()
{
    if (!m_sites.Changed() || m_fileUnreadable)
        return;
    if (!SaveSiteList(m_siteFile, m_sites.Sites(), m_sites.BadLines())) {
        QMessageBox box(QMessageBox::Warning, QString::fromLatin1(kAppTitle),
                        QString::fromLatin1(kSiteSaveError), QMessageBox::Ok, this);
        box.exec();
        return; // the list stays as it is and is saved the next time the page is left
    }
    // Reached only after a successful write; clearing the flag earlier would make a failed save
    // look done and lose the edits.
    m_sites.MarkSaved();
}

void CLocationDialog::ShowList()
{
    // Deletes the items of surplus rows and adds new rows without items, which is why each cell is
    // tested for null below.
    m_list->setRowCount(m_sites.Count());
    for (int row = 0; row < m_sites.Count(); ++row) {
        const SiteRecord& s = m_sites.Sites()[static_cast<size_t>(row)];
        const QString texts[3] = {
            s.name,
            CoordinateColumnText(s.longitudeLetter, s.longitudeDegrees, s.longitudeMinutes, s.longitudeSeconds),
            CoordinateColumnText(s.latitudeLetter, s.latitudeDegrees, s.latitudeMinutes, s.latitudeSeconds)};
        for (int c = 0; c < 3; ++c) {
            auto* item = m_list->item(row, c);
            if (!item) {
                item = new QTableWidgetItem;
                m_list->setItem(row, c, item);
            }
            item->setText(texts[c]);
        }
    }
}

// A row outside the table, -1 included, clears the selection instead.
void CLocationDialog::SelectRow(int row)
{
    if (row >= 0 && row < m_list->rowCount())
        m_list->selectRow(row);
    else
        m_list->clearSelection();
}

void CLocationDialog::OnSelectionChanged()
{
    const QList<QTableWidgetSelectionRange> ranges = m_list->selectedRanges();
    // Single selection of whole rows leaves at most one range of one row, so its top row is the
    // selected one.
    m_selectedRow = ranges.isEmpty() ? -1 : ranges.first().topRow();
    m_edit->setEnabled(m_selectedRow >= 0);
    m_delete->setEnabled(m_selectedRow >= 0);
}

bool CLocationDialog::eventFilter(QObject* watched, QEvent* event)
{
    // The list gains the focus: the remembered row is selected again.
    if (watched == m_list && event->type() == QEvent::FocusIn && m_selectedRow >= 0) {
        // SelectRow can set off OnSelectionChanged, which rewrites m_selectedRow, so the row is
        // held in a local. If the row was still selected, no signal comes; the buttons, which
        // OnEdit turns off, are therefore enabled explicitly.
        const int row = m_selectedRow;
        SelectRow(row);
        m_selectedRow = row;
        m_edit->setEnabled(true);
        m_delete->setEnabled(true);
    }
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------- editor

std::optional<SiteRecord> CLocationDialog::ReadEditor(bool forSaving)
{
    // Reads the fields one by one and stops at the first bad one, so a single problem is reported
    // at a time. Nothing is returned unless the whole site is valid; forSaving adds the check of
    // the name's length, which does not matter when only coordinates are sent.
    SiteRecord site;
    const auto lonD = ReadIntField(m_longDegrees, 0, 180);
    if (!lonD)
        return std::nullopt;
    const auto lonM = ReadIntField(m_longMinutes, 0, 59);
    if (!lonM)
        return std::nullopt;
    const auto lonS = ReadIntField(m_longSeconds, 0, 59);
    if (!lonS)
        return std::nullopt;
    const auto latD = ReadIntField(m_latDegrees, 0, 90);
    if (!latD)
        return std::nullopt;
    const auto latM = ReadIntField(m_latMinutes, 0, 59);
    if (!latM)
        return std::nullopt;
    const auto latS = ReadIntField(m_latSeconds, 0, 59);
    if (!latS)
        return std::nullopt;
    // Each field passed its own range, but together they may exceed the half circle: 180 0 0 is
    // accepted, 180 0 1 is refused. Such a line would count as bad when the file is read again.
    if (*lonD == 180 && (*lonM != 0 || *lonS != 0)) {
        ShowMessage(QString::fromLatin1(kMaxLongitude));
        return std::nullopt;
    }
    if (*latD == 90 && (*latM != 0 || *latS != 0)) {
        ShowMessage(QString::fromLatin1(kMaxLatitude));
        return std::nullopt;
    }
    // The file pads names with blanks and the reader removes them, so "Home  " has to become
    // "Home" here to match the listed site.
    QString name = m_name->text();
    while (name.endsWith(QLatin1Char(' ')))
        name.chop(1);
    // A site already in the list keeps its name as the file holds it (a
    // Latin-1 name can be longer in UTF-8 than the 60 bytes it fills).
    if (forSaving && name.toUtf8().size() > SiteRecord::kNameBytes && m_sites.Find(name) < 0) {
        ShowMessage(QString::fromUtf8(kNameTooLong));
        m_name->setFocus();
        return std::nullopt;
    }
    site.name = name;
    // One rule for "Save" and "Send to Mount": the letter the editor shows.
    site.longitudeLetter = m_longEW->currentIndex() == kEast ? 'E' : 'W';
    site.latitudeLetter = m_latNS->currentIndex() == kSouth ? 'S' : 'N';
    site.longitudeDegrees = *lonD;
    site.longitudeMinutes = *lonM;
    site.longitudeSeconds = *lonS;
    site.latitudeDegrees = *latD;
    site.latitudeMinutes = *latM;
    site.latitudeSeconds = *latS;
    return site;
}

void CLocationDialog::WriteEditor(const SiteRecord& site)
{
    m_name->setText(site.name);
    // IsEast and IsSouth accept either letter case, so the boxes are right whatever case the
    // record carries.
    m_longEW->setCurrentIndex(site.IsEast() ? kEast : kWest);
    WriteIntField(m_longDegrees, site.longitudeDegrees);
    WriteIntField(m_longMinutes, site.longitudeMinutes);
    WriteIntField(m_longSeconds, site.longitudeSeconds);
    m_latNS->setCurrentIndex(site.IsSouth() ? kSouth : kNorth);
    WriteIntField(m_latDegrees, site.latitudeDegrees);
    WriteIntField(m_latMinutes, site.latitudeMinutes);
    WriteIntField(m_latSeconds, site.latitudeSeconds);
}

void CLocationDialog::ShowMessage(const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kAppTitle), text, QMessageBox::Ok, this);
    box.exec();
}

void CLocationDialog::OnSave()
{
    const auto site = ReadEditor(true);
    if (!site)
        return;
    // Changes the list in memory only; the file follows when the page is left. The returned row is
    // where the site now stands, whether updated or inserted.
    const int row = m_sites.Save(*site);
    // Rows may have moved under the selection: none is remembered.
    m_list->clearSelection();
    m_selectedRow = -1;
    ShowList();
    // Comes after ShowList, because a newly inserted last row has no item in the table until then.
    m_list->scrollToItem(m_list->item(row, 0));
}

void CLocationDialog::OnEdit()
{
    if (m_selectedRow >= 0 && m_selectedRow < m_sites.Count()) {
        // The user chose a site: a reply still on its way no longer fills the editor.
        m_waitingLongitude = m_waitingLatitude = false;
        WriteEditor(m_sites.Sites()[static_cast<size_t>(m_selectedRow)]);
    }
    // The row stays in m_selectedRow, so the buttons come back when the list regains the focus.
    m_edit->setEnabled(false);
    m_delete->setEnabled(false);
}

void CLocationDialog::OnDelete()
{
    if (m_selectedRow >= 0 && m_selectedRow < m_sites.Count()) {
        // removeRow can change the selection and with it m_selectedRow, so both removals use this
        // copy and hit the same site.
        const int row = m_selectedRow;
        m_sites.Remove(row);
        m_list->removeRow(row);
        m_list->clearSelection();
    }
    // The rows below have moved up by one; keeping the old number would point Edit and Delete at
    // the next site.
    m_selectedRow = -1;
    m_edit->setEnabled(false);
    m_delete->setEnabled(false);
}

void CLocationDialog::OnSendToMount()
{
    const auto site = ReadEditor(false);
    if (!site)
        return;
    MountLink& link = m_sheet.Link();
    // Uses the same letters that Save would store, and sends nothing at all if any field was
    // refused.
    link.SendLongitude(site->IsEast(), site->longitudeDegrees, site->longitudeMinutes, site->longitudeSeconds);
    link.SendLatitude(site->IsSouth(), site->latitudeDegrees, site->latitudeMinutes, site->latitudeSeconds);
}

void CLocationDialog::OnGetFromMount()
{
    if (m_selectedRow >= 0) {
        m_list->clearSelection();
        m_selectedRow = -1;
        m_edit->setEnabled(false);
        m_delete->setEnabled(false);
    }
    // The name box doubles as the status line of the query, so a name standing there is replaced.
    m_name->setText(QString::fromLatin1(kWaiting));
    // Left over from an earlier query, this flag would keep a good latitude from reporting
    // success.
    m_badLongitudeReply = false;
    m_request = m_sheet.Link().QuerySite();
    // A request number of 0 means the query was not sent.
    m_waitingLongitude = m_request.longitude != 0;
    m_waitingLatitude = m_request.latitude != 0;
    if (!m_waitingLongitude || !m_waitingLatitude) {
        // Not connected: the log says what was not sent.
        m_waitingLongitude = m_waitingLatitude = false;
        // Both queries are needed. If just one went out, it is forgotten too, and its answer is
        // ignored by OnReply.
        m_request = {};
        m_name->setText(QString::fromLatin1(kNoLongitude));
    }
}

// ---------------------------------------------------------------- replies

void CLocationDialog::OnReply(int32_t state, const QByteArray& text)
{
    // Only the answers to this page's own queries; a site query another
    // page asked for passes by.
    const uint32_t request = m_sheet.DispatchedRequest();
    // State, waiting flag and request number must all agree. The flag turns away answers the user
    // no longer wants after OnEdit, the number those that belong to an earlier query or another
    // page.
    if (state == ASKING_MOUNT_LONGITUDE && m_waitingLongitude && request == m_request.longitude)
        OnLongitudeReply(text);
    else if (state == ASKING_MOUNT_LATITUDE && m_waitingLatitude && request == m_request.latitude)
        OnLatitudeReply(text);
}

void CLocationDialog::OnTimedOut(int32_t state, uint32_t request)
{
    if (state == ASKING_MOUNT_LONGITUDE && m_waitingLongitude && request == m_request.longitude) {
        // The fields must not pass for the mount's: they are cleared as for
        // a bad reply, and the latitude that follows cannot report success.
        m_waitingLongitude = false;
        m_badLongitudeReply = true;
        m_name->setText(QString::fromLatin1(kNoLongitude));
        WriteIntField(m_longDegrees, 0);
        WriteIntField(m_longMinutes, 0);
        WriteIntField(m_longSeconds, 0);
    } else if (state == ASKING_MOUNT_LATITUDE && m_waitingLatitude && request == m_request.latitude) {
        m_waitingLatitude = false;
        // The latitude ends the exchange, so a longitude arriving after it is not taken any more.
        m_waitingLongitude = false;
        // A longitude failure already on display stays there.
        if (!m_badLongitudeReply)
            m_name->setText(QString::fromLatin1(kNoLatitude));
        WriteIntField(m_latDegrees, 0);
        WriteIntField(m_latMinutes, 0);
        WriteIntField(m_latSeconds, 0);
    }
}

void CLocationDialog::OnConnectionGoing()
{
    // The longitude is named first if it is still pending, even when both are. Without a pending
    // query the name box is left alone, as it may hold the user's own text.
    if (m_waitingLongitude || m_waitingLatitude)
        m_name->setText(QString::fromLatin1(m_waitingLongitude ? kNoLongitude : kNoLatitude));
    m_waitingLongitude = m_waitingLatitude = false;
    m_request = {};
}

void CLocationDialog::OnLongitudeReply(const QByteArray& text)
{
    // Cleared before the text is examined, so a bad reply also counts as answered and no later
    // timeout reports it again.
    m_waitingLongitude = false;
    const auto reading = ReadLongitudeReply(text);
    if (!reading) {
        // The letter shown stays: "Save" and "Send to Mount" both use it.
        m_badLongitudeReply = true;
        m_name->setText(QString::fromLatin1(kBadLongitude));
        WriteIntField(m_longDegrees, 0);
        WriteIntField(m_longMinutes, 0);
        WriteIntField(m_longSeconds, 0);
        return;
    }
    m_name->setText(QString::fromLatin1(kGotLongitude));
    // The reading is already folded to 0..180 degrees: "-10*30:00" sets E 10 30 0, and "350*00:00"
    // sets E 10 0 0.
    m_longEW->setCurrentIndex(reading->east ? kEast : kWest);
    WriteIntField(m_longDegrees, reading->degrees);
    WriteIntField(m_longMinutes, reading->minutes);
    WriteIntField(m_longSeconds, reading->seconds);
}

void CLocationDialog::OnLatitudeReply(const QByteArray& text)
{
    m_waitingLatitude = false;
    m_waitingLongitude = false;
    const auto reading = ReadLatitudeReply(text);
    // The letter box and the latitude in the link's facts keep their previous values; only the
    // number fields are zeroed.
    if (!reading) {
        m_name->setText(QString::fromLatin1(kBadLatitude));
        WriteIntField(m_latDegrees, 0);
        WriteIntField(m_latMinutes, 0);
        WriteIntField(m_latSeconds, 0);
        return;
    }
    // A bad longitude stays reported.
    if (!m_badLongitudeReply)
        m_name->setText(QString::fromLatin1(kGotBoth));
    m_latNS->setCurrentIndex(reading->south ? kSouth : kNorth);
    // Stored only from a reply that passed every range check, with the hemisphere apart from the
    // degrees so that a site at -00 stays south.
    m_sheet.Link().Facts().latitude =
        MountFacts::SiteLatitude{reading->south, reading->degrees, reading->minutes, reading->seconds};
    WriteIntField(m_latDegrees, reading->degrees);
    WriteIntField(m_latMinutes, reading->minutes);
    WriteIntField(m_latSeconds, reading->seconds);
}
