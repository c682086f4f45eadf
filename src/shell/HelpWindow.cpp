#include "shell/HelpWindow.h"

#include "shell/NightVision.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QWidget>

// The resources live in a static library: referring to them here makes sure
// the linker keeps them wherever help can be shown.
static void LoadHelpResources()
{
    // Runs once, on the first call. Q_INIT_RESOURCE cannot be used inside a namespace, which is
    // why this function stands outside the one below.
    static const bool loaded = [] {
        Q_INIT_RESOURCE(resources);
        return true;
    }();
    (void)loaded;
}

namespace {

const char* const kContentsPage = "index.html";

struct HelpTopic {
    int context;
    const char* page;
};

constexpr HelpTopic kTopics[] = {
    {6, "connect.html"},   {9, "guide_slew.html"},     {12, "park_rate.html"},
    {13, "pem_other.html"}, {14, "mt_config.html"},    {15, "pulse_guider.html"},
    {16, "site.html"},     {19, "time.html"},          {20, "tpoint.html"},
    {24, "backlash_tests.html"}, {30, "share.html"}, {31, "indi.html"},
};

QString ResourcePath(const QUrl& url)
{
    // QFile wants the colon form of a resource name: "qrc:/help/site.html" has the path
    // "/help/site.html" and becomes ":/help/site.html".
    return QLatin1Char(':') + url.path();
}

// One top-level window: a row of navigation buttons over the browser.
class HelpWindow : public QWidget {
public:
    explicit HelpWindow(QWidget* owner) : QWidget(owner, Qt::Window)
    {
        // SharedWindow relies on this: without it a closed window would live on hidden and be
        // reused.
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowTitle(QStringLiteral("Marrowtide Help"));

        browser = new QTextBrowser(this);
        browser->setObjectName(QStringLiteral("helpBrowser"));
        browser->setOpenExternalLinks(false);
        browser->setOpenLinks(true);
        browser->document()->setDefaultStyleSheet(NightVision::Instance().HelpStyleSheet());
        // A default style sheet affects only HTML loaded after it is set, so the current page has
        // to be reloaded.
        connect(&NightVision::Instance(), &NightVision::Changed, this, [this] {
            browser->document()->setDefaultStyleSheet(NightVision::Instance().HelpStyleSheet());
            browser->reload();
        });

        auto* contents = new QPushButton(QStringLiteral("Contents"), this);
        auto* back = new QPushButton(QStringLiteral("Back"), this);
        auto* forward = new QPushButton(QStringLiteral("Forward"), this);
        back->setEnabled(false);
        forward->setEnabled(false);
        // No topic has the number 0, so this yields the contents page.
        connect(contents, &QPushButton::clicked, browser, [this] { browser->setSource(HelpTopicUrl(0)); });
        connect(back, &QPushButton::clicked, browser, &QTextBrowser::backward);
        connect(forward, &QPushButton::clicked, browser, &QTextBrowser::forward);
        connect(browser, &QTextBrowser::backwardAvailable, back, &QWidget::setEnabled);
        connect(browser, &QTextBrowser::forwardAvailable, forward, &QWidget::setEnabled);

        auto* buttons = new QHBoxLayout;
        buttons->addWidget(contents);
        buttons->addWidget(back);
        buttons->addWidget(forward);
        buttons->addStretch(1);
        auto* layout = new QVBoxLayout(this);
        layout->addLayout(buttons);
        layout->addWidget(browser, 1);
        resize(640, 560);
    }

    QTextBrowser* browser = nullptr;

    // A modal dialog blocks every window outside its own family: while one
    // is open the help window becomes a window of it, and goes back to the
    // owner's window when the dialog is hidden, so it stays open and usable.
    void Follow(QWidget* modal, QWidget* home)
    {
        // A call without an owner keeps the home known from before.
        if (home)
            m_home = home;
        QWidget* wanted = modal ? modal : m_home.data();
        // One dialog is watched at a time, so the filter leaves the former dialog before it moves
        // to the new one.
        if (modal && modal != m_modal) {
            if (m_modal)
                m_modal->removeEventFilter(this);
            m_modal = modal;
            modal->installEventFilter(this);
        }
        MoveTo(wanted);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Hide, not Close: a dialog may refuse to close (the backlash tests
        // while one runs) and go on blocking the owner's window.
        if (watched == m_modal && event->type() == QEvent::Hide) {
            m_modal->removeEventFilter(this);
            m_modal = nullptr;
            // If the home window has been destroyed, m_home is null and the help window becomes
            // parentless.
            MoveTo(m_home);
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    void MoveTo(QWidget* parent)
    {
        if (parentWidget() == parent)
            return;
        // Both are read before setParent, which hides the window and may lose its place on the
        // screen.
        const bool shown = isVisible();
        const QRect frame = geometry();
        setParent(parent, Qt::Window); // hides the window
        setGeometry(frame);
        if (shown)
            show();
    }

    // Guarded pointers: each turns null when its widget is destroyed, since this class owns
    // neither.
    QPointer<QWidget> m_home;
    QPointer<QWidget> m_modal;
};

QPointer<HelpWindow>& SharedWindow()
{
    static QPointer<HelpWindow> window;
    return window;
}

} // namespace

QUrl HelpTopicUrl(int contextNumber)
{
    const char* page = kContentsPage;
    for (const HelpTopic& topic : kTopics) {
        if (topic.context == contextNumber)
            page = topic.page;
    }
    return QUrl(QStringLiteral("qrc:/help/") + QLatin1String(page));
}

QTextBrowser* HelpBrowser()
{
    HelpWindow* window = SharedWindow();
    return window ? window->browser : nullptr;
}

bool ShowHelpTopic(QWidget* owner, int contextNumber)
{
    LoadHelpResources();
    const QUrl url = HelpTopicUrl(contextNumber);
    // Tested before any window is made, so a missing or empty page leaves the screen unchanged.
    QFile page(ResourcePath(url));
    if (!page.open(QIODevice::ReadOnly) || page.size() == 0)
        return false;

    QPointer<HelpWindow>& window = SharedWindow();
    const bool created = !window;
    QWidget* home = owner ? owner->window() : nullptr;
    if (created)
        window = new HelpWindow(home);
    // Done before show, so a new window already belongs to an open dialog when it appears and is
    // not blocked by it.
    window->Follow(QApplication::activeModalWidget(), home);
    window->browser->setSource(url, QTextDocument::HtmlResource);
    // A page that yields no content counts as a failure. Only a window made by this call is closed
    // again; one that was already open stays.
    if (window->browser->document()->isEmpty()) {
        if (created)
            window->close();
        return false;
    }
    window->show();
    window->raise();
    window->activateWindow();
    return true;
}
