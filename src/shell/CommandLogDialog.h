#pragma once
// The command log window: the lines of the CommandLog in their colours and
// the time-out count underneath. Modeless; it frees itself when closed (the
// "Close" button, Escape or the close box) and then posts kLogClosedEvent to
// its parent widget and emits Closed(). The owner marks the log closed
// (CommandLog::SetWindowOpen(false)) and forgets the window when either
// arrives.
//
// User-interface thread only. Lines produced on other threads reach it
// through CommandLog, which posts them to this thread without waiting.
//
// The view keeps at most kMaxLogLines lines; the oldest go first.

#include <QDialog>
#include <QEvent>
#include <QString>

#include <functional>

#include "link/CommandLog.h"

class QLabel;
class QPushButton;
class QPlainTextEdit;

// WM_LOG_CLOSED: the log window to its owner, posted when it is destroyed.
constexpr QEvent::Type kLogClosedEvent = QEvent::Type(1282);

class CCommandLogDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMaxLogLines = 20000;

    explicit CCommandLogDialog(CommandLog& log, QWidget* parent = nullptr);
    ~CCommandLogDialog() override;

    // The first line of a saved log (program version, firmware, device),
    // asked for when the log is saved.
    using HeaderSource = std::function<QString()>;
    void SetHeaderSource(HeaderSource source) { m_headerSource = std::move(source); }

    // "Save...": asks for a file and writes the log to it.
    void OnSave();
    // Writes the header line and every line the window holds to path,
    // replacing the file whole. Returns an error text, empty on success.
    QString SaveTo(const QString& path) const;

    // Writes "Timeouts: %ld" unless the count is the one shown already.
    void SetTimeoutCount(int count);

    // Colour of each kind of line: sent (0, 80, 0), received (0, 0, 128),
    // error (255, 0, 0).
    static QColor LineColour(LogKind kind);

public slots:
    // Puts the line (ending in "\r\n") in place of the view's insertion point,
    // in the kind's colour.
    void AppendLine(LogKind kind, const QString& line);
    // Every line in its kind's colour for the current mode (night vision).
    void RecolourLines();

signals:
    void Closed();

private:
    QPlainTextEdit* m_view = nullptr;
    QLabel* m_timeoutLabel = nullptr;
    QPushButton* m_saveButton = nullptr;
    QPushButton* m_closeButton = nullptr;
    HeaderSource m_headerSource;
    int m_shownTimeoutCount = -1;
};
