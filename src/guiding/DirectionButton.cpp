/*
 * Turns a press of the left mouse button or Space into a move command and the end of that press
 * into a stop command. Holds start in BeginHold and finish in EndHold, and m_hold, the state they
 * share, keeps a repeated call from sending anything twice. The event handlers end a hold when Qt
 * reports that the mouse, focus, window or visibility is lost. A timer that runs only during a
 * hold catches losses that no handled event announces.
 */
#include "guiding/DirectionButton.h"

#include "guiding/ManualMove.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

CDirectionButton::CDirectionButton(std::shared_ptr<ManualMoveLink> link, QWidget* parent)
    : QPushButton(parent), m_link(std::move(link))
{
    setAutoDefault(false);
    setAutoRepeat(false);
    m_holdCheck.setInterval(kHoldCheckMs);
    connect(&m_holdCheck, &QTimer::timeout, this, &CDirectionButton::CheckHold);
}

// The members, m_link among them, still exist in the destructor body, so a held button can send
// its stop command before it goes.
CDirectionButton::~CDirectionButton()
{
    EndHold();
}

void CDirectionButton::SetDirection(const QString& name, const QByteArray& moveCommand,
                                    const QByteArray& stopCommand)
{
    setText(name);
    m_moveCommand = moveCommand;
    m_stopCommand = stopCommand;
}

// The first source to press owns the hold. Space pressed during a mouse hold is ignored, and
// letting go of Space then leaves the motion running.
void CDirectionButton::BeginHold(Hold how)
{
    if (m_hold != Hold::None || !isEnabled())
        return;
    m_hold = how;
    ManualMove::Press(*m_link, m_moveCommand);
    if (how == Hold::Mouse)
        grabMouse();
    m_holdCheck.start();
}

void CDirectionButton::EndHold()
{
    if (m_hold == Hold::None)
        return;
    const Hold how = m_hold;
    // Cleared before the mouse is released, because giving up the grab can come back through
    // event() as UngrabMouse. That nested call then finds no hold and sends no second stop.
    m_hold = Hold::None;
    m_holdCheck.stop();
    if (how == Hold::Mouse && QWidget::mouseGrabber() == this)
        releaseMouse();
    ManualMove::Release(*m_link, m_stopCommand);
    setDown(false);
}

bool CDirectionButton::ReleaseCanArrive() const
{
    if (!isVisible() || !isEnabled())
        return false;
    if (m_hold == Hold::Mouse && QWidget::mouseGrabber() != this)
        return false;
    if (m_hold == Hold::Key && !hasFocus())
        return false;
    if (QApplication::activePopupWidget())
        return false;
    // A pad that sits in the modal window itself still gets its releases, so only another modal
    // window counts.
    const QWidget* modal = QApplication::activeModalWidget();
    return !modal || modal == window();
}

void CDirectionButton::CheckHold()
{
    if (m_hold != Hold::None && !ReleaseCanArrive())
        EndHold();
}

void CDirectionButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        BeginHold(Hold::Mouse);
    QPushButton::mousePressEvent(event);
}

void CDirectionButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_hold == Hold::Mouse)
        EndHold();
    QPushButton::mouseReleaseEvent(event);
}

void CDirectionButton::mouseMoveEvent(QMouseEvent* event)
{
    // The grab is ours but the button is up: its release went elsewhere
    // (to a message box that came and went, say).
    if (m_hold == Hold::Mouse && !(event->buttons() & Qt::LeftButton))
        EndHold();
    QPushButton::mouseMoveEvent(event);
}

void CDirectionButton::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat())
        BeginHold(Hold::Key);
    QPushButton::keyPressEvent(event);
}

void CDirectionButton::keyReleaseEvent(QKeyEvent* event)
{
    // A key held down can repeat as release and press pairs. Acting on a repeated release would
    // stop the mount while Space is still down.
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat() && m_hold == Hold::Key)
        EndHold();
    QPushButton::keyReleaseEvent(event);
}

void CDirectionButton::focusOutEvent(QFocusEvent* event)
{
    EndHold();
    QPushButton::focusOutEvent(event);
}

void CDirectionButton::hideEvent(QHideEvent* event)
{
    EndHold();
    QPushButton::hideEvent(event);
}

void CDirectionButton::changeEvent(QEvent* event)
{
    if ((event->type() == QEvent::EnabledChange && !isEnabled())
        || (event->type() == QEvent::ActivationChange && !isActiveWindow()))
        EndHold();
    QPushButton::changeEvent(event);
}

bool CDirectionButton::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::WindowDeactivate:
    case QEvent::WindowBlocked:
    case QEvent::UngrabMouse:
        EndHold();
        break;
    default:
        break;
    }
    return QPushButton::event(event);
}
