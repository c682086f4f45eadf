// The Site page on a scripted mount: the list and its file, the editor,
// and the site exchange with the mount.

#include "AppRig.h"
#include "NamedChild.h"

#include "link/MountCommands.h"
#include "setup/SiteFile.h"
#include "setup/SitePage.h"
#include "shell/FieldValidation.h"

#include <QComboBox>
#include <QMessageBox>
#include <QTimer>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

namespace {

// The arguments follow the order of a line in the site file: name, longitude letter and its
// degrees, minutes and seconds, then the same for latitude. Members not named here keep the
// defaults of SiteRecord.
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

// FormatSiteLine gives the line without its end, so the newline is added here. Expected file
// contents are built by joining these lines in the order the page should write them.
QByteArray Line(const SiteRecord& r)
{
    return FormatSiteLine(r) + '\n';
}

// A file that can't be opened gives empty bytes, the same as an empty file. A test that must tell
// the two apart asks QFile::exists as well.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// QVERIFY leaves the function it stands in, so this helper has to return void. The file closes at
// the end of the scope, which puts the bytes on disk before a rig reads them.
void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The application on a scripted mount, with short ways to reach the Site page. A test calls
// Connect, then Visit to have the page read the site file, and Leave to have changes written.
struct SiteRig : AppRig {
    using AppRig::AppRig;
    CLocationDialog& site() { return *sheet().Page<CLocationDialog>(); }
    // Connecting goes on in the event loop after OnConnect returns. The running poll timer is
    // taken as the sign that it is complete; false means that this did not happen within five
    // seconds.
    bool Connect()
    {
        page().OnConnect();
        return QTest::qWaitFor([&] { return sheet().IsTimerActive(CMarrowtideSheet::kPollTimerId); }, 5000);
    }
    void Visit() { sheet().Tabs()->setCurrentWidget(&site()); }
    // Going back to the connect page triggers the page's saving. The switch can be refused: with a
    // field out of range the Site page stays in front.
    void Leave() { sheet().Tabs()->setCurrentWidget(sheet().ConnectPage()); }
    QLineEdit* Field(const char* name) { return Child<QLineEdit>(site(), name); }
    QComboBox* Combo(const char* name) { return Child<QComboBox>(site(), name); }
    QTableWidget* List() { return Child<QTableWidget>(site(), "siteList"); }
    // A cell without an item reads as an empty string, so a row that is not filled fails a
    // comparison instead of crashing the test.
    QStringList Row(int row)
    {
        QStringList texts;
        for (int c = 0; c < 3; ++c)
            texts << (List()->item(row, c) ? List()->item(row, c)->text() : QString());
        return texts;
    }
    // Takes combo box indexes for the two letters, so callers pass E, W, N and S from below.
    // setText does not apply a validator, which lets tests put in values a user could not type,
    // such as 181 degrees.
    void SetEditor(const QString& name, int ew, int ld, int lm, int ls, int ns, int bd, int bm, int bs)
    {
        Field("siteName")->setText(name);
        Combo("longEW")->setCurrentIndex(ew);
        Field("longDegrees")->setText(QString::number(ld));
        Field("longMinutes")->setText(QString::number(lm));
        Field("longSeconds")->setText(QString::number(ls));
        Combo("latNS")->setCurrentIndex(ns);
        Field("latDegrees")->setText(QString::number(bd));
        Field("latMinutes")->setText(QString::number(bm));
        Field("latSeconds")->setText(QString::number(bs));
    }
    // The commands the mount received that match prefix.
    // Everything queued before this call has reached the mount once it returns true.
    bool Barrier()
    {
        // The query joins the queue behind whatever is already waiting, so its arrival shows that
        // the earlier commands went out. A ":GC#" already in the mount's list would end the wait
        // at once, so this serves once per rig.
        sheet().App().link().QueueCommandText(DELAYING_20_MSECS, ":GC#");
        return QTest::qWaitFor([&] { return mount.Commands().contains(":GC#"); }, 5000);
    }
    // Matches are returned in order of arrival and letter case counts: ":S" finds both ":Sg" and
    // ":St", while ":SG" would find neither.
    QList<QByteArray> Sent(const QByteArray& prefix)
    {
        QList<QByteArray> found;
        for (const QByteArray& c : mount.Commands())
            if (c.startsWith(prefix))
                found << c;
        return found;
    }
};

// Indexes in the longEW and latNS boxes, not letters. E and N are both 0, and W and S both 1, so a
// mix-up between the two boxes compiles and goes unnoticed.
constexpr int E = 0, W = 1, N = 0, S = 1;

} // namespace

class TestSitePage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void listSortedAndWrittenExactly();
    void editAndDelete();
    void badLineSurvivesEdit();
    void badFileReportedOnceWithThePagePainted();
    void unchangedListIsNotWritten();
    void unreadableFileIsLeftAlone();
    void failedSaveKeepsOldFileAndSays();
    void limits_data();
    void limits();
    void sendToMount();
    void getFromMount_data();
    void getFromMount();
    void repliesOthersAskedForPassBy();
    void badReplyKeepsShownLetter();
    void fileLettersReadWithoutCase();
    void settingsStoredOnLeave();
    void pageKeptWhileAFieldIsOutOfRange();
    void sitesOption();

private:
    // Set once in initTestCase. The page uses this same default path unless another file is chosen
    // on the command line.
    QString m_path;
};

void TestSitePage::initTestCase()
{
    UseTestSettingsStore();
    m_path = DefaultSiteFilePath();
    QVERIFY(m_path.endsWith(QLatin1String("/Veradune-Works/Marrowtide/Locations.dat")));
    // WriteAll opens the file without making its folder, so the tests that prepare a file depend
    // on the folder being there.
    QVERIFY(QFileInfo(QFileInfo(m_path).path()).isDir()); // made when missing
}

// Both calls are needed: QFile::remove takes away a plain file, but unreadableFileIsLeftAlone
// leaves a directory at this path, which only the second call clears.
void TestSitePage::init()
{
    QFile::remove(m_path);
    QDir(m_path).removeRecursively();
}

// Four saves end as three sites, because names are matched without regard to case or trailing
// blanks. Sorting ignores case too: by byte values "alpha" would come last, since 'a' is 97 and
// 'Z' is 90.
void TestSitePage::listSortedAndWrittenExactly()
{
    SiteRig rig;
    QVERIFY(rig.Connect());
    rig.Visit();
    rig.SetEditor("Zeta", W, 120, 0, 0, N, 45, 30, 0);
    rig.site().OnSave();
    rig.SetEditor("alpha", E, 0, 30, 0, S, 33, 52, 0);
    rig.site().OnSave();
    rig.SetEditor("Backyard  ", W, 1, 2, 3, N, 4, 5, 6); // trailing blanks go
    rig.site().OnSave();
    rig.SetEditor("backyard", E, 7, 8, 9, S, 10, 11, 12); // changes Backyard
    rig.site().OnSave();
    QCOMPARE(rig.List()->rowCount(), 3);
    // The list pads minutes and seconds to two digits but not degrees, so 0, 30, 0 east shows as
    // "E 0 30 00".
    QCOMPARE(rig.Row(0), (QStringList{"alpha", "E 0 30 00", "S 33 52 00"}));
    // The second save replaced the coordinates and kept the spelling first stored, "Backyard" and
    // not "backyard".
    QCOMPARE(rig.Row(1), (QStringList{"Backyard", "E 7 08 09", "S 10 11 12"}));
    QCOMPARE(rig.Row(2), (QStringList{"Zeta", "W 120 00 00", "N 45 30 00"}));
    QVERIFY(!QFile::exists(m_path)); // the file changes when the page is left
    rig.Leave();
    // The file has the same order as the list, and each site is on one line in the fixed format.
    QCOMPARE(ReadAll(m_path), Line(Site("alpha", 'E', 0, 30, 0, 'S', 33, 52, 0))
                                  + Line(Site("Backyard", 'E', 7, 8, 9, 'S', 10, 11, 12))
                                  + Line(Site("Zeta", 'W', 120, 0, 0, 'N', 45, 30, 0)));
    QCOMPARE(rig.Field("siteName")->maxLength(), 60);
    QVERIFY(rig.boxes.Texts().isEmpty());

    // 60 characters that need more than 60 bytes would be cut in the file.
    rig.SetEditor(QString(59, QLatin1Char('a')) + QChar(0xE9), W, 1, 2, 3, N, 4, 5, 6);
    // The name passes the field's limit of 60 characters, but in UTF-8 the last letter takes two
    // bytes: 59 + 2 = 61. The save must refuse it and leave the list as it was.
    rig.site().OnSave();
    QTRY_COMPARE(rig.boxes.Texts().size(), 1);
    QVERIFY(rig.boxes.Texts().first().startsWith(QLatin1String("The Site Name is too long")));
    QCOMPARE(rig.List()->rowCount(), 3);
}

// Edit and Delete can be used only while a row is selected, and each uses up the selection. Both
// buttons must therefore be disabled again after either action, or a second click would act on a
// row nobody chose.
void TestSitePage::editAndDelete()
{
    WriteAll(m_path, Line(Site("Alpha", 'W', 1, 2, 3, 'N', 4, 5, 6)) + Line(Site("Bravo", 'E', 7, 8, 9, 'S', 1, 2, 3)));
    SiteRig rig;
    QVERIFY(rig.Connect());
    rig.Visit();
    auto* edit = Child<QPushButton>(rig.site(), "editSite");
    auto* del = Child<QPushButton>(rig.site(), "deleteSite");
    QVERIFY(!edit->isEnabled() && !del->isEnabled());
    rig.List()->selectRow(1);
    QVERIFY(edit->isEnabled() && del->isEnabled());
    edit->click();
    QCOMPARE(rig.Field("siteName")->text(), QStringLiteral("Bravo"));
    QCOMPARE(rig.Combo("longEW")->currentText(), QStringLiteral("E"));
    // The editor shows plain numbers: the list would have "08" here.
    QCOMPARE(rig.Field("longMinutes")->text(), QStringLiteral("8"));
    QCOMPARE(rig.Combo("latNS")->currentText(), QStringLiteral("S"));
    QVERIFY(!edit->isEnabled() && !del->isEnabled());

    // Alpha is deleted while Bravo's values are still in the editor. Deleting goes by the selected
    // row and not by the name in the editor.
    rig.List()->selectRow(0);
    del->click();
    QCOMPARE(rig.List()->rowCount(), 1);
    QCOMPARE(rig.Row(0).first(), QStringLiteral("Bravo"));
    QVERIFY(!edit->isEnabled() && !del->isEnabled());
    rig.Leave();
    QCOMPARE(ReadAll(m_path), Line(Site("Bravo", 'E', 7, 8, 9, 'S', 1, 2, 3)));
}

void TestSitePage::badLineSurvivesEdit()
{
    // Before: reading stopped at a bad line and leaving the page rewrote the
    // file from what was read, losing every site after it.
    const QByteArray bad = "Half a line W 120";
    WriteAll(m_path, Line(Site("Alpha", 'W', 1, 2, 3, 'N', 4, 5, 6)) + bad + "\n"
                         + Line(Site("Charlie", 'E', 7, 8, 9, 'S', 1, 2, 3)));
    SiteRig rig;
    QVERIFY(rig.Connect());
    rig.Visit();
    QTRY_COMPARE(rig.boxes.Texts().size(), 1);
    QVERIFY(rig.boxes.Texts().first().contains(QStringLiteral("line 2: Not 9 Params in input line")));
    QCOMPARE(rig.List()->rowCount(), 2);
    rig.SetEditor("Alpha", W, 1, 2, 3, N, 44, 5, 6);
    rig.site().OnSave();
    rig.Leave();
    QCOMPARE(ReadAll(m_path), Line(Site("Alpha", 'W', 1, 2, 3, 'N', 44, 5, 6))
                                  + Line(Site("Charlie", 'E', 7, 8, 9, 'S', 1, 2, 3)) + bad + "\n");
}

// Before: "Warning: Not 9 Params in input line" came with every visit of the
// Site and Park/Rate pages, from inside the page switch, so the page stood
// unpainted behind it; it named neither the file nor the line, and a line
// with latitude 95 left the list without a word.
void TestSitePage::badFileReportedOnceWithThePagePainted()
{
    const QByteArray polar = "Polar" + QByteArray(55, ' ') + " W 10 0 0 N 95 0 0";
    WriteAll(m_path, Line(Site("Alpha", 'W', 1, 2, 3, 'N', 4, 5, 6)) + "Half a line W 120\n" + polar + "\n");
    SiteRig rig;
    QVERIFY(rig.Connect());
    int paints = 0;
    int paintsWhenAsked = -1;
    struct PaintCounter : QObject {
        int* count;
        explicit PaintCounter(int* c) : count(c) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint)
                ++*count;
            return false;
        }
    } counter(&paints);
    rig.List()->viewport()->installEventFilter(&counter);
    QTimer look;
    connect(&look, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(w) && w->isVisible() && paintsWhenAsked < 0)
                paintsWhenAsked = paints;
    });
    look.start(1);
    rig.Visit();
    QTRY_COMPARE(rig.boxes.Texts().size(), 1);
    QVERIFY2(paintsWhenAsked > 0, "the box came before the page was painted");
    // Before, the header stopped after the third column, short of the list's edge.
    QCOMPARE(rig.List()->horizontalHeader()->length(), rig.List()->viewport()->width());
    const QString text = rig.boxes.Texts().first();
    for (const QString& part : {QDir::toNativeSeparators(m_path), QStringLiteral("line 2: Not 9 Params in input line"),
                                QStringLiteral("line 3: latitude 95 0 0 is outside 0 to 90 degrees")})
        QVERIFY2(text.contains(part), qPrintable(text + "\n-- lacks: " + part));
    QCOMPARE(rig.List()->rowCount(), 1);

    // More visits of both pages that read the file: nothing more is said.
    QWidget* park = rig.sheet().PageWidget(QStringLiteral("Park/Rate"));
    QVERIFY(park);
    for (int i = 0; i < 2; ++i) {
        rig.sheet().Tabs()->setCurrentWidget(park);
        rig.Visit();
        rig.site().OnSave(); // the list changes: the file is rewritten on leaving
        rig.Leave();
    }
    QTest::qWait(50);
    QCOMPARE(rig.boxes.Texts().size(), 1);
    QVERIFY(ReadAll(m_path).contains(polar)); // kept, never lost
}

void TestSitePage::unchangedListIsNotWritten()
{
    // Before: every visit rewrote the file, changed or not.
    const QByteArray content = "Alpha" + QByteArray(55, ' ') + " w  1 2 3 n 4 5 6\r\n";
    // This content is readable but not in the form the page writes: the letters are lower case,
    // the blanks uneven and the line ends in CRLF. Any rewrite, even of the same site, would
    // change the bytes.
    WriteAll(m_path, content);
    SiteRig rig;
    QVERIFY(rig.Connect());
    rig.Visit();
    // The name differs from the stored one in case alone and the coordinates are equal, so this
    // save must not count as a change.
    rig.SetEditor("alpha", W, 1, 2, 3, N, 4, 5, 6); // the same site again
    rig.site().OnSave();
    rig.Leave();
    // The second round covers a visit with no save at all.
    rig.Visit();
    rig.Leave();
    QCOMPARE(ReadAll(m_path), content);
    QVERIFY(rig.boxes.Texts().isEmpty());
}

// A directory in place of the file can't be opened for reading, whatever rights the test runs
// with.
void TestSitePage::unreadableFileIsLeftAlone()
{
    // Before: an unreadable file read as an empty list, which leaving the
    // page then wrote over the file.
    QVERIFY(QDir().mkpath(m_path));
    SiteRig rig;
    QVERIFY(rig.Connect());
    rig.Visit();
    QTRY_COMPARE(rig.boxes.Texts().size(), 1);
    QVERIFY(rig.boxes.Texts().first().startsWith(QLatin1String("ERROR: Unable to read locations from")));
    // Now the list holds something to save. Leaving must still not write, because the list was
    // never filled from what is at the path.
    rig.SetEditor("New", W, 1, 2, 3, N, 4, 5, 6);
    rig.site().OnSave();
    rig.Leave();
    rig.Visit();
    rig.Leave();
    // The directory is still in place after two leaves, and no message about a failed save was
    // added to the first one.
    QVERIFY(QFileInfo(m_path).isDir());
    QCOMPARE(rig.boxes.Texts().size(), 1); // said once
}

void TestSitePage::failedSaveKeepsOldFileAndSays()
{
    // Before: the file was rewritten in place; a full disk left it cut short.
    QByteArray old;
    for (int i = 0; i < 40; ++i)
        old += Line(Site(QStringLiteral("Site %1").arg(i, 2, 10, QLatin1Char('0')), 'W', i, 0, 0, 'N', 10, 0, 0));
    // The old file is written before the size limit is set. With a name field of 60 bytes, 40
    // lines take more than 2400 bytes, so the new file can't fit into 1024.
    WriteAll(m_path, old);
    SiteRig rig;
    QVERIFY(rig.Connect());
    rig.Visit();
    rig.SetEditor("Another", W, 1, 2, 3, N, 4, 5, 6);
    rig.site().OnSave();

    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. When the signal is
    // ignored the write fails with an error instead, as it would on a full disk.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again without special rights.
    small.rlim_cur = 1024; // a "full disk" for this process
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Leaving is the one step done under the limit, which holds for every file this process
    // writes, test output included.
    rig.Leave();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // The old handler comes back after the limit is lifted, so no write can meet the limit with
    // the default action in place.
    std::signal(SIGXFSZ, previousHandler);
    QTRY_COMPARE(rig.boxes.Texts(), QStringList{"ERROR: Unable to save locations to disk"});
    // The old file must be whole, not cut at 1024 bytes: a failed save may not touch it.
    QCOMPARE(ReadAll(m_path), old);
    QCOMPARE(rig.List()->rowCount(), 41); // the list stays

    // No edit is made in between. The list must still count as changed after the failed save, or
    // this leave would write nothing.
    rig.Visit(); // the next leave saves it
    rig.Leave();
    QVERIFY(ReadAll(m_path).contains("Another"));
    // One newline for each site: the 40 old ones and "Another".
    QCOMPARE(ReadAll(m_path).count('\n'), 41);
}

// The first three rows keep each field within its own range and pass the limit only in sum, such
// as 180 degrees and 1 second. The last three break the range of a single field, which gives a
// different message.
void TestSitePage::limits_data()
{
    QTest::addColumn<int>("ld");
    QTest::addColumn<int>("lm");
    QTest::addColumn<int>("ls");
    QTest::addColumn<int>("bd");
    QTest::addColumn<int>("bm");
    QTest::addColumn<int>("bs");
    QTest::addColumn<QString>("message");
    QTest::newRow("180 00 01") << 180 << 0 << 1 << 10 << 0 << 0 << "Maximum Longitude is 180 degrees";
    QTest::newRow("180 01 00") << 180 << 1 << 0 << 10 << 0 << 0 << "Maximum Longitude is 180 degrees";
    QTest::newRow("90 00 01") << 10 << 0 << 0 << 90 << 0 << 1 << "Maximum Latitude is 90 degrees";
    QTest::newRow("181") << 181 << 0 << 0 << 10 << 0 << 0 << "Please enter an integer between 0 and 180.";
    QTest::newRow("minutes 60") << 10 << 60 << 0 << 10 << 0 << 0 << "Please enter an integer between 0 and 59.";
    QTest::newRow("91") << 10 << 0 << 0 << 91 << 0 << 0 << "Please enter an integer between 0 and 90.";
}

// Save and Send to Mount must both refuse the values, so the message is expected twice. It may
// come from a message box or from the field prompt; the two lists are joined, so either way is
// accepted.
void TestSitePage::limits()
{
    QFETCH(int, ld);
    QFETCH(int, lm);
    QFETCH(int, ls);
    QFETCH(int, bd);
    QFETCH(int, bm);
    QFETCH(int, bs);
    QFETCH(QString, message);
    SiteRig rig;
    QStringList prompts;
    // The replacement writes into a local list, so it must not stay installed after this test.
    const auto previous = SetFieldPromptFunction([&](QWidget*, const QString& text) { prompts << text; });
    QVERIFY(rig.Connect());
    rig.Visit();
    rig.SetEditor("Edge", W, ld, lm, ls, N, bd, bm, bs);
    rig.site().OnSave();
    rig.site().OnSendToMount();
    // Put back before the comparisons, because a failed one returns from the test at once.
    SetFieldPromptFunction(previous);
    QTRY_COMPARE(rig.boxes.Texts() + prompts, (QStringList{message, message}));
    QCOMPARE(rig.List()->rowCount(), 0);
    // That nothing was sent can be judged only after the queue has drained; checked earlier, a
    // command still waiting would be missed.
    QVERIFY(rig.Barrier());
    QVERIFY(rig.Sent(":Sg").isEmpty());
    QVERIFY(rig.Sent(":St").isEmpty());
}

// The mount counts longitude westward from 0 to 360, so 0 degrees 30 minutes east goes out as 360
// - 0:30 = 359*30:00. South becomes a minus sign, and longitude is sent before latitude.
void TestSitePage::sendToMount()
{
    SiteRig rig;
    rig.mount.SetReply(":Sg 359*30:00#", "1");
    rig.mount.SetReply(":St -33*52:00#", "1");
    QVERIFY(rig.Connect());
    rig.Visit();
    rig.SetEditor("Sydney-ish", E, 0, 30, 0, S, 33, 52, 0);
    rig.site().OnSendToMount();
    QTRY_COMPARE(rig.Sent(":S").size(), 2);
    QCOMPARE(rig.Sent(":S"), (QList<QByteArray>{":Sg 359*30:00#", ":St -33*52:00#"}));
}

// Columns hold the two raw replies, the closing status and the eight editor fields expected. A bad
// value zeroes its numbers and leaves its letter as typed, while the other coordinate is still
// taken.
void TestSitePage::getFromMount_data()
{
    QTest::addColumn<QByteArray>("longitude");
    QTest::addColumn<QByteArray>("latitude");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QStringList>("fields"); // E/W d m s N/S d m s
    // A minus sign means east, so the number is used as it stands.
    QTest::newRow("-075*30:00") << QByteArray("-075*30:00#") << QByteArray("+45*30:15#") << "Got Long/Lat OK"
                                << QStringList{"E", "75", "30", "0", "N", "45", "30", "15"};
    // Above 180 the westward count is turned round: 360 - 285:30 = 74:30 east. The latitude has
    // the sign on zero degrees, so south must be read from the text, as -0 is just 0 in a number.
    QTest::newRow("285*30:00") << QByteArray("285*30:00#") << QByteArray("-00*30:00#") << "Got Long/Lat OK"
                               << QStringList{"E", "74", "30", "0", "S", "0", "30", "0"};
    // Just past 180 is already east: 360 - 180:30 = 179:30.
    QTest::newRow("180*30:00") << QByteArray("180*30:00#") << QByteArray("+10*00:00#") << "Got Long/Lat OK"
                               << QStringList{"E", "179", "30", "0", "N", "10", "0", "0"};
    QTest::newRow("075*30:00") << QByteArray("075*30:00#") << QByteArray("+10*00:00#") << "Got Long/Lat OK"
                               << QStringList{"W", "75", "30", "0", "N", "10", "0", "0"};
    // 360 is one past the accepted range. The status keeps naming the longitude even though a good
    // latitude comes after it.
    QTest::newRow("360*00:00 bad") << QByteArray("360*00:00#") << QByteArray("+10*00:00#")
                                   << "Bad Longitude received from mount"
                                   << QStringList{"W", "0", "0", "0", "N", "10", "0", "0"};
    QTest::newRow("latitude -91 bad") << QByteArray("075*30:00#") << QByteArray("-91*00:00#")
                                      << "Bad Latitude received from mount"
                                      << QStringList{"W", "75", "30", "0", "N", "0", "0", "0"};
}

// The editor starts with 1 in all six number fields, a value no row expects, so a number left over
// from before would show.
void TestSitePage::getFromMount()
{
    QFETCH(QByteArray, longitude);
    QFETCH(QByteArray, latitude);
    QFETCH(QString, status);
    QFETCH(QStringList, fields);
    SiteRig rig;
    QVERIFY(rig.Connect());
    rig.Visit();
    rig.SetEditor("Typed", W, 1, 1, 1, N, 1, 1, 1);
    rig.mount.SetReply(":Gg#", longitude);
    rig.mount.SetReply(":Gt#", latitude);
    rig.site().OnGetFromMount(); // replies are handled by the event loop, not before
    // The name field doubles as the status line and changes at once, before any reply is in.
    QCOMPARE(rig.Field("siteName")->text(), QStringLiteral("Waiting for Response from Mount"));
    // Latitude is the second of the two answers, so the end of its wait is the end of the
    // exchange.
    QTRY_VERIFY(!rig.site().WaitingForLatitude());
    QCOMPARE(rig.Field("siteName")->text(), status);
    const QStringList shown{rig.Combo("longEW")->currentText(), rig.Field("longDegrees")->text(),
                            rig.Field("longMinutes")->text(),   rig.Field("longSeconds")->text(),
                            rig.Combo("latNS")->currentText(),  rig.Field("latDegrees")->text(),
                            rig.Field("latMinutes")->text(),    rig.Field("latSeconds")->text()};
    QCOMPARE(shown, fields);
}

void TestSitePage::repliesOthersAskedForPassBy()
{
    // Before: site replies the Park/Rate page or the initialization asked for
    // replaced what the user was typing whenever the Site page was shown.
    SiteRig rig;
    QVERIFY(rig.Connect());
    rig.Visit();
    rig.SetEditor("Typing", W, 1, 2, 3, N, 4, 5, 6);
    // DispatchReply hands over a reply without its closing '#', as if some other part of the
    // program had asked. The page has no request open and must leave the editor alone.
    rig.sheet().DispatchReply(ASKING_MOUNT_LONGITUDE, "-075*30:00");
    rig.sheet().DispatchReply(ASKING_MOUNT_LATITUDE, "-33*52:00");
    QCOMPARE(rig.Field("siteName")->text(), QStringLiteral("Typing"));
    QCOMPARE(rig.Field("longDegrees")->text(), QStringLiteral("1"));
    QCOMPARE(rig.Combo("latNS")->currentIndex(), N);

    // Its own request takes them; once answered, later ones pass by again.
    rig.mount.SetReply(":Gg#", "-075*30:00#");
    rig.mount.SetReply(":Gt#", "-33*52:00#");
    rig.site().OnGetFromMount();
    QTRY_COMPARE(rig.Field("siteName")->text(), QStringLiteral("Got Long/Lat OK"));
    QCOMPARE(rig.Field("longDegrees")->text(), QStringLiteral("75"));
    // The page's request was used up by the two answers, so this longitude must not replace the
    // 75.
    rig.sheet().DispatchReply(ASKING_MOUNT_LONGITUDE, "010*00:00");
    QCOMPARE(rig.Field("longDegrees")->text(), QStringLiteral("75"));
}

void TestSitePage::badReplyKeepsShownLetter()
{
    // Before: after a bad reply "Save" wrote W/S while "Send to Mount" sent
    // the other hemisphere; both now use the letter shown.
    SiteRig rig;
    // Both replies are out of range, 400 for longitude and -95 for latitude. The minus sign would
    // mean south, yet it may not change the letter shown.
    rig.mount.SetReply(":Gg#", "400*00:00#");
    rig.mount.SetReply(":Gt#", "-95*00:00#");
    QVERIFY(rig.Connect());
    rig.Visit();
    rig.SetEditor("Here", E, 10, 0, 0, N, 10, 0, 0);
    rig.site().OnGetFromMount();
    QTRY_COMPARE(rig.Field("siteName")->text(), QStringLiteral("Bad Latitude received from mount"));
    QCOMPARE(rig.Combo("longEW")->currentText(), QStringLiteral("E"));
    QCOMPARE(rig.Combo("latNS")->currentText(), QStringLiteral("N"));
    // The bad replies zeroed the numbers and the status took the place of the name, so the editor
    // is filled again before saving.
    rig.SetEditor("Here", E, 0, 30, 0, N, 0, 30, 0);
    rig.site().OnSave();
    rig.site().OnSendToMount();
    // Save and Send to Mount are checked on the same values: the record keeps 'E' and 'N', and the
    // mount gets 360 - 0:30 for east and an unsigned latitude for north.
    QCOMPARE(rig.site().Sites().Sites().at(0), Site("Here", 'E', 0, 30, 0, 'N', 0, 30, 0));
    QTRY_COMPARE(rig.Sent(":S").size(), 2);
    QCOMPARE(rig.Sent(":S"), (QList<QByteArray>{":Sg 359*30:00#", ":St 0*30:00#"}));
}

void TestSitePage::fileLettersReadWithoutCase()
{
    // Before: "Edit" took a lower-case 'e' as west and 'n' as south.
    WriteAll(m_path, "Lower" + QByteArray(55, ' ') + " e 10 0 0 n 20 0 0\n");
    SiteRig rig;
    QVERIFY(rig.Connect());
    rig.Visit();
    rig.List()->selectRow(0);
    rig.site().OnEdit();
    QCOMPARE(rig.Combo("longEW")->currentText(), QStringLiteral("E"));
    QCOMPARE(rig.Combo("latNS")->currentText(), QStringLiteral("N"));
    // The list shows capitals whatever the case in the file.
    QCOMPARE(rig.Row(0), (QStringList{"Lower", "E 10 00 00", "N 20 00 00"}));
}

void TestSitePage::settingsStoredOnLeave()
{
    int shownLast = -1;
    {
        SiteRig rig({{"LocationDialog/LongDegrees", 77}, {"LocationDialog/Column2Width", 130}});
        QVERIFY(rig.Connect());
        QCOMPARE(rig.Field("longDegrees")->text(), QStringLiteral("77")); // loaded with the page object
        QCOMPARE(rig.Field("latDegrees")->text(), QStringLiteral("45"));
        rig.Visit();
        QCOMPARE(rig.List()->columnWidth(0), 245);
        QCOMPARE(rig.List()->columnWidth(1), 130);
        rig.SetEditor("Kept", E, 12, 0, 0, S, 99, 0, 0); // latitude out of range
        rig.List()->setColumnWidth(0, 200);
        shownLast = rig.List()->columnWidth(2); // the last column fills the list
        rig.Leave();
    }
    QSettings store;
    QCOMPARE(store.value("LocationDialog/Location").toString(), QStringLiteral("Kept"));
    QCOMPARE(store.value("LocationDialog/LongEW").toInt(), E);
    QCOMPARE(store.value("LocationDialog/LongDegrees").toInt(), 12);
    QCOMPARE(store.value("LocationDialog/LatNS").toInt(), S);
    QCOMPARE(store.value("LocationDialog/LatDegrees", 45).toInt(), 45); // out of range: not stored
    QCOMPARE(store.value("LocationDialog/Column1Width").toInt(), 200);
    QCOMPARE(store.value("LocationDialog/Column3Width").toInt(), shownLast);
}

// A field out of range holds the user on the page with one prompt, and a corrected field lets them
// go. Disconnecting is different: it removes the page without asking about the fields.
void TestSitePage::pageKeptWhileAFieldIsOutOfRange()
{
    SiteRig rig;
    QVERIFY(rig.Connect());
    QStringList prompts;
    const auto previous = SetFieldPromptFunction([&](QWidget*, const QString& text) { prompts << text; });
    rig.Visit();
    rig.SetEditor("Somewhere", W, 200, 0, 0, N, 40, 0, 0);
    rig.Leave();
    QCOMPARE(prompts, QStringList{QStringLiteral("Please enter an integer between 0 and 180.")});
    // The tab widget must be back on this page, not merely have shown the prompt.
    QCOMPARE(rig.sheet().Tabs()->currentWidget(), &rig.site());
    rig.Field("longDegrees")->setText(QStringLiteral("120"));
    rig.Leave();
    QCOMPARE(rig.sheet().Tabs()->currentWidget(), rig.sheet().ConnectPage());
    QCOMPARE(prompts.size(), 1);
    // Disconnecting changes the page set whatever the fields hold.
    rig.Visit();
    rig.Field("latMinutes")->setText(QStringLiteral("75"));
    rig.page().OnDisconnect();
    // Only one page is left, although 75 minutes is out of range, and no second prompt came.
    QCOMPARE(rig.sheet().Tabs()->count(), 1);
    QCOMPARE(prompts.size(), 1);
    SetFieldPromptFunction(previous);
}

void TestSitePage::sitesOption()
{
    // Both spellings of the option are accepted and the last value wins. The closing "--sites" has
    // no value, so it is reported as rejected and does not clear the path.
    const CommandLineOptions options =
        ParseCommandLine({"marrowtide", "--sites", "/tmp/a.dat", "--sites=/tmp/b.dat", "--sites"});
    QCOMPARE(options.sitesFile, QStringLiteral("/tmp/b.dat"));
    QCOMPARE(options.rejected, QStringList{"--sites"});

    QTemporaryDir dir;
    const QString path = dir.filePath("Other.dat");
    WriteAll(path, Line(Site("Elsewhere", 'W', 1, 2, 3, 'N', 4, 5, 6)));
    // The application is started by hand because the chosen file must be known to InitInstance. It
    // is declared after the temporary folder, so it is gone before the folder is deleted.
    CMarrowtideApp app;
    CommandLineOptions chosen;
    chosen.sitesFile = path;
    QVERIFY(app.InitInstance(chosen));
    QCOMPARE(app.SiteFilePath(), path);
    QCOMPARE(app.sheet()->Page<CLocationDialog>()->SiteFilePath(), path);
    app.ExitInstance();
}

// Supplies main with a QApplication, which the widgets need. The moc file is included because the
// class with Q_OBJECT is defined in this source file.
QTEST_MAIN(TestSitePage)
#include "tst_sitepage.moc"
