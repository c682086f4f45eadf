// Night vision: every widget of every window in red on black (no palette
// colour with more green or blue than red), the standard icons tinted, the
// log's colours, the help pages, the shortcut and the stored choice.

#include "AppRig.h"
#include "NamedChild.h"

#include "setup/MountInitDialog.h"
#include "shell/CommandLogDialog.h"
#include "shell/HelpWindow.h"
#include "shell/NightVision.h"

#include <QAccessible>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QShortcut>
#include <QTest>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextBrowser>

namespace {

bool IsRed(const QColor& c)
{
    return c.green() <= c.red() && c.blue() <= c.red();
}

// Every palette colour of the widget and its children that is not red.
QStringList NonRedColours(QWidget* top)
{
    QStringList found;
    QList<QWidget*> widgets = top->findChildren<QWidget*>();
    widgets.prepend(top);
    for (QWidget* w : widgets) {
        const QPalette palette = w->palette();
        for (int group = 0; group < QPalette::NColorGroups; ++group) {
            for (int role = 0; role < QPalette::NColorRoles; ++role) {
                if (role == QPalette::NoRole)
                    continue;
                const QColor c = palette.color(QPalette::ColorGroup(group), QPalette::ColorRole(role));
                if (!IsRed(c))
                    found << QStringLiteral("%1 (%2) role %3: %4")
                                 .arg(w->objectName(), QLatin1String(w->metaObject()->className()))
                                 .arg(role)
                                 .arg(c.name());
            }
        }
    }
    return found;
}

} // namespace

class TestNightVision : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        UseTestSettingsStore();
        NightVision::Install(*qApp);
    }
    void cleanup() { NightVision::Instance().SetOn(false); }
    void everyWindowIsRedOnBlack();
    void shortcutAndCheckBoxAgreeAndTheChoiceIsKept();
    void accessibleToggleAppliesIt();
    void editFieldsCarryTheirLabelsNames_data();
    void editFieldsCarryTheirLabelsNames();
    void noEditFieldIsNamedAfterItsGroupBox();
};

void TestNightVision::everyWindowIsRedOnBlack()
{
    AppRig rig({{QStringLiteral("Comm/AskOKToExit"), 0}});
    rig.page().OnConnect();
    QTRY_COMPARE(rig.sheet().Tabs()->count(), 9);
    // Before switching: the day look has colours of all kinds.
    QVERIFY(!NonRedColours(&rig.sheet()).isEmpty());

    rig.sheet().OpenLogWindow(); // lines arrive by day
    QTRY_VERIFY(rig.sheet().LogWindow()->findChild<QPlainTextEdit*>()->document()->blockCount() > 2);
    Child<QCheckBox>(rig.page(), "nightVision")->click();
    QVERIFY(NightVision::Instance().IsOn());

    // The dialogs and windows the program opens.
    QVERIFY(ShowHelpTopic(&rig.sheet(), 6));
    CMountInitDialog init(false, QStringLiteral("/nonexistent"), &rig.sheet());
    init.show();
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Marrowtide"), QStringLiteral("Warning"), QMessageBox::Ok,
                    &rig.sheet());
    box.show();

    QStringList offending;
    for (QWidget* top : QApplication::topLevelWidgets())
        offending << NonRedColours(top);
    QVERIFY2(offending.isEmpty(), qPrintable(offending.mid(0, 10).join(QLatin1Char('\n'))));

    // The message box icon is tinted: no pixel has more green or blue than red.
    QLabel* iconLabel = box.findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label"));
    QVERIFY(iconLabel);
    const QImage icon = iconLabel->pixmap().toImage();
    QVERIFY(!icon.isNull());
    int drawn = 0;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x) {
            const QColor c = icon.pixelColor(x, y);
            if (c.alpha() == 0)
                continue;
            ++drawn;
            QVERIFY2(IsRed(c), qPrintable(c.name()));
        }
    QVERIFY(drawn > 0);

    // Log lines (those written before the switch too) and help pages.
    for (LogKind kind : {LogKind::Sent, LogKind::Received, LogKind::Error})
        QVERIFY(IsRed(CCommandLogDialog::LineColour(kind)));
    auto* logView = rig.sheet().LogWindow()->findChild<QPlainTextEdit*>();
    QTRY_VERIFY(logView->document()->blockCount() > 2);
    for (QTextBlock block = logView->document()->begin(); block.isValid(); block = block.next())
        if (block.length() > 1)
            QVERIFY2(IsRed(block.begin().fragment().charFormat().foreground().color()), qPrintable(block.text()));
    QVERIFY(HelpBrowser()->document()->defaultStyleSheet().contains(QStringLiteral("background-color: #000000")));

    Child<QCheckBox>(rig.page(), "nightVision")->click();
    QVERIFY(!NightVision::Instance().IsOn());
    QCOMPARE(CCommandLogDialog::LineColour(LogKind::Sent), QColor(0, 80, 0));
    QCOMPARE(logView->document()->begin().begin().fragment().charFormat().foreground().color(), QColor(0, 80, 0));
    QVERIFY(!NonRedColours(&rig.sheet()).isEmpty());
}

void TestNightVision::shortcutAndCheckBoxAgreeAndTheChoiceIsKept()
{
    AppRig rig;
    auto* box = Child<QCheckBox>(rig.page(), "nightVision");
    QVERIFY(!box->isChecked());
    auto* shortcut = rig.sheet().findChild<QShortcut*>(QStringLiteral("nightVisionShortcut"));
    QVERIFY(shortcut);
    QCOMPARE(shortcut->key(), QKeySequence(QStringLiteral("Ctrl+Shift+N")));
    QCOMPARE(shortcut->context(), Qt::ApplicationShortcut);
    emit shortcut->activated();
    QVERIFY(NightVision::Instance().IsOn());
    QVERIFY(box->isChecked());
    QCOMPARE(QSettings().value(QStringLiteral("Settings/NightVision")).toInt(), 1);
    // The next start comes up in night vision.
    NightVision::Install(*qApp);
    QVERIFY(NightVision::Instance().IsOn());
    emit shortcut->activated();
    QVERIFY(!box->isChecked());
    QCOMPARE(QSettings().value(QStringLiteral("Settings/NightVision")).toInt(), 0);
}

// Before, an accessibility tool's "Toggle" of "Night vision (red)" ticked the
// box but left the windows as they were: only a click applied it.
void TestNightVision::accessibleToggleAppliesIt()
{
    const QString action = QAccessibleActionInterface::toggleAction();
    AppRig rig;
    auto* box = Child<QCheckBox>(rig.page(), "nightVision");
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(box);
    QVERIFY(accessible && accessible->actionInterface());
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Night vision (red)"));
    QVERIFY(accessible->actionInterface()->actionNames().contains(action));
    accessible->actionInterface()->doAction(action);
    QTRY_VERIFY(box->isChecked());
    QVERIFY(NightVision::Instance().IsOn());
    QCOMPARE(QApplication::palette().color(QPalette::Window), NightVision::NightPalette().color(QPalette::Window));
    accessible->actionInterface()->doAction(action);
    QTRY_VERIFY(!box->isChecked());
    QVERIFY(!NightVision::Instance().IsOn());
}

// Before, an edit field without a label of its own was named after its
// group box ("Time", "Site Longitude and Latitude") by accessibility tools.
void TestNightVision::editFieldsCarryTheirLabelsNames_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("name");
    QTest::newRow("time: mount time") << "Time" << "mountTime" << "Mount Time";
    QTest::newRow("time: zone") << "Time" << "mountTimeZone" << "Time Zone";
    QTest::newRow("time: offset hours") << "Time" << "tzHours" << "Time Zone Offset: Hours";
    QTest::newRow("time: offset minutes") << "Time" << "tzMinutes" << "Time Zone Offset: Mins";
    QTest::newRow("time: delay") << "Time" << "meridianDelay" << "Meridian delay (Hours)";
    QTest::newRow("site: name") << "Site" << "siteName" << "Site Name:";
    QTest::newRow("site: longitude degrees") << "Site" << "longDegrees" << "Long: degrees";
    QTest::newRow("site: latitude seconds") << "Site" << "latSeconds" << "Lat: seconds";
    QTest::newRow("config: 1x") << "MT Config" << "maxForRate1X" << "Use 1x Guide Rate up to: ArcSec/Sec";
    QTest::newRow("config: pulses") << "MT Config" << "maxPulsesPerSec" << "Max Pulses Per Second:";
    QTest::newRow("park: last sent") << "Park/Rate" << "lastSentRate" << "Last Sent:";
    QTest::newRow("park: countdown hours") << "Park/Rate" << "countdownHours" << "Hours";
    QTest::newRow("park: countdown seconds") << "Park/Rate" << "countdownSeconds" << "Secs";
    QTest::newRow("park: slew east hours") << "Park/Rate" << "slewEastHours" << "Slew East first: Hours";
    QTest::newRow("park: user altitude") << "Park/Rate" << "userParkAlt" << "User Park Position: Alt";
    QTest::newRow("guide/slew: custom rate") << "Guide/Slew" << "customRate" << "Custom Button Rate: ";
    QTest::newRow("guide/slew: last sent") << "Guide/Slew" << "lastSentSlewRate" << "Last Sent:";
    QTest::newRow("guide/slew: go-to hours") << "Guide/Slew" << "gotoRaHH" << "RA: hours";
    QTest::newRow("guide/slew: go-to dec seconds") << "Guide/Slew" << "gotoDecSS" << "Dec: seconds";
    QTest::newRow("pulse: ra rate") << "Pulse Guider" << "raRate" << "RA (ArcSec/Sec)";
    QTest::newRow("pulse: guide rate") << "Pulse Guider" << "guideRate" << "Pulse Guide Rate:";
    QTest::newRow("pulse: dec pulse off") << "Pulse Guider" << "decPulseOff" << "Pulse Off: Dec";
    QTest::newRow("pulse: timer late") << "Pulse Guider" << "timingField" << "Timer Late:";
    QTest::newRow("pulse: measured dRA") << "Pulse Guider" << "dRa" << "dRA";
    QTest::newRow("pem: last sent") << "PEM/Other" << "lastSent" << "Last Sent:";
    QTest::newRow("pem: timer") << "PEM/Other" << "recordTime" << "PEM Timer";
    QTest::newRow("pem: focus position") << "PEM/Other" << "focusPosition" << "Position";
    QTest::newRow("pem: dec backlash") << "PEM/Other" << "decBacklash" << "Arc Secs: Dec";
    QTest::newRow("pem: ra backlash") << "PEM/Other" << "raBacklash" << "Arc Secs: RA";
    QTest::newRow("tpoint: dec") << "TPoint" << "capturedDec" << "DEC:";
    QTest::newRow("connect: ip octet") << "Connect" << "ipOctet2" << "IP: octet 3";
    QTest::newRow("connect: target port") << "Connect" << "targetPort" << "Port:";
    QTest::newRow("connect: firmware") << "Connect" << "firmwareVersion" << "Version ";
}

void TestNightVision::editFieldsCarryTheirLabelsNames()
{
    QFETCH(QString, page);
    QFETCH(QString, field);
    QFETCH(QString, name);
    AppRig rig;
    rig.page().OnConnect();
    QTRY_VERIFY(rig.sheet().PageWidget(page));
    QWidget* widget = rig.sheet().PageWidget(page);
    rig.sheet().Tabs()->setCurrentWidget(widget);
    auto* edit = widget->findChild<QWidget*>(field);
    QVERIFY(edit);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(edit);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), name);
}

// Every text field and spin box of every page, those to come included: a
// field that falls back on the caption of its group box, or on nothing, is
// reported.
void TestNightVision::noEditFieldIsNamedAfterItsGroupBox()
{
    AppRig rig;
    rig.page().OnConnect();
    QTRY_COMPARE(rig.sheet().Tabs()->count(), 9);
    QStringList unnamed;
    int fields = 0;
    for (int i = 0; i < rig.sheet().Tabs()->count(); ++i) {
        QWidget* page = rig.sheet().Tabs()->widget(i);
        rig.sheet().Tabs()->setCurrentWidget(page);
        QStringList boxes;
        for (const QGroupBox* box : page->findChildren<QGroupBox*>())
            boxes << box->title();
        for (QWidget* w : page->findChildren<QWidget*>()) {
            // A spin box's line edit is named through the spin box; the one
            // of an editable list is a text field of its own to a screen reader.
            const bool inner = qobject_cast<QAbstractSpinBox*>(w->parentWidget());
            if (!qobject_cast<QAbstractSpinBox*>(w) && !(qobject_cast<QLineEdit*>(w) && !inner))
                continue;
            ++fields;
            const QString name = QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name);
            if (name.isEmpty() || boxes.contains(name))
                unnamed << QStringLiteral("%1: %2 \"%3\"")
                               .arg(rig.sheet().Tabs()->tabText(i), w->objectName().isEmpty()
                                                                        ? w->parentWidget()->objectName()
                                                                        : w->objectName(),
                                    name);
        }
    }
    QVERIFY(fields > 40);
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QLatin1Char('\n'))));
}

QTEST_MAIN(TestNightVision)
#include "tst_nightvision.moc"
