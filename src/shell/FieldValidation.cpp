/*
 * Turns the text of an edit field into a checked number, or into the prompt that says why it was
 * refused. The Read functions pass the text to the matching Check function, which parses it
 * strictly and then tests the range, and they hand the resulting prompt to Finish. An empty prompt
 * means success; otherwise Finish shows it through the replaceable prompt function and returns
 * nothing. That function and the flag against nested prompts are shared by all fields.
 */
#include "shell/FieldValidation.h"

#include <QLineEdit>
#include <QMessageBox>

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace {

const char* const kIntegerPrompt = "Please enter an integer.";
const char* const kNumberPrompt = "Please enter a number.";
const char* const kPositivePrompt = "Please enter a positive integer.";
const char* const kIntegerRangePrompt = "Please enter an integer between %1 and %2.";
const char* const kNumberRangePrompt = "Please enter a number between %1 and %2.";

void ShowPromptBox(QWidget* field, const QString& text)
{
    QMessageBox::warning(field ? field->window() : nullptr, QStringLiteral("Marrowtide"), text);
}

FieldPromptFunction& PromptFunction()
{
    // Built on first use and returned by reference, so SetFieldPromptFunction can assign to it in
    // place.
    static FieldPromptFunction prompt = ShowPromptBox;
    return prompt;
}

// Set while a prompt is up: the prompt takes the focus from the field, and a
// page that re-reads on focus loss would otherwise stack prompt on prompt.
bool g_prompting = false;

bool IsDigit(QChar c)
{
    // ASCII digits only: ParseWholeNumber subtracts '0' from the character code, which would give
    // nonsense for the digits of other scripts.
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Decimal whole number with an optional sign (a minus only if allowed).
// Values beyond the 64-bit range saturate, which keeps them out of range.
bool ParseWholeNumber(const QString& raw, bool allowMinus, long long* value)
{
    const QString text = raw.trimmed();
    int i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        if (negative && !allowMinus)
            return false;
        ++i;
    }
    // Empty text, blanks alone and a lone sign all end here.
    if (i == text.size())
        return false;
    // Below this limit, ten times the magnitude plus 9 still fits in 64 bits. At or above it
    // further digits are checked but no longer added, and the value is already far outside the
    // range of an int.
    constexpr long long kLimit = std::numeric_limits<long long>::max() / 10 - 10;
    long long magnitude = 0;
    for (; i < text.size(); ++i) {
        if (!IsDigit(text[i]))
            return false;
        if (magnitude < kLimit)
            magnitude = magnitude * 10 + (text[i].unicode() - '0');
    }
    *value = negative ? -magnitude : magnitude;
    return true;
}

// [+-] (digits [. digits] | . digits) [(e|E) [+-] digits], read in the C
// locale. Overflow gives an infinity (out of every range), underflow zero.
bool ParseDecimalNumber(const QString& raw, double* value)
{
    // The grammar is walked by hand first, because from_chars would accept "inf" and "nan" and
    // would stop quietly at trailing text. The sign is taken off here since from_chars refuses a
    // leading plus: "-3.5e2" is read as 350 and then negated.
    const std::string text = raw.trimmed().toStdString();
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    const std::size_t mantissaStart = i;
    std::size_t digits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        ++i;
        ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            ++i;
            ++digits;
        }
    }
    // Digits on both sides of the point count together, so ".5" and "3." pass while "." fails.
    if (digits == 0)
        return false;
    bool negativeExponent = false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            negativeExponent = text[i++] == '-';
        std::size_t exponentDigits = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            ++i;
            ++exponentDigits;
        }
        if (exponentDigits == 0)
            return false;
    }
    if (i != text.size())
        return false;

    double magnitude = 0.0;
    const auto result = std::from_chars(text.data() + mantissaStart, text.data() + text.size(), magnitude);
    // from_chars leaves magnitude unchanged here, so the sign of the exponent decides: "1e400"
    // becomes infinity, "1e-400" zero.
    if (result.ec == std::errc::result_out_of_range)
        magnitude = negativeExponent ? 0.0 : std::numeric_limits<double>::infinity();
    else if (result.ec != std::errc() || result.ptr != text.data() + text.size())
        return false;
    *value = negative ? -magnitude : magnitude;
    return true;
}

QString IntRangePrompt(int min, int max)
{
    return QString::fromLatin1(kIntegerRangePrompt).arg(FormatIntBound(min), FormatIntBound(max));
}

template <typename T>
std::optional<T> Finish(QLineEdit* field, const QString& prompt, T value)
{
    // The emptiness of the prompt alone marks success; with a prompt, value is ignored.
    if (prompt.isEmpty())
        return value;
    // A read made while a prompt is up still fails, but shows nothing and leaves the focus alone.
    if (!g_prompting) {
        g_prompting = true;
        // A copy, so the function being run stays alive even if it installs another.
        const FieldPromptFunction show = PromptFunction();
        show(field, prompt);
        g_prompting = false;
        if (field) {
            field->setFocus(Qt::OtherFocusReason);
            field->selectAll();
        }
    }
    return std::nullopt;
}

} // namespace

QString FormatIntBound(int value)
{
    return QString::number(value);
}

QString FormatDoubleBound(double value)
{
    return QString::number(value, 'g', 15);
}

QString CheckIntText(const QString& text, int min, int max, int* value)
{
    long long parsed = 0;
    if (!ParseWholeNumber(text, true, &parsed))
        return QString::fromLatin1(kIntegerPrompt);
    // Compared as 64-bit values before the cast, so a number too large for an int is refused
    // instead of wrapping. On refusal *value keeps what it held.
    if (parsed < min || parsed > max)
        return IntRangePrompt(min, max);
    *value = static_cast<int>(parsed);
    return {};
}

QString CheckPositiveIntText(const QString& text, int min, int max, int* value)
{
    long long parsed = 0;
    // With a minus disallowed, "-5" gets the positive-integer prompt and not the range prompt, and
    // so does "-0".
    if (!ParseWholeNumber(text, false, &parsed))
        return QString::fromLatin1(kPositivePrompt);
    if (parsed < min || parsed > max)
        return IntRangePrompt(min, max);
    *value = static_cast<int>(parsed);
    return {};
}

QString CheckDoubleText(const QString& text, double min, double max, double* value)
{
    double parsed = 0.0;
    if (!ParseDecimalNumber(text, &parsed))
        return QString::fromLatin1(kNumberPrompt);
    // Written as a negated "inside" test so that a comparison with NaN would count as out of
    // range.
    if (!(parsed >= min && parsed <= max))
        return QString::fromLatin1(kNumberRangePrompt).arg(FormatDoubleBound(min), FormatDoubleBound(max));
    *value = parsed;
    return {};
}

std::optional<int> ReadIntField(QLineEdit* field, int min, int max)
{
    int value = 0;
    // A null field reads as empty text, which gives the integer prompt.
    const QString prompt = CheckIntText(field ? field->text() : QString(), min, max, &value);
    return Finish(field, prompt, value);
}

std::optional<int> ReadPositiveIntField(QLineEdit* field, int min, int max)
{
    int value = 0;
    const QString prompt = CheckPositiveIntText(field ? field->text() : QString(), min, max, &value);
    return Finish(field, prompt, value);
}

std::optional<double> ReadDoubleField(QLineEdit* field, double min, double max)
{
    double value = 0.0;
    const QString prompt = CheckDoubleText(field ? field->text() : QString(), min, max, &value);
    return Finish(field, prompt, value);
}

void WriteIntField(QLineEdit* field, int value)
{
    field->setText(QString::number(value));
}

void WriteDoubleField(QLineEdit* field, double value)
{
    // Fifteen digits show 0.1 as "0.1" without binary noise. QString::number writes '.' in every
    // locale, so ReadDoubleField can read the text back.
    field->setText(QString::number(value, 'g', 15));
}

FieldPromptFunction SetFieldPromptFunction(FieldPromptFunction prompt)
{
    // Copied before the assignment below overwrites it, so that the caller can put it back later.
    FieldPromptFunction previous = PromptFunction();
    PromptFunction() = prompt ? std::move(prompt) : FieldPromptFunction(ShowPromptBox);
    return previous;
}
