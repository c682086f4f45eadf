// The help window: every context number the pages use opens its own page,
// every other number the contents page, in one shared window; and the pages
// link to each other without dead ends.

#include "shell/HelpWindow.h"

#include <QDialog>
#include <QFile>
#include <QPushButton>
#include <QWindow>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>

class TestHelpWindow : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void topic_data();
    void topic();
    void pagesExplain_data();
    void pagesExplain();
    void oneSharedWindow();
    void windowReopensAfterClosing();
    void linksLeadToPages();
    void usableFromAModalDialog();
};

void TestHelpWindow::cleanup()
{
    if (QTextBrowser* browser = HelpBrowser())
        delete browser->window();
}

void TestHelpWindow::topic_data()
{
    QTest::addColumn<int>("context");
    QTest::addColumn<QString>("title");
    QTest::newRow("Connect") << 6 << "Connect Page";
    QTest::newRow("Guide/Slew") << 9 << "Guide/Slew Page";
    QTest::newRow("Park/Rate") << 12 << "Park/Rate Page";
    QTest::newRow("PEM/Other") << 13 << "PEM/Other Page";
    QTest::newRow("MT Config") << 14 << "MT Config Page";
    QTest::newRow("Pulse Guider") << 15 << "Pulse Guider Page";
    QTest::newRow("Site") << 16 << "Site Page";
    QTest::newRow("Time") << 19 << "Time Page";
    QTest::newRow("TPoint") << 20 << "TPoint Page";
    QTest::newRow("backlash tests") << 24 << "Backlash Tests";
    QTest::newRow("default topic") << 0 << "Marrowtide Help";
    QTest::newRow("table of contents number") << 1 << "Marrowtide Help";
    QTest::newRow("unused number") << 7 << "Marrowtide Help";
    QTest::newRow("negative") << -1 << "Marrowtide Help";
}

void TestHelpWindow::topic()
{
    QFETCH(int, context);
    QFETCH(QString, title);

    QWidget owner;
    QVERIFY(ShowHelpTopic(&owner, context));
    QTextBrowser* browser = HelpBrowser();
    QVERIFY(browser);
    QCOMPARE(browser->objectName(), QStringLiteral("helpBrowser"));
    QCOMPARE(browser->window()->windowTitle(), QStringLiteral("Marrowtide Help"));
    QVERIFY(browser->window()->isVisible());
    QCOMPARE(browser->source(), HelpTopicUrl(context));
    QCOMPARE(browser->documentTitle(), title);
    // Real text, not a stub: a heading and several paragraphs.
    QVERIFY2(browser->toPlainText().size() > 800, qPrintable(browser->toPlainText()));
}

// Before, the MT Config page said nothing of "Correction", and the
// Guide/Slew page called the guide rate "the speed of guide corrections" as
// if choosing it sent something.
void TestHelpWindow::pagesExplain_data()
{
    QTest::addColumn<int>("context");
    QTest::addColumn<QStringList>("says");
    QTest::newRow("MT Config: both corrections") << 14 << QStringList{"Correction", "Smooth", "the default", "As designed"};
    QTest::newRow("Guide/Slew: the guide rate list") << 9 << QStringList{"sends nothing by itself", "release"};
}

void TestHelpWindow::pagesExplain()
{
    QFETCH(int, context);
    QFETCH(QStringList, says);
    QWidget owner;
    QVERIFY(ShowHelpTopic(&owner, context));
    const QString text = HelpBrowser()->toPlainText();
    for (const QString& part : says)
        QVERIFY2(text.contains(part), qPrintable("lacks: " + part));
}

void TestHelpWindow::oneSharedWindow()
{
    QWidget owner;
    QVERIFY(ShowHelpTopic(&owner, 6));
    QPointer<QTextBrowser> first = HelpBrowser();
    QVERIFY(ShowHelpTopic(&owner, 15));
    QCOMPARE(HelpBrowser(), first.data());
    QCOMPARE(first->documentTitle(), QStringLiteral("Pulse Guider Page"));
    QCOMPARE(owner.findChildren<QTextBrowser*>().size(), 1);
}

void TestHelpWindow::windowReopensAfterClosing()
{
    QWidget owner;
    QVERIFY(ShowHelpTopic(&owner, 9));
    QPointer<QWidget> window = HelpBrowser()->window();
    window->close();
    QTRY_VERIFY(window.isNull()); // freed on closing
    QVERIFY(!HelpBrowser());
    QVERIFY(ShowHelpTopic(&owner, 12));
    QCOMPARE(HelpBrowser()->documentTitle(), QStringLiteral("Park/Rate Page"));
}

// Every link on every page names a page that exists: no dead ends.
void TestHelpWindow::linksLeadToPages()
{
    QWidget owner;
    QVERIFY(ShowHelpTopic(&owner, 0)); // loads the resources
    QSet<QString> pages{HelpTopicUrl(0).fileName()};
    for (int context : {6, 9, 12, 13, 14, 15, 16, 19, 20, 24})
        pages << HelpTopicUrl(context).fileName();

    const QRegularExpression link(QStringLiteral("href=\"([^\"#]+)(#[^\"]*)?\""));
    QSet<QString> linked;
    QSet<QString> visited;
    QStringList toVisit(pages.begin(), pages.end());
    while (!toVisit.isEmpty()) {
        const QString page = toVisit.takeFirst();
        if (visited.contains(page))
            continue;
        visited << page;
        QFile file(QStringLiteral(":/help/") + page);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(page));
        const QString html = QString::fromUtf8(file.readAll());
        for (const QRegularExpressionMatch& match : link.globalMatch(html)) {
            const QString target = match.captured(1);
            QVERIFY2(QFile::exists(QStringLiteral(":/help/") + target),
                     qPrintable(page + QStringLiteral(" links to missing ") + target));
            linked << target;
            toVisit << target;
        }
    }
    // The contents page reaches every topic page.
    for (const QString& page : pages) {
        if (page != HelpTopicUrl(0).fileName())
            QVERIFY2(linked.contains(page), qPrintable(page));
    }
}

namespace {

// Refuses to end while busy, as the backlash tests do while one runs
// ("Close", the close box and Escape all come to done()).
class RefusingDialog : public QDialog {
public:
    using QDialog::QDialog;
    bool busy = false;
    void done(int result) override
    {
        if (!busy)
            QDialog::done(result);
    }
};

} // namespace

void TestHelpWindow::usableFromAModalDialog()
{
    // Help opened from an application-modal dialog (the backlash tests) was
    // a window of the main window, which the dialog blocks until it ends.
    QWidget owner;
    owner.show();
    auto* modal = new RefusingDialog(&owner);
    modal->setWindowModality(Qt::ApplicationModal);
    modal->show();
    QVERIFY(QTest::qWaitForWindowExposed(modal));
    QVERIFY(ShowHelpTopic(&owner, 24));
    QPointer<QWidget> help = HelpBrowser()->window();
    QVERIFY(QTest::qWaitForWindowExposed(help));

    // Clicked as the window system delivers it, where modality applies.
    const auto click = [&help](const QString& caption) {
        for (QPushButton* button : help->findChildren<QPushButton*>())
            if (button->text() == caption)
                QTest::mouseClick(help->windowHandle(), Qt::LeftButton, {}, button->mapTo(help, button->rect().center()));
    };
    click(QStringLiteral("Contents"));
    QTRY_COMPARE(HelpBrowser()->source(), HelpTopicUrl(0));

    // Help went back to the blocked main window when the dialog was asked to
    // close but refused (a test running), and could not be used any more.
    modal->busy = true;
    QVERIFY(!modal->close());
    QVERIFY(modal->isVisible());
    QCOMPARE(help->parentWidget(), modal);
    click(QStringLiteral("Back"));
    QTRY_COMPARE(HelpBrowser()->source(), HelpTopicUrl(24));

    // The dialog ends: help stays open, a window of the main window again.
    modal->busy = false;
    QVERIFY(modal->close());
    delete modal;
    QVERIFY(help);
    QVERIFY(help->isVisible());
    QCOMPARE(help->parentWidget(), &owner);
}

QTEST_MAIN(TestHelpWindow)
#include "tst_helpwindow.moc"

