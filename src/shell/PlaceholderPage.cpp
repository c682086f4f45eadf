/*
 * Fills a page with one centred, greyed-out label that names the page and says it is not
 * available.
 */
#include "shell/PlaceholderPage.h"

#include <QLabel>
#include <QVBoxLayout>

CPlaceholderPage::CPlaceholderPage(const QString& caption, QWidget* parent)
    : QWidget(parent), m_caption(caption)
{
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(tr("The %1 page is not available in this version.").arg(caption), this);
    label->setAlignment(Qt::AlignCenter);
    label->setEnabled(false);
    layout->addWidget(label);
}
