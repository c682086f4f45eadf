#pragma once
// The "Guide/Slew" page: guide, button and slew rates, the direction pad
// with its swap and rotate options, the swaps of the mount's own
// hand-controller buttons, "STOP", and go-to and sync on typed
// coordinates (GoToSync.h has the checks, questions and commands).
//
// The page's "window creation" is its first showing after being added to
// the tabs (on connecting): the settings are loaded into the members then,
// and the current guide and button rates set from them (nothing is sent).
// User-interface thread only.

#include "guiding/DirectionTable.h"
#include "guiding/GoToSync.h"
#include "mount/SheetPage.h"

#include <QWidget>

#include <array>
#include <memory>

class PageHost;
class CDirectionButton;
class ManualMoveLink;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CGuideSlewDialog : public QWidget, public SheetPage {
    Q_OBJECT
public:
    static constexpr int kHelpContext = 9;
    // Control ids of the pad, in direction-table row order.
    static constexpr int kPadIds[kDirectionCount] = {1161, 1080, 1157, 1083, 1082, 1158, 1081, 1159};
    static constexpr const char* kSwapNSQuestion =
        "This button swaps the mount's NORTH and SOUTH buttons as opposed to Marrowtide's buttons. N/S button "
        "directions in Marrowtide will act reversed. Are you sure you want to do this?";
    static constexpr const char* kSwapEWQuestion =
        "This button swaps the mount's EAST and WEST buttons as opposed to Marrowtide's buttons. E/W buttons in "
        "Marrowtide will act reversed. Are you sure you want to do this?";

    explicit CGuideSlewDialog(PageHost& sheet, QWidget* parent = nullptr);
    ~CGuideSlewDialog() override;

    // Controls' actions, as if the user used them.
    void OnSlewRate(int index); // 0 "600x", 1 "900x", 2 "1200x"
    void OnButtonRateChanged();
    void OnGuideRateChanged();
    void OnSwapNSBox();
    void OnSwapEWBox();
    void OnRotateBox();
    void OnSwapNSButton();
    void OnSwapEWButton();
    void OnStop();
    void OnLoadCurrent();
    void GoToCoordinates();
    void SyncCoordinates();

    CDirectionButton* PadButton(int id) const;
    bool LoadRaPending() const { return m_loadRaPending; }
    bool LoadDecPending() const { return m_loadDecPending; }
    GotoCoordinates Target() const { return m_target; }

    // SheetPage
    void OnConnectionGoing() override;
    void OnRa(const RaValue& ra, const QByteArray& raw) override;
    void OnDec(const DecValue& dec, const QByteArray& raw) override;

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    void BuildControls();
    void OnWindowCreated();
    void LoadSettings();
    bool ReadFields();
    void WriteFields();
    void ApplyPadTable();
    void OnOptionBox(bool& member, QCheckBox* box, const char* key);
    void StoreTargetField(int& member, const char* key);
    void RunGotoSync(GoToSync::Action action, const char* confirmKey);
    bool Ask(const QString& question);
    void Tell(const QString& message);
    // Shown once the reply that brought it has been handled.
    void TellLater(const QString& message);
    void EndPadHolds();

    PageHost& m_sheet;
    std::shared_ptr<ManualMoveLink> m_moveLink;
    DirectionTable m_table;
    bool m_windowCreated = false;

    // Members (section "Settings").
    GotoCoordinates m_target;   // GotoRaHH .. GotoDecNS
    bool m_swapEW = false;      // SwapEW
    bool m_swapNS = false;      // SwapNS
    bool m_rotate90 = false;    // Rotate90
    int m_customRate = 64;      // CustomCenterRate, read only
    int m_guideRateIndex = 2;   // GuideRate
    int m_buttonRateIndex = 4;  // ButtonRate
    QString m_lastSentSlewRate;
public:
    // The slew rate sent elsewhere (the mount initialization), as "Last Sent:" shows it.
    void SetLastSentSlewRate(const QString& text);
private:
    bool m_loadRaPending = false;
    bool m_loadDecPending = false;

    QComboBox* m_guideRateList = nullptr;  // 1176
    QComboBox* m_buttonRateList = nullptr; // 1177
    QLineEdit* m_customRateField = nullptr; // 1202 (hidden)
    QLabel* m_customRateLabel = nullptr;   // 1203 (hidden)
    QLineEdit* m_lastSent = nullptr;       // 1031
    std::array<CDirectionButton*, kDirectionCount> m_pad{};
    QLabel* m_padRate = nullptr;           // 1129
    QCheckBox* m_rotateBox = nullptr;      // 1160
    QCheckBox* m_swapNSBox = nullptr;      // 1102
    QCheckBox* m_swapEWBox = nullptr;      // 1103
    QLineEdit* m_raHH = nullptr;           // 1089
    QLineEdit* m_raMM = nullptr;           // 1090
    QLineEdit* m_raSS = nullptr;           // 1091
    QLineEdit* m_decDD = nullptr;          // 1092
    QLineEdit* m_decMM = nullptr;          // 1093
    QLineEdit* m_decSS = nullptr;          // 1094
    QComboBox* m_decNS = nullptr;          // 1207
};
