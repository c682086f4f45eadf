#include "shell/NightVision.h"

#include <QAbstractButton>

#include "shell/SettingsStore.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QWidget>

namespace {

const QString kSettings = QStringLiteral("Settings");
const QString kKey = QStringLiteral("NightVision");

// Only what the palette cannot say: tool tips have a palette of their own.
const char* const kNightStyleSheet =
    "QToolTip { color: #d00000; background-color: #1a0000; border: 1px solid #500000; }";

const char* const kNightHelpStyle =
    "body { font-family: sans-serif; color: #c00000; background-color: #000000; }\n"
    "h1 { color: #e00000; font-size: x-large; }\n"
    "h2 { color: #e00000; font-size: large; margin-top: 14px; }\n"
    "a { color: #ff2020; }\n"
    "p.nav { font-size: small; }\n"
    "p.caution { background-color: #200000; }\n"
    "table.controls { border-collapse: collapse; }\n"
    "table.controls td, table.controls th { padding: 3px; }\n"
    "th { background-color: #1a0000; text-align: left; }\n";

// Tints the standard icons (message boxes, dialogs) red while night vision is on.
class NightStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    // The style stays installed in both modes, so the mode is checked on each call. Every size the
    // icon offers is tinted separately.
    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const override
    {
        const QIcon base = QProxyStyle::standardIcon(icon, option, widget);
        if (!NightVision::Instance().IsOn() || base.isNull())
            return base;
        QIcon tinted;
        for (const QSize& size : base.availableSizes()) {
            // This format gives 32-bit pixels with unmultiplied alpha, which the cast to QRgb
            // below relies on; Reddened then works on the true colour and keeps the alpha.
            QImage image = base.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
            for (int y = 0; y < image.height(); ++y) {
                auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
                for (int x = 0; x < image.width(); ++x)
                    line[x] = NightVision::Reddened(QColor::fromRgba(line[x])).rgba();
            }
            tinted.addPixmap(QPixmap::fromImage(image));
        }
        // An icon that lists no sizes leaves nothing to tint and is returned in its own colours.
        return tinted.isNull() ? base : tinted;
    }
};

} // namespace

NightVision& NightVision::Instance()
{
    static NightVision instance;
    return instance;
}

void NightVision::Install(QApplication& application)
{
    NightVision& night = Instance();
    if (!night.m_installed) {
        night.m_installed = true;
        QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
        // The proxy style takes ownership of the Fusion style, and the application takes ownership
        // of the proxy.
        application.setStyle(new NightStyle(fusion));
        night.m_dayPalette = application.style()->standardPalette();
        night.m_dayCaptured = true;
    }
    night.SetOn(SettingsStore::ReadFlag(kSettings, kKey, false));
}

QColor NightVision::Reddened(const QColor& colour)
{
    // Perceived brightness, shown as red only.
    const int grey = (colour.red() * 30 + colour.green() * 59 + colour.blue() * 11) / 100;
    // The weights add up to 100, so the result stays within 0 to 255: white gives 255, pure green
    // 255 * 59 / 100 = 150.
    return QColor(grey, 0, 0, colour.alpha());
}

QPalette NightVision::NightPalette()
{
    const QColor black(0, 0, 0);
    const QColor text(210, 0, 0);
    const QColor dimText(110, 0, 0);
    QPalette p;
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        p.setColor(group, QPalette::Window, black);
        p.setColor(group, QPalette::WindowText, disabled ? dimText : text);
        p.setColor(group, QPalette::Base, QColor(14, 0, 0));
        p.setColor(group, QPalette::AlternateBase, QColor(26, 0, 0));
        p.setColor(group, QPalette::Text, disabled ? dimText : text);
        p.setColor(group, QPalette::PlaceholderText, dimText);
        p.setColor(group, QPalette::Button, QColor(34, 0, 0));
        p.setColor(group, QPalette::ButtonText, disabled ? dimText : QColor(225, 0, 0));
        p.setColor(group, QPalette::BrightText, QColor(255, 40, 40));
        p.setColor(group, QPalette::Light, QColor(90, 0, 0));
        p.setColor(group, QPalette::Midlight, QColor(60, 0, 0));
        p.setColor(group, QPalette::Mid, QColor(45, 0, 0));
        p.setColor(group, QPalette::Dark, QColor(24, 0, 0));
        p.setColor(group, QPalette::Shadow, black);
        p.setColor(group, QPalette::Highlight, disabled ? QColor(50, 0, 0) : QColor(110, 0, 0));
        p.setColor(group, QPalette::HighlightedText, QColor(255, 60, 60));
        p.setColor(group, QPalette::Link, QColor(255, 40, 40));
        p.setColor(group, QPalette::LinkVisited, QColor(170, 20, 20));
        p.setColor(group, QPalette::ToolTipBase, QColor(26, 0, 0));
        p.setColor(group, QPalette::ToolTipText, text);
    }
    return p;
}

void NightVision::SetOn(bool on)
{
    const bool changed = on != m_on;
    // Set before the palette and style sheet change, so an icon requested during the restyling
    // already gets the new mode.
    m_on = on;
    SettingsStore::WriteInt(kSettings, kKey, on ? 1 : 0);
    if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // Reached without a day palette only if Install has not run; the current palette is then
        // kept before it is replaced.
        if (!m_dayCaptured) {
            m_dayPalette = QApplication::palette();
            m_dayCaptured = true;
        }
        QApplication::setPalette(on ? NightPalette() : m_dayPalette);
        application->setStyleSheet(on ? QString::fromLatin1(kNightStyleSheet) : QString());
    }
    // Emitted last, so a receiver that asks for HelpStyleSheet gets the new mode's sheet. Setting
    // the same mode again stores and applies it but emits nothing.
    if (changed)
        emit Changed(on);
}

void NightVision::Bind(QAbstractButton* box)
{
    box->setCheckable(true);
    box->setChecked(m_on);
    connect(box, &QAbstractButton::toggled, this, [this](bool on) {
        if (on != m_on)
            SetOn(on);
    });
    connect(this, &NightVision::Changed, box, [box](bool on) {
        const QSignalBlocker block(box);
        box->setChecked(on);
    });
}

QString NightVision::HelpStyleSheet() const
{
    if (m_on)
        return QString::fromLatin1(kNightHelpStyle);
    QFile css(QStringLiteral(":/help/help.css"));
    // If the resource cannot be opened, the result is an empty string.
    return css.open(QIODevice::ReadOnly) ? QString::fromUtf8(css.readAll()) : QString();
}
