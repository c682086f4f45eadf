/*
 * Sets the window title; the base class does the rest.
 */
#include "shell/MainWindow.h"

MainWindow::MainWindow(QWidget* parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Marrowtide for Astro-Physics GTO Series Mounts"));
}
