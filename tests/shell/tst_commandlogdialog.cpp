// The command log window: lines from any thread in order and in their
// colours, the time-out label, where new text goes, the line cap, and the
// notice to the owner when the window closes.

#include "shell/CommandLogDialog.h"

#include "link/CommandLog.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <thread>

namespace {

// Stands in for the main window: counts the close notices it receives.
class Owner : public QWidget {
public:
    // A count rather than a flag, so that a notice delivered twice would be noticed.
    int logClosedEvents = 0;

protected:
    bool event(QEvent* e) override
    {
        // Returning true marks the notice as handled; other events go on to QWidget, so the owner
        // still behaves like a normal window.
        if (e->type() == kLogClosedEvent) {
            ++logClosedEvents;
            return true;
        }
        return QWidget::event(e);
    }
};

QPlainTextEdit* View(CCommandLogDialog* dialog)
{
    // Found by object name, so renaming the view in the dialog gives null here, and the helpers
    // below would dereference it.
    return dialog->findChild<QPlainTextEdit*>(QStringLiteral("logView"));
}

QString Label(CCommandLogDialog* dialog)
{
    return dialog->findChild<QLabel*>(QStringLiteral("timeoutLabel"))->text();
}

// The lines of the view (the empty block after the last line break left out).
QStringList Lines(CCommandLogDialog* dialog)
{
    // The text "a\nb\n" splits into "a", "b" and an empty string. An empty view splits into a
    // single empty string, which is removed too, so the result is an empty list.
    QStringList lines = View(dialog)->toPlainText().split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The colour of the first character of each line.
QList<QColor> LineColours(CCommandLogDialog* dialog)
{
    QList<QColor> colours;
    for (QTextBlock block = View(dialog)->document()->begin(); block.isValid(); block = block.next()) {
        // A block's length includes its separator, so 1 means an empty block. It has no fragment
        // to take a colour from, and skipping it keeps the colours in step with Lines().
        if (block.length() <= 1)
            continue;
        colours << block.begin().fragment().charFormat().foreground().color();
    }
    return colours;
}

// The expected colours are written out here instead of being taken from the dialog, so a change of
// colour there fails these tests.
const QColor kSent(0, 80, 0);
const QColor kReceived(0, 0, 128);
const QColor kError(255, 0, 0);

} // namespace

// Drives the dialog in two ways. Some tests log through CommandLog, whose lines reach the view by
// way of the event loop and are therefore waited for; others call AppendLine directly and can
// check the view at once. The closing tests create the dialog with new, because it deletes itself
// when closed; a dialog on the stack is never closed by its test.
class TestCommandLogDialog : public QObject {
    Q_OBJECT

private slots:
    void linesFromAnotherThreadArriveInOrderAndColour();
    void timeoutLineAndLabel();
    void labelWrittenOnlyWhenCountChanges();
    void newTextGoesToTheInsertionPoint();
    void userSelectionIsNotReplaced();
    void oldestLinesGoFirstAtTheCap();
    void savedLogReadsBackWithItsHeader();
    void failedSaveKeepsTheOldFile();
    void closing_data();
    void closing();
    void closingWithoutOwner();
};

void TestCommandLogDialog::linesFromAnotherThreadArriveInOrderAndColour()
{
    CommandLog log;
    // Set before the producer starts: what is logged while the window counts as closed does not
    // appear as lines, as timeoutLineAndLabel shows.
    log.SetWindowOpen(true);
    auto* dialog = new CCommandLogDialog(log);
    QPointer<CCommandLogDialog> guard(dialog);

    // The producer finishes while this thread is blocked in join(): it never
    // waits for the user-interface thread.
    constexpr int kLines = 400;
    std::thread producer([&log] {
        for (int i = 0; i < kLines; ++i) {
            // Each text carries its own index, so a line that is lost, doubled or out of order can
            // be told from the view alone.
            const QByteArray text = QByteArray::number(i) + '#';
            if (i % 2 == 0)
                log.LogSent(text.constData(), int(text.size()));
            else
                log.LogReceived(text.constData(), int(text.size()));
        }
    });
    producer.join();

    // No events were handled during join(), so the lines can only arrive now, while this macro
    // runs the event loop.
    QTRY_COMPARE_WITH_TIMEOUT(Lines(dialog).size(), kLines, 10000);
    const QStringList lines = Lines(dialog);
    const QList<QColor> colours = LineColours(dialog);
    // With equal counts, colour i belongs to line i in the loop below.
    QCOMPARE(colours.size(), kLines);
    // The two formats differ by a colon after the time: "1.234 SND: '0#'" but "1.235: RCV: '1#'".
    const QRegularExpression sent(QStringLiteral("^\\d+\\.\\d{3} SND: '(\\d+)#'$"));
    const QRegularExpression received(QStringLiteral("^\\d+\\.\\d{3}: RCV: '(\\d+)#'$"));
    for (int i = 0; i < kLines; ++i) {
        const QRegularExpressionMatch match = (i % 2 == 0 ? sent : received).match(lines[i]);
        QVERIFY2(match.hasMatch(), qPrintable(lines[i]));
        QCOMPARE(match.captured(1).toInt(), i);
        QCOMPARE(colours[i], i % 2 == 0 ? kSent : kReceived);
    }
    delete dialog;
}

void TestCommandLogDialog::timeoutLineAndLabel()
{
    CommandLog log;
    log.LogTimeout(QStringLiteral("Timeout: ASKING_MOUNT_RA")); // counted while closed
    log.LogTimeout(QStringLiteral("Timeout: ASKING_MOUNT_RA"));
    log.LogTimeout(QStringLiteral("Timeout: ASKING_MOUNT_RA"));
    log.SetWindowOpen(true);
    // Created after three time-outs, the dialog has to fetch the count reached so far; the lines
    // of those time-outs are not made up for.
    CCommandLogDialog dialog(log);
    QCOMPARE(Label(&dialog), QStringLiteral("Timeouts: 3"));
    QVERIFY(Lines(&dialog).isEmpty());

    log.LogTimeout(QStringLiteral("Timeout: ASKING_MOUNT_DEC"));
    // The label is compared without waiting, so it must be up to date when LogTimeout returns; the
    // line itself comes later through the event loop.
    QCOMPARE(Label(&dialog), QStringLiteral("Timeouts: 4"));
    QTRY_COMPARE(Lines(&dialog).size(), 1);
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d+\\.\\d{3}: ERR: 'Timeout: ASKING_MOUNT_DEC'$"))
                 .match(Lines(&dialog).first())
                 .hasMatch(),
             qPrintable(Lines(&dialog).first()));
    QCOMPARE(LineColours(&dialog), QList<QColor>{kError});
}

// Connecting resets the count without refreshing the label; the label
// catches up with the next change.
void TestCommandLogDialog::labelWrittenOnlyWhenCountChanges()
{
    CommandLog log;
    CCommandLogDialog dialog(log);
    QCOMPARE(Label(&dialog), QStringLiteral("Timeouts: 0")); // -1 before: the first update writes
    auto* label = dialog.findChild<QLabel*>(QStringLiteral("timeoutLabel"));
    // The marker shows whether the label is written: it survives a call with the count already
    // shown, and a new count replaces it.
    label->setText(QStringLiteral("marker"));
    dialog.SetTimeoutCount(0);
    QCOMPARE(label->text(), QStringLiteral("marker"));
    dialog.SetTimeoutCount(7);
    QCOMPARE(label->text(), QStringLiteral("Timeouts: 7"));
}

void TestCommandLogDialog::newTextGoesToTheInsertionPoint()
{
    CommandLog log;
    CCommandLogDialog dialog(log);
    dialog.AppendLine(LogKind::Sent, QStringLiteral("first\r\n"));
    dialog.AppendLine(LogKind::Sent, QStringLiteral("third\r\n"));

    // The user clicks at the start of the second line.
    QPlainTextEdit* view = View(&dialog);
    // textCursor() returns a copy, so moving it has no effect on the view until setTextCursor().
    QTextCursor cursor = view->textCursor();
    cursor.setPosition(view->document()->findBlockByNumber(1).position());
    view->setTextCursor(cursor);

    // Inserting moves the cursor behind the new text, so the next line follows this one and
    // "third" stays last.
    dialog.AppendLine(LogKind::Received, QStringLiteral("second\r\n"));
    dialog.AppendLine(LogKind::Error, QStringLiteral("second and a half\r\n"));
    QCOMPARE(Lines(&dialog), (QStringList{"first", "second", "second and a half", "third"}));
    QCOMPARE(LineColours(&dialog), (QList<QColor>{kSent, kReceived, kError, kSent}));
}

// Before: a line replaced the text the user had selected to copy.
void TestCommandLogDialog::userSelectionIsNotReplaced()
{
    CommandLog log;
    CCommandLogDialog dialog(log);
    dialog.AppendLine(LogKind::Sent, QStringLiteral("one\r\n"));
    dialog.AppendLine(LogKind::Sent, QStringLiteral("two\r\n"));
    QPlainTextEdit* view = View(&dialog);
    // A new cursor stands at the start of the document; moving to the end of the block with the
    // anchor kept selects "one" without its line break.
    QTextCursor cursor(view->document());
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    view->setTextCursor(cursor);
    QCOMPARE(view->textCursor().selectedText(), QStringLiteral("one"));

    // With a selection in place the line goes to the end of the log, and the selection stays for
    // the user to copy.
    dialog.AppendLine(LogKind::Received, QStringLiteral("three\r\n"));
    QCOMPARE(Lines(&dialog), (QStringList{"one", "two", "three"}));
    QCOMPARE(view->textCursor().selectedText(), QStringLiteral("one"));
}

void TestCommandLogDialog::oldestLinesGoFirstAtTheCap()
{
    CommandLog log;
    CCommandLogDialog dialog(log);
    constexpr int kExtra = 25;
    const int total = CCommandLogDialog::kMaxLogLines + kExtra;
    for (int i = 0; i < total; ++i)
        dialog.AppendLine(i % 3 == 2 ? LogKind::Error : LogKind::Sent, QStringLiteral("line %1\r\n").arg(i));

    const QStringList lines = Lines(&dialog);
    QCOMPARE(lines.size(), CCommandLogDialog::kMaxLogLines);
    QCOMPARE(lines.first(), QStringLiteral("line %1").arg(kExtra));
    QCOMPARE(lines.last(), QStringLiteral("line %1").arg(total - 1));
    // The survivors keep their own colours.
    const QList<QColor> colours = LineColours(&dialog);
    // For 25 the remainder is 1, so the first survivor was logged as sent. The last one depends on
    // the cap and is worked out the same way.
    QCOMPARE(colours.first(), kExtra % 3 == 2 ? kError : kSent);
    QCOMPARE(colours.last(), (total - 1) % 3 == 2 ? kError : kSent);
}

void TestCommandLogDialog::savedLogReadsBackWithItsHeader()
{
    CommandLog log;
    CCommandLogDialog dialog(log);
    dialog.SetHeaderSource([] { return QStringLiteral("Marrowtide 9.9 command log; firmware E; device /dev/x"); });
    dialog.AppendLine(LogKind::Sent, QStringLiteral("1.000 SND: ':GR#'\r\n"));
    dialog.AppendLine(LogKind::Received, QStringLiteral("1.020: RCV: '12:00:00.0#'\r\n"));
    dialog.AppendLine(LogKind::Error, QStringLiteral("2.000: ERR: 'Timeout: ASKING_MOUNT_DEC'\r\n"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    // An empty string is the sign of success; otherwise SaveTo returns the message for the user.
    QCOMPARE(dialog.SaveTo(path), QString());

    QFile file(path);
    // Text mode turns "\r\n" into "\n" on reading, so the comparison does not depend on the line
    // ending in the file.
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // The empty last piece and the header are taken off first; what is left must match the view
    // line for line.
    QCOMPARE(lines.takeLast(), QString()); // the file ends in a line break
    QCOMPARE(lines.takeFirst(), QStringLiteral("Marrowtide 9.9 command log; firmware E; device /dev/x"));
    QCOMPARE(lines, Lines(&dialog));
    QCOMPARE(lines.size(), 3);
}

// A file that cannot be written says why and leaves what was there.
void TestCommandLogDialog::failedSaveKeepsTheOldFile()
{
    CommandLog log;
    CCommandLogDialog dialog(log);
    dialog.AppendLine(LogKind::Sent, QStringLiteral("line\r\n"));
    QTemporaryDir dir;
    // A directory in place of the file makes the save fail whatever rights the user running the
    // tests has.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    const QString error = dialog.SaveTo(dir.filePath(QStringLiteral("sub")));
    QVERIFY2(error.contains(QStringLiteral("could not be saved")), qPrintable(error));
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("sub"))).isDir());
}

void TestCommandLogDialog::closing_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Close button") << "button";
    QTest::newRow("Escape key") << "escape";
    QTest::newRow("close box") << "closebox";
}

void TestCommandLogDialog::closing()
{
    QFETCH(QString, how);
    CommandLog log;
    // Marked open here so that the check at the end proves the Closed handler ran and set it back.
    log.SetWindowOpen(true);
    Owner owner;
    auto* dialog = new CCommandLogDialog(log, &owner);
    // Becomes null when the dialog is deleted; the test itself never deletes it.
    QPointer<CCommandLogDialog> guard(dialog);
    QSignalSpy closed(dialog, &CCommandLogDialog::Closed);
    QObject::connect(dialog, &CCommandLogDialog::Closed, &log, [&log] { log.SetWindowOpen(false); });
    dialog->show();
    // Mouse and key events are sent only once the window is really on the screen.
    QVERIFY(QTest::qWaitForWindowExposed(dialog));

    if (how == QLatin1String("button")) {
        auto* button = dialog->findChild<QPushButton*>(QStringLiteral("closeButton"));
        QVERIFY(button);
        QCOMPARE(button->text(), QStringLiteral("Close"));
        // As the default button, Close also answers the Return key.
        QVERIFY(button->isDefault());
        QTest::mouseClick(button, Qt::LeftButton);
    } else if (how == QLatin1String("escape")) {
        QTest::keyClick(dialog, Qt::Key_Escape);
    } else {
        dialog->close();
    }

    QTRY_VERIFY(guard.isNull()); // the window frees itself
    // Each way of closing must report exactly once, even where one close request leads to another.
    QCOMPARE(closed.size(), 1);
    QVERIFY(!log.IsWindowOpen());
    QTRY_COMPARE(owner.logClosedEvents, 1); // posted, not sent
}

void TestCommandLogDialog::closingWithoutOwner()
{
    // Without an owner there is nobody to post the notice to; the dialog must still report Closed
    // once and free itself.
    CommandLog log;
    auto* dialog = new CCommandLogDialog(log);
    QSignalSpy closed(dialog, &CCommandLogDialog::Closed);
    QPointer<CCommandLogDialog> guard(dialog);
    dialog->show();
    dialog->close();
    QTRY_VERIFY(guard.isNull());
    QCOMPARE(closed.size(), 1);
}

// The moc file is included below because the Q_OBJECT class is defined in this source file and not
// in a header.
QTEST_MAIN(TestCommandLogDialog)
#include "tst_commandlogdialog.moc"
