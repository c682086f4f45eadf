// A press-and-hold direction button on its own: the writes of a press and a
// release (one raw write each, with the pulse-guiding interplay), the hold
// by mouse and by Space, and every way a hold can lose its release, each of
// which must end in exactly one stop.

#include "ManualMoveFakes.h"

#include "guiding/DirectionButton.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace {

// A window with a page holding the button (as a tab's page holds a pad)
// and a field to take the focus.
struct ButtonRig {
    // The link has a default initializer, so it exists before this body hands it to the button.
    // The rest is parented under the window, a member by value, which deletes the page, the button
    // and the field when the rig goes out of scope.
    ButtonRig()
    {
        window.resize(300, 200);
        auto* layout = new QVBoxLayout(&window);
        page = new QWidget(&window);
        auto* pageLayout = new QVBoxLayout(page);
        // The button hangs under the page and not straight under the window, so a test can hide or
        // disable the page and check that the button reacts to a change of its parent.
        button = new CDirectionButton(link, page);
        button->SetDirection(QStringLiteral("N"), QByteArrayLiteral(":Mn#"), QByteArrayLiteral(":Q#"));
        pageLayout->addWidget(button);
        field = new QLineEdit(&window);
        layout->addWidget(page);
        layout->addWidget(field);
        window.show();
    }
    bool Shown() { return QTest::qWaitForWindowExposed(&window); }
    void PressMouse() { QTest::mousePress(button, Qt::LeftButton); }
    void ReleaseMouse() { QTest::mouseRelease(button, Qt::LeftButton); }

    std::shared_ptr<RecordingMoveLink> link = std::make_shared<RecordingMoveLink>();
    QWidget window;
    QWidget* page = nullptr;
    CDirectionButton* button = nullptr;
    QLineEdit* field = nullptr;
};

// What a press and a release write in the tests that leave the link's rates alone: the button rate
// goes ahead of the move, the guide rate follows the stop, and each pair is one write.
const QByteArray kPress = ":RC1#:Mn#";
const QByteArray kRelease = ":Q#:RG2#";

} // namespace

class TestDirectionButton : public QObject {
    Q_OBJECT
private slots:
    void pressAndReleaseWrites_data();
    void pressAndReleaseWrites();
    void spaceHeldMovesLikeTheMouse();
    void disabledButtonWritesNothing();
    void lostReleaseEndsTheHold_data();
    void lostReleaseEndsTheHold();
    void messageBoxFromATimerEndsTheHold();
    void windowDeactivationEndsTheHold();
    void destroyedWhileHeld();
};

void TestDirectionButton::pressAndReleaseWrites_data()
{
    QTest::addColumn<QByteArray>("buttonRate");
    QTest::addColumn<QByteArray>("guideRate");
    QTest::addColumn<bool>("pulseRunning");
    QTest::addColumn<QList<QByteArray>>("pressWrites");
    QTest::addColumn<QList<QByteArray>>("releaseWrites");
    QTest::newRow("64x, guide 1x") << QByteArray(":RC1#") << QByteArray(":RG2#") << false
                                   << QList<QByteArray>{":RC1#:Mn#"} << QList<QByteArray>{":Q#:RG2#"};
    // With a pulse running, a lone stop goes out first as a write of its own, so the press gives
    // two list entries. The release is the same as without pulses.
    QTest::newRow("pulse guiding") << QByteArray(":RC1#") << QByteArray(":RG2#") << true
                                   << QList<QByteArray>{":Q#", ":RC1#:Mn#"} << QList<QByteArray>{":Q#:RG2#"};
    QTest::newRow("no rate chosen yet") << QByteArray() << QByteArray() << false
                                        << QList<QByteArray>{":Mn#"} << QList<QByteArray>{":Q#"};
}

void TestDirectionButton::pressAndReleaseWrites()
{
    QFETCH(QByteArray, buttonRate);
    QFETCH(QByteArray, guideRate);
    QFETCH(bool, pulseRunning);
    QFETCH(QList<QByteArray>, pressWrites);
    QFETCH(QList<QByteArray>, releaseWrites);
    ButtonRig rig;
    QVERIFY(rig.Shown());
    // The rates are set after the rig has built the button, so the expected writes come out only
    // if the button takes them from the link at the press.
    rig.link->buttonRate = buttonRate;
    rig.link->guideRate = guideRate;
    rig.link->pulseRunning = pulseRunning;

    rig.PressMouse();
    QCOMPARE(rig.link->writes, pressWrites);
    QVERIFY(rig.link->manualMoveActive);
    QVERIFY(rig.button->IsHeld());

    rig.link->writes.clear();
    rig.ReleaseMouse();
    QCOMPARE(rig.link->writes, releaseWrites);
    QVERIFY(!rig.link->manualMoveActive);
    QVERIFY(!rig.button->IsHeld());
    // The guide speed the chains need is queued again, before the chains
    // may write again.
    QCOMPARE(rig.link->requeues, pulseRunning ? 1 : 0);
    if (pulseRunning)
        QVERIFY(rig.link->requeuedWhileActive);
}

void TestDirectionButton::spaceHeldMovesLikeTheMouse()
{
    ButtonRig rig;
    QVERIFY(rig.Shown());
    rig.button->setFocus();
    QTest::keyPress(rig.button, Qt::Key_Space);
    QCOMPARE(rig.link->writes, QList<QByteArray>{kPress});
    // Held down: the keyboard repeats press and release pairs.
    for (int i = 0; i < 3; ++i) {
        // The last argument marks an auto-repeat, which QTest's keyPress and keyRelease cannot
        // set, so the events are built and sent by hand. Three pairs, six events, must leave the
        // single write of the first press.
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
        QApplication::sendEvent(rig.button, &release);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
        QApplication::sendEvent(rig.button, &press);
    }
    QCOMPARE(rig.link->writes.size(), 1);
    QVERIFY(rig.link->manualMoveActive);
    QTest::keyRelease(rig.button, Qt::Key_Space);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    QCOMPARE(rig.link->writes, (QList<QByteArray>{kPress, kRelease}));
    QVERIFY(!rig.link->manualMoveActive);
}

void TestDirectionButton::disabledButtonWritesNothing()
{
    ButtonRig rig;
    QVERIFY(rig.Shown());
    rig.button->setEnabled(false);
    rig.PressMouse();
    rig.ReleaseMouse();
    QVERIFY(rig.link->writes.isEmpty());
    QVERIFY(!rig.link->manualMoveActive);
}

void TestDirectionButton::lostReleaseEndsTheHold_data()
{
    QTest::addColumn<QString>("how");
    // The names are both row titles and the keys of the if chain in the test. A name without a
    // matching branch would leave the hold alone, and its row would fail when the wait for the
    // stop runs out.
    for (const char* how : {"another widget grabs the mouse", "a popup opens", "focus moves away",
                            "button hidden", "page switched away", "button disabled", "page disabled",
                            "a modal window opens", "owner ends the hold"})
        QTest::newRow(how) << QString::fromLatin1(how);
}

void TestDirectionButton::lostReleaseEndsTheHold()
{
    QFETCH(QString, how);
    ButtonRig rig;
    QVERIFY(rig.Shown());
    rig.PressMouse();
    QCOMPARE(rig.link->writes, QList<QByteArray>{kPress});

    // Both live outside the branches so that they stay open while the stop is awaited. The dialog
    // is on the stack with the rig's window as parent; declared after the rig, it is destroyed
    // first, before the window would delete it as a child.
    QMenu popup;
    QDialog modal(&rig.window);
    if (how == QLatin1String("another widget grabs the mouse"))
        rig.field->grabMouse();
    else if (how == QLatin1String("a popup opens"))
        popup.popup(rig.window.mapToGlobal(QPoint(10, 10)));
    else if (how == QLatin1String("focus moves away"))
        rig.field->setFocus();
    else if (how == QLatin1String("button hidden"))
        rig.button->hide();
    else if (how == QLatin1String("page switched away"))
        rig.page->hide();
    else if (how == QLatin1String("button disabled"))
        rig.button->setEnabled(false);
    else if (how == QLatin1String("page disabled"))
        rig.page->setEnabled(false);
    else if (how == QLatin1String("a modal window opens")) {
        modal.setModal(true);
        modal.show();
    } else if (how == QLatin1String("owner ends the hold"))
        rig.button->EndHold();

    // Some of these ends may reach the button through the event loop, so the comparison is retried
    // while events run. The list has to match whole: a second stop would fail it.
    QTRY_COMPARE(rig.link->writes, (QList<QByteArray>{kPress, kRelease}));
    QVERIFY(!rig.link->manualMoveActive);
    QVERIFY(!rig.button->IsHeld());
    rig.field->releaseMouse();
    popup.close();
    modal.close();

    // The release that comes late changes nothing.
    rig.ReleaseMouse();
    // Gives the event loop three times kHoldCheckMs, so a second stop sent late would be there to
    // make the count 3.
    QTest::qWait(3 * CDirectionButton::kHoldCheckMs);
    QCOMPARE(rig.link->writes.size(), 2);
}

void TestDirectionButton::messageBoxFromATimerEndsTheHold()
{
    // A watchdog or countdown message box opened by a timer while the
    // button is held: the release goes to nobody, so the box's arrival ends
    // the hold.
    ButtonRig rig;
    QVERIFY(rig.Shown());
    rig.PressMouse();
    bool boxShown = false;
    // Runs from the event loop, so first inside the QTRY_VERIFY below. exec() then blocks in a
    // nested loop, and the test goes on after the box has closed; the locals captured by reference
    // are still alive then.
    QTimer::singleShot(0, &rig.window, [&] {
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Marrowtide"), QStringLiteral("Timer's message"),
                        QMessageBox::Ok, &rig.window);
        QTimer closer;
        QElapsedTimer open;
        open.start();
        connect(&closer, &QTimer::timeout, &box, [&] {
            // The box stays until press and stop are both written, so it is its arrival and not
            // its closing that ends the hold. The ten seconds keep a missing stop from blocking
            // the test; the comparison after it then fails.
            if (rig.link->writes.size() >= 2 || open.elapsed() > 10000)
                box.done(QMessageBox::Ok);
        });
        closer.start(5);
        boxShown = true;
        box.exec();
    });
    QTRY_VERIFY(boxShown);
    QTRY_COMPARE(rig.link->writes, (QList<QByteArray>{kPress, kRelease}));
    QVERIFY(!rig.link->manualMoveActive);
}

void TestDirectionButton::windowDeactivationEndsTheHold()
{
    ButtonRig rig;
    QVERIFY(rig.Shown());
    rig.window.activateWindow();
    if (!QTest::qWaitForWindowActive(&rig.window))
        QSKIP("this platform does not activate windows");
    rig.PressMouse();
    QWidget other;
    other.resize(100, 100);
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QTRY_COMPARE(rig.link->writes, (QList<QByteArray>{kPress, kRelease}));
    QVERIFY(!rig.link->manualMoveActive);
}

void TestDirectionButton::destroyedWhileHeld()
{
    ButtonRig rig;
    QVERIFY(rig.Shown());
    rig.PressMouse();
    // Deleting a child takes it out of its parent's list, so the window will not delete it again.
    // rig.button dangles from here on, and the checks use the link, which the rig still holds.
    delete rig.button;
    // Compared at once, with no events run: the stop has to be written during the delete itself.
    QCOMPARE(rig.link->writes, (QList<QByteArray>{kPress, kRelease}));
    QVERIFY(!rig.link->manualMoveActive);
    QVERIFY(!QWidget::mouseGrabber());
}

QTEST_MAIN(TestDirectionButton)
#include "tst_directionbutton.moc"
