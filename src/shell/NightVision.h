#pragma once
// Night vision: every window of the program in deep red on black, so that
// the observer's eyes stay dark-adapted. One application palette, one small
// style sheet and a style that tints the standard icons; widgets need
// nothing of their own. Remembered in "Settings"/"NightVision".
//
// User-interface thread only.

#include <QColor>
#include <QObject>
#include <QPalette>
#include <QString>

class QAbstractButton;
class QApplication;

class NightVision : public QObject {
    Q_OBJECT
public:
    static NightVision& Instance();

    // Once, after the QApplication exists: installs the icon-tinting style
    // and applies the stored choice.
    static void Install(QApplication& application);

    bool IsOn() const { return m_on; }
    // Switches every window; stores the choice.
    void SetOn(bool on);
    void Toggle() { SetOn(!m_on); }
    // A check box that shows and sets the mode: a click, the keyboard and an
    // accessibility tool's "Toggle" action (which changes the state without
    // a click) all switch it; a change from elsewhere (the shortcut) shows
    // in the box.
    void Bind(QAbstractButton* box);

    // The palette of night vision.
    static QPalette NightPalette();
    // A colour as night vision shows it: its brightness in red.
    static QColor Reddened(const QColor& colour);
    // The help pages' style sheet for the current mode.
    QString HelpStyleSheet() const;

signals:
    void Changed(bool on);

private:
    NightVision() = default;
    bool m_on = false;
    bool m_installed = false;
    bool m_dayCaptured = false;
    QPalette m_dayPalette;
};
