#pragma once
// INDI properties as the protocol carries them: vectors of numbers,
// switches, texts or lights with a state, a permission and (for switches) a
// rule, and the XML texts a device sends about them (def*Vector,
// set*Vector, message, delProperty). Numbers are read as decimal or
// sexagesimal text ("12:30:00", "-5 07 09") and written with INDI's
// printf formats, "%m" included (sexagesimal, "%010.6m" gives "hh:mm:ss").
//
// Pure: no sockets, no clock but the time stamp each text carries (UTC).

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace indi {

enum class State { Idle, Ok, Busy, Alert };
enum class Perm { ReadOnly, WriteOnly, ReadWrite };
enum class Rule { OneOfMany, AtMostOne, AnyOfMany };
enum class Kind { Number, Switch, Text, Light };

const char* StateText(State state);   // "Idle", "Ok", "Busy", "Alert"
const char* PermText(Perm perm);      // "ro", "wo", "rw"
const char* RuleText(Rule rule);      // "OneOfMany", "AtMostOne", "AnyOfMany"
const char* KindText(Kind kind);      // "Number", "Switch", "Text", "Light"
std::optional<Kind> KindOf(const QString& tagSuffix);

struct Element {
    QString name;
    QString label;
    // Number: value, bounds, step and printf format.
    double number = 0.0;
    double min = 0.0, max = 0.0, step = 0.0;
    QString format = QStringLiteral("%g");
    // Switch: on or off.
    bool on = false;
    // Text.
    QString text;
    // Light.
    State light = State::Idle;
};

struct Property {
    Kind kind = Kind::Number;
    QString device;
    QString name;
    QString label;
    QString group;
    State state = State::Idle;
    Perm perm = Perm::ReadWrite;
    Rule rule = Rule::OneOfMany;
    int timeoutSeconds = 60;
    std::vector<Element> elements;

    Element* Find(const QString& elementName);
    const Element* Find(const QString& elementName) const;
    // Switches: every element off but the named one (none for an empty name).
    void SelectOnly(const QString& elementName);
    // Switches: the first element that is on, empty when none.
    QString OnElement() const;
};

// The texts a device sends. timestamp: UTC, written "YYYY-MM-DDTHH:MM:SS".
QByteArray DefText(const Property& property, const QDateTime& timestamp);
QByteArray SetText(const Property& property, const QDateTime& timestamp, const QString& message = {});
QByteArray MessageText(const QString& device, const QString& message, const QDateTime& timestamp);
QByteArray DelPropertyText(const QString& device, const QString& name, const QDateTime& timestamp,
                           const QString& message = {});

// "Idle", "Ok", "Busy", "Alert"; nothing for any other text.
std::optional<State> ParseState(const QString& text);
// Decimal ("12.5", "-0.25", "1e3") or sexagesimal with ":", " " or ";"
// between the parts ("12:30", "-00:30:00", "5 07 09.5"); the sign of the
// first part holds for the whole value. Nothing for anything else.
std::optional<double> ParseNumber(const QString& text);
// A value written with a printf format of INDI: "%f", "%g", "%e", "%d"
// forms, or "%<w>.<f>m" (sexagesimal: f 3 gives hh:mm, 5 hh:mm.m, 6
// hh:mm:ss, 8 hh:mm:ss.s, 9 hh:mm:ss.ss). Seconds never print as 60.
QString FormatNumber(const QString& format, double value);

} // namespace indi
