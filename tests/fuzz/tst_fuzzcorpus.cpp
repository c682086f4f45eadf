// Every input of the checked-in fuzz corpus through its target, the same code
// the libFuzzer programs run, so a fault the fuzzer once found cannot come
// back unnoticed. Inputs named "regress-*" are the ones that found a fault.

#include "Targets.h"

#include <QtTest>

#include <cstring>

namespace {

const FuzzTarget* TargetNamed(const QString& name)
{
    for (const FuzzTarget& target : kFuzzTargets)
        if (name == QLatin1String(target.name))
            return &target;
    return nullptr;
}

} // namespace

class TestFuzzCorpus : public QObject {
    Q_OBJECT
private slots:
    void corpus_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("path");
        const QDir root(QStringLiteral(MARROWTIDE_FUZZ_CORPUS));
        int inputs = 0;
        for (const FuzzTarget& target : kFuzzTargets) {
            const QDir dir(root.filePath(QLatin1String(target.name)));
            for (const QFileInfo& file : dir.entryInfoList(QDir::Files, QDir::Name)) {
                QTest::addRow("%s/%s", target.name, qPrintable(file.fileName()))
                    << QString::fromLatin1(target.name) << file.absoluteFilePath();
                ++inputs;
            }
        }
        QVERIFY2(inputs > 0, "no corpus found");
    }
    void corpus()
    {
        QFETCH(QString, target);
        QFETCH(QString, path);
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
        const QByteArray input = file.readAll();
        Findings findings;
        TargetNamed(target)->run(reinterpret_cast<const uint8_t*>(input.constData()),
                                 static_cast<size_t>(input.size()), findings);
        QVERIFY2(findings.Empty(), findings.Joined().c_str());
    }

    // The regression inputs of the faults mended in the parsers and builders.
    void regressionInputsArePresent()
    {
        const QDir root(QStringLiteral(MARROWTIDE_FUZZ_CORPUS));
        for (const char* name : {"replies/regress-ra-minutes-past-int", "replies/regress-dec-degrees-past-int",
                                 "replies/regress-lst-minute-60", "replies/regress-lst-seconds-past-int",
                                 "builders/regress-rate-nan", "builders/regress-rate-infinite",
                                 "builders/regress-rate-too-long", "builders/regress-rate-minus-zero",
                                 "builders/regress-east-longitude-overflow", "reader/regress-stale-timeout-event"})
            QVERIFY2(QFileInfo::exists(root.filePath(QLatin1String(name))), name);
    }
};

QTEST_GUILESS_MAIN(TestFuzzCorpus)
#include "tst_fuzzcorpus.moc"
