#pragma once
// The "Site" page: the observer's sites from the site file in a list sorted
// by name, an editor with "Save", "Edit" and "Delete", and the exchange of
// the editor's coordinates with the mount ("Get from Mount", "Send to
// Mount"). The list lives in a SiteList; the file is read when the page is
// first shown and rewritten, only when the list changed, when the page is
// left and when it is destroyed. A file that could not be read is never
// written over.
//
// Replies: the editor takes a longitude or latitude reply only while its own
// "Get from Mount" waits for it; replies others asked for pass by.
//
// User-interface thread only.

#include "link/MountLink.h"
#include "setup/SiteList.h"
#include "mount/SheetPage.h"

#include <QWidget>

class PageHost;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTableWidget;

class CLocationDialog : public QWidget, public SheetPage {
    Q_OBJECT
public:
    static constexpr int kHelpContext = 16;
    static constexpr int kNameLength = 60;
    // Status texts of the name field during "Get from Mount".
    static constexpr const char* kWaiting = "Waiting for Response from Mount";
    static constexpr const char* kGotLongitude = "Got Longitude - Waiting for Latitude";
    static constexpr const char* kGotBoth = "Got Long/Lat OK";
    static constexpr const char* kBadLongitude = "Bad Longitude received from mount";
    static constexpr const char* kBadLatitude = "Bad Latitude received from mount";
    // The query timed out, could not be sent, or its connection ended.
    static constexpr const char* kNoLongitude = "No Longitude received from mount";
    static constexpr const char* kNoLatitude = "No Latitude received from mount";
    static constexpr const char* kMaxLongitude = "Maximum Longitude is 180 degrees";
    static constexpr const char* kMaxLatitude = "Maximum Latitude is 90 degrees";
    static constexpr const char* kNameTooLong =
        "The Site Name is too long for the site file: at most 60 bytes (letters such as \u00e9 take two).";

    // siteFile: the site file this page reads and rewrites.
    CLocationDialog(PageHost& sheet, QString siteFile, QWidget* parent = nullptr);
    ~CLocationDialog() override;

    const SiteList& Sites() const { return m_sites; }
    const QString& SiteFilePath() const { return m_siteFile; }
    // Whether "Get from Mount" waits for the mount's longitude / latitude.
    bool WaitingForLongitude() const { return m_waitingLongitude; }
    bool WaitingForLatitude() const { return m_waitingLatitude; }

    // Controls' actions, as if the user used them.
    void OnSave();
    void OnEdit();
    void OnDelete();
    void OnGetFromMount();
    void OnSendToMount();

    // The mount's replies to the site queries.
    void OnLongitudeReply(const QByteArray& text);
    void OnLatitudeReply(const QByteArray& text);

    // SheetPage
    void OnConnectionGoing() override;
    void OnReply(int32_t state, const QByteArray& text) override;
    void OnTimedOut(int32_t state, uint32_t request) override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
public:
    // The page can be left only when the editor's fields pass their range checks.
    bool CanLeave() override;
protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void OnFirstShow();
    void OnLeave();
    void LoadEditorSettings();
    void StoreEditorSettings();
    void StoreColumnWidths();
    void SaveSiteFileIfChanged();
    void ShowList();
    void SelectRow(int row);
    void OnSelectionChanged();
    // Reads and checks the editor (range prompts, then the 180 and 90 degree
    // limits, and for saving the name's length in the file); nothing when a
    // check failed.
    std::optional<SiteRecord> ReadEditor(bool forSaving);
    void WriteEditor(const SiteRecord& site);
    void ShowMessage(const QString& text);

    PageHost& m_sheet;
    QString m_siteFile;
    SiteList m_sites;
    bool m_loaded = false;
    bool m_fileUnreadable = false;
    int m_selectedRow = -1;
    bool m_waitingLongitude = false;
    bool m_waitingLatitude = false;
    bool m_badLongitudeReply = false;
    MountLink::SiteRequest m_request;

    QPushButton* m_getFromMount = nullptr; // 1090
    QPushButton* m_sendToMount = nullptr;  // 1098
    QLineEdit* m_name = nullptr;           // 1122
    QComboBox* m_longEW = nullptr;         // 1099
    QLineEdit* m_longDegrees = nullptr;    // 1091
    QLineEdit* m_longMinutes = nullptr;    // 1093
    QLineEdit* m_longSeconds = nullptr;    // 1095
    QComboBox* m_latNS = nullptr;          // 1100
    QLineEdit* m_latDegrees = nullptr;     // 1092
    QLineEdit* m_latMinutes = nullptr;     // 1094
    QLineEdit* m_latSeconds = nullptr;     // 1096
    QPushButton* m_save = nullptr;         // 1097
    QPushButton* m_edit = nullptr;         // 1124
    QPushButton* m_delete = nullptr;       // 1103
    QTableWidget* m_list = nullptr;        // 1121
};
