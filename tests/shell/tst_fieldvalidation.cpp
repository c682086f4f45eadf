// Reading edit fields as numbers: accepted texts, the exact prompt for each
// kind of refusal, and what happens to the field after a refusal.

#include "shell/FieldValidation.h"

#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>
#include <limits>
#include <memory>

namespace {

// Feeds text to the integer, positive-integer and floating-point field readers and checks the
// returned value, the prompt raised and the state left in the field. The table-driven cases go
// through one dispatcher that brings the readers' differing result types to an optional double, so
// a single table serves them. Prompts go through a replaceable function shared by the readers, so
// each test installs a capture before its first read and the old function returns when the capture
// leaves scope. The focus tests also need a real, active window, while the others work on bare
// line edits.
enum class Kind { Integer, PositiveInteger, Number };

// Captures prompts instead of showing boxes; restores the previous function.
class PromptCapture {
public:
    PromptCapture()
    {
        // The lambda holds this, so the object must stay where it is for as long as the function
        // is installed. The setter hands back the function it replaces, which the destructor
        // needs.
        m_previous = SetFieldPromptFunction([this](QWidget* field, const QString& text) {
            prompts << text;
            fields << field;
            // Runs after the recording, so a prompt raised from inside the hook would be listed
            // behind the one that caused it. The check is needed because calling an empty
            // std::function throws.
            if (onPrompt)
                onPrompt();
        });
    }
    ~PromptCapture() { SetFieldPromptFunction(m_previous); }

    QStringList prompts;
    QList<QWidget*> fields;
    std::function<void()> onPrompt;

private:
    FieldPromptFunction m_previous;
};

// A field and a second one to hold the focus, in an active window.
struct Form {
    Form()
    {
        // Passing the window as parent installs the layout. The window owns both line edits, so
        // the raw pointers are valid exactly as long as the Form lives.
        auto* layout = new QVBoxLayout(&window);
        field = new QLineEdit(&window);
        other = new QLineEdit(&window);
        layout->addWidget(field);
        layout->addWidget(other);
        window.show();
        // Activation is only requested here and completes later through the event loop, which is
        // why tests wait for it before relying on focus.
        window.activateWindow();
    }
    QWidget window;
    QLineEdit* field = nullptr;
    QLineEdit* other = nullptr;
};

// Bounds are doubles to suit the shared table columns. The integer cases cast them to int, which
// would drop a fraction, so integer rows must use whole bounds.
std::optional<double> Read(Kind kind, QLineEdit* field, double min, double max)
{
    switch (kind) {
    case Kind::Integer:
        // The condition tests whether a value is present, not whether it is nonzero: an accepted
        // "0" comes back as 0.0, not as nullopt.
        if (auto value = ReadIntField(field, int(min), int(max)))
            return *value;
        return std::nullopt;
    case Kind::PositiveInteger:
        if (auto value = ReadPositiveIntField(field, int(min), int(max)))
            return *value;
        return std::nullopt;
    case Kind::Number:
        break;
    }
    return ReadDoubleField(field, min, max);
}

} // namespace

// Lets Kind travel through the test table, which stores its cells by meta type. It has to stand
// before the first addColumn or QFETCH that uses Kind.
Q_DECLARE_METATYPE(Kind)

class TestFieldValidation : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs the slots by name: the _data slot fills the table, then read() runs once per
    // row.
    void read_data();
    void read();
    void refusalReturnsFocusAndSelectsText();
    void acceptedValueLeavesFocusAlone();
    void promptDuringPromptIsNotStacked();
    void writtenValuesReadBack_data();
    void writtenValuesReadBack();
};

void TestFieldValidation::read_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("prompt");

    const QString integer = QStringLiteral("Please enter an integer.");
    const QString number = QStringLiteral("Please enter a number.");
    const QString positive = QStringLiteral("Please enter a positive integer.");
    // Bounds are given as text, so a row states the exact spelling expected in the prompt instead
    // of repeating a number conversion that could be wrong in the same way.
    const auto intRange = [](const char* a, const char* b) {
        return QStringLiteral("Please enter an integer between %1 and %2.").arg(QLatin1String(a), QLatin1String(b));
    };
    const auto numRange = [](const char* a, const char* b) {
        return QStringLiteral("Please enter a number between %1 and %2.").arg(QLatin1String(a), QLatin1String(b));
    };

    const Kind I = Kind::Integer, P = Kind::PositiveInteger, D = Kind::Number;
    QTest::newRow("int plain") << I << "42" << 0.0 << 100.0 << true << 42.0 << QString();
    QTest::newRow("int blanks around") << I << "  -7\t" << -10.0 << 10.0 << true << -7.0 << QString();
    QTest::newRow("int plus sign") << I << "+5" << 0.0 << 10.0 << true << 5.0 << QString();
    QTest::newRow("int lower bound") << I << "-10" << -10.0 << 10.0 << true << -10.0 << QString();
    QTest::newRow("int upper bound") << I << "10" << -10.0 << 10.0 << true << 10.0 << QString();
    QTest::newRow("int below") << I << "-11" << -10.0 << 10.0 << false << 0.0 << intRange("-10", "10");
    QTest::newRow("int above") << I << "11" << -10.0 << 10.0 << false << 0.0 << intRange("-10", "10");
    QTest::newRow("int huge is out of range, not wrapped")
        << I << "99999999999999999999999" << 0.0 << 300.0 << false << 0.0 << intRange("0", "300");
    // This is -2^32: cut to 32 bits it would become 0, which lies within -10..10 and would be
    // accepted.
    QTest::newRow("int huge negative") << I << "-4294967296" << -10.0 << 10.0 << false << 0.0 << intRange("-10", "10");
    QTest::newRow("int empty") << I << "" << 0.0 << 10.0 << false << 0.0 << integer;
    QTest::newRow("int blank") << I << "   " << 0.0 << 10.0 << false << 0.0 << integer;
    QTest::newRow("int trailing letters") << I << "12abc" << 0.0 << 100.0 << false << 0.0 << integer;
    QTest::newRow("int fraction") << I << "1.5" << 0.0 << 10.0 << false << 0.0 << integer;
    // With automatic base detection this would read as 16, inside the range, so the row pins
    // decimal-only reading.
    QTest::newRow("int hex") << I << "0x10" << 0.0 << 100.0 << false << 0.0 << integer;
    QTest::newRow("int inner blank") << I << "1 2" << 0.0 << 100.0 << false << 0.0 << integer;
    QTest::newRow("int sign only") << I << "-" << -10.0 << 10.0 << false << 0.0 << integer;

    QTest::newRow("positive plain") << P << "50001" << 1024.0 << 65535.0 << true << 50001.0 << QString();
    QTest::newRow("positive zero allowed by range") << P << "0" << 0.0 << 300.0 << true << 0.0 << QString();
    QTest::newRow("positive below") << P << "80" << 1024.0 << 65535.0 << false << 0.0 << intRange("1024", "65535");
    QTest::newRow("positive above") << P << "301" << 0.0 << 300.0 << false << 0.0 << intRange("0", "300");
    // -5 is also below the minimum of 0, but the sign decides first: the expected prompt asks for
    // a positive integer and doesn't name the range.
    QTest::newRow("positive minus sign") << P << "-5" << 0.0 << 300.0 << false << 0.0 << positive;
    QTest::newRow("positive letters") << P << "abc" << 0.0 << 300.0 << false << 0.0 << positive;
    QTest::newRow("positive empty") << P << "" << 1024.0 << 65535.0 << false << 0.0 << positive;

    QTest::newRow("num plain") << D << "2.5" << -12.0 << 12.0 << true << 2.5 << QString();
    QTest::newRow("num negative") << D << "-0.25" << -12.0 << 12.0 << true << -0.25 << QString();
    QTest::newRow("num integer text") << D << "3" << -12.0 << 12.0 << true << 3.0 << QString();
    QTest::newRow("num leading point") << D << ".5" << -12.0 << 12.0 << true << 0.5 << QString();
    QTest::newRow("num trailing point") << D << "-3." << -12.0 << 12.0 << true << -3.0 << QString();
    QTest::newRow("num exponent") << D << "1e1" << -12.0 << 12.0 << true << 10.0 << QString();
    QTest::newRow("num exponent sign") << D << " 25E-1 " << -12.0 << 12.0 << true << 2.5 << QString();
    QTest::newRow("num bound") << D << "-12" << -12.0 << 12.0 << true << -12.0 << QString();
    QTest::newRow("num above") << D << "12.0001" << -12.0 << 12.0 << false << 0.0 << numRange("-12", "12");
    QTest::newRow("num fractional bounds") << D << "0.05" << 0.1 << 2.5 << false << 0.0 << numRange("0.1", "2.5");
    // Overflowing digits still count as a number, so the range prompt is due; the literal text
    // "inf" further down gets the "enter a number" prompt instead.
    QTest::newRow("num overflow") << D << "1e999" << -12.0 << 12.0 << false << 0.0 << numRange("-12", "12");
    // Too small for a double, the value collapses to 0, which is in range and therefore accepted.
    QTest::newRow("num underflow is zero") << D << "1e-999" << -12.0 << 12.0 << true << 0.0 << QString();
    QTest::newRow("num comma") << D << "2,5" << -12.0 << 12.0 << false << 0.0 << number;
    QTest::newRow("num trailing letters") << D << "12abc" << -100.0 << 100.0 << false << 0.0 << number;
    QTest::newRow("num bare exponent") << D << "1e" << -12.0 << 12.0 << false << 0.0 << number;
    QTest::newRow("num point only") << D << "." << -12.0 << 12.0 << false << 0.0 << number;
    QTest::newRow("num nan") << D << "nan" << -12.0 << 12.0 << false << 0.0 << number;
    QTest::newRow("num inf") << D << "inf" << -1e300 << 1e300 << false << 0.0 << number;
    // C's strtod would take this as 8, which is within the bounds, so the row fails if hexadecimal
    // floats get through.
    QTest::newRow("num hex") << D << "0x1p3" << -12.0 << 12.0 << false << 0.0 << number;
    QTest::newRow("num empty") << D << "" << -12.0 << 12.0 << false << 0.0 << number;
}

void TestFieldValidation::read()
{
    QFETCH(Kind, kind);
    QFETCH(QString, text);
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(bool, accepted);
    QFETCH(double, value);
    QFETCH(QString, prompt);

    PromptCapture capture;
    QLineEdit field;
    field.setText(text);
    const std::optional<double> result = Read(kind, &field, min, max);

    QCOMPARE(result.has_value(), accepted);
    if (accepted) {
        QCOMPARE(*result, value);
        QVERIFY(capture.prompts.isEmpty());
    } else {
        // Comparing the whole list also proves that there was exactly one prompt.
        QCOMPARE(capture.prompts, QStringList{prompt});
        QCOMPARE(capture.fields.value(0), &field);
    }
    // Holds for accepted text as well: "  -7\t" keeps its blanks and isn't rewritten as "-7".
    QCOMPARE(field.text(), text); // a refused value is left for the user to correct
}

void TestFieldValidation::refusalReturnsFocusAndSelectsText()
{
    PromptCapture capture;
    Form form;
    QVERIFY(QTest::qWaitForWindowActive(&form.window));
    // Focus is first moved to the other field, so finding it on the tested one later can only come
    // from the refusal.
    form.other->setFocus();
    QTRY_VERIFY(form.other->hasFocus());

    form.field->setText(QStringLiteral("400"));
    QVERIFY(!ReadIntField(form.field, 0, 300));
    QTRY_VERIFY(form.field->hasFocus());
    // With the whole text selected, the next keystroke replaces the refused value.
    QCOMPARE(form.field->selectedText(), QStringLiteral("400"));
}

void TestFieldValidation::acceptedValueLeavesFocusAlone()
{
    PromptCapture capture;
    Form form;
    QVERIFY(QTest::qWaitForWindowActive(&form.window));
    form.other->setFocus();
    QTRY_VERIFY(form.other->hasFocus());

    form.field->setText(QStringLiteral("3.5"));
    QCOMPARE(ReadDoubleField(form.field, -12.0, 12.0), std::optional<double>(3.5));
    QVERIFY(form.other->hasFocus());
    QVERIFY(capture.prompts.isEmpty());
}

// A page that re-reads its fields when one loses the focus is asked again
// while the first prompt is up (the prompt took the focus): that read fails
// too, but must not raise a second prompt on top of the first.
void TestFieldValidation::promptDuringPromptIsNotStacked()
{
    PromptCapture capture;
    QLineEdit first;
    QLineEdit second;
    first.setText(QStringLiteral("x"));
    second.setText(QStringLiteral("999"));
    bool innerRefused = false;
    bool reentered = false;
    // The hook runs while the outer read is still waiting on its prompt. Should the inner read
    // prompt after all, the flag stops endless recursion and the test fails on the prompt count
    // instead.
    capture.onPrompt = [&] {
        if (reentered)
            return;
        reentered = true;
        innerRefused = !ReadIntField(&second, 0, 10);
    };

    QVERIFY(!ReadIntField(&first, 0, 10));
    QVERIFY(innerRefused);
    // "x" raises the integer prompt; the inner read of "999" against 0..10 is refused silently.
    // The one recorded text is therefore the outer one.
    QCOMPARE(capture.prompts, QStringList{QStringLiteral("Please enter an integer.")});

    // Once the prompt is gone the next refusal is shown again.
    QVERIFY(!ReadIntField(&second, 0, 10));
    // The flag is still set, so the hook returned at once this time. "999" parses but exceeds 10,
    // hence the range wording.
    QCOMPARE(capture.prompts.size(), 2);
    QCOMPARE(capture.prompts.last(), QStringLiteral("Please enter an integer between 0 and 10."));
}

void TestFieldValidation::writtenValuesReadBack_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("whole") << -12.0 << "-12";
    QTest::newRow("quarter") << 0.25 << "0.25";
    // 0.1 has no exact binary form, so this row catches a writer that spells out the surplus
    // digits.
    QTest::newRow("tenth") << 0.1 << "0.1";
    QTest::newRow("rate") << 15.041 << "15.041";
    // The written form uses an exponent, so the reader has to accept that notation for the round
    // trip to work.
    QTest::newRow("tiny") << 1e-7 << "1e-07";
    QTest::newRow("zero") << 0.0 << "0";
}

// Members are written back into their fields after every read; a value must
// survive the round trip unchanged, or a re-read would drift.
void TestFieldValidation::writtenValuesReadBack()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    PromptCapture capture;
    QLineEdit field;
    WriteDoubleField(&field, value);
    QCOMPARE(field.text(), text);
    // Optionals are compared with plain ==, so the value must match exactly, without the tolerance
    // QCOMPARE grants bare doubles. The wide limits keep the range check out of the result.
    QCOMPARE(ReadDoubleField(&field, -1e9, 1e9), std::optional<double>(value));

    WriteIntField(&field, -300);
    // -300 is also the lower limit, so the inclusive bound is exercised along with the sign.
    QCOMPARE(ReadIntField(&field, -300, 300), std::optional<int>(-300));
    QVERIFY(capture.prompts.isEmpty());
}

// Line edits need a running QApplication, which this main function creates before the slots run.
QTEST_MAIN(TestFieldValidation)
#include "tst_fieldvalidation.moc"
