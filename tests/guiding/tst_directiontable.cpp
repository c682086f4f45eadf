// The eight-row direction table: which direction each place of a pad
// carries for every swap/rotate combination, as captions and commands of
// real direction buttons after ApplyDirectionTable.

#include "ManualMoveFakes.h"

#include "guiding/DirectionButton.h"
#include "guiding/DirectionTable.h"

#include <QSet>
#include <QSettings>
#include <QTest>

#include <memory>

class TestDirectionTable : public QObject {
    Q_OBJECT
private slots:
    void placesForEveryVariant_data();
    void placesForEveryVariant();
    void variantFromOptions_data();
    void variantFromOptions();
    void optionsReadFromSettings();
};

void TestDirectionTable::placesForEveryVariant_data()
{
    // Places in row order: top-left, top, top-right, left, right,
    // bottom-left, bottom, bottom-right.
    QTest::addColumn<int>("k");
    QTest::addColumn<QStringList>("captions");
    // The k of this lambda is the row's title; the column k takes variant. The places text splits
    // at single spaces into the eight captions in the order above.
    const auto row = [](const char* k, int variant, const char* places) {
        QTest::newRow(k) << variant << QString::fromLatin1(places).split(QLatin1Char(' '));
    };
    row("k=0 as built", 0, "NE N NW E W SE S SW");
    // Against k=0, a swap exchanges its two letters in every caption, so NE at top-left becomes
    // SE.
    row("k=1 swap N/S", 1, "SE S SW E W NE N NW");
    row("k=2 swap E/W", 2, "NW N NE W E SW S SE");
    row("k=3 both swaps", 3, "SW S SE W E NW N NE");
    // Rotating moves the directions a quarter turn around the pad: E goes from left to top, N from
    // top to right. The swaps then work on this row's letters: k=5 is k=4 with N and S exchanged.
    row("k=4 rotate", 4, "SE E NE S N SW W NW");
    row("k=5 rotate, swap N/S", 5, "NE E SE N S NW W SW");
    row("k=6 rotate, swap E/W", 6, "SW W NW S N SE E NE");
    row("k=7 rotate, both swaps", 7, "NW W SW N S NE E SE");
}

void TestDirectionTable::placesForEveryVariant()
{
    QFETCH(int, k);
    QFETCH(QStringList, captions);
    // A diagonal is two moves in one command, the N or S part first.
    static const QHash<QString, QByteArray> moves = {
        {"NE", ":Mn#:Me#"}, {"N", ":Mn#"}, {"NW", ":Mn#:Mw#"}, {"E", ":Me#"},
        {"W", ":Mw#"},      {"SE", ":Ms#:Me#"}, {"S", ":Ms#"}, {"SW", ":Ms#:Mw#"},
    };

    auto link = std::make_shared<RecordingMoveLink>();
    // The buttons have no parent widget, so the unique_ptrs own them; the plain pointers and the
    // table built from them are declared later and go first.
    std::array<std::unique_ptr<CDirectionButton>, kDirectionCount> owned;
    std::array<CDirectionButton*, kDirectionCount> buttons{};
    for (int i = 0; i < kDirectionCount; ++i) {
        owned[i] = std::make_unique<CDirectionButton>(link);
        buttons[i] = owned[i].get();
    }
    const DirectionTable table = MakeDirectionTable(buttons);

    // The pure remap: each place carries one direction, all eight used.
    const auto byPlace = DirectionsByPlace(table, k);
    QSet<int> used;
    for (int place = 0; place < kDirectionCount; ++place) {
        QCOMPARE(table[byPlace[place]].name, captions[place]);
        // byPlace gives a table row for each place. Eight different rows for eight places mean
        // that no direction is lost or doubled.
        used.insert(byPlace[place]);
    }
    QCOMPARE(used.size(), kDirectionCount);

    // The buttons as a user meets them.
    ApplyDirectionTable(table, 0); // whatever they carried before
    ApplyDirectionTable(table, k);
    for (int place = 0; place < kDirectionCount; ++place) {
        QCOMPARE(buttons[place]->text(), captions[place]);
        QCOMPARE(buttons[place]->MoveCommand(), moves.value(captions[place]));
        QCOMPARE(buttons[place]->StopCommand(), QByteArray(":Q#"));
    }
}

void TestDirectionTable::variantFromOptions_data()
{
    QTest::addColumn<bool>("swapNS");
    QTest::addColumn<bool>("swapEW");
    QTest::addColumn<bool>("rotate90");
    QTest::addColumn<int>("k");
    QTest::newRow("none") << false << false << false << 0;
    QTest::newRow("N/S") << true << false << false << 1;
    QTest::newRow("E/W") << false << true << false << 2;
    QTest::newRow("rotate") << false << false << true << 4;
    // The options add 1, 2 and 4, so all three give 7.
    QTest::newRow("all") << true << true << true << 7;
}

void TestDirectionTable::variantFromOptions()
{
    QFETCH(bool, swapNS);
    QFETCH(bool, swapEW);
    QFETCH(bool, rotate90);
    QFETCH(int, k);
    QCOMPARE((DirectionOptions{swapNS, swapEW, rotate90}.Variant()), k);
}

void TestDirectionTable::optionsReadFromSettings()
{
    // Both names pick the store, so they must be set before the first QSettings is made.
    QCoreApplication::setOrganizationName(QStringLiteral("Veradune-Works"));
    QCoreApplication::setApplicationName(QStringLiteral("Marrowtide"));
    QSettings store;
    // The store outlasts the process, so values of an earlier run are removed first.
    store.clear();
    QCOMPARE(ReadDirectionOptions().Variant(), 0);
    store.setValue(QStringLiteral("Settings/SwapEW"), 1);
    store.setValue(QStringLiteral("Settings/Rotate90"), 1);
    // A text that is no number counts as off: E/W (2) and rotate (4) give 6, where an accepted N/S
    // swap would give 7.
    store.setValue(QStringLiteral("Settings/SwapNS"), QStringLiteral("garbage"));
    QCOMPARE(ReadDirectionOptions().Variant(), 6);
}

QTEST_MAIN(TestDirectionTable)
#include "tst_directiontable.moc"
