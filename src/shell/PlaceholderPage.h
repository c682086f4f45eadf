#pragma once
// A page whose controls are not built yet: it carries its caption only.

#include <QWidget>

class CPlaceholderPage : public QWidget {
    Q_OBJECT
public:
    CPlaceholderPage(const QString& caption, QWidget* parent = nullptr);
    QString Caption() const { return m_caption; }

private:
    QString m_caption;
};
