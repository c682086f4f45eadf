// The guide settings in the settings store and the "MT Config" page: what
// loads from good and damaged values, the "%lf" texts written back, the
// page's ranges and prompts, "Use Defaults" that stores nothing by itself,
// and the pulse correction stored the moment it is chosen.

#include "GuidingFakes.h"
#include "NamedChild.h"

#include "guiding/ConfigPage.h"
#include "guiding/GuideSettingsStore.h"
#include "shell/FieldValidation.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>

namespace {

QLineEdit* Field(QWidget& page, const char* name)
{
    return Child<QLineEdit>(page, name);
}

QString Stored(const char* key)
{
    // A missing key gives an empty string, and a number comes back as text, so the checks see the
    // stored form.
    return QSettings().value(QStringLiteral("Settings/") + QLatin1String(key)).toString();
}

} // namespace

class TestGuideConfig : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Veradune-Works"));
        QCoreApplication::setApplicationName(QStringLiteral("Marrowtide"));
    }
    void init()
    {
        QSettings().clear();
        m_prompts.clear();
        // Prompts go into m_prompts, where a test can compare their texts and their number. The
        // lambda points at this object, and cleanup() takes it out after each test.
        SetFieldPromptFunction([this](QWidget*, const QString& text) { m_prompts << text; });
    }
    void cleanup() { SetFieldPromptFunction({}); }

    void defaultsOnAnEmptyStore();
    void loadStoredValues_data();
    void loadStoredValues();
    void saveWritesEightKeys();
    void fieldsShowMembersWhenShown();
    void refusedValuesChangeNothing_data();
    void refusedValuesChangeNothing();
    void goodValuesReachEngineAndStore();
    void useDefaultsStoresNothingByItself();
    void correctionStoredWhenChosen();

private:
    QStringList m_prompts;
};

void TestGuideConfig::defaultsOnAnEmptyStore()
{
    const StoredGuideSettings s = LoadGuideSettings();
    QCOMPARE(s.mountType, 0);
    QCOMPARE(s.guide.raRate, 0.0);
    QCOMPARE(s.guide.decRate, 0.0);
    QCOMPARE(s.guide.maxForRate025X, 0.2);
    QCOMPARE(s.guide.maxForRate050X, 0.4);
    QCOMPARE(s.guide.maxForRate1X, 0.8);
    QCOMPARE(s.guide.maxForRate12X, 10.0);
    QCOMPARE(s.guide.maxPulsesPerSec, 5);
    // Before, a new store got the once-a-second correction, whose motion per
    // second swung between 40 and 282 ms at RA +0.5 "/s.
    QCOMPARE(s.guide.correction, PulseCorrection::Smooth);
}

void TestGuideConfig::loadStoredValues_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<double>("expected"); // for MaxPulsesPerSec and MountType: the int
    QTest::newRow("RA rate") << "RaArcSecPerSec" << QVariant("0.500000") << 0.5;
    QTest::newRow("Dec rate negative") << "DecArcSecPerSec" << QVariant("-0.200000") << -0.2;
    QTest::newRow("RA rate out of range") << "RaArcSecPerSec" << QVariant("13.000000") << 0.0;
    QTest::newRow("RA rate as words") << "RaArcSecPerSec" << QVariant("fast") << 0.0;
    QTest::newRow("RA rate nan") << "RaArcSecPerSec" << QVariant("nan") << 0.0;
    QTest::newRow("1x threshold") << "MaxForRate1X" << QVariant("0.500000") << 0.5;
    QTest::newRow("1x threshold not a number") << "MaxForRate1X" << QVariant("x") << 0.8;
    QTest::newRow("0.25x threshold above 3.75") << "MaxForRate025X" << QVariant("4") << 0.2;
    QTest::newRow("12x threshold") << "MaxForRate12X" << QVariant("180") << 180.0;
    QTest::newRow("max pulses") << "MaxPulsesPerSec" << QVariant(10) << 10.0;
    QTest::newRow("max pulses 0") << "MaxPulsesPerSec" << QVariant(0) << 5.0;
    QTest::newRow("max pulses 11") << "MaxPulsesPerSec" << QVariant(11) << 5.0;
    QTest::newRow("max pulses as text") << "MaxPulsesPerSec" << QVariant("five") << 5.0;
    QTest::newRow("mount type") << "MountType" << QVariant(5) << 5.0;
    QTest::newRow("mount type 6") << "MountType" << QVariant(6) << 0.0;
    QTest::newRow("smooth correction") << "PulseCorrection" << QVariant(1) << 1.0;
    QTest::newRow("once-a-second correction kept") << "PulseCorrection" << QVariant(0) << 0.0;
    QTest::newRow("correction 2") << "PulseCorrection" << QVariant(2) << 1.0;
    QTest::newRow("correction -1") << "PulseCorrection" << QVariant(-1) << 1.0;
    QTest::newRow("correction as text") << "PulseCorrection" << QVariant("smooth") << 1.0;
}

void TestGuideConfig::loadStoredValues()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(double, expected);
    QSettings().setValue(QStringLiteral("Settings/") + key, value);
    const StoredGuideSettings s = LoadGuideSettings();
    // The settings as doubles under their key names, so one comparison serves rates, counts and
    // choices alike. value() gives 0.0 for a key not listed, which a row expecting 0.0 would not
    // notice; a new key needs an entry here.
    const QHash<QString, double> loaded{
        {"RaArcSecPerSec", s.guide.raRate},        {"DecArcSecPerSec", s.guide.decRate},
        {"MaxForRate025X", s.guide.maxForRate025X}, {"MaxForRate050X", s.guide.maxForRate050X},
        {"MaxForRate1X", s.guide.maxForRate1X},     {"MaxForRate12X", s.guide.maxForRate12X},
        {"MaxPulsesPerSec", double(s.guide.maxPulsesPerSec)}, {"MountType", double(s.mountType)},
        {"PulseCorrection", double(s.guide.correction)},
    };
    QCOMPARE(loaded.value(key), expected);
}

void TestGuideConfig::saveWritesEightKeys()
{
    // The thresholds stay at their defaults and are written as well.
    GuideSettings s;
    s.raRate = 0.5;
    s.decRate = -0.2;
    s.maxPulsesPerSec = 7;
    SaveGuideSettings(3, s);
    QCOMPARE(Stored("MountType"), QStringLiteral("3"));
    // Rates and thresholds are stored as text with six decimals, the mount type and the pulse
    // count as plain integers.
    QCOMPARE(Stored("RaArcSecPerSec"), QStringLiteral("0.500000"));
    QCOMPARE(Stored("DecArcSecPerSec"), QStringLiteral("-0.200000"));
    QCOMPARE(Stored("MaxForRate025X"), QStringLiteral("0.200000"));
    QCOMPARE(Stored("MaxForRate050X"), QStringLiteral("0.400000"));
    QCOMPARE(Stored("MaxForRate1X"), QStringLiteral("0.800000"));
    QCOMPARE(Stored("MaxForRate12X"), QStringLiteral("10.000000"));
    QCOMPARE(Stored("MaxPulsesPerSec"), QStringLiteral("7"));
    // And they load back as they were.
    const StoredGuideSettings back = LoadGuideSettings();
    QCOMPARE(back.mountType, 3);
    QCOMPARE(back.guide.raRate, 0.5);
    QCOMPARE(back.guide.decRate, -0.2);
    QCOMPARE(back.guide.maxPulsesPerSec, 7);
}

void TestGuideConfig::fieldsShowMembersWhenShown()
{
    EngineRig rig;
    CConfigureDialog page(rig.engine);
    GuideSettings loaded;
    loaded.maxForRate025X = 0.3;
    loaded.maxForRate12X = 150;
    loaded.maxPulsesPerSec = 8;
    // The page's members are filled first; the fields have to show them once the page is shown.
    page.SetMembers(loaded);
    page.show();
    // The fields show the short form, 0.3, where the store has 0.300000.
    QCOMPARE(Field(page, "maxForRate025X")->text(), QStringLiteral("0.3"));
    QCOMPARE(Field(page, "maxForRate050X")->text(), QStringLiteral("0.4"));
    QCOMPARE(Field(page, "maxForRate1X")->text(), QStringLiteral("0.8"));
    QCOMPARE(Field(page, "maxForRate12X")->text(), QStringLiteral("150"));
    QCOMPARE(Field(page, "maxPulsesPerSec")->text(), QStringLiteral("8"));
}

void TestGuideConfig::refusedValuesChangeNothing_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("prompt");
    QTest::newRow("max pulses 0") << "maxPulsesPerSec" << "0" << "Please enter an integer between 1 and 10.";
    QTest::newRow("max pulses 11") << "maxPulsesPerSec" << "11" << "Please enter an integer between 1 and 10.";
    // A text that is empty or a word gets the plain prompt without the range, since there is no
    // number to compare.
    QTest::newRow("max pulses empty") << "maxPulsesPerSec" << "" << "Please enter an integer.";
    // The upper limits are 15 times the rate in the field's name: 0.25 gives 3.75, 0.50 gives 7.5,
    // 1 gives 15 and 12 gives 180.
    QTest::newRow("0.25x 4") << "maxForRate025X" << "4" << "Please enter a number between 0 and 3.75.";
    QTest::newRow("0.50x 7.6") << "maxForRate050X" << "7.6" << "Please enter a number between 0 and 7.5.";
    QTest::newRow("1x -0.1") << "maxForRate1X" << "-0.1" << "Please enter a number between 0 and 15.";
    QTest::newRow("12x 181") << "maxForRate12X" << "181" << "Please enter a number between 0 and 180.";
    QTest::newRow("1x words") << "maxForRate1X" << "high" << "Please enter a number.";
}

void TestGuideConfig::refusedValuesChangeNothing()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, prompt);
    EngineRig rig;
    CConfigureDialog page(rig.engine);
    page.show();
    Field(page, qPrintable(field))->setText(text);
    // setText() moves no focus, so the handler is called directly. One call checks the whole page,
    // whichever field was changed.
    page.OnFieldFocusLoss();
    QCOMPARE(m_prompts, QStringList{prompt});
    const GuideSettings defaults;
    QCOMPARE(rig.engine.Settings().maxPulsesPerSec, defaults.maxPulsesPerSec);
    QCOMPARE(rig.engine.Settings().maxForRate025X, defaults.maxForRate025X);
    QCOMPARE(rig.engine.Settings().maxForRate1X, defaults.maxForRate1X);
    // A refusal stops the whole save: not even the mount type or the fields with good values are
    // written.
    QVERIFY(QSettings().allKeys().isEmpty());
}

void TestGuideConfig::goodValuesReachEngineAndStore()
{
    EngineRig rig;
    // The rates are put into the engine and the mount type into the store, and the test types none
    // of them on the page; the page has to carry them over when it saves.
    rig.engine.Settings().raRate = 1.5;
    rig.engine.Settings().decRate = -2.0;
    QSettings().setValue(QStringLiteral("Settings/MountType"), 4);
    CConfigureDialog page(rig.engine);
    page.show();
    Field(page, "maxForRate1X")->setText(QStringLiteral("0.5"));
    Field(page, "maxPulsesPerSec")->setText(QStringLiteral("1"));
    page.OnFieldFocusLoss();
    QVERIFY(m_prompts.isEmpty());
    QCOMPARE(rig.engine.Settings().maxForRate1X, 0.5);
    QCOMPARE(rig.engine.Settings().maxPulsesPerSec, 1);
    QCOMPARE(Stored("MaxForRate1X"), QStringLiteral("0.500000"));
    QCOMPARE(Stored("MaxPulsesPerSec"), QStringLiteral("1"));
    // Every field's focus loss rewrites the mount type and both rates.
    QCOMPARE(Stored("MountType"), QStringLiteral("4"));
    QCOMPARE(Stored("RaArcSecPerSec"), QStringLiteral("1.500000"));
    QCOMPARE(Stored("DecArcSecPerSec"), QStringLiteral("-2.000000"));
    // The next start plans with them: RA 12 at 12x, one pulse a second.
    rig.engine.Settings().raRate = 12.0;
    rig.engine.Settings().decRate = 0.0;
    rig.engine.StartPulseGuiding();
    QCOMPARE(rig.Commands().first(), QStringLiteral("queue :RC0#"));
    // The 1 typed on the page above is the limit the engine now plans with.
    QCOMPARE(rig.engine.PulsesPerSecond(PulseGuidingEngine::Ra), 1);
}

void TestGuideConfig::useDefaultsStoresNothingByItself()
{
    EngineRig rig;
    CConfigureDialog page(rig.engine);
    GuideSettings odd;
    odd.maxForRate025X = 0.1;
    odd.maxPulsesPerSec = 2;
    // The odd values go into both the page and the engine, so that defaults showing up in the
    // wrong place would be seen.
    page.SetMembers(odd);
    rig.engine.Settings().maxForRate025X = 0.1;
    rig.engine.Settings().maxPulsesPerSec = 2;
    page.show();
    page.findChild<QPushButton*>(QStringLiteral("useDefaults"))->click();
    QCOMPARE(Field(page, "maxForRate025X")->text(), QStringLiteral("0.2"));
    QCOMPARE(Field(page, "maxForRate12X")->text(), QStringLiteral("10"));
    QCOMPARE(Field(page, "maxPulsesPerSec")->text(), QStringLiteral("5"));
    // The click changes the field texts and nothing else: the store is still empty and the engine
    // keeps 0.1 and 2.
    QVERIFY(QSettings().allKeys().isEmpty());
    QCOMPARE(rig.engine.Settings().maxForRate025X, 0.1);
    QCOMPARE(rig.engine.Settings().maxPulsesPerSec, 2);
    // The next focus loss takes them.
    page.OnFieldFocusLoss();
    QCOMPARE(rig.engine.Settings().maxForRate025X, 0.2);
    QCOMPARE(rig.engine.Settings().maxPulsesPerSec, 5);
    QCOMPARE(Stored("MaxForRate025X"), QStringLiteral("0.200000"));
}

void TestGuideConfig::correctionStoredWhenChosen()
{
    EngineRig rig;
    CConfigureDialog page(rig.engine);
    GuideSettings loaded;
    loaded.correction = PulseCorrection::Smooth;
    page.SetMembers(loaded);
    page.show();
    auto* choice = page.findChild<QComboBox*>(QStringLiteral("pulseCorrection"));
    QVERIFY(choice);
    QCOMPARE(choice->currentText(), QStringLiteral("Smooth"));
    // The index is the stored number: 0, "As designed", is OnceASecond and 1 is Smooth. Reordering
    // the entries would change what stored settings mean.
    QCOMPARE(choice->itemText(0), QStringLiteral("As designed"));

    // Chosen: handed to the engine and stored at once, nothing else written.
    choice->setCurrentIndex(0);
    // setCurrentIndex() from code does not emit activated(), which Qt keeps for choices by the
    // user, so the handler is called by hand.
    page.OnCorrectionChosen(0);
    QCOMPARE(rig.engine.Settings().correction, PulseCorrection::OnceASecond);
    // Compared as the whole key list: unlike a field's focus loss, the choice does not rewrite the
    // other keys.
    QCOMPARE(QSettings().allKeys(), QStringList{QStringLiteral("Settings/PulseCorrection")});
    QCOMPARE(Stored("PulseCorrection"), QStringLiteral("0"));
    // The way back is checked too, and that a load reads the stored 1 as Smooth again.
    choice->setCurrentIndex(1);
    page.OnCorrectionChosen(1);
    QCOMPARE(rig.engine.Settings().correction, PulseCorrection::Smooth);
    QCOMPARE(Stored("PulseCorrection"), QStringLiteral("1"));
    QCOMPARE(LoadGuideSettings().guide.correction, PulseCorrection::Smooth);

    // "Use Defaults" is about the plan's five values; the choice stays.
    page.OnUseDefaults();
    QCOMPARE(choice->currentText(), QStringLiteral("Smooth"));
    // The focus loss saves the page's fields; the correction keeps the 1 from the choice in engine
    // and store.
    page.OnFieldFocusLoss();
    QCOMPARE(rig.engine.Settings().correction, PulseCorrection::Smooth);
    QCOMPARE(Stored("PulseCorrection"), QStringLiteral("1"));
}

QTEST_MAIN(TestGuideConfig)
#include "tst_guideconfig.moc"
