#pragma once
// Runs an action when an edit field loses the keyboard focus to another
// control of the same window, as a page's "field loses focus" handler.
// Focus taken by another window (a prompt box, another program) or a popup
// does not count, and the action never runs inside itself, so a validation
// prompt cannot set off a second one. User-interface thread only.

#include <QObject>

#include <functional>

class QWidget;

class FocusLossAction : public QObject {
    Q_OBJECT
public:
    // Installs itself on field; owned by it.
    static FocusLossAction* Install(QWidget* field, std::function<void()> action);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    FocusLossAction(QWidget* field, std::function<void()> action);
    std::function<void()> m_action;
    bool m_running = false;
};
