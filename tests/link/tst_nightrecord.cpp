// The record of every night: file names and nights (noon to noon), pruning
// to the newest nights, the command log's lines reaching the file exactly as
// the window gets them, and a kill in the middle of writing.

#include "EndsWithSuite.h"
#include "link/CommandLog.h"
#include "link/NightRecord.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QFileInfo>
#include <QDir>
#include <QtTest>

#include <thread>

namespace {

QStringList ReadLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QStringList WithoutComments(const QStringList& lines)
{
    QStringList kept;
    for (const QString& line : lines)
        if (!line.startsWith(QLatin1Char('#')))
            kept << line;
    return kept;
}

void Touch(const QString& path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

} // namespace

class TestNightRecord : public QObject {
    Q_OBJECT
private slots:
    void namesAndNights_data();
    void namesAndNights();
    void folderFollowsXdgState();
    void pruneKeepsTheNewestNights();
    void fileHoldsTheLinesTheWindowShowed();
    void eachLineInItsOwnConnectionsFile_data();
    void eachLineInItsOwnConnectionsFile();
    void killLeavesWholeLines();
    void nightIsBoundedAndSaysWhatItLeftOut();
    void aFloodingClientIsSummarised();
};

void TestNightRecord::namesAndNights_data()
{
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QDate>("night");
    const QDate day(2026, 3, 28);
    QTest::newRow("evening") << QDateTime(day, QTime(21, 5, 9)) << "/dev/ttyUSB0"
                             << "night-2026-03-28_210509-ttyUSB0.log" << day;
    QTest::newRow("after midnight, same night") << QDateTime(day.addDays(1), QTime(2, 0)) << "/dev/ttyUSB0"
                                                << "night-2026-03-29_020000-ttyUSB0.log" << day;
    QTest::newRow("noon starts the next night") << QDateTime(day.addDays(1), QTime(12, 0)) << "/dev/ttyUSB0"
                                                << "night-2026-03-29_120000-ttyUSB0.log" << day.addDays(1);
    QTest::newRow("by-id name made safe")
        << QDateTime(day, QTime(20, 0)) << "/dev/serial/by-id/usb-FTDI FT232R:A1-if00"
        << "night-2026-03-28_200000-usb-FTDI_FT232R_A1-if00.log" << day;
    QTest::newRow("no device") << QDateTime(day, QTime(20, 0)) << "" << "night-2026-03-28_200000-none.log" << day;
    // Before, a pseudo-terminal's name kept only its number ("...-0.log").
    QTest::newRow("pseudo-terminal") << QDateTime(day, QTime(20, 0)) << "/dev/pts/0"
                                     << "night-2026-03-28_200000-pts0.log" << day;
}

void TestNightRecord::namesAndNights()
{
    QFETCH(QDateTime, start);
    QFETCH(QString, device);
    QFETCH(QString, name);
    QFETCH(QDate, night);
    QCOMPARE(NightRecord::FileName(start, device), name);
    QCOMPARE(NightRecord::NightOf(name), night);
}

void TestNightRecord::folderFollowsXdgState()
{
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", "/tmp/state-here");
    QCOMPARE(NightRecord::DefaultFolder(), QStringLiteral("/tmp/state-here/Veradune-Works/Marrowtide"));
    qunsetenv("XDG_STATE_HOME");
    QCOMPARE(NightRecord::DefaultFolder(), QDir::homePath() + QStringLiteral("/.local/state/Veradune-Works/Marrowtide"));
    qputenv("XDG_STATE_HOME", "relative/is/ignored");
    QCOMPARE(NightRecord::DefaultFolder(), QDir::homePath() + QStringLiteral("/.local/state/Veradune-Works/Marrowtide"));
    if (saved.isNull())
        qunsetenv("XDG_STATE_HOME");
    else
        qputenv("XDG_STATE_HOME", saved);
}

void TestNightRecord::pruneKeepsTheNewestNights()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Nights of 1, 2 (two connections, one after midnight), 3 and 5 March.
    const QStringList files{
        "night-2026-03-01_200000-ttyUSB0.log", "night-2026-03-02_210000-ttyUSB0.log",
        "night-2026-03-03_013000-ttyUSB0.log", "night-2026-03-03_220000-ttyUSB0.log",
        "night-2026-03-05_190000-ttyUSB0.log"};
    for (const QString& file : files)
        Touch(dir.filePath(file));
    Touch(dir.filePath("notes.txt"));
    Touch(dir.filePath("night-someday-ttyUSB0.log"));

    QStringList removed = NightRecord::Prune(dir.path(), 3);
    removed.sort();
    QCOMPARE(removed, QStringList{"night-2026-03-01_200000-ttyUSB0.log"});
    removed = NightRecord::Prune(dir.path(), 2);
    removed.sort();
    QCOMPARE(removed, (QStringList{"night-2026-03-02_210000-ttyUSB0.log", "night-2026-03-03_013000-ttyUSB0.log"}));
    QStringList left = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
    QCOMPARE(left, (QStringList{"night-2026-03-03_220000-ttyUSB0.log", "night-2026-03-05_190000-ttyUSB0.log",
                                "night-someday-ttyUSB0.log", "notes.txt"}));
    QVERIFY(NightRecord::Prune(dir.path(), 14).isEmpty());

    // Opening a new night's file prunes, counting the new night.
    NightRecord record;
    QVERIFY(record.Open(dir.path(), "/dev/ttyUSB0", QDateTime(QDate(2026, 3, 6), QTime(20, 0)), 2, {}));
    QVERIFY(!QFile::exists(dir.filePath("night-2026-03-03_220000-ttyUSB0.log")));
    QVERIFY(QFile::exists(dir.filePath("night-2026-03-05_190000-ttyUSB0.log")));
    QCOMPARE(record.FilePath(), dir.filePath("night-2026-03-06_200000-ttyUSB0.log"));
}

void TestNightRecord::fileHoldsTheLinesTheWindowShowed()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CommandLog log;
    QStringList shown;
    connect(&log, &CommandLog::LineAdded, this, [&](LogKind, const QString& line) { shown << line; });
    QVERIFY(log.StartRecord(dir.path(), "/dev/ttyUSB0", 14, QDateTime::currentDateTime()));
    const QString path = log.RecordPath();

    // Lines logged while the window is closed are recorded all the same.
    log.LogSent("#", 1);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(WithoutComments(ReadLines(path)).size(), 1);
    QVERIFY(shown.isEmpty());

    log.SetWindowOpen(true);
    shown.clear();
    std::thread reader([&] {
        for (int i = 0; i < 50; ++i)
            log.LogReceived("12:34:56#", 9);
    });
    for (int i = 0; i < 50; ++i)
        log.LogSent(":GR#", 4);
    reader.join();
    log.LogTimeout("Timeout: ASKING_MOUNT_RA");
    log.LogError("Write failed: ':Q#'");
    log.LogSent(":G\x10#", 4); // a control byte: the window shows it, the file has it as text
    // Produced before the end, handled after it: still in the file.
    log.EndRecord();
    QVERIFY(!log.IsRecording() || log.RecordPath() == path);
    QCoreApplication::sendPostedEvents();
    QVERIFY(!log.IsRecording());
    log.LogSent(":GD#", 4); // after the end: the window only
    QCoreApplication::sendPostedEvents();

    const QStringList all = ReadLines(path);
    QVERIFY(all.first().startsWith(QStringLiteral("# Marrowtide command log: /dev/ttyUSB0, connected ")));
    QVERIFY(all.last().startsWith(QStringLiteral("# disconnected ")));
    QStringList recorded = WithoutComments(all);
    QVERIFY(recorded.takeFirst().endsWith(QStringLiteral(" SND: '#'")));
    QCOMPARE(shown.size(), 50 + 50 + 3 + 1);
    QVERIFY(shown.takeLast().endsWith(QStringLiteral("SND: ':GD#'\r\n")));
    for (QString& line : shown) {
        line.chop(2); // "\r\n" in the window, "\n" in the file
        line = QString::fromLatin1(NightRecord::Printable(line));
    }
    QCOMPARE(recorded, shown);
    QVERIFY(recorded.last().endsWith(QStringLiteral("SND: ':G\\x10#'")));
}

void TestNightRecord::eachLineInItsOwnConnectionsFile_data()
{
    QTest::addColumn<bool>("endedFirst");
    QTest::newRow("ended, then the next at once") << true;
    QTest::newRow("next begun without an end") << false;
}

void TestNightRecord::eachLineInItsOwnConnectionsFile()
{
    // Before, a record's lines reached its file only from the event loop: a
    // connection begun before the loop came round got the last one's lines,
    // and at the program's close the last lines (the stop commands) and
    // "# disconnected" were never written.
    QFETCH(bool, endedFirst);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CommandLog log;
    log.SetWindowOpen(true);
    QStringList shown;
    connect(&log, &CommandLog::LineAdded, this, [&](LogKind, const QString& line) { shown << line.chopped(2); });
    const QDateTime start(QDate(2026, 3, 6), QTime(20, 0));

    QVERIFY(log.StartRecord(dir.path(), "/dev/ttyUSB0", 14, start));
    const QString first = log.RecordPath();
    std::thread reader([&] {
        for (int i = 0; i < 20; ++i)
            log.LogReceived("12:34:56#", 9);
    });
    for (int i = 0; i < 20; ++i)
        log.LogSent(":GR#", 4);
    reader.join();
    log.LogSent(":Q#", 3); // the stop command, the connection's last line
    if (endedFirst) {
        log.EndRecord(); // no event handled since the first line
        log.LogError("Not connected: :GR# not sent"); // between connections: the window's only
    }
    // The next connection in the same second, on the same device.
    QVERIFY(log.StartRecord(dir.path(), "/dev/ttyUSB0", 14, start));
    const QString second = log.RecordPath();
    QCOMPARE(second, dir.filePath("night-2026-03-06_200000-ttyUSB0-2.log"));
    log.LogSent(":GD#", 4);

    // The first file is whole before any event is handled.
    QStringList firstLines = ReadLines(first);
    QVERIFY(firstLines.last().startsWith(QStringLiteral("# disconnected ")));
    const QStringList firstRecorded = WithoutComments(firstLines);
    QCOMPARE(firstRecorded.size(), 41);
    QCOMPARE(firstRecorded.filter(QRegularExpression(QStringLiteral("SND: ':GR#'$"))).size(), 20);
    QCOMPARE(firstRecorded.filter(QRegularExpression(QStringLiteral("RCV: '12:34:56#'$"))).size(), 20);
    QVERIFY(firstRecorded.last().endsWith(QStringLiteral("SND: ':Q#'")));

    QCoreApplication::sendPostedEvents();
    log.EndRecord();
    QCOMPARE(WithoutComments(ReadLines(first)), firstRecorded); // nothing came after its end
    const QStringList secondRecorded = WithoutComments(ReadLines(second));
    QCOMPARE(secondRecorded.size(), 1);
    QVERIFY(secondRecorded.first().endsWith(QStringLiteral("SND: ':GD#'")));
    // The window got every line, in the order they were produced.
    QStringList expected = firstRecorded;
    if (endedFirst)
        expected << shown.at(41);
    expected << secondRecorded;
    QCOMPARE(shown, expected);
    if (endedFirst)
        QVERIFY(shown.at(41).endsWith(QStringLiteral("ERR: 'Not connected: :GR# not sent'")));
}

void TestNightRecord::killLeavesWholeLines()
{
    const QString writerPath = qEnvironmentVariable("NIGHTRECORD_WRITER");
    if (writerPath.isEmpty())
        QSKIP("NIGHTRECORD_WRITER is not set");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcess writer;
    EndWithThisSuite(writer);
    writer.start(writerPath, {dir.path()});
    QVERIFY(writer.waitForReadyRead(10000));
    const QStringList files = QDir(dir.path()).entryList({QStringLiteral("night-*.log")}, QDir::Files);
    QCOMPARE(files.size(), 1);
    const QString path = dir.filePath(files.first());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() > 2'000'000, 20000);
    writer.kill();
    QVERIFY(writer.waitForFinished(10000));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QList<QByteArray> lines = content.split('\n');
    lines.removeLast(); // what follows the last newline: empty, or the line the kill cut
    QVERIFY(lines.size() > 5000);
    QCOMPARE(lines.takeFirst(), QByteArray("# header"));
    const QRegularExpression whole(QStringLiteral("^\\d+\\.\\d{3}: RCV: 'x{200}#'$"));
    for (qsizetype i = 0; i < lines.size(); ++i)
        QVERIFY2(whole.match(QString::fromLatin1(lines.at(i))).hasMatch(),
                 qPrintable(QStringLiteral("line %1 is not whole: %2").arg(i).arg(QString::fromLatin1(lines.at(i)))));
}

// 2 MB of "x#" from one client wrote a million lines, 65-79 MB on disk:
// the record had no bound.
void TestNightRecord::nightIsBoundedAndSaysWhatItLeftOut()
{
    QTemporaryDir dir;
    const QDateTime start(QDate(2026, 3, 28), QTime(21, 0));
    constexpr qint64 kLimit = 64 * 1024;
    {
        // An earlier connection of the same night took part of the bound.
        NightRecord earlier;
        QVERIFY(earlier.Open(dir.path(), QStringLiteral("/dev/ttyUSB0"), start.addSecs(-3600), 14, {}, kLimit));
        for (int i = 0; i < 200; ++i)
            earlier.Write(QStringLiteral("0.000 SND: ':GR#' %1").arg(i));
        earlier.WriteFinal(QStringLiteral("# disconnected"));
    }
    NightRecord record;
    QVERIFY(record.Open(dir.path(), QStringLiteral("/dev/ttyUSB0"), start, 14, {}, kLimit));
    for (int i = 0; i < 10000; ++i)
        record.Write(QStringLiteral("0.000: ERR: 'Share: refused 'x\n#' from port 1' %1").arg(i));
    QVERIFY(record.LinesNotWritten() > 0);
    const qint64 notWritten = record.LinesNotWritten();
    record.WriteFinal(QStringLiteral("# disconnected"));
    const QString path = record.FilePath();
    record.Close();
    qint64 total = 0;
    for (const QFileInfo& file : QDir(dir.path()).entryInfoList(QDir::Files))
        total += file.size();
    QVERIFY2(total <= kLimit, qPrintable(QString::number(total)));
    const QStringList lines = ReadLines(path);
    QVERIFY(lines.filter(QStringLiteral("reached its bound")).size() == 1);
    QCOMPARE(lines.value(lines.size() - 2), QStringLiteral("# %1 lines not written: the bound was reached").arg(notWritten));
    QCOMPARE(lines.last(), QStringLiteral("# disconnected"));
    // Every byte kept is printable.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    for (char c : file.readAll())
        QVERIFY(c == '\n' || (c >= 0x20 && c < 0x7f));
}

void TestNightRecord::aFloodingClientIsSummarised()
{
    QTemporaryDir dir;
    CommandLog log;
    QVERIFY(log.StartRecord(dir.path(), QStringLiteral("/dev/ttyUSB0"), 14, QDateTime::currentDateTime()));
    const int flood = CommandLog::kClientLinesPerWindow + 1234;
    for (int i = 0; i < flood; ++i)
        log.LogSent(":GR#", 4, "port 1");
    log.LogSent(":GD#", 4, "port 2"); // another client is not held with it
    log.LogSent(":GS#", 4);           // nor the program
    QCoreApplication::sendPostedEvents();
    const QString path = log.RecordPath();
    log.EndRecord();
    const QStringList lines = WithoutComments(ReadLines(path));
    QCOMPARE(lines.filter(QStringLiteral("(port 1)")).size(), CommandLog::kClientLinesPerWindow);
    QCOMPARE(lines.filter(QStringLiteral("(port 2)")).size(), 1);
    QVERIFY(lines.filter(QStringLiteral("SND: ':GS#'")).size() == 1);
    QCOMPARE(lines.filter(QStringLiteral("... 1,234 more lines from port 1")).size(), 1);
}

QTEST_GUILESS_MAIN(TestNightRecord)
#include "tst_nightrecord.moc"
