#pragma once
// A label that stands before a field and names it: accessibility tools read
// the field's name from its label instead of from the group box around it.

#include <QLabel>
#include <QString>
#include <QWidget>

inline QLabel* MakeFieldCaption(const QString& text, QWidget* field)
{
    auto* label = new QLabel(text, field->parentWidget());
    label->setBuddy(field);
    return label;
}
