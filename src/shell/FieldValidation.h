#pragma once
// Reading edit fields as numbers, the one way every page does it.
//
// A read either yields a value inside the given range or shows the standard
// prompt ("Please enter an integer.", "Please enter a number.", "Please enter
// a positive integer.", "Please enter an integer between %1 and %2.",
// "Please enter a number between %1 and %2."), puts the focus back into the
// field with its text selected, and yields nothing, so the caller stops and
// neither uses nor stores the failing value.
//
// Accepted text: optional blanks, an optional sign, the digits, optional
// blanks. Integers are decimal only ("0x10", "12abc", "1.5" are refused);
// numbers may have a fraction and an exponent ("1e1", ".5", "-3.") and are
// read with '.' as the decimal point whatever the locale. "inf" and "nan"
// are not numbers.
//
// User-interface thread only.

#include <QString>

#include <functional>
#include <optional>

class QLineEdit;
class QWidget;

// "Please enter an integer." for text that is not an integer.
std::optional<int> ReadIntField(QLineEdit* field, int min, int max);
// Unsigned fields: text that is not a whole number without a minus sign gives
// "Please enter a positive integer."; 0 counts as positive when min allows it.
std::optional<int> ReadPositiveIntField(QLineEdit* field, int min, int max);
std::optional<double> ReadDoubleField(QLineEdit* field, double min, double max);

// Writing a member back into its field: integers in decimal, numbers with up
// to 15 significant digits and no trailing zeros ("0.25", "-12", "1e-07").
void WriteIntField(QLineEdit* field, int value);
void WriteDoubleField(QLineEdit* field, double value);

// The bounds as the prompts show them: integers in decimal, numbers with up
// to 15 significant digits ("-12", "0.5", "1e+20").
QString FormatIntBound(int value);
QString FormatDoubleBound(double value);

// Checks without any user interface: the prompt the text deserves, or an
// empty string with *value set when the text is acceptable.
QString CheckIntText(const QString& text, int min, int max, int* value);
QString CheckPositiveIntText(const QString& text, int min, int max, int* value);
QString CheckDoubleText(const QString& text, double min, double max, double* value);

// Where prompts go. The default shows a warning box titled "Marrowtide" with
// an OK button, parented to the field's window. Tests install their own to
// capture the text. Returns the previous function; an empty function
// restores the default.
using FieldPromptFunction = std::function<void(QWidget* field, const QString& text)>;
FieldPromptFunction SetFieldPromptFunction(FieldPromptFunction prompt);
