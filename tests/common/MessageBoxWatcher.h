#pragma once
// Answers the message boxes a widget test provokes, and remembers them.
// Every 10 ms it looks for a visible QMessageBox, records its title and
// text, and presses the next queued answer (OK or Yes when none is queued).
// It runs on the user-interface thread, so it also answers boxes shown
// from inside a nested event loop.

#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include <deque>

class MessageBoxWatcher : public QObject {
public:
    struct Seen {
        QString title;
        QString text;
        QMessageBox::Icon icon;
    };

    MessageBoxWatcher()
    {
        connect(&m_timer, &QTimer::timeout, this, &MessageBoxWatcher::Poll);
        m_timer.start(10);
    }
    // The answers for the next boxes, in order.
    void Answer(QMessageBox::StandardButton button) { m_answers.push_back(button); }
    const QList<Seen>& Boxes() const { return m_seen; }
    QStringList Texts() const
    {
        QStringList texts;
        for (const Seen& s : m_seen)
            texts << s.text;
        return texts;
    }
    void Clear() { m_seen.clear(); }

private:
    void Poll()
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible() || box->property("watcherAnswered").toBool())
                continue;
            box->setProperty("watcherAnswered", true);
            m_seen.append({box->windowTitle(), box->text(), box->icon()});
            QMessageBox::StandardButton wanted = QMessageBox::NoButton;
            if (!m_answers.empty()) {
                wanted = m_answers.front();
                m_answers.pop_front();
            }
            QAbstractButton* button = wanted != QMessageBox::NoButton ? box->button(wanted) : nullptr;
            if (!button)
                button = box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok) : box->button(QMessageBox::Yes);
            if (button)
                QTimer::singleShot(0, button, &QAbstractButton::click);
            else
                QTimer::singleShot(0, box, &QWidget::close);
        }
    }

    QTimer m_timer;
    std::deque<QMessageBox::StandardButton> m_answers;
    QList<Seen> m_seen;
};
