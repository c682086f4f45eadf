// Go-to and sync on typed coordinates, without a window: the declination
// check, the question with its exact text, and the commands with their
// states, in order.

#include "guiding/GoToSync.h"
#include "link/MountCommands.h"

#include <QTest>

using GoToSync::Action;

// Lets the type travel through QTest's data columns. The macro has to stand outside any namespace,
// ahead of the first use in a QVariant.
Q_DECLARE_METATYPE(GotoCoordinates)
Q_DECLARE_METATYPE(GoToSync::Action)

class TestGoToSync : public QObject {
    Q_OBJECT
private slots:
    void plan_data();
    void plan();
};

void TestGoToSync::plan_data()
{
    QTest::addColumn<Action>("action");
    QTest::addColumn<GotoCoordinates>("target");
    QTest::addColumn<double>("delay");
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QList<QueuedText>>("commands");

    // The declination is 0 degrees 30 minutes south: the last member alone makes it negative.
    const GotoCoordinates orion{5, 34, 31, 0, 30, 0, true};
    // The two target commands come before :MS#, which acts on the target they set; Dec is sent
    // first. The seconds of RA carry a tenths digit, here 0.
    const QList<QueuedText> gotoOrion{{ASKING_MOUNT_EXPECTING_1, ":Sd -00*30:00#"},
                                      {ASKING_MOUNT_EXPECTING_1, ":Sr 05:34:31.0#"},
                                      {SENDING_MOUNT_MS, ":MS#"}};
    // Sync sends the same two target commands and differs in the last.
    const QList<QueuedText> syncOrion{gotoOrion[0], gotoOrion[1], {SENDING_MOUNT_CMR, ":CMR#"}};
    QTest::newRow("go-to, 0 degrees south, confirmed")
        << Action::GoTo << orion << 0.0 << true << QString()
        << "Are you sure you want to execute a GOTO to [RA = 05h 34m 31s]  [DEC = -00d 30m 00s] ?" << gotoOrion;
    QTest::newRow("go-to, no confirmation") << Action::GoTo << orion << 0.0 << false << QString() << QString()
                                            << gotoOrion;
    // A delay other than 0 asks even with confirmation off. The number has three decimals in a
    // width of six, so 1.5 has a second space before it and -0.250 fills the width.
    QTest::newRow("go-to, meridian delay asks anyway")
        << Action::GoTo << orion << 1.5 << false << QString()
        << "WARNING: Meridian delay is set to  1.500 Hours. Are you sure you want to execute a GOTO to "
           "[RA = 05h 34m 31s]  [DEC = -00d 30m 00s] ?"
        << gotoOrion;
    QTest::newRow("sync, confirmed")
        << Action::Sync << orion << 0.0 << true << QString()
        << "Are you sure you want to Synchronize the mount to [RA = 05h 34m 31s]  [DEC = -00d 30m 00s] ?"
        << syncOrion;
    // This warning has two spaces after "Hours.", the go-to's has one; the texts are compared
    // exactly.
    QTest::newRow("sync, meridian delay")
        << Action::Sync << orion << -0.25 << true << QString()
        << "WARNING: Meridian delay is set to -0.250 Hours.  Are you sure you want to Synchronize the mount to "
           "[RA = 05h 34m 31s]  [DEC = -00d 30m 00s] ?"
        << syncOrion;

    // 90 degrees exactly is the last accepted declination; the next rows add one second and one
    // minute.
    const GotoCoordinates pole{23, 59, 59, 90, 0, 0, false};
    QTest::newRow("Dec +90 00 00 accepted")
        << Action::GoTo << pole << 0.0 << false << QString() << QString()
        << QList<QueuedText>{{ASKING_MOUNT_EXPECTING_1, ":Sd +90*00:00#"},
                             {ASKING_MOUNT_EXPECTING_1, ":Sr 23:59:59.0#"},
                             {SENDING_MOUNT_MS, ":MS#"}};
    GotoCoordinates beyond = pole;
    beyond.decSeconds = 1;
    // Refusal comes before the question: delay and confirmation would both ask here, yet the
    // question stays empty.
    QTest::newRow("Dec 90 00 01 refused")
        << Action::GoTo << beyond << 1.0 << true
        << "Invalid Declination! Cannot be greater than 90 or less than -90 degrees!" << QString()
        << QList<QueuedText>{};
    // Copied again so that the extra second of the row before is gone.
    beyond = pole;
    beyond.decMinutes = 1;
    beyond.decSouth = true;
    QTest::newRow("sync Dec -90 01 00 refused")
        << Action::Sync << beyond << 0.0 << false
        << "Invalid Declination! Cannot be greater than 90 or less than -90 degrees!" << QString()
        << QList<QueuedText>{};
    QTest::newRow("northern target")
        << Action::GoTo << GotoCoordinates{12, 0, 5, 5, 7, 9, false} << 0.0 << false << QString() << QString()
        << QList<QueuedText>{{ASKING_MOUNT_EXPECTING_1, ":Sd +05*07:09#"},
                             {ASKING_MOUNT_EXPECTING_1, ":Sr 12:00:05.0#"},
                             {SENDING_MOUNT_MS, ":MS#"}};
}

void TestGoToSync::plan()
{
    QFETCH(Action, action);
    QFETCH(GotoCoordinates, target);
    QFETCH(double, delay);
    QFETCH(bool, confirm);
    QFETCH(QString, refusal);
    QFETCH(QString, question);
    QFETCH(QList<QueuedText>, commands);
    const GotoSyncPlan plan = GoToSync::Plan(action, target, delay, confirm);
    // A missing refusal or question reads as an empty string, so an empty cell in the table means
    // that there is none.
    QCOMPARE(plan.refusal.value_or(QString()), refusal);
    QCOMPARE(plan.question.value_or(QString()), question);
    if (!refusal.isEmpty()) {
        QVERIFY(plan.commands.isEmpty());
        return;
    }
    // QCOMPARE leaves the function on failure, so the loop runs with equal sizes and its index
    // stays inside both lists.
    QCOMPARE(plan.commands.size(), commands.size());
    for (qsizetype i = 0; i < commands.size(); ++i) {
        QCOMPARE(plan.commands[i].state, commands[i].state);
        QCOMPARE(plan.commands[i].text, commands[i].text);
    }
}

QTEST_MAIN(TestGoToSync)
#include "tst_gotosync.moc"
