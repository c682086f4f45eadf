/*
 * Shows command log lines as they are produced, in a read-only text view with a colour for each
 * kind, and saves what the view holds to a text file. Signals of the CommandLog feed AppendLine
 * and SetTimeoutCount, and the change signal of NightVision runs RecolourLines over the text
 * already there. Both take their colours from LineColour, so old and new lines agree. The dialog
 * keeps the text only in the view's document, so a line trimmed from it is also missing from a
 * later save.
 */
#include "shell/CommandLogDialog.h"

#include "shell/NightVision.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QSaveFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QPlainTextEdit>
#include <QVBoxLayout>

CCommandLogDialog::CCommandLogDialog(CommandLog& log, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
{
    // Closing deletes the dialog, so it must be created with new, and no pointer to it may be used
    // after the close.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setWindowTitle(QStringLiteral("Marrowtide - Command Log"));

    m_view = new QPlainTextEdit(this);
    m_view->setObjectName(QStringLiteral("logView"));
    m_view->setReadOnly(true);
    m_view->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QTextDocument* document = m_view->document();
    document->setUndoRedoEnabled(false);
    // Every line ends in a line break, so the last block is the empty one
    // after the newest line.
    document->setMaximumBlockCount(kMaxLogLines + 1);

    m_timeoutLabel = new QLabel(this);
    m_timeoutLabel->setObjectName(QStringLiteral("timeoutLabel"));

    m_saveButton = new QPushButton(QStringLiteral("Save..."), this);
    m_saveButton->setObjectName(QStringLiteral("saveLogButton"));
    // A button in a dialog is auto-default unless told otherwise. It is off here so that Return
    // closes the window instead of starting a save.
    m_saveButton->setAutoDefault(false);
    connect(m_saveButton, &QPushButton::clicked, this, &CCommandLogDialog::OnSave);

    m_closeButton = new QPushButton(QStringLiteral("Close"), this);
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    m_closeButton->setDefault(true);
    m_closeButton->setAutoDefault(true);
    connect(m_closeButton, &QPushButton::clicked, this, &QWidget::close);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_timeoutLabel, 1);
    bottom->addWidget(m_saveButton);
    bottom->addWidget(m_closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_view, 1);
    layout->addLayout(bottom);
    resize(560, 380);

    // The dialog is the receiver, so these connections end with it. Lines logged earlier are not
    // fetched: the view starts empty.
    connect(&log, &CommandLog::LineAdded, this, &CCommandLogDialog::AppendLine);
    connect(&NightVision::Instance(), &NightVision::Changed, this, &CCommandLogDialog::RecolourLines);
    connect(&log, &CommandLog::TimeoutCountChanged, this, &CCommandLogDialog::SetTimeoutCount);
    // Shows the count reached before the window opened, which no signal would bring until the next
    // change.
    SetTimeoutCount(log.TimeoutCount());
}

CCommandLogDialog::~CCommandLogDialog()
{
    // The event is only queued here and is delivered later from the event loop, while slots
    // connected directly to Closed() run at once, inside this destructor.
    if (QWidget* owner = parentWidget())
        QCoreApplication::postEvent(owner, new QEvent(kLogClosedEvent));
    emit Closed();
}

QColor CCommandLogDialog::LineColour(LogKind kind)
{
    // Red is the starting value, so Error needs no assignment in the switch.
    QColor colour(255, 0, 0);
    switch (kind) {
    case LogKind::Sent:
        colour = QColor(0, 80, 0);
        break;
    case LogKind::Received:
        colour = QColor(0, 0, 128);
        break;
    case LogKind::Error:
        break;
    }
    if (!NightVision::Instance().IsOn())
        return colour;
    // At night the kinds differ in brightness only: errors brightest.
    return kind == LogKind::Error ? QColor(255, 30, 30) : kind == LogKind::Sent ? QColor(200, 0, 0) : QColor(140, 0, 0);
}

void CCommandLogDialog::SetTimeoutCount(int count)
{
    // The shown count starts at -1, so a first count of 0 still sets the label.
    if (count == m_shownTimeoutCount)
        return;
    m_shownTimeoutCount = count;
    m_timeoutLabel->setText(QStringLiteral("Timeouts: %1").arg(count));
}

void CCommandLogDialog::AppendLine(LogKind kind, const QString& line)
{
    // The CR LF ending becomes one line break: ":GR#\r\n" goes in as ":GR#\n". Text with another
    // ending is left as it is.
    QString text = line;
    if (text.endsWith(QLatin1String("\r\n"))) {
        text.chop(2);
        text += QLatin1Char('\n');
    }

    // New text goes where the insertion point is: the end, unless the user
    // has clicked into the text. A selection the user made (to copy lines)
    // is left whole and the line goes to the end instead.
    const QTextCursor viewCursor = m_view->textCursor();
    const bool userSelection = viewCursor.hasSelection();
    QTextCursor at(m_view->document());
    if (userSelection)
        at.movePosition(QTextCursor::End);
    else
        at.setPosition(viewCursor.position());

    // The view follows the insertion point only while it is in sight, so a
    // user reading older lines is not pulled away by new ones.
    const bool follow = !userSelection && m_view->viewport()->rect().intersects(m_view->cursorRect());

    // Starts from the format at the insertion point and replaces only the text colour.
    QTextCharFormat format = at.charFormat();
    format.setForeground(LineColour(kind));
    const int firstBlock = at.blockNumber();
    at.insertText(text, format);
    // Each line remembers its kind, so that its colour can follow night vision.
    for (QTextBlock block = m_view->document()->findBlockByNumber(firstBlock); block.isValid() && block.blockNumber() < at.blockNumber();
         block = block.next())
        block.setUserState(static_cast<int>(kind));

    // The decision was taken before the insert, because the new line itself can push the insertion
    // point out of sight.
    if (follow)
        m_view->ensureCursorVisible();
}

void CCommandLogDialog::OnSave()
{
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save Command Log"),
                                                      QDir::home().filePath(QStringLiteral("marrowtide-log.txt")),
                                                      QStringLiteral("Text files (*.txt);;All files (*)"));
    // The path is empty when the user cancels.
    if (path.isEmpty())
        return;
    const QString error = SaveTo(path);
    if (!error.isEmpty())
        QMessageBox::warning(this, QStringLiteral("Marrowtide"), error);
}

QString CCommandLogDialog::SaveTo(const QString& path) const
{
    // The header is asked for at each save, so it describes the moment of saving. Without a source
    // a fixed title takes its place.
    QString text = m_headerSource ? m_headerSource() : QStringLiteral("Marrowtide command log");
    text += QLatin1Char('\n');
    text += m_view->toPlainText();
    if (!text.endsWith(QLatin1Char('\n')))
        text += QLatin1Char('\n');
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failed
    // save leaves an existing file as it was. The chain below stops at the first step that fails,
    // and errorString() gives its reason.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text) || file.write(text.toUtf8()) < 0 || !file.commit())
        return QStringLiteral("The command log could not be saved to %1: %2").arg(path, file.errorString());
    return {};
}

void CCommandLogDialog::RecolourLines()
{
    // A cursor of its own leaves the user's insertion point and selection alone.
    QTextCursor cursor(m_view->document());
    for (QTextBlock block = m_view->document()->begin(); block.isValid(); block = block.next()) {
        // A block never given a kind has state -1, and a length of 1 is the block separator alone.
        if (block.userState() < 0 || block.length() <= 1)
            continue;
        cursor.setPosition(block.position());
        // The length counts the separator: a block holding "abc" has length 4, and 3 characters
        // are selected.
        cursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
        QTextCharFormat format;
        format.setForeground(LineColour(static_cast<LogKind>(block.userState())));
        cursor.mergeCharFormat(format);
    }
}
