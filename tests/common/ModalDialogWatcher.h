#pragma once
// Answers the modal dialogs of one class that a widget test provokes: every
// 10 ms it looks for a visible top-level dialog of class T that it has not
// answered yet, counts it, and hands it to the answer function (which
// presses a button). Runs on the user-interface thread, so it also answers
// dialogs shown from inside a nested event loop.

#include <QApplication>
#include <QDialog>
#include <QObject>
#include <QTimer>

#include <functional>

template <class T>
class ModalDialogWatcher : public QObject {
public:
    explicit ModalDialogWatcher(std::function<void(T&)> answer) : m_answer(std::move(answer))
    {
        connect(&m_timer, &QTimer::timeout, this, [this] { Poll(); });
        m_timer.start(10);
    }
    int Count() const { return m_count; }

private:
    void Poll()
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = dynamic_cast<T*>(w);
            if (!dialog || !dialog->isVisible() || dialog->property("watcherAnswered").toBool())
                continue;
            dialog->setProperty("watcherAnswered", true);
            ++m_count;
            QTimer::singleShot(0, dialog, [this, dialog] { m_answer(*dialog); });
        }
    }

    std::function<void(T&)> m_answer;
    QTimer m_timer;
    int m_count = 0;
};
