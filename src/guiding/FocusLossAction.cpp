/*
 * Watches a field through an event filter and runs the given action on a focus loss that counts.
 * m_running blocks nested runs: a prompt opened by the action can itself cause focus events. The
 * field still handles the event, because the base filter does not consume it.
 */
#include "guiding/FocusLossAction.h"

#include <QFocusEvent>
#include <QWidget>

FocusLossAction::FocusLossAction(QWidget* field, std::function<void()> action)
    : QObject(field), m_action(std::move(action))
{
}

FocusLossAction* FocusLossAction::Install(QWidget* field, std::function<void()> action)
{
    auto* filter = new FocusLossAction(field, std::move(action));
    field->installEventFilter(filter);
    return filter;
}

bool FocusLossAction::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusOut && !m_running) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
            m_running = true;
            m_action();
            m_running = false;
        }
    }
    return QObject::eventFilter(watched, event);
}
