// The command log's lines: formats, the shared base second, and lines from
// other threads reaching the UI thread in order while a window is open.

#include "link/CommandLog.h"

#include <QtTest>

#include <thread>

// Test data columns keep their values as QVariant, so this makes the enum usable in addColumn and
// QFETCH.
Q_DECLARE_METATYPE(LogKind)

class TestCommandLog : public QObject {
    Q_OBJECT
private slots:
    void formats_data()
    {
        // Rows must stream their values in this column order and with these types, hence qint64(0)
        // for the seconds; a plain string literal is stored as a QString.
        QTest::addColumn<LogKind>("kind");
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<int>("millis");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("line");
        // The milliseconds are padded to three digits, so 5 becomes .005. Received and error lines
        // put a colon after them, a sent line does not.
        QTest::newRow("sent has no colon") << LogKind::Sent << qint64(0) << 5 << QByteArray(":GR#")
                                           << "0.005 SND: ':GR#'\r\n";
        QTest::newRow("received") << LogKind::Received << qint64(12) << 999 << QByteArray("12:34#")
                                  << "12.999: RCV: '12:34#'\r\n";
        QTest::newRow("error") << LogKind::Error << qint64(3) << 40 << QByteArray("Timeout: ASKING_MOUNT_RA")
                               << "3.040: ERR: 'Timeout: ASKING_MOUNT_RA'\r\n";
        QTest::newRow("control byte unchanged") << LogKind::Sent << qint64(1) << 0
                                                << QByteArray(":G\x10#") << "1.000 SND: ':G\x10#'\r\n";
    }
    void formats()
    {
        QFETCH(LogKind, kind);
        QFETCH(qint64, seconds);
        QFETCH(int, millis);
        QFETCH(QByteArray, text);
        QFETCH(QString, line);
        QCOMPARE(CommandLog::FormatLine(kind, seconds, millis, text), line);
    }

    void clientLinesNameTheClient()
    {
        // The client's name goes between the closing quote and the line end.
        QCOMPARE(CommandLog::FormatLine(LogKind::Sent, 1, 5, ":GR#", "port 1"), QString("1.005 SND: ':GR#' (port 1)\r\n"));
        QCOMPARE(CommandLog::FormatLine(LogKind::Received, 2, 10, "1", "tcp 127.0.0.1:53422"),
                 QString("2.010: RCV: '1' (tcp 127.0.0.1:53422)\r\n"));
    }

    void closedWindowKeepsNothingButCountsTimeouts()
    {
        // SetWindowOpen is not called here, so the test also pins a closed window as the starting
        // state.
        CommandLog log;
        QSignalSpy lines(&log, &CommandLog::LineAdded);
        log.LogSent(":GR#", 4);
        log.LogReceived("x#", 2);
        log.LogTimeout("Timeout: ASKING_MOUNT_RA");
        log.LogTimeout("Timeout: ASKING_MOUNT_RA");
        log.LogTimeout("Timeout: ASKING_MOUNT_RA");
        // Delivers whatever is queued; without this a line posted by mistake would go unseen and
        // the count of 0 would prove nothing.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(lines.count(), 0);
        QCOMPARE(log.TimeoutCount(), 3);
        log.ResetTimeoutCount();
        QCOMPARE(log.TimeoutCount(), 0);
    }

    void firstLineStartsAtZeroSeconds()
    {
        CommandLog log;
        log.SetWindowOpen(true);
        QSignalSpy lines(&log, &CommandLog::LineAdded);
        log.LogSent("#", 1);
        QTRY_COMPARE(lines.count(), 1);
        // Only the seconds are fixed; the milliseconds depend on how fast the test runs.
        QVERIFY(lines[0][1].toString().startsWith("0."));
    }

    // Lines produced on other threads arrive in the order each thread made
    // them, and a window closed meanwhile receives none of those in flight.
    void linesFromOtherThreads()
    {
        CommandLog log;
        log.SetWindowOpen(true);
        QStringList received;
        connect(&log, &CommandLog::LineAdded, this, [&](LogKind kind, const QString& line) {
            QCOMPARE(QThread::currentThread(), QCoreApplication::instance()->thread());
            if (kind == LogKind::Received)
                received << line;
        });
        std::thread reader([&] {
            for (int i = 0; i < 100; ++i) {
                const QByteArray piece = QByteArray::number(i) + '#';
                // The main thread waits in join() meanwhile, so delivery comes after piece is
                // gone: the log must have taken the text before this call returns.
                log.LogReceived(piece.constData(), int(piece.size()));
            }
        });
        reader.join();
        QTRY_COMPARE(received.size(), 100);
        // endsWith skips the time stamp, which differs from run to run.
        for (int i = 0; i < 100; ++i)
            QVERIFY(received[i].endsWith(QStringLiteral("RCV: '%1#'\r\n").arg(i)));

        std::thread late([&] { log.LogSent(":Me#", 4); });
        late.join();
        log.SetWindowOpen(false); // closed before the line is delivered
        QSignalSpy lines(&log, &CommandLog::LineAdded);
        // The main thread has not processed events since the line was logged, so this is its first
        // chance to arrive, and by now the window is closed.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(lines.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestCommandLog)
#include "tst_commandlog.moc"
