#pragma once
// A press-and-hold direction button: while it is held the mount moves in
// its direction at the current button rate; letting go stops the motion
// and restores the guide rate (ManualMove.h has the writes).
//
// Held by the left mouse button, or by Space while the button has the
// keyboard focus (Qt's own press and release of a push button). A hold
// whose release can no longer arrive is ended at once, as a release:
//   - the button loses the mouse grab (another widget takes it, a popup
//     opens) or the keyboard focus;
//   - a modal window other than the button's own opens (a message box from
//     a timer, say);
//   - the button is hidden (page switched, pages removed), disabled or
//     destroyed;
//   - its window stops being the active window;
//   - the owner calls EndHold (the connection going, page teardown).
// Every way ends in exactly one release.
//
// User-interface thread only.

#include <QPushButton>
#include <QTimer>

#include <memory>

class ManualMoveLink;

class CDirectionButton : public QPushButton {
    Q_OBJECT
public:
    // How often a hold checks that its release can still arrive.
    static constexpr int kHoldCheckMs = 20;

    explicit CDirectionButton(std::shared_ptr<ManualMoveLink> link, QWidget* parent = nullptr);
    ~CDirectionButton() override;

    // Caption and commands, given by the direction table.
    void SetDirection(const QString& name, const QByteArray& moveCommand, const QByteArray& stopCommand);
    const QByteArray& MoveCommand() const { return m_moveCommand; }
    const QByteArray& StopCommand() const { return m_stopCommand; }

    bool IsHeld() const { return m_hold != Hold::None; }
    // Ends a hold as if the user had let go; nothing when not held.
    void EndHold();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    enum class Hold { None, Mouse, Key };
    void BeginHold(Hold how);
    void CheckHold();
    bool ReleaseCanArrive() const;

    std::shared_ptr<ManualMoveLink> m_link;
    QByteArray m_moveCommand;
    QByteArray m_stopCommand;
    Hold m_hold = Hold::None;
    QTimer m_holdCheck;
};
