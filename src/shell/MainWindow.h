#pragma once
#include <QWidget>

// Placeholder main window; replaced by the property sheet.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
};
