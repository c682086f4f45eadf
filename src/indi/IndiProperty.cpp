#include "indi/IndiProperty.h"

#include <QRegularExpression>
#include <QStringList>
#include <QXmlStreamWriter>

#include <cmath>
#include <cstdint>

namespace indi {

const char* StateText(State state)
{
    switch (state) {
    case State::Idle: return "Idle";
    case State::Ok: return "Ok";
    case State::Busy: return "Busy";
    case State::Alert: return "Alert";
    }
    return "Idle";
}

const char* PermText(Perm perm)
{
    switch (perm) {
    case Perm::ReadOnly: return "ro";
    case Perm::WriteOnly: return "wo";
    case Perm::ReadWrite: return "rw";
    }
    return "ro";
}

const char* RuleText(Rule rule)
{
    switch (rule) {
    case Rule::OneOfMany: return "OneOfMany";
    case Rule::AtMostOne: return "AtMostOne";
    case Rule::AnyOfMany: return "AnyOfMany";
    }
    return "OneOfMany";
}

const char* KindText(Kind kind)
{
    switch (kind) {
    case Kind::Number: return "Number";
    case Kind::Switch: return "Switch";
    case Kind::Text: return "Text";
    case Kind::Light: return "Light";
    }
    return "Number";
}

std::optional<Kind> KindOf(const QString& tagSuffix)
{
    for (Kind kind : {Kind::Number, Kind::Switch, Kind::Text, Kind::Light})
        if (tagSuffix == QLatin1String(KindText(kind)))
            return kind;
    return std::nullopt;
}

Element* Property::Find(const QString& elementName)
{
    for (Element& e : elements)
        if (e.name == elementName)
            return &e;
    return nullptr;
}

const Element* Property::Find(const QString& elementName) const
{
    return const_cast<Property*>(this)->Find(elementName);
}

void Property::SelectOnly(const QString& elementName)
{
    for (Element& e : elements)
        e.on = e.name == elementName;
}

QString Property::OnElement() const
{
    for (const Element& e : elements)
        if (e.on)
            return e.name;
    return {};
}

namespace {

QString Stamp(const QDateTime& timestamp)
{
    return timestamp.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

QString ElementValue(Kind kind, const Element& e)
{
    switch (kind) {
    case Kind::Number: return FormatNumber(e.format, e.number);
    case Kind::Switch: return e.on ? QStringLiteral("On") : QStringLiteral("Off");
    case Kind::Text: return e.text;
    case Kind::Light: return QString::fromLatin1(StateText(e.light));
    }
    return {};
}

void WriteElement(QXmlStreamWriter& xml, const QString& tag, Kind kind, const Element& e, bool definition)
{
    xml.writeStartElement(tag);
    xml.writeAttribute(QStringLiteral("name"), e.name);
    if (definition) {
        xml.writeAttribute(QStringLiteral("label"), e.label.isEmpty() ? e.name : e.label);
        if (kind == Kind::Number) {
            xml.writeAttribute(QStringLiteral("format"), e.format);
            xml.writeAttribute(QStringLiteral("min"), QString::number(e.min, 'g', 12));
            xml.writeAttribute(QStringLiteral("max"), QString::number(e.max, 'g', 12));
            xml.writeAttribute(QStringLiteral("step"), QString::number(e.step, 'g', 12));
        }
    }
    xml.writeCharacters(ElementValue(kind, e));
    xml.writeEndElement();
}

} // namespace

QByteArray DefText(const Property& p, const QDateTime& timestamp)
{
    QByteArray out;
    QXmlStreamWriter xml(&out);
    const QString kind = QString::fromLatin1(KindText(p.kind));
    xml.writeStartElement(QStringLiteral("def") + kind + QStringLiteral("Vector"));
    xml.writeAttribute(QStringLiteral("device"), p.device);
    xml.writeAttribute(QStringLiteral("name"), p.name);
    xml.writeAttribute(QStringLiteral("label"), p.label.isEmpty() ? p.name : p.label);
    xml.writeAttribute(QStringLiteral("group"), p.group);
    xml.writeAttribute(QStringLiteral("state"), QString::fromLatin1(StateText(p.state)));
    if (p.kind != Kind::Light) {
        xml.writeAttribute(QStringLiteral("perm"), QString::fromLatin1(PermText(p.perm)));
        xml.writeAttribute(QStringLiteral("timeout"), QString::number(p.timeoutSeconds));
    }
    if (p.kind == Kind::Switch)
        xml.writeAttribute(QStringLiteral("rule"), QString::fromLatin1(RuleText(p.rule)));
    xml.writeAttribute(QStringLiteral("timestamp"), Stamp(timestamp));
    for (const Element& e : p.elements)
        WriteElement(xml, QStringLiteral("def") + kind, p.kind, e, true);
    xml.writeEndElement();
    out += '\n';
    return out;
}

QByteArray SetText(const Property& p, const QDateTime& timestamp, const QString& message)
{
    QByteArray out;
    QXmlStreamWriter xml(&out);
    const QString kind = QString::fromLatin1(KindText(p.kind));
    xml.writeStartElement(QStringLiteral("set") + kind + QStringLiteral("Vector"));
    xml.writeAttribute(QStringLiteral("device"), p.device);
    xml.writeAttribute(QStringLiteral("name"), p.name);
    xml.writeAttribute(QStringLiteral("state"), QString::fromLatin1(StateText(p.state)));
    if (p.kind != Kind::Light)
        xml.writeAttribute(QStringLiteral("timeout"), QString::number(p.timeoutSeconds));
    xml.writeAttribute(QStringLiteral("timestamp"), Stamp(timestamp));
    if (!message.isEmpty())
        xml.writeAttribute(QStringLiteral("message"), message);
    for (const Element& e : p.elements)
        WriteElement(xml, QStringLiteral("one") + kind, p.kind, e, false);
    xml.writeEndElement();
    out += '\n';
    return out;
}

QByteArray MessageText(const QString& device, const QString& message, const QDateTime& timestamp)
{
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.writeEmptyElement(QStringLiteral("message"));
    xml.writeAttribute(QStringLiteral("device"), device);
    xml.writeAttribute(QStringLiteral("timestamp"), Stamp(timestamp));
    xml.writeAttribute(QStringLiteral("message"), message);
    xml.writeEndDocument();
    out += '\n';
    return out;
}

QByteArray DelPropertyText(const QString& device, const QString& name, const QDateTime& timestamp,
                           const QString& message)
{
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.writeEmptyElement(QStringLiteral("delProperty"));
    xml.writeAttribute(QStringLiteral("device"), device);
    if (!name.isEmpty())
        xml.writeAttribute(QStringLiteral("name"), name);
    xml.writeAttribute(QStringLiteral("timestamp"), Stamp(timestamp));
    if (!message.isEmpty())
        xml.writeAttribute(QStringLiteral("message"), message);
    xml.writeEndDocument();
    out += '\n';
    return out;
}

std::optional<State> ParseState(const QString& text)
{
    for (State state : {State::Idle, State::Ok, State::Busy, State::Alert})
        if (text == QLatin1String(StateText(state)))
            return state;
    return std::nullopt;
}

std::optional<double> ParseNumber(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    bool ok = false;
    const double plain = trimmed.toDouble(&ok);
    if (ok)
        return std::isfinite(plain) ? std::optional<double>(plain) : std::nullopt;
    static const QRegularExpression separators(QStringLiteral("[: ;]+"));
    const QStringList parts = trimmed.split(separators);
    if (parts.size() < 2 || parts.size() > 3)
        return std::nullopt;
    double value = 0.0;
    double scale = 1.0;
    bool negative = false;
    for (int i = 0; i < parts.size(); ++i) {
        QString part = parts.at(i);
        if (i == 0 && part.startsWith(QLatin1Char('-'))) {
            negative = true;
            part = part.mid(1);
        } else if (i == 0 && part.startsWith(QLatin1Char('+'))) {
            part = part.mid(1);
        }
        if (part.isEmpty() || part.startsWith(QLatin1Char('-')) || part.startsWith(QLatin1Char('+')))
            return std::nullopt;
        const double v = part.toDouble(&ok);
        if (!ok || !std::isfinite(v) || (i > 0 && v >= 60.0))
            return std::nullopt;
        value += v / scale;
        scale *= 60.0;
    }
    return negative ? -value : value;
}

namespace {

QString Sexagesimal(int width, int precision, double value)
{
    int64_t fracBase = 60;
    switch (precision) {
    case 9: fracBase = 360000; break;
    case 8: fracBase = 36000; break;
    case 6: fracBase = 3600; break;
    case 5: fracBase = 600; break;
    default: fracBase = 60; break;
    }
    const bool negative = value < 0.0;
    const auto total = static_cast<int64_t>(std::llround(std::fabs(value) * static_cast<double>(fracBase)));
    const int64_t whole = total / fracBase;
    const int64_t frac = total % fracBase;
    QString head = (negative ? QStringLiteral("-") : QString()) + QString::number(whole);
    const int headWidth = width - precision;
    if (head.size() < headWidth)
        head = QString(headWidth - head.size(), QLatin1Char(' ')) + head;
    auto two = [](int64_t v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    switch (fracBase) {
    case 360000: return head + ':' + two(frac / 6000) + ':' + two(frac % 6000 / 100) + '.' + two(frac % 100);
    case 36000: return head + ':' + two(frac / 600) + ':' + two(frac % 600 / 10) + '.' + QString::number(frac % 10);
    case 3600: return head + ':' + two(frac / 60) + ':' + two(frac % 60);
    case 600: return head + ':' + two(frac / 10) + '.' + QString::number(frac % 10);
    default: return head + ':' + two(frac);
    }
}

} // namespace

QString FormatNumber(const QString& format, double value)
{
    static const QRegularExpression sexa(QStringLiteral("^%0?(\\d*)\\.(\\d+)m$"));
    static const QRegularExpression floating(QStringLiteral("^%[-+ 0#]*\\d{0,2}(\\.\\d{0,2})?[fgeEG]$"));
    static const QRegularExpression integer(QStringLiteral("^%[-+ 0]*\\d{0,2}[di]$"));
    const QRegularExpressionMatch m = sexa.match(format);
    if (m.hasMatch())
        return Sexagesimal(m.captured(1).toInt(), m.captured(2).toInt(), value);
    if (floating.match(format).hasMatch())
        return QString::asprintf(format.toLatin1().constData(), value);
    if (integer.match(format).hasMatch())
        return QString::asprintf(format.toLatin1().constData(), static_cast<int>(std::lround(value)));
    return QString::number(value, 'g', 10);
}

} // namespace indi
