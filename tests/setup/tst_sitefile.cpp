// The site file: line format, readers that go on past bad lines, unreadable
// files left alone, and atomic replacement (also under SIGKILL).

#include "EndsWithSuite.h"
#include "setup/SiteChoice.h"
#include "setup/SiteFile.h"
#include "setup/SiteList.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Works both as a switch and as an argument: main acts as the saving child when this variable is
// set, and its value is the path to save to. killWhileSaving sets it only in the environment it
// hands to the child.
const char* const kSaveChildVariable = "MARROWTIDE_SITE_SAVE_CHILD";

// The arguments come in the order of a line in the file, longitude before latitude. Nothing is
// range-checked here.
SiteRecord Site(const QString& name, char ew, int ld, int lm, int ls, char ns, int bd, int bm, int bs)
{
    SiteRecord r;
    r.name = name;
    r.longitudeLetter = ew;
    r.longitudeDegrees = ld;
    r.longitudeMinutes = lm;
    r.longitudeSeconds = ls;
    r.latitudeLetter = ns;
    r.latitudeDegrees = bd;
    r.latitudeMinutes = bm;
    r.latitudeSeconds = bs;
    return r;
}

// Gives an empty array both for an empty file and for one that cannot be opened, so a comparison
// with non-empty expected bytes fails in either case.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Truncates first, so nothing of a longer earlier file remains. The bytes are flushed when f is
// destroyed at the end of the function. A failed check returns only from this helper, not from the
// calling test.
void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// A list big enough that a save takes a while: count sites named prefix N.
std::vector<SiteRecord> BigList(const QString& prefix, int count)
{
    std::vector<SiteRecord> sites;
    // The number is padded to five digits, as in "Alpha 00007". Lists with the same count differ
    // only in their names, because the coordinates depend on i alone.
    for (int i = 0; i < count; ++i)
        sites.push_back(Site(QStringLiteral("%1 %2").arg(prefix).arg(i, 5, 10, QLatin1Char('0')), 'W', i % 181, 0,
                             i % 60, 'N', i % 90, i % 60, 0));
    return sites;
}

// The exact file content for a list without bad lines: each record ends in one newline, the last
// one included. It relies on FormatSiteLine, whose own output formatLine checks against literal
// text.
QByteArray Bytes(const std::vector<SiteRecord>& sites)
{
    QByteArray bytes;
    for (const SiteRecord& s : sites)
        bytes += FormatSiteLine(s) + '\n';
    return bytes;
}

// The child of killWhileSaving: saves list A and list B in turn until it
// is killed.
int RunSaveChild(const QString& path)
{
    // Built once before the loop, so that after the announcement the child does nothing but save.
    const auto a = BigList(QStringLiteral("Alpha"), 4000);
    const auto b = BigList(QStringLiteral("Bravo"), 4000);
    bool announced = false;
    for (;;) {
        // The parent has put a whole list in place beforehand, so a kill during any of these saves
        // has an old file that must survive. A failed save ends the child with code 2.
        if (!SaveSiteList(path, b, {}) || !SaveSiteList(path, a, {}))
            return 2;
        // Announced only after both lists have been saved once, so the parent's random delay
        // starts with the saves already running.
        if (!announced) {
            announced = true;
            fputs("saving\n", stdout);
            // Output to a pipe is held in a buffer. Without the flush the line would stay in the
            // child and the parent would wait until its timeout.
            fflush(stdout);
        }
    }
}

} // namespace

class TestSiteFile : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void formatLine_data();
    void formatLine();
    void parseLine_data();
    void parseLine();
    void recordsRoundTrip();

    void readerGoesOnPastBadLine();
    void lineFaults_data();
    void lineFaults();
    void badLinesReportedOncePerLoad();
    void badLineSurvivesSave();
    void namesAndLookUpGoOnPastBadLine();
    void foreignNamesSurviveASaveOfAnotherSite();
    void missingFileIsSilent();
    void unreadableFile_data();
    void unreadableFile();
    void failedSaveKeepsOldFile();
    void fullDiskKeepsOldFile();
    void writtenOnlyOnClose();
    void killWhileSaving();

private:
    // One folder for the whole run, deleted together with the test object. A test that changes its
    // permissions must restore them, or later tests cannot write.
    QTemporaryDir m_dir;
    // The warnings since the last init. Tests compare its size to show that one warning stands for
    // several bad lines or failures.
    QStringList m_warnings;
    QString Path() const { return m_dir.filePath(QStringLiteral("Locations.dat")); }
};

void TestSiteFile::init()
{
    m_warnings.clear();
    // The function captures this object and adds to its list, so it must not stay installed longer
    // than the object lives; cleanup takes it out.
    SetSiteWarningFunction([this](const QString& text) { m_warnings << text; });
    QFile::remove(Path());
    // unreadableFile leaves a folder under the file's name, which QFile::remove cannot delete.
    // When nothing is there, both calls do no harm.
    QDir(Path()).removeRecursively();
}

void TestSiteFile::cleanup()
{
    SetSiteWarningFunction({});
}

void TestSiteFile::formatLine_data()
{
    QTest::addColumn<SiteRecord>("record");
    QTest::addColumn<QByteArray>("line");
    // The name column is 60 bytes wide: 8 for the name and 52 blanks. One more blank separates it
    // from the values, which are written without padding.
    QTest::newRow("Backyard") << Site("Backyard", 'W', 120, 0, 0, 'N', 45, 30, 0)
                              << QByteArray("Backyard") + QByteArray(52, ' ') + " W 120 0 0 N 45 30 0";
    const QString sixty = QString(60, QLatin1Char('x'));
    QTest::newRow("60 characters, no padding") << Site(sixty, 'E', 0, 30, 0, 'S', 33, 52, 0)
                                               << sixty.toLatin1() + " E 0 30 0 S 33 52 0";
    QTest::newRow("70 characters cut after 60") << Site(QString(70, QLatin1Char('y')), 'W', 1, 2, 3, 'N', 4, 5, 6)
                                                << QByteArray(60, 'y') + " W 1 2 3 N 4 5 6";
    // 59 ASCII bytes and a two-byte character: the character goes whole.
    QTest::newRow("line break in a name") << Site("Two\nlines", 'W', 1, 2, 3, 'N', 4, 5, 6)
                                          << QByteArray("Two lines") + QByteArray(51, ' ') + " W 1 2 3 N 4 5 6";
    // U+00E9 takes two bytes in UTF-8, and 59 + 2 = 61 would overrun the column. Half a character
    // would be invalid text, so it is dropped whole and a blank fills byte 60.
    QTest::newRow("UTF-8 not split") << Site(QString(59, QLatin1Char('z')) + QChar(0xE9), 'W', 1, 2, 3, 'N', 4, 5, 6)
                                     << QByteArray(59, 'z') + ' ' + " W 1 2 3 N 4 5 6";
}

void TestSiteFile::formatLine()
{
    QFETCH(SiteRecord, record);
    QFETCH(QByteArray, line);
    QCOMPARE(FormatSiteLine(record), line);
}

void TestSiteFile::parseLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("good");
    QTest::addColumn<SiteRecord>("record");
    // A complete 60-byte name column, so that most rows below differ only in the values. The blank
    // that starts each value text is column 61.
    const QByteArray pad = QByteArray("Backyard") + QByteArray(52, ' ');
    const SiteRecord backyard = Site("Backyard", 'W', 120, 0, 0, 'N', 45, 30, 0);
    QTest::newRow("plain") << pad + " W 120 0 0 N 45 30 0" << true << backyard;
    // Small letters are accepted, but the parsed record must equal the one with capitals.
    QTest::newRow("lower-case letters") << pad + " w 120 0 0 n 45 30 0" << true << backyard;
    QTest::newRow("extra blanks") << pad + " W  120 0   0   N 45 30 0  " << true << backyard;
    // Only the padding at the end is removed. The name has 11 bytes with its two leading and two
    // inner blanks, and 49 more fill the column.
    QTest::newRow("name keeps inner and leading blanks")
        << QByteArray("  Dark  Sky") + QByteArray(49, ' ') + " E 0 30 0 S 33 52 0" << true
        << Site("  Dark  Sky", 'E', 0, 30, 0, 'S', 33, 52, 0);
    // The limits themselves are valid as long as minutes and seconds are zero; rows below add one
    // second to each and expect a refusal.
    QTest::newRow("180 and 90 exactly") << pad + " E 180 0 0 S 90 0 0" << true
                                        << Site("Backyard", 'E', 180, 0, 0, 'S', 90, 0, 0);
    const SiteRecord none;
    // The values are fine, but the name is not padded. The line has 28 bytes, so it ends inside
    // the name column.
    QTest::newRow("too short") << QByteArray("Backyard W 120 0 0 N 45 30 0") << false << none;
    QTest::newRow("seven values") << pad + " W 120 0 0 N 45 30" << false << none;
    QTest::newRow("not a number") << pad + " W 120 x 0 N 45 30 0" << false << none;
    QTest::newRow("letter X") << pad + " X 120 0 0 N 45 30 0" << false << none;
    QTest::newRow("latitude letter E") << pad + " W 120 0 0 E 45 30 0" << false << none;
    QTest::newRow("longitude 181") << pad + " W 181 0 0 N 45 30 0" << false << none;
    QTest::newRow("longitude 180 0 1") << pad + " W 180 0 1 N 45 30 0" << false << none;
    QTest::newRow("latitude 90 0 1") << pad + " W 120 0 0 N 90 0 1" << false << none;
    QTest::newRow("minutes 60") << pad + " W 120 60 0 N 45 30 0" << false << none;
    QTest::newRow("negative degrees") << pad + " W -5 0 0 N 45 30 0" << false << none;
    // Too big for a 32-bit int, so the number must be refused rather than wrapped into some other
    // value.
    QTest::newRow("huge number") << pad + " W 99999999999 0 0 N 45 30 0" << false << none;
    QTest::newRow("trailing text") << pad + " W 120 0 0 N 45 30 0 spare" << false << none;
    // Sixty-one letters, so the byte after the name column is part of a word. The values behind it
    // are valid, which leaves the missing separator as the only reason to refuse.
    QTest::newRow("column 61 not blank") << QByteArray(61, 'n') + "W 120 0 0 N 45 30 0" << false << none;
}

void TestSiteFile::parseLine()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, good);
    QFETCH(SiteRecord, record);
    const auto parsed = ParseSiteLine(line);
    // A mismatch returns here, so the record is not read from an empty result.
    QCOMPARE(parsed.has_value(), good);
    if (good)
        QCOMPARE(*parsed, record);
}

void TestSiteFile::recordsRoundTrip()
{
    // The names are not in alphabetical order, so the comparisons also show that these functions
    // keep the order of writing. The values include zero degrees with minutes, exactly 180 and 90,
    // and a name that fills the column.
    const std::vector<SiteRecord> sites = {Site("alpha", 'E', 0, 30, 0, 'S', 33, 52, 0),
                                           Site("Zeta", 'W', 180, 0, 0, 'N', 0, 0, 59),
                                           Site(QString(60, QLatin1Char('q')), 'E', 75, 30, 15, 'N', 90, 0, 0)};
    auto out = OpenSiteFile(Path(), "w");
    QVERIFY(out);
    for (const SiteRecord& s : sites)
        QVERIFY(WriteSiteRecord(*out, s));
    // Closing takes over the file object and puts the new file in place, so it has to succeed
    // before the bytes are read back.
    QVERIFY(CloseSiteFile(std::move(out)));
    QCOMPARE(ReadAll(Path()), Bytes(sites));

    auto in = OpenSiteFile(Path(), "r");
    QVERIFY(in);
    std::vector<SiteRecord> read;
    SiteRecord r;
    // The same record is filled again on each pass, so a value left over from the previous line
    // would show up in the comparison with sites.
    while (ReadSiteRecord(*in, r))
        read.push_back(r);
    QVERIFY(CloseSiteFile(std::move(in)));
    QCOMPARE(read, sites);
    QVERIFY(m_warnings.isEmpty());
}

void TestSiteFile::readerGoesOnPastBadLine()
{
    // Before: a bad line ended every reader there, so later sites were not seen.
    const SiteRecord a = Site("Alpha", 'W', 120, 0, 0, 'N', 45, 0, 0);
    const SiteRecord c = Site("Charlie", 'E', 10, 0, 0, 'S', 5, 0, 0);
    WriteAll(Path(), FormatSiteLine(a) + "\n" + "garbled line\r\n" + "\n" + FormatSiteLine(c) + "\r\n" + "more\nand more\n");
    auto in = OpenSiteFile(Path(), "r");
    QVERIFY(in);
    SiteRecord r;
    QVERIFY(ReadSiteRecord(*in, r));
    QCOMPARE(r, a);
    QVERIFY(ReadSiteRecord(*in, r));
    QCOMPARE(r, c);
    QVERIFY(!ReadSiteRecord(*in, r));
    QCOMPARE(SkippedSiteLines(*in), (QList<QByteArray>{"garbled line", "more", "and more"}));
    const QString notNine = QString::fromLatin1(kNotNineParams);
    QCOMPARE(BadSiteLines(*in), (QList<BadSiteLine>{{2, "garbled line", notNine}, {5, "more", notNine},
                                                    {6, "and more", notNine}}));
    QVERIFY(CloseSiteFile(std::move(in)));
    QVERIFY(m_warnings.isEmpty()); // a whole reading says it, once
}

void TestSiteFile::lineFaults_data()
{
    QTest::addColumn<QByteArray>("rest"); // after the 60 columns of the name
    QTest::addColumn<QString>("fault");
    QTest::newRow("whole site") << QByteArray(" W 120 0 0 N 45 30 0") << QString();
    QTest::newRow("seven values") << QByteArray(" W 120 0 0 N 45 30") << "Not 9 Params in input line";
    QTest::newRow("not a number") << QByteArray(" W 120 x 0 N 45 30 0") << "Not 9 Params in input line";
    QTest::newRow("letter X") << QByteArray(" X 120 0 0 N 45 30 0") << "longitude letter 'X' is not E or W";
    QTest::newRow("latitude letter E") << QByteArray(" W 120 0 0 E 45 30 0") << "latitude letter 'E' is not N or S";
    QTest::newRow("latitude 95") << QByteArray(" W 120 0 0 N 95 0 0") << "latitude 95 0 0 is outside 0 to 90 degrees";
    QTest::newRow("longitude 181") << QByteArray(" E 181 0 0 N 45 0 0") << "longitude 181 0 0 is outside 0 to 180 degrees";
    QTest::newRow("latitude 90 0 1") << QByteArray(" W 120 0 0 S 90 0 1") << "latitude 90 0 1 is beyond 90 degrees";
    QTest::newRow("minutes 60") << QByteArray(" W 120 60 0 N 45 30 0")
                                << "longitude 120 60 0: minutes and seconds go from 0 to 59";
}

void TestSiteFile::lineFaults()
{
    QFETCH(QByteArray, rest);
    QFETCH(QString, fault);
    const QByteArray line = QByteArray("Backyard") + QByteArray(52, ' ') + rest;
    QCOMPARE(SiteLineFault(line), fault);
    QCOMPARE(ParseSiteLine(line).has_value(), fault.isEmpty());
}

// Before: "Warning: Not 9 Params in input line" named no file and no line,
// came back with every reading, and a line with latitude 95 was left out
// without a word.
void TestSiteFile::badLinesReportedOncePerLoad()
{
    const QByteArray pad = QByteArray("Polar") + QByteArray(55, ' ');
    const QByteArray polar = pad + " W 10 0 0 N 95 0 0";
    const QByteArray half = "Half a line W 120";
    const SiteRecord a = Site("Alpha", 'W', 120, 0, 0, 'N', 45, 0, 0);
    WriteAll(Path(), FormatSiteLine(a) + "\n" + half + "\n" + polar + "\n");

    const SiteListLoad load = LoadSiteList(Path());
    QCOMPARE(load.sites, std::vector<SiteRecord>{a});
    QCOMPARE(m_warnings.size(), 1);
    const QString text = m_warnings.first();
    for (const QString& part : {QDir::toNativeSeparators(Path()), QStringLiteral("line 2: Not 9 Params in input line"),
                                QStringLiteral("line 3: latitude 95 0 0 is outside 0 to 90 degrees"),
                                QStringLiteral("stay in the file")})
        QVERIFY2(text.contains(part), qPrintable(text + "\n-- lacks: " + part));
    QCOMPARE(text, BadSiteLinesReport(Path(), load.bad));

    // The other readers, and the file rewritten with the bad lines at its
    // end: the same lines, not said again.
    SiteChoices::Read(Path());
    QVERIFY(SaveSiteList(Path(), load.sites, load.badLines));
    QCOMPARE(ReadAll(Path()), FormatSiteLine(a) + "\n" + half + "\n" + polar + "\n"); // never lost
    LoadSiteList(Path());
    QCOMPARE(m_warnings.size(), 1);

    // A line broken afresh: the file is said again, with all its bad lines.
    WriteAll(Path(), ReadAll(Path()) + "Another" + QByteArray(53, ' ') + " W 1 2 3 N 4 5\n");
    SiteChoices::Read(Path());
    QCOMPARE(m_warnings.size(), 2);
    QVERIFY(m_warnings.last().contains(QStringLiteral("line 3: latitude 95")));
    QVERIFY(m_warnings.last().contains(QStringLiteral("line 4: Not 9 Params")));
    // Mended: nothing to say, and breaking the same line again is said again.
    WriteAll(Path(), FormatSiteLine(a) + "\n");
    LoadSiteList(Path());
    WriteAll(Path(), FormatSiteLine(a) + "\n" + half + "\n");
    LoadSiteList(Path());
    QCOMPARE(m_warnings.size(), 3);
}

void TestSiteFile::badLineSurvivesSave()
{
    // The name column is intact (6 + 54 bytes), but the values stop after the latitude degrees.
    const QByteArray bad = QByteArray("Broken") + QByteArray(54, ' ') + " W 120 0 0 N 45";
    const SiteRecord a = Site("Alpha", 'W', 120, 0, 0, 'N', 45, 0, 0);
    const SiteRecord b = Site("Bravo", 'E', 10, 0, 0, 'S', 5, 0, 0);
    WriteAll(Path(), FormatSiteLine(a) + "\n" + bad + "\n" + FormatSiteLine(b) + "\n");
    const SiteListLoad load = LoadSiteList(Path());
    QCOMPARE(load.status, SiteListLoad::Loaded);
    QCOMPARE(load.sites, (std::vector<SiteRecord>{a, b}));
    QCOMPARE(load.badLines, QList<QByteArray>{bad});
    QCOMPARE(m_warnings.size(), 1);

    // Bad lines are written back byte for byte, behind the good ones: Alpha, bad, Bravo becomes
    // Alpha, Bravo, bad.
    QVERIFY(SaveSiteList(Path(), load.sites, load.badLines));
    QCOMPARE(ReadAll(Path()), FormatSiteLine(a) + "\n" + FormatSiteLine(b) + "\n" + bad + "\n");
}

void TestSiteFile::namesAndLookUpGoOnPastBadLine()
{
    // Before: the site choosers of the Park/Rate page and the initialization
    // ended their lists at a bad line.
    const SiteRecord a = Site("Alpha", 'W', 120, 0, 0, 'N', 45, 0, 0);
    const SiteRecord c = Site("Charlie", 'E', 10, 0, 0, 'S', 5, 0, 0);
    WriteAll(Path(), FormatSiteLine(a) + "\nbad\n" + FormatSiteLine(c) + "\n");
    const SiteChoices choices = SiteChoices::Read(Path());
    QCOMPARE(choices.EntryTexts(), (QStringList{"DO NOT SEND LONG/LAT", "Alpha", "Charlie"}));
    // Goes from name to entry and from entry to record. The first entry is not a site, so both
    // steps must allow for the same shift.
    QCOMPARE(choices.SiteAt(choices.EntryFor(QStringLiteral("Charlie"))), std::optional<SiteRecord>(c));
    QCOMPARE(m_warnings.size(), 1); // the reading reaches the bad line
    QFile::remove(Path());
    // Without a file only the fixed first entry remains, and no warning is added.
    QCOMPARE(SiteChoices::Read(Path()).EntryTexts().size(), 1);
    QCOMPARE(m_warnings.size(), 1);
}

void TestSiteFile::foreignNamesSurviveASaveOfAnotherSite()
{
    // Names not in UTF-8 came back as U+FFFD on the first save, in lines the
    // user never touched, and names near 60 bytes lost their tail.
    const auto line = [](const QByteArray& name, const QByteArray& rest) {
        // Pads by bytes and does not use FormatSiteLine, so names that are not UTF-8 reach the
        // file exactly as given. The name must not be longer than the column.
        return name + QByteArray(SiteRecord::kNameBytes - name.size(), ' ') + ' ' + rest;
    };
    const QByteArray latin1 = "Caf\xE9 Hill";
    // Fits the column at one byte per letter, but its 46 accented letters would need two bytes
    // each in UTF-8, 104 bytes in all. Encoding it anew would lose the tail.
    const QByteArray longLatin1 = QByteArray("Station d'\xE9t\xE9 ") + QByteArray(44, '\xE9'); // 59 bytes
    QByteArray utf8Sixty = QByteArray("Observatoire ");
    // Starts at 13 bytes and grows by two, reaching 59 after 23 letters. The final x makes exactly
    // 60, a full column of valid UTF-8.
    while (utf8Sixty.size() < SiteRecord::kNameBytes - 1)
        utf8Sixty += "\xC3\xA9"; // é
    utf8Sixty += 'x';
    const QByteArray cutInside = QByteArray(58, 'k') + "\xE2\x82"; // a 3-byte character cut after two
    QCOMPARE(utf8Sixty.size(), SiteRecord::kNameBytes);
    const QList<QByteArray> untouched = {line("Beta", "W 1 2 3 N 4 5 6"), line(latin1, "E 2 0 0 N 48 0 0"),
                                         line(cutInside, "W 3 0 0 N 3 0 0"), line(utf8Sixty, "W 4 0 0 S 4 0 0"),
                                         line(longLatin1, "E 5 0 0 N 5 0 0")};
    WriteAll(Path(), line("Alpha", "W 120 0 0 N 45 0 0") + "\n" + untouched.join('\n') + "\n");

    SiteListLoad load = LoadSiteList(Path());
    QCOMPARE(load.status, SiteListLoad::Loaded);
    // The lines were written in name order, so the indices below follow the file: Alpha is 0, Beta
    // 1 and the Latin-1 name 2.
    QCOMPARE(load.sites.size(), size_t(6));
    QCOMPARE(load.sites[2].name, QStringLiteral("Caf\u00E9 Hill")); // shown as Latin-1
    QCOMPARE(load.sites[3].name, QString(58, QLatin1Char('k')));    // without the cut-off tail
    QCOMPARE(load.sites[4].name, QString::fromUtf8(utf8Sixty));
    QCOMPARE(load.sites[5].name, QString::fromLatin1(longLatin1));
    // The Site page's way: load, change one site, save the whole list.
    SiteList list;
    list.Load(load.sites, load.badLines);
    // The name finds the existing row, so Alpha is replaced rather than added. The other five go
    // through the same save and must come out with their original bytes.
    list.Save(Site("Alpha", 'E', 7, 0, 0, 'S', 7, 0, 0));
    QVERIFY(list.Changed());
    QVERIFY(SaveSiteList(Path(), list.Sites(), list.BadLines()));
    const QList<QByteArray> saved = ReadAll(Path()).split('\n');
    QCOMPARE(saved.first(), line("Alpha", "E 7 0 0 S 7 0 0"));
    for (const QByteArray& kept : untouched)
        QVERIFY2(saved.contains(kept), kept.constData());

    // A renamed site is written as UTF-8.
    SiteRecord renamed = load.sites[2];
    // The record was loaded from Latin-1 bytes. Once the name differs, those bytes must no longer
    // be used. The 17 bytes compared are 16 of the new name, with two for the accented letter, and
    // one blank of padding.
    renamed.name = QStringLiteral("Caf\u00E9 Hill North");
    QCOMPARE(FormatSiteLine(renamed).left(17), QByteArray("Caf\xC3\xA9 Hill North "));
}

void TestSiteFile::missingFileIsSilent()
{
    QVERIFY(!OpenSiteFile(Path(), "r"));
    // A missing file has a status of its own, apart from Unreadable, and gives no warning.
    const SiteListLoad load = LoadSiteList(Path());
    QCOMPARE(load.status, SiteListLoad::Missing);
    QVERIFY(load.sites.empty());
    QVERIFY(m_warnings.isEmpty());
}

void TestSiteFile::unreadableFile_data()
{
    QTest::addColumn<bool>("folder");
    QTest::newRow("no read permission") << false;
    QTest::newRow("a folder of that name") << true;
}

void TestSiteFile::unreadableFile()
{
    // Before: an unreadable file loaded as an empty list, which was then
    // written over the file.
    QFETCH(bool, folder);
    const QByteArray content = FormatSiteLine(Site("Alpha", 'W', 1, 2, 3, 'N', 4, 5, 6)) + "\n";
    if (folder) {
        QVERIFY(QDir().mkpath(Path()));
    } else {
        WriteAll(Path(), content);
        QFile::setPermissions(Path(), QFileDevice::WriteOwner);
        // Root is not bound by permission bits, so the test tries to open the file itself instead
        // of assuming that the change had an effect.
        if (QFile f(Path()); f.open(QIODevice::ReadOnly))
            QSKIP("this user reads files without read permission (root)");
    }
    QCOMPARE(LoadSiteList(Path()).status, SiteListLoad::Unreadable);
    // Three failures in a row, two loads and one open, must add up to a single warning.
    QCOMPARE(LoadSiteList(Path()).status, SiteListLoad::Unreadable);
    QVERIFY(!OpenSiteFile(Path(), "r"));
    QCOMPARE(m_warnings.size(), 1); // said once
    QVERIFY(m_warnings.first().startsWith(QLatin1String("ERROR: Unable to read locations from")));
    if (!folder) {
        QFile::setPermissions(Path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QCOMPARE(ReadAll(Path()), content);
        // Readable again: a later failure is reported again.
        QCOMPARE(LoadSiteList(Path()).status, SiteListLoad::Loaded);
        QFile::setPermissions(Path(), QFileDevice::WriteOwner);
        QCOMPARE(LoadSiteList(Path()).status, SiteListLoad::Unreadable);
        QCOMPARE(m_warnings.size(), 2);
        QFile::setPermissions(Path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
}

void TestSiteFile::failedSaveKeepsOldFile()
{
    const QByteArray old = FormatSiteLine(Site("Old", 'W', 1, 2, 3, 'N', 4, 5, 6)) + "\n";
    WriteAll(Path(), old);
    // The folder is locked, not the file: replacing a file through a new one beside it needs write
    // permission on the folder.
    QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    QString error;
    const bool saved = SaveSiteList(Path(), {Site("New", 'E', 1, 2, 3, 'S', 4, 5, 6)}, {}, &error);
    // Restored before any check, because a failed check returns at once and would leave the folder
    // locked for the tests that follow.
    QFile::setPermissions(m_dir.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (saved)
        QSKIP("this user writes into read-only folders (root)");
    QVERIFY(!error.isEmpty());
    QCOMPARE(ReadAll(Path()), old);
    QVERIFY(!OpenSiteFile(m_dir.filePath(QStringLiteral("no/such/folder/Locations.dat")), "w"));
}

void TestSiteFile::fullDiskKeepsOldFile()
{
    // Before: the file was rewritten in place, so a full disk left it cut short.
    // A file-size limit makes writes fail the way a full disk does.
    // Also a list smaller than Qt's write buffer: Qt 6.4 let such a short
    // write through buffered QSaveFile and committed a cut-off file.
    const QByteArray old = Bytes(BigList(QStringLiteral("Old"), 10));
    WriteAll(Path(), old);
    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. When it is
    // ignored, the write call fails with an error instead.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered, so it can be raised again without privileges. A line takes
    // at least 77 bytes, so 40 sites need over 3000 and 500 sites over 38000, both well past 1024.
    small.rlim_cur = 1024;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    QString error;
    const bool savedSmall = SaveSiteList(Path(), BigList(QStringLiteral("New"), 40), {}, &error);
    const bool saved1 = SaveSiteList(Path(), BigList(QStringLiteral("New"), 500), {}, &error);
    auto out = OpenSiteFile(Path(), "w");
    bool written = out != nullptr;
    for (const SiteRecord& s : BigList(QStringLiteral("New"), 40))
        written = out && WriteSiteRecord(*out, s) && written;
    // The failure has to show here at the latest, since single records may sit in a buffer and be
    // reported as written before the limit is met.
    const bool closed = out && CloseSiteFile(std::move(out));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    // The checks wait until the limit and the signal handler are back, because a failed one leaves
    // the function at once.
    QVERIFY(!savedSmall);
    QVERIFY(!saved1);
    QVERIFY(!error.isEmpty());
    QVERIFY(!closed);
    QCOMPARE(ReadAll(Path()), old);
}

void TestSiteFile::writtenOnlyOnClose()
{
    const QByteArray old = FormatSiteLine(Site("Old", 'W', 1, 2, 3, 'N', 4, 5, 6)) + "\n";
    WriteAll(Path(), old);
    auto out = OpenSiteFile(Path(), "w");
    QVERIFY(out);
    QVERIFY(WriteSiteRecord(*out, Site("New", 'E', 1, 2, 3, 'S', 4, 5, 6)));
    // The record was accepted, yet the path still shows the old content; only the close swaps in
    // the new file.
    QCOMPARE(ReadAll(Path()), old);
    QVERIFY(CloseSiteFile(std::move(out)));
    QCOMPARE(ReadAll(Path()), FormatSiteLine(Site("New", 'E', 1, 2, 3, 'S', 4, 5, 6)) + "\n");
}

void TestSiteFile::killWhileSaving()
{
    // A child saves two large lists in turn; killed at random moments, it
    // must leave one list or the other, whole.
    const QByteArray a = Bytes(BigList(QStringLiteral("Alpha"), 4000));
    const QByteArray b = Bytes(BigList(QStringLiteral("Bravo"), 4000));
    WriteAll(Path(), a);
    int seenA = 0;
    int seenB = 0;
    constexpr int kRuns = 40;
    for (int run = 0; run < kRuns; ++run) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kSaveChildVariable), Path());
        child.setProcessEnvironment(env);
        EndWithThisSuite(child);
        // Starts this same program again; the variable set above makes main take the child's
        // branch.
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());
        // Waits up to 20 seconds for the child's line, so the kill cannot fall into its start-up.
        QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine() || child.waitForReadyRead(50), 20000);
        QTest::qSleep(QRandomGenerator::global()->bounded(1, 40)); // the kill lands anywhere in a save
        ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        // The file is read only once the child is gone, so no save can still be changing it.
        QVERIFY(child.waitForFinished(10000));
        const QByteArray now = ReadAll(Path());
        // The file is not reset between runs, so each child starts from whatever the last kill
        // left.
        QVERIFY2(now == a || now == b, qPrintable(QStringLiteral("run %1: a file of %2 bytes that is neither list")
                                                      .arg(run)
                                                      .arg(now.size())));
        (now == a ? seenA : seenB) += 1;
    }
    // The counts are only reported; random delays do not promise that both lists turn up.
    qInfo("after %d kills: list A %d times, list B %d times", kRuns, seenA, seenB);
}

int main(int argc, char** argv)
{
    // Decided before the test object exists, so a child never runs tests or starts children of its
    // own. It also makes do with a QCoreApplication, which needs no display.
    if (qEnvironmentVariableIsSet(kSaveChildVariable)) {
        QCoreApplication app(argc, argv);
        return RunSaveChild(qEnvironmentVariable(kSaveChildVariable));
    }
    QApplication app(argc, argv);
    TestSiteFile test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sitefile.moc"
