// The motion owner's rules: what may start while another motion runs, what
// is stopped first, what a stop of the mount ends, and where a go-to's
// answer goes. One letter per motion kind in the tables:
//   P pad, G guiding, T go-to, Y sync, E slew east, K park go-to, U unpark,
//   B backlash test, C a sharing client's move.

#include "mount/DisplayHolds.h"
#include "mount/MotionOwner.h"

#include <QTest>

#include <algorithm>

namespace {

const QString kLetters = QStringLiteral("PGTYEKUBC");

Motion KindOf(QChar letter)
{
    return static_cast<Motion>(kLetters.indexOf(letter));
}

QChar LetterOf(Motion kind)
{
    return kLetters.at(static_cast<int>(kind));
}

// An owner whose claims record their stop actions.
struct Rig {
    MotionOwner owner;
    QString stopped;        // letters, in the order their stop actions ran
    QStringList whys;       // the texts they were given
    QStringList log;

    Rig()
    {
        owner.SetLogSink([this](const QString& line) { log << line; });
    }
    MotionOwner::StopAction StopFor(Motion kind)
    {
        return [this, kind](const QString& why) {
            stopped += LetterOf(kind);
            whys << why;
        };
    }
    void Run(const QString& letters)
    {
        for (QChar c : letters)
            QVERIFY(owner.Begin(KindOf(c), QStringLiteral("test"), StopFor(KindOf(c))).started);
    }
    QString RunningLetters() const
    {
        QString s;
        for (Motion kind : owner.Running())
            s += LetterOf(kind);
        std::sort(s.begin(), s.end());
        return s;
    }
};

} // namespace

class TestMotionOwner : public QObject {
    Q_OBJECT
private slots:
    void begin_data();
    void begin();
    void mountStopped_data();
    void mountStopped();
    void stopActionReportingAStopSparesTheNewPark();
    void eachClientHoldsItsOwnClaim();
    void goToAnswersGoInOrder();
    void refusalTextsAndReasons_data();
    void refusalTextsAndReasons();
    void displayHoldsCountWhoAsked();
};

void TestMotionOwner::begin_data()
{
    QTest::addColumn<QString>("running");
    QTest::addColumn<QChar>("starting");
    QTest::addColumn<bool>("started");
    QTest::addColumn<QString>("stopped"); // stop actions that ran
    QTest::addColumn<QString>("after");   // running afterwards, sorted
    QTest::addColumn<bool>("messageOwed"); // a stopped motion was given a text

    // Guiding is turned off with its own stop before a park or a go-to.
    QTest::newRow("slew east stops guiding") << "G" << QChar('E') << true << "G" << "E" << false;
    QTest::newRow("park go-to stops guiding") << "G" << QChar('K') << true << "G" << "K" << false;
    QTest::newRow("go-to stops guiding") << "G" << QChar('T') << true << "G" << "T" << false;
    QTest::newRow("sync leaves guiding") << "G" << QChar('Y') << true << "" << "GY" << false;
    // A park lets go of a held button and stops a backlash test first.
    QTest::newRow("park lets go of the pad") << "P" << QChar('E') << true << "P" << "E" << false;
    QTest::newRow("park stops a backlash test") << "B" << QChar('K') << true << "B" << "K" << false;
    // Nothing that moves the mount on its own starts under a park.
    QTest::newRow("guiding under slew east") << "E" << QChar('G') << false << "" << "E" << false;
    QTest::newRow("guiding under park go-to") << "K" << QChar('G') << false << "" << "K" << false;
    QTest::newRow("go-to under a park") << "K" << QChar('T') << false << "" << "K" << false;
    QTest::newRow("sync under a park") << "E" << QChar('Y') << false << "" << "E" << false;
    QTest::newRow("backlash under guiding") << "G" << QChar('B') << false << "" << "G" << false;
    // A second park does not arm a second slew east or go-to.
    QTest::newRow("second slew east") << "E" << QChar('E') << false << "" << "E" << false;
    QTest::newRow("slew east under a park go-to") << "K" << QChar('E') << false << "" << "K" << false;
    QTest::newRow("second park go-to") << "K" << QChar('K') << false << "" << "K" << false;
    // The slew east hands over to its park go-to without a stop.
    QTest::newRow("slew east hands over") << "E" << QChar('K') << true << "" << "K" << false;
    // The user's hand goes under a park; an unpark ends it, with a message.
    QTest::newRow("pad under a park") << "E" << QChar('P') << true << "" << "EP" << false;
    QTest::newRow("unpark ends slew east") << "E" << QChar('U') << true << "E" << "U" << true;
    QTest::newRow("unpark ends a park go-to") << "KP" << QChar('U') << true << "K" << "PU" << true;
    // Guiding again (a rate change restarts it) replaces its own claim.
    QTest::newRow("guiding again") << "G" << QChar('G') << true << "" << "G" << false;
    // Refused: nothing running is stopped for it.
    // Refused: nothing running is stopped for it (the held button would be
    // let go for a park that starts).
    QTest::newRow("refusal stops nothing") << "EP" << QChar('E') << false << "" << "EP" << false;
    // A client's move or rate change does not pass under guiding, a park or
    // a backlash test; what Marrowtide starts that must own the mount stops
    // the client's move first (quietly: the client is not the user).
    QTest::newRow("client under guiding") << "G" << QChar('C') << false << "" << "G" << false;
    QTest::newRow("client under slew east") << "E" << QChar('C') << false << "" << "E" << false;
    QTest::newRow("client under a park go-to") << "K" << QChar('C') << false << "" << "K" << false;
    QTest::newRow("client under a backlash test") << "B" << QChar('C') << false << "" << "B" << false;
    QTest::newRow("guiding stops a client") << "C" << QChar('G') << true << "C" << "G" << false;
    QTest::newRow("go-to stops a client") << "C" << QChar('T') << true << "C" << "T" << false;
    QTest::newRow("slew east stops a client") << "C" << QChar('E') << true << "C" << "E" << false;
    QTest::newRow("park go-to stops a client") << "CP" << QChar('K') << true << "CP" << "K" << false;
    QTest::newRow("backlash under a client") << "C" << QChar('B') << false << "" << "C" << false;
    // Beside the user's hand, a sync, an unpark and other clients.
    QTest::newRow("client beside the pad") << "P" << QChar('C') << true << "" << "CP" << false;
    QTest::newRow("client beside a go-to") << "T" << QChar('C') << true << "" << "CT" << false;
    QTest::newRow("sync beside a client") << "C" << QChar('Y') << true << "" << "CY" << false;
    QTest::newRow("unpark beside a client") << "C" << QChar('U') << true << "" << "CU" << false;
    QTest::newRow("two clients") << "C" << QChar('C') << true << "" << "CC" << false;
}

void TestMotionOwner::begin()
{
    QFETCH(QString, running);
    QFETCH(QChar, starting);
    QFETCH(bool, started);
    QFETCH(QString, stopped);
    QFETCH(QString, after);
    QFETCH(bool, messageOwed);
    Rig rig;
    rig.Run(running);
    QCOMPARE(rig.stopped, QString()); // the rows' running sets are reachable
    rig.stopped.clear();
    rig.log.clear();

    const MotionOwner::Start result = rig.owner.Begin(KindOf(starting), QStringLiteral("new"), rig.StopFor(KindOf(starting)));
    QCOMPARE(result.started, started);
    QCOMPARE(result.refusal.isEmpty(), started);
    QCOMPARE(rig.stopped, stopped);
    QCOMPARE(rig.RunningLetters(), after);
    QCOMPARE(std::any_of(rig.whys.begin(), rig.whys.end(), [](const QString& w) { return !w.isEmpty(); }),
             messageOwed);
    // The log says why something was stopped first, or refused.
    QCOMPARE(rig.log.isEmpty(), started && stopped.isEmpty());
}

void TestMotionOwner::mountStopped_data()
{
    QTest::addColumn<QString>("running");
    QTest::addColumn<QString>("stopped");
    QTest::addColumn<QString>("after");
    // A release, "STOP", "Off" or an unpark ends a park with a message...
    QTest::newRow("slew east") << "E" << "E" << "";
    QTest::newRow("park go-to") << "K" << "K" << "";
    QTest::newRow("slew east under a held button") << "EP" << "E" << "P";
    // ...forgets a go-to (it was stopped) and leaves the rest alone.
    QTest::newRow("go-to") << "T" << "" << "";
    QTest::newRow("guiding") << "G" << "" << "G";
    QTest::newRow("backlash") << "B" << "" << "B";
    QTest::newRow("nothing") << "" << "" << "";
}

void TestMotionOwner::mountStopped()
{
    QFETCH(QString, running);
    QFETCH(QString, stopped);
    QFETCH(QString, after);
    Rig rig;
    rig.Run(running);
    rig.owner.MountStopped(QStringLiteral("the Guide/Slew \"STOP\""));
    QCOMPARE(rig.stopped, stopped);
    QCOMPARE(rig.RunningLetters(), after);
    for (const QString& why : rig.whys)
        QVERIFY2(why.contains(QStringLiteral("the Guide/Slew \"STOP\" stopped the mount")), qPrintable(why));
}

void TestMotionOwner::stopActionReportingAStopSparesTheNewPark()
{
    // Guiding's "Off" reports a stop of the mount; when a park turns it off
    // first, that report must not end the park it makes way for.
    Rig rig;
    QVERIFY(rig.owner.Begin(Motion::Guiding, QStringLiteral("Pulse Guider"), [&rig](const QString&) {
        rig.stopped += 'G';
        rig.owner.End(Motion::Guiding);
        rig.owner.MountStopped(QStringLiteral("Off"));
    }).started);
    bool parkEnded = false;
    QVERIFY(rig.owner.Begin(Motion::SlewEast, QStringLiteral("Park/Rate"), [&](const QString&) { parkEnded = true; })
                .started);
    QCOMPARE(rig.stopped, QStringLiteral("G"));
    QVERIFY(!parkEnded);
    QVERIFY(rig.owner.IsParkRunning());
    QVERIFY(rig.log.join('\n').contains(QStringLiteral("guiding (Pulse Guider) stopped before the slew east")));
}

void TestMotionOwner::eachClientHoldsItsOwnClaim()
{
    Rig rig;
    QStringList stoppedClients;
    const auto stopFor = [&](const QString& who) {
        return [&stoppedClients, who](const QString&) { stoppedClients << who; };
    };
    QVERIFY(rig.owner.Begin(Motion::Client, QStringLiteral("port 1"), stopFor(QStringLiteral("port 1"))).started);
    QVERIFY(rig.owner.Begin(Motion::Client, QStringLiteral("port 2"), stopFor(QStringLiteral("port 2"))).started);
    // A client's next move replaces its own claim, not another's.
    QVERIFY(rig.owner.Begin(Motion::Client, QStringLiteral("port 1"), stopFor(QStringLiteral("port 1"))).started);
    QCOMPARE(rig.RunningLetters(), QStringLiteral("CC"));
    // One client's stop ends its claim alone.
    rig.owner.End(Motion::Client, QStringLiteral("port 1"));
    QCOMPARE(rig.owner.Who(Motion::Client), QStringLiteral("port 2"));
    QVERIFY(stoppedClients.isEmpty());
    // A park stops every client still moving, and the log says who.
    QVERIFY(rig.owner.Begin(Motion::Client, QStringLiteral("tcp 127.0.0.1:4711"), stopFor(QStringLiteral("tcp"))).started);
    rig.log.clear();
    QVERIFY(rig.owner.Begin(Motion::ParkGoTo, QStringLiteral("Park/Rate"), {}).started);
    QCOMPARE(stoppedClients, (QStringList{QStringLiteral("port 2"), QStringLiteral("tcp")}));
    QCOMPARE(rig.RunningLetters(), QStringLiteral("K"));
    QCOMPARE(rig.log.size(), 2);
    QVERIFY2(rig.log.at(0).contains(QStringLiteral("client's move (port 2) stopped before the park (Park/Rate)")),
             qPrintable(rig.log.at(0)));
}

void TestMotionOwner::goToAnswersGoInOrder()
{
    MotionOwner owner;
    QStringList answers;
    auto record = [&answers](const char* name) {
        return [&answers, name](bool accepted, const QString& reason) {
            answers << QStringLiteral("%1:%2:%3").arg(QLatin1String(name), accepted ? "ok" : "no", reason);
        };
    };
    owner.ExpectGoToAnswer(Motion::GoTo, record("goto"));
    owner.ExpectGoToAnswer(Motion::ParkGoTo, record("park"));
    owner.OnGoToAnswer("0");
    owner.OnGoToAnswer("1Object Below Horizon #");
    QCOMPARE(answers, (QStringList{"goto:ok:", "park:no:Object Below Horizon"}));

    // A park that ended before its answer came owes nothing (no ":KA#"),
    // and the answer still takes its place in the order.
    answers.clear();
    owner.ExpectGoToAnswer(Motion::ParkGoTo, record("park"));
    owner.ExpectGoToAnswer(Motion::GoTo, record("goto"));
    owner.End(Motion::ParkGoTo);
    owner.OnGoToAnswer("0");
    owner.OnGoToAnswer("1No#");
    QCOMPARE(answers, (QStringList{"goto:no:No"}));
    // An answer nobody waits for is dropped.
    owner.OnGoToAnswer("0");
    QCOMPARE(answers.size(), 1);

    // Before, a go-to taken back from the queue unsent kept its place: the
    // next go-to's answer was taken for it.
    answers.clear();
    owner.ExpectGoToAnswer(Motion::GoTo, record("out"));
    owner.ExpectGoToAnswer(Motion::ParkGoTo, record("unsent"));
    owner.End(Motion::ParkGoTo);
    owner.DropUnsentGoToAnswers(1);
    owner.ExpectGoToAnswer(Motion::ParkGoTo, record("park"));
    owner.OnGoToAnswer("0");
    owner.OnGoToAnswer("0");
    QCOMPARE(answers, (QStringList{"out:ok:", "park:ok:"}));
    owner.DropUnsentGoToAnswers(3); // more than wait: nothing breaks
}

void TestMotionOwner::refusalTextsAndReasons_data()
{
    QTest::addColumn<QChar>("starting");
    QTest::addColumn<QChar>("running");
    QTest::addColumn<QString>("text");
    QTest::newRow("guiding") << QChar('G') << QChar('E') << "Cannot Start Guiding - Park in Progress";
    QTest::newRow("go-to") << QChar('T') << QChar('K') << "Cannot Goto - Park in Progress";
    QTest::newRow("second park") << QChar('E') << QChar('E') << "Cannot Park - Park in Progress";
    QTest::newRow("backlash under a client") << QChar('B') << QChar('C') << "Cannot Start Backlash Test - Client Move in Progress";
    QTest::newRow("backlash") << QChar('B') << QChar('G') << "Cannot Start Backlash Test - Guiding Active";
}

void TestMotionOwner::refusalTextsAndReasons()
{
    QFETCH(QChar, starting);
    QFETCH(QChar, running);
    QFETCH(QString, text);
    QCOMPARE(MotionOwner::RefusalText(KindOf(starting), KindOf(running)), text);
    QCOMPARE(MotionOwner::RefusalReason("1Object Below Horizon #"), QStringLiteral("Object Below Horizon"));
    QCOMPARE(MotionOwner::RefusalReason("1"), QString());
    QCOMPARE(MotionOwner::RefusalReason(""), QStringLiteral("the mount did not answer"));
}

void TestMotionOwner::displayHoldsCountWhoAsked()
{
    // Before, the Pulse Guider's "Off" during a slew east gave the display
    // boxes back (and the Alt/Az or no-polling choice) under the park.
    DisplayHolds holds;
    QVERIFY(holds.Hold(QStringLiteral("Pulse Guider")));
    QVERIFY(!holds.Hold(QStringLiteral("Park/Rate")));
    QVERIFY(!holds.Hold(QStringLiteral("Pulse Guider"))); // again: still one holder
    QVERIFY(!holds.Release(QStringLiteral("Pulse Guider")));
    QVERIFY(holds.Held());
    QVERIFY(!holds.Release(QStringLiteral("Pulse Guider"))); // not held any more
    QVERIFY(holds.Release(QStringLiteral("Park/Rate")));
    QVERIFY(!holds.Held());
    QVERIFY(!holds.Release(QStringLiteral("Park/Rate")));
}

QTEST_GUILESS_MAIN(TestMotionOwner)
#include "tst_motionowner.moc"
