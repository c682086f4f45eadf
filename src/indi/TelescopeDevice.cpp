#include "indi/TelescopeDevice.h"

#include <QPointer>

#include <cmath>

namespace indi {

namespace {

using Direction = TelescopeOperations::Direction;
using Position = TelescopeOperations::Position;

const QString kMain = QStringLiteral("Main Control");
const QString kMotion = QStringLiteral("Motion Control");
const QString kGuide = QStringLiteral("Guide");
const QString kSite = QStringLiteral("Site Management");
const QString kInfo = QStringLiteral("General Info");
const QString kOptions = QStringLiteral("Options");

// TELESCOPE_INTERFACE | GUIDER_INTERFACE
constexpr int kDriverInterface = 0x1 | 0x4;

// Names that stay defined while Marrowtide is not connected.
bool AlwaysDefined(const QString& name)
{
    return name == QLatin1String("CONNECTION") || name == QLatin1String("DRIVER_INFO");
}

Element Number(const char* name, const char* label, const char* format, double min, double max, double step,
               double value = 0.0)
{
    Element e;
    e.name = QString::fromLatin1(name);
    e.label = QString::fromLatin1(label);
    e.format = QString::fromLatin1(format);
    e.min = min;
    e.max = max;
    e.step = step;
    e.number = value;
    return e;
}

Element Switch(const char* name, const char* label, bool on = false)
{
    Element e;
    e.name = QString::fromLatin1(name);
    e.label = QString::fromLatin1(label);
    e.on = on;
    return e;
}

Element Text(const char* name, const char* label, const QString& text = {})
{
    Element e;
    e.name = QString::fromLatin1(name);
    e.label = QString::fromLatin1(label);
    e.text = text;
    return e;
}

Property Vector(Kind kind, const char* name, const char* label, const QString& group, Perm perm,
                std::vector<Element> elements, Rule rule = Rule::OneOfMany)
{
    Property p;
    p.kind = kind;
    p.device = QString::fromLatin1(TelescopeDevice::kDeviceName);
    p.name = QString::fromLatin1(name);
    p.label = QString::fromLatin1(label);
    p.group = group;
    p.perm = perm;
    p.rule = rule;
    p.elements = std::move(elements);
    return p;
}

// The elements of a client's vector, by name: their text.
QHash<QString, QString> Values(const Message& message)
{
    QHash<QString, QString> values;
    for (const Message::Child& child : message.children)
        values.insert(child.attributes.value(QStringLiteral("name")), child.text.trimmed());
    return values;
}

// The switch elements the client turned on.
QStringList SwitchedOn(const Message& message)
{
    QStringList on;
    for (const Message::Child& child : message.children)
        if (child.text.trimmed() == QLatin1String("On"))
            on << child.attributes.value(QStringLiteral("name"));
    return on;
}

double ArcSecondsBetween(const Position& a, const Position& b)
{
    double dRa = std::fabs(a.raHours - b.raHours);
    if (dRa > 12.0)
        dRa = 24.0 - dRa;
    const double cosDec = std::cos((a.decDegrees + b.decDegrees) / 2.0 * M_PI / 180.0);
    const double ra = dRa * 15.0 * 3600.0 * cosDec;
    const double dec = std::fabs(a.decDegrees - b.decDegrees) * 3600.0;
    return std::sqrt(ra * ra + dec * dec);
}

QString DirectionName(Direction d)
{
    switch (d) {
    case Direction::North: return QStringLiteral("north");
    case Direction::South: return QStringLiteral("south");
    case Direction::East: return QStringLiteral("east");
    case Direction::West: return QStringLiteral("west");
    }
    return {};
}

} // namespace

TelescopeDevice::TelescopeDevice(Server& server, TelescopeOperations& operations, QObject* parent)
    : QObject(parent), m_server(server), m_ops(operations)
{
    Build();
    m_server.onMessage = [this](ClientId client, const QString& name, const Message& message) {
        OnMessage(client, name, message);
    };
    m_server.onGone = [this](ClientId client, const QString& name) { OnClientGone(client, name); };
    connect(&m_ops, &TelescopeOperations::ConnectionChanged, this, &TelescopeDevice::OnConnectionChanged);
    connect(&m_ops, &TelescopeOperations::PositionChanged, this, &TelescopeDevice::OnPositionChanged);
    connect(&m_ops, &TelescopeOperations::PositionUnread, this, &TelescopeDevice::OnPositionUnread);
    connect(&m_ops, &TelescopeOperations::PierSideChanged, this, &TelescopeDevice::OnPierSideChanged);
    connect(&m_ops, &TelescopeOperations::SiteChanged, this, &TelescopeDevice::OnSiteChanged);
    connect(&m_ops, &TelescopeOperations::MountStopped, this, &TelescopeDevice::OnMountStopped);
    connect(&m_ops, &TelescopeOperations::MovesEnded, this, &TelescopeDevice::OnMovesEnded);
    OnConnectionChanged(m_ops.IsConnected());
}

TelescopeDevice::~TelescopeDevice()
{
    m_server.onMessage = nullptr;
    m_server.onGone = nullptr;
}

QString TelescopeDevice::Who(const QString& clientName)
{
    return QStringLiteral("INDI client %1").arg(clientName);
}

void TelescopeDevice::Build()
{
    using P = Perm;
    m_properties.push_back(Vector(Kind::Switch, "CONNECTION", "Connection", kMain, P::ReadWrite,
                                  {Switch("CONNECT", "Connect"), Switch("DISCONNECT", "Disconnect", true)}));
    m_properties.push_back(Vector(Kind::Text, "DRIVER_INFO", "Driver Info", kInfo, P::ReadOnly,
                                  {Text("DRIVER_NAME", "Name", QStringLiteral("Marrowtide")),
                                   Text("DRIVER_EXEC", "Exec", QStringLiteral("marrowtide")),
                                   Text("DRIVER_VERSION", "Version", QStringLiteral(MARROWTIDE_INDI_VERSION)),
                                   Text("DRIVER_INTERFACE", "Interface", QString::number(kDriverInterface))}));
    m_properties.push_back(Vector(Kind::Number, "TELESCOPE_INFO", "Scope Properties", kOptions, P::ReadWrite,
                                  {Number("TELESCOPE_APERTURE", "Aperture (mm)", "%g", 10, 5000, 0),
                                   Number("TELESCOPE_FOCAL_LENGTH", "Focal Length (mm)", "%g", 10, 10000, 0),
                                   Number("GUIDER_APERTURE", "Guider Aperture (mm)", "%g", 10, 5000, 0),
                                   Number("GUIDER_FOCAL_LENGTH", "Guider Focal Length (mm)", "%g", 10, 10000, 0)}));
    m_properties.push_back(Vector(Kind::Number, "EQUATORIAL_EOD_COORD", "Eq. Coordinates", kMain, P::ReadWrite,
                                  {Number("RA", "RA (hh:mm:ss)", "%010.6m", 0, 24, 0),
                                   Number("DEC", "DEC (dd:mm:ss)", "%010.6m", -90, 90, 0)}));
    m_properties.push_back(Vector(Kind::Switch, "ON_COORD_SET", "On Set", kMain, P::ReadWrite,
                                  {Switch("TRACK", "Track", true), Switch("SLEW", "Slew"), Switch("SYNC", "Sync")}));
    m_properties.push_back(Vector(Kind::Switch, "TELESCOPE_ABORT_MOTION", "Abort Motion", kMain, P::ReadWrite,
                                  {Switch("ABORT", "Abort")}, Rule::AtMostOne));
    m_properties.push_back(Vector(Kind::Switch, "TELESCOPE_MOTION_NS", "Motion N/S", kMotion, P::ReadWrite,
                                  {Switch("MOTION_NORTH", "North"), Switch("MOTION_SOUTH", "South")},
                                  Rule::AtMostOne));
    m_properties.push_back(Vector(Kind::Switch, "TELESCOPE_MOTION_WE", "Motion W/E", kMotion, P::ReadWrite,
                                  {Switch("MOTION_WEST", "West"), Switch("MOTION_EAST", "East")},
                                  Rule::AtMostOne));
    {
        std::vector<Element> rates;
        const QStringList names = m_ops.RateNames();
        const int current = m_ops.ButtonRate();
        for (int i = 0; i < names.size(); ++i) {
            Element e;
            e.name = names.at(i);
            e.label = names.at(i);
            e.on = i == current;
            rates.push_back(e);
        }
        m_properties.push_back(Vector(Kind::Switch, "TELESCOPE_SLEW_RATE", "Slew Rate", kMotion, P::ReadWrite, rates));
    }
    m_properties.push_back(Vector(Kind::Number, "TELESCOPE_TIMED_GUIDE_NS", "Guide N/S", kGuide, P::ReadWrite,
                                  {Number("TIMED_GUIDE_N", "North (ms)", "%.f", 0, 60000, 100),
                                   Number("TIMED_GUIDE_S", "South (ms)", "%.f", 0, 60000, 100)}));
    m_properties.push_back(Vector(Kind::Number, "TELESCOPE_TIMED_GUIDE_WE", "Guide W/E", kGuide, P::ReadWrite,
                                  {Number("TIMED_GUIDE_W", "West (ms)", "%.f", 0, 60000, 100),
                                   Number("TIMED_GUIDE_E", "East (ms)", "%.f", 0, 60000, 100)}));
    m_properties.push_back(Vector(Kind::Switch, "TELESCOPE_PARK", "Parking", kMain, P::ReadWrite,
                                  {Switch("PARK", "Park(ed)"), Switch("UNPARK", "UnPark(ed)")}));
    m_properties.push_back(Vector(Kind::Switch, "TELESCOPE_TRACK_STATE", "Tracking", kMain, P::ReadWrite,
                                  {Switch("TRACK_ON", "On"), Switch("TRACK_OFF", "Off")}));
    m_properties.push_back(Vector(Kind::Switch, "TELESCOPE_TRACK_MODE", "Track Mode", kMain, P::ReadWrite,
                                  {Switch("TRACK_SIDEREAL", "Sidereal", true), Switch("TRACK_SOLAR", "Solar"),
                                   Switch("TRACK_LUNAR", "Lunar")}));
    m_properties.push_back(Vector(Kind::Switch, "TELESCOPE_PIER_SIDE", "Pier Side", kMain, P::ReadOnly,
                                  {Switch("PIER_WEST", "West (pointing east)"),
                                   Switch("PIER_EAST", "East (pointing west)")}));
    m_properties.push_back(Vector(Kind::Number, "GEOGRAPHIC_COORD", "Location", kSite, P::ReadOnly,
                                  {Number("LAT", "Lat (dd:mm:ss)", "%010.6m", -90, 90, 0),
                                   Number("LONG", "Lon (dd:mm:ss)", "%010.6m", 0, 360, 0),
                                   Number("ELEV", "Elevation (m)", "%g", -200, 10000, 0)}));
    m_properties.push_back(Vector(Kind::Text, "TIME_UTC", "UTC", kSite, P::ReadOnly,
                                  {Text("UTC", "UTC Time"), Text("OFFSET", "UTC Offset")}));
}

Property& TelescopeDevice::Prop(const char* name)
{
    for (Property& p : m_properties)
        if (p.name == QLatin1String(name))
            return p;
    Q_UNREACHABLE();
}

const Property* TelescopeDevice::Find(const QString& name) const
{
    for (const Property& p : m_properties)
        if (p.name == name)
            return &p;
    return nullptr;
}

bool TelescopeDevice::IsDefined(const Property& p) const
{
    return m_connected || AlwaysDefined(p.name);
}

QStringList TelescopeDevice::Defined() const
{
    QStringList names;
    for (const Property& p : m_properties)
        if (IsDefined(p))
            names << p.name;
    return names;
}

void TelescopeDevice::Send(Property& p, const QString& message)
{
    if (IsDefined(p))
        m_server.Broadcast(SetText(p, QDateTime::currentDateTimeUtc(), message));
}

void TelescopeDevice::Tell(ClientId client, const QString& message)
{
    m_server.SendTo(client, MessageText(QString::fromLatin1(kDeviceName), message, QDateTime::currentDateTimeUtc()));
}

void TelescopeDevice::DefineAll(std::optional<ClientId> client, const QString& onlyName)
{
    const bool settable = m_ops.SiteAndTimeSettable();
    Prop("GEOGRAPHIC_COORD").perm = settable ? Perm::ReadWrite : Perm::ReadOnly;
    Prop("TIME_UTC").perm = settable ? Perm::ReadWrite : Perm::ReadOnly;
    if (m_connected)
        ShowTime();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const Property& p : m_properties) {
        if (!IsDefined(p) || (!onlyName.isEmpty() && p.name != onlyName))
            continue;
        const QByteArray text = DefText(p, now);
        if (client)
            m_server.SendTo(*client, text);
        else
            m_server.Broadcast(text);
    }
}

void TelescopeDevice::DeleteMountProperties()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const Property& p : m_properties)
        if (!AlwaysDefined(p.name))
            m_server.Broadcast(DelPropertyText(p.device, p.name, now));
}

// ---------------------------------------------------------------- clients

void TelescopeDevice::OnMessage(ClientId client, const QString& clientName, const Message& message)
{
    const QString device = message.Attribute(QStringLiteral("device"));
    const bool ours = device.isEmpty() || device == QLatin1String(kDeviceName);
    if (message.tag == QLatin1String("getProperties")) {
        m_server.Subscribe(client);
        if (ours)
            DefineAll(client, message.Attribute(QStringLiteral("name")));
        return;
    }
    if (message.tag == QLatin1String("enableBLOB")) {
        if (ours)
            Tell(client, QStringLiteral("enableBLOB %1: Marrowtide has no BLOB properties and sends no BLOBs")
                             .arg(message.text.trimmed().isEmpty() ? QStringLiteral("Never") : message.text.trimmed()));
        return;
    }
    if (!ours)
        return;
    if (message.tag == QLatin1String("newBLOBVector")) {
        Tell(client, QStringLiteral("BLOBs are refused: Marrowtide takes none"));
        return;
    }
    if (message.tag.startsWith(QLatin1String("new")) && message.tag.endsWith(QLatin1String("Vector"))) {
        const std::optional<Kind> kind = KindOf(message.tag.mid(3, message.tag.size() - 3 - 6));
        if (kind)
            OnNew(client, Who(clientName), *kind, message);
        else
            Tell(client, QStringLiteral("Marrowtide does not know <%1>").arg(message.tag));
        return;
    }
    // def*, set*, message, delProperty from a client: meant for devices of
    // its own, nothing for this one.
}

void TelescopeDevice::OnNew(ClientId client, const QString& who, Kind kind, const Message& message)
{
    const QString name = message.Attribute(QStringLiteral("name"));
    const Property* p = Find(name);
    if (!p || !IsDefined(*p)) {
        Tell(client, m_connected ? QStringLiteral("Marrowtide has no property %1").arg(name)
                                 : QStringLiteral("%1: Marrowtide is not connected to the mount").arg(name));
        return;
    }
    if (p->kind != kind) {
        Tell(client, QStringLiteral("%1 is a %2 vector").arg(name, QString::fromLatin1(KindText(p->kind))));
        return;
    }
    if (p->perm == Perm::ReadOnly) {
        if (name == QLatin1String("GEOGRAPHIC_COORD") || name == QLatin1String("TIME_UTC")) {
            Property& target = Prop(name == QLatin1String("TIME_UTC") ? "TIME_UTC" : "GEOGRAPHIC_COORD");
            target.state = State::Alert;
            Send(target, QStringLiteral("Clients may not set the site or the time: the Marrowtide user has not "
                                        "allowed it"));
        } else {
            Tell(client, QStringLiteral("%1 is read-only").arg(name));
        }
        return;
    }
    if (name == QLatin1String("CONNECTION"))
        OnConnection(client, message);
    else if (name == QLatin1String("EQUATORIAL_EOD_COORD"))
        OnCoordinates(client, who, message);
    else if (name == QLatin1String("ON_COORD_SET")) {
        Property& set = Prop("ON_COORD_SET");
        const QStringList on = SwitchedOn(message);
        if (!on.isEmpty() && set.Find(on.first()))
            set.SelectOnly(on.first());
        set.state = State::Ok;
        Send(set);
    } else if (name == QLatin1String("TELESCOPE_ABORT_MOTION"))
        OnAbort(who);
    else if (name == QLatin1String("TELESCOPE_MOTION_NS"))
        OnMotion(client, who, "TELESCOPE_MOTION_NS", message);
    else if (name == QLatin1String("TELESCOPE_MOTION_WE"))
        OnMotion(client, who, "TELESCOPE_MOTION_WE", message);
    else if (name == QLatin1String("TELESCOPE_SLEW_RATE"))
        OnSlewRate(message);
    else if (name == QLatin1String("TELESCOPE_TIMED_GUIDE_NS"))
        OnTimedGuide(client, who, "TELESCOPE_TIMED_GUIDE_NS", message);
    else if (name == QLatin1String("TELESCOPE_TIMED_GUIDE_WE"))
        OnTimedGuide(client, who, "TELESCOPE_TIMED_GUIDE_WE", message);
    else if (name == QLatin1String("TELESCOPE_PARK"))
        OnPark(who, message);
    else if (name == QLatin1String("TELESCOPE_TRACK_STATE"))
        OnTrackState(who, message);
    else if (name == QLatin1String("TELESCOPE_TRACK_MODE"))
        OnTrackMode(who, message);
    else if (name == QLatin1String("GEOGRAPHIC_COORD"))
        OnSite(who, message);
    else if (name == QLatin1String("TIME_UTC"))
        OnTime(who, message);
    else if (name == QLatin1String("TELESCOPE_INFO"))
        OnInfo(message);
}

void TelescopeDevice::OnClientGone(ClientId client, const QString& clientName)
{
    // A direction the client held ends with it, as a pad's does.
    for (auto it = m_holds.begin(); it != m_holds.end();) {
        if (it->second.client != client) {
            ++it;
            continue;
        }
        const Hold hold = it->second;
        const QString axis = it->first;
        it = m_holds.erase(it);
        m_ops.MoveStop(hold.who, hold.direction);
        Property& p = axis == QLatin1String("NS") ? Prop("TELESCOPE_MOTION_NS") : Prop("TELESCOPE_MOTION_WE");
        p.SelectOnly({});
        p.state = State::Idle;
        Send(p, QStringLiteral("%1 has gone: its move is stopped").arg(hold.who));
    }
    m_ops.ClientGone(Who(clientName));
}

// ---------------------------------------------------------------- properties

void TelescopeDevice::OnConnection(ClientId client, const Message& message)
{
    Property& p = Prop("CONNECTION");
    const QStringList on = SwitchedOn(message);
    if (on.contains(QStringLiteral("DISCONNECT")))
        Tell(client, QStringLiteral("A client's disconnect does not end Marrowtide's connection to the mount"));
    else if (on.contains(QStringLiteral("CONNECT")) && !m_connected)
        Tell(client, QStringLiteral("Marrowtide is not connected to the mount: connect it on Marrowtide's "
                                    "Connect page"));
    Send(p); // as it stands
}

void TelescopeDevice::OnCoordinates(ClientId client, const QString& who, const Message& message)
{
    Property& coords = Prop("EQUATORIAL_EOD_COORD");
    const QHash<QString, QString> values = Values(message);
    Position target;
    if (const std::optional<Position> now = m_ops.CurrentPosition())
        target = *now;
    if (m_goTo)
        target = m_goTo->target;
    for (const auto& [element, value] : {std::pair{QStringLiteral("RA"), &target.raHours},
                                          std::pair{QStringLiteral("DEC"), &target.decDegrees}}) {
        if (!values.contains(element))
            continue;
        const std::optional<double> number = ParseNumber(values.value(element));
        if (!number) {
            Tell(client, QStringLiteral("EQUATORIAL_EOD_COORD: %1 is not a number: %2").arg(element, values.value(element)));
            return;
        }
        *value = *number;
    }
    if (!values.contains(QStringLiteral("RA")) && !values.contains(QStringLiteral("DEC")))
        return;
    if (target.raHours < 0.0 || target.raHours >= 24.0 || target.decDegrees < -90.0 || target.decDegrees > 90.0) {
        coords.state = State::Alert;
        Send(coords, QStringLiteral("The target is out of range (RA 0 to 24 hours, DEC -90 to +90 degrees)"));
        return;
    }
    const QString action = Prop("ON_COORD_SET").OnElement();
    if (action == QLatin1String("SYNC")) {
        const QString refusal = m_ops.Sync(who, target);
        coords.state = refusal.isEmpty() ? State::Ok : State::Alert;
        Send(coords, refusal.isEmpty() ? QStringLiteral("Synced") : refusal);
        return;
    }
    // TRACK and SLEW alike: the mount tracks after a go-to.
    if (m_goTo)
        m_goTo.reset(); // a new target replaces the one being watched
    const int serial = ++m_goToSerial;
    m_goTo = GoToWatch{target, false, 0, std::nullopt, serial};
    coords.state = State::Busy;
    QPointer<TelescopeDevice> self(this);
    const QString refusal = m_ops.GoTo(who, target, [self, serial](bool ok, const QString& message) {
        if (!self || !self->m_goTo || self->m_goTo->serial != serial)
            return;
        if (!ok) {
            self->EndGoTo(State::Alert, message);
            return;
        }
        self->m_goTo->accepted = true;
    });
    if (!refusal.isEmpty()) {
        if (m_goTo && m_goTo->serial == serial)
            EndGoTo(State::Alert, refusal);
        return;
    }
    if (m_goTo && m_goTo->serial == serial)
        Send(coords, QStringLiteral("Going to RA %1, DEC %2")
                         .arg(FormatNumber(QStringLiteral("%010.6m"), target.raHours),
                              FormatNumber(QStringLiteral("%010.6m"), target.decDegrees)));
}

void TelescopeDevice::EndGoTo(State state, const QString& message)
{
    m_goTo.reset();
    Property& coords = Prop("EQUATORIAL_EOD_COORD");
    coords.state = state;
    Send(coords, message);
}

void TelescopeDevice::OnAbort(const QString& who)
{
    if (m_goTo)
        EndGoTo(State::Idle, QStringLiteral("Go-to aborted by %1").arg(who));
    m_holds.clear();
    m_ops.Abort(who);
    for (const char* name : {"TELESCOPE_MOTION_NS", "TELESCOPE_MOTION_WE"}) {
        Property& p = Prop(name);
        if (p.state == State::Busy) {
            p.SelectOnly({});
            p.state = State::Idle;
            Send(p);
        }
    }
    Property& abort = Prop("TELESCOPE_ABORT_MOTION");
    abort.SelectOnly({});
    abort.state = State::Ok;
    Send(abort, QStringLiteral("All motion stopped by %1").arg(who));
}

void TelescopeDevice::OnMotion(ClientId client, const QString& who, const char* name, const Message& message)
{
    Property& p = Prop(name);
    const bool ns = QLatin1String(name) == QLatin1String("TELESCOPE_MOTION_NS");
    const QString axis = ns ? QStringLiteral("NS") : QStringLiteral("WE");
    const QString firstName = ns ? QStringLiteral("MOTION_NORTH") : QStringLiteral("MOTION_WEST");
    const Direction first = ns ? Direction::North : Direction::West;
    const Direction second = ns ? Direction::South : Direction::East;
    // What the client wants: the element it turned on, else none (a release).
    std::optional<Direction> wanted;
    const QHash<QString, QString> values = Values(message);
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (it.value() != QLatin1String("On") || !p.Find(it.key()))
            continue;
        wanted = it.key() == firstName ? first : second;
        break;
    }
    const auto held = m_holds.find(axis);
    if (held != m_holds.end()) {
        if (wanted && held->second.direction == *wanted && held->second.client == client) {
            Send(p);
            return;
        }
        const Hold hold = held->second;
        m_holds.erase(held);
        m_ops.MoveStop(hold.who, hold.direction);
    }
    if (!wanted) {
        p.SelectOnly({});
        p.state = State::Idle;
        Send(p);
        return;
    }
    const QString refusal = m_ops.MoveStart(who, *wanted);
    if (!refusal.isEmpty()) {
        p.SelectOnly({});
        p.state = State::Alert;
        Send(p, refusal);
        return;
    }
    m_holds[axis] = Hold{client, who, *wanted};
    p.SelectOnly(*wanted == first ? firstName : p.elements.at(1).name);
    p.state = State::Busy;
    Send(p, QStringLiteral("Moving %1").arg(DirectionName(*wanted)));
}

void TelescopeDevice::OnSlewRate(const Message& message)
{
    Property& p = Prop("TELESCOPE_SLEW_RATE");
    const QStringList on = SwitchedOn(message);
    for (int i = 0; i < static_cast<int>(p.elements.size()); ++i) {
        if (!on.isEmpty() && p.elements[static_cast<size_t>(i)].name == on.first()) {
            m_ops.SetButtonRate(i);
            p.SelectOnly(on.first());
            p.state = State::Ok;
            break;
        }
    }
    Send(p);
}

void TelescopeDevice::OnTimedGuide(ClientId client, const QString& who, const char* name, const Message& message)
{
    Property& p = Prop(name);
    if (p.state == State::Busy) {
        Tell(client, QStringLiteral("%1: a pulse on this axis is still running").arg(QLatin1String(name)));
        return;
    }
    const bool ns = QLatin1String(name) == QLatin1String("TELESCOPE_TIMED_GUIDE_NS");
    const QHash<QString, QString> values = Values(message);
    std::optional<Direction> direction;
    int milliseconds = 0;
    for (size_t i = 0; i < p.elements.size(); ++i) {
        const std::optional<double> value = ParseNumber(values.value(p.elements[i].name));
        if (!value || *value <= 0.0)
            continue;
        if (*value > p.elements[i].max) {
            p.state = State::Alert;
            Send(p, QStringLiteral("A guide pulse is at most %1 ms").arg(p.elements[i].max));
            return;
        }
        direction = ns ? (i == 0 ? Direction::North : Direction::South) : (i == 0 ? Direction::West : Direction::East);
        milliseconds = static_cast<int>(std::lround(*value));
        for (size_t j = 0; j < p.elements.size(); ++j)
            p.elements[j].number = j == i ? milliseconds : 0.0;
        break;
    }
    if (!direction || milliseconds <= 0) {
        for (Element& e : p.elements)
            e.number = 0.0;
        p.state = State::Idle;
        Send(p);
        return;
    }
    p.state = State::Busy; // the answer may come before the call returns
    QPointer<TelescopeDevice> self(this);
    const QByteArray propertyName(name);
    const QString refusal = m_ops.TimedGuide(who, *direction, milliseconds, [self, propertyName](bool ok, const QString& why) {
        if (!self)
            return;
        Property& done = self->Prop(propertyName.constData());
        for (Element& e : done.elements)
            e.number = 0.0;
        done.state = ok ? State::Ok : State::Alert;
        self->Send(done, ok ? QString() : why);
    });
    if (!refusal.isEmpty()) {
        for (Element& e : p.elements)
            e.number = 0.0;
        p.state = State::Alert;
        Send(p, refusal);
        return;
    }
    if (p.state == State::Busy)
        Send(p);
}

void TelescopeDevice::OnPark(const QString& who, const Message& message)
{
    Property& p = Prop("TELESCOPE_PARK");
    const QStringList on = SwitchedOn(message);
    if (on.contains(QStringLiteral("PARK"))) {
        p.state = State::Busy; // the answer may come before the call returns
        QPointer<TelescopeDevice> self(this);
        const QString refusal = m_ops.Park(who, [self](bool ok, const QString& why) {
            if (!self)
                return;
            Property& park = self->Prop("TELESCOPE_PARK");
            if (ok)
                park.SelectOnly(QStringLiteral("PARK"));
            park.state = ok ? State::Ok : State::Alert;
            self->Send(park, ok ? QStringLiteral("Parked") : why);
        });
        if (!refusal.isEmpty()) {
            p.state = State::Alert;
            Send(p, refusal);
            return;
        }
        if (m_goTo)
            EndGoTo(State::Idle, QStringLiteral("The park replaces the go-to"));
        if (p.state == State::Busy) {
            p.SelectOnly(QStringLiteral("PARK"));
            Send(p, QStringLiteral("Parking"));
        }
    } else if (on.contains(QStringLiteral("UNPARK"))) {
        const QString refusal = m_ops.Unpark(who);
        if (!refusal.isEmpty()) {
            p.state = State::Alert;
            Send(p, refusal);
            return;
        }
        p.SelectOnly(QStringLiteral("UNPARK"));
        p.state = State::Ok;
        Send(p, QStringLiteral("Unparked"));
        Property& track = Prop("TELESCOPE_TRACK_STATE");
        track.SelectOnly(QStringLiteral("TRACK_ON"));
        track.state = State::Ok;
        Send(track);
        Property& mode = Prop("TELESCOPE_TRACK_MODE");
        mode.SelectOnly(QStringLiteral("TRACK_SIDEREAL"));
        mode.state = State::Ok;
        Send(mode);
    }
}

namespace {
std::optional<TelescopeOperations::TrackMode> ModeOf(const QString& element)
{
    using M = TelescopeOperations::TrackMode;
    if (element == QLatin1String("TRACK_SIDEREAL"))
        return M::Sidereal;
    if (element == QLatin1String("TRACK_SOLAR"))
        return M::Solar;
    if (element == QLatin1String("TRACK_LUNAR"))
        return M::Lunar;
    return std::nullopt;
}
} // namespace

void TelescopeDevice::OnTrackState(const QString& who, const Message& message)
{
    Property& p = Prop("TELESCOPE_TRACK_STATE");
    const QStringList on = SwitchedOn(message);
    if (on.isEmpty() || !p.Find(on.first())) {
        Send(p);
        return;
    }
    const bool tracking = on.first() == QLatin1String("TRACK_ON");
    SendChoice(p, on.first(),
               m_ops.SetTracking(who, tracking ? ModeOf(Prop("TELESCOPE_TRACK_MODE").OnElement()) : std::nullopt));
}

void TelescopeDevice::OnTrackMode(const QString& who, const Message& message)
{
    Property& p = Prop("TELESCOPE_TRACK_MODE");
    const QStringList on = SwitchedOn(message);
    if (on.isEmpty() || !ModeOf(on.first())) {
        Send(p);
        return;
    }
    // The mode takes effect at once while tracking is on, else when it is
    // turned on.
    const bool tracking = Prop("TELESCOPE_TRACK_STATE").OnElement() == QLatin1String("TRACK_ON");
    SendChoice(p, on.first(), tracking ? m_ops.SetTracking(who, ModeOf(on.first())) : QString());
}

void TelescopeDevice::SendChoice(Property& p, const QString& element, const QString& refusal)
{
    if (!refusal.isEmpty()) {
        p.state = State::Alert;
        Send(p, refusal);
        return;
    }
    p.SelectOnly(element);
    p.state = State::Ok;
    Send(p);
}

void TelescopeDevice::OnSite(const QString& who, const Message& message)
{
    Property& p = Prop("GEOGRAPHIC_COORD");
    const QHash<QString, QString> values = Values(message);
    TelescopeOperations::Site site;
    if (const std::optional<TelescopeOperations::Site> now = m_ops.CurrentSite())
        site = *now;
    const std::optional<double> lat = ParseNumber(values.value(QStringLiteral("LAT")));
    const std::optional<double> lon = ParseNumber(values.value(QStringLiteral("LONG")));
    if ((values.contains(QStringLiteral("LAT")) && (!lat || *lat < -90.0 || *lat > 90.0))
        || (values.contains(QStringLiteral("LONG")) && (!lon || *lon < -180.0 || *lon > 360.0))) {
        p.state = State::Alert;
        Send(p, QStringLiteral("The site is out of range (LAT -90 to 90, LONG 0 to 360 degrees east)"));
        return;
    }
    if (lat)
        site.latitudeDegrees = *lat;
    if (lon)
        site.longitudeEastDegrees = *lon < 0.0 ? *lon + 360.0 : *lon;
    const QString refusal = m_ops.SetSite(who, site);
    if (!refusal.isEmpty()) {
        p.state = State::Alert;
        Send(p, refusal);
        return;
    }
    if (const std::optional<double> elev = ParseNumber(values.value(QStringLiteral("ELEV"))))
        p.Find(QStringLiteral("ELEV"))->number = *elev;
    p.Find(QStringLiteral("LAT"))->number = site.latitudeDegrees;
    p.Find(QStringLiteral("LONG"))->number = site.longitudeEastDegrees;
    p.state = State::Ok;
    Send(p);
}

void TelescopeDevice::OnTime(const QString& who, const Message& message)
{
    Property& p = Prop("TIME_UTC");
    const QString text = Values(message).value(QStringLiteral("UTC"));
    QDateTime utc = QDateTime::fromString(text, Qt::ISODate);
    if (!utc.isValid()) {
        p.state = State::Alert;
        Send(p, QStringLiteral("UTC is not a time: %1 (YYYY-MM-DDTHH:MM:SS)").arg(text));
        return;
    }
    utc.setTimeSpec(Qt::UTC);
    const QString refusal = m_ops.SetTime(who, utc);
    p.state = refusal.isEmpty() ? State::Ok : State::Alert;
    ShowTime();
    Send(p, refusal);
}

void TelescopeDevice::OnInfo(const Message& message)
{
    Property& p = Prop("TELESCOPE_INFO");
    const QHash<QString, QString> values = Values(message);
    for (Element& e : p.elements)
        if (const std::optional<double> v = ParseNumber(values.value(e.name)); v && *v >= 0.0)
            e.number = *v;
    p.state = State::Ok;
    Send(p);
}

// ---------------------------------------------------------------- the mount

void TelescopeDevice::OnConnectionChanged(bool connected)
{
    Property& connection = Prop("CONNECTION");
    const bool was = m_connected;
    m_connected = connected;
    connection.SelectOnly(connected ? QStringLiteral("CONNECT") : QStringLiteral("DISCONNECT"));
    connection.state = connected ? State::Ok : State::Alert;
    if (!connected) {
        m_goTo.reset();
        m_holds.clear();
        for (Property& p : m_properties) {
            if (p.name == QLatin1String("TELESCOPE_PARK") || p.name == QLatin1String("TELESCOPE_PIER_SIDE")
                || p.name == QLatin1String("TELESCOPE_TRACK_STATE") || p.name.startsWith(QLatin1String("TELESCOPE_MOTION")))
                p.SelectOnly({});
            if (!AlwaysDefined(p.name))
                p.state = State::Idle;
        }
        if (was)
            DeleteMountProperties();
        Send(connection, QStringLiteral("not connected"));
        return;
    }
    Send(connection, QStringLiteral("Marrowtide is connected to the mount"));
    if (!was)
        DefineAll(std::nullopt);
}

void TelescopeDevice::OnPositionChanged()
{
    const std::optional<Position> now = m_ops.CurrentPosition();
    if (!now)
        return;
    Property& coords = Prop("EQUATORIAL_EOD_COORD");
    const QString before = FormatNumber(coords.elements[0].format, coords.elements[0].number)
                           + FormatNumber(coords.elements[1].format, coords.elements[1].number);
    coords.elements[0].number = now->raHours;
    coords.elements[1].number = now->decDegrees;
    const QString after = FormatNumber(coords.elements[0].format, coords.elements[0].number)
                          + FormatNumber(coords.elements[1].format, coords.elements[1].number);
    if (m_goTo && m_goTo->accepted) {
        if (ArcSecondsBetween(*now, m_goTo->target) <= kArrivalArcSeconds) {
            EndGoTo(State::Ok, QStringLiteral("Arrived"));
            return;
        }
        const bool still = m_goTo->last && ArcSecondsBetween(*now, *m_goTo->last) < 1.0;
        m_goTo->stillReadings = still ? m_goTo->stillReadings + 1 : 0;
        m_goTo->last = now;
        if (m_goTo->stillReadings >= kStillReadings) {
            EndGoTo(State::Alert, QStringLiteral("The mount stopped short of the target"));
            return;
        }
    }
    if (coords.state == State::Idle)
        coords.state = State::Ok;
    if (before != after || coords.state == State::Busy)
        Send(coords);
}

void TelescopeDevice::OnPositionUnread()
{
    // Busy would stand for good: the client hears that its go-to, which
    // the mount may still be running, is not seen to arrive.
    if (m_goTo && m_goTo->accepted)
        EndGoTo(State::Alert, QStringLiteral("The go-to's arrival cannot be watched: Marrowtide's position poll is off"));
}

void TelescopeDevice::OnPierSideChanged()
{
    Property& p = Prop("TELESCOPE_PIER_SIDE");
    const std::optional<bool> east = m_ops.PierSideEast();
    if (!east)
        return;
    const QString element = *east ? QStringLiteral("PIER_EAST") : QStringLiteral("PIER_WEST");
    if (p.OnElement() == element && p.state == State::Ok)
        return;
    p.SelectOnly(element);
    p.state = State::Ok;
    Send(p);
}

void TelescopeDevice::OnSiteChanged()
{
    Property& p = Prop("GEOGRAPHIC_COORD");
    const std::optional<TelescopeOperations::Site> site = m_ops.CurrentSite();
    if (!site)
        return;
    p.Find(QStringLiteral("LAT"))->number = site->latitudeDegrees;
    p.Find(QStringLiteral("LONG"))->number = site->longitudeEastDegrees;
    p.state = State::Ok;
    Send(p);
}

void TelescopeDevice::OnMountStopped(const QString& who)
{
    if (m_goTo)
        EndGoTo(State::Alert, QStringLiteral("The go-to was stopped (%1)").arg(who));
}

void TelescopeDevice::OnMovesEnded(const QString& who)
{
    for (auto it = m_holds.begin(); it != m_holds.end();) {
        if (it->second.who != who) {
            ++it;
            continue;
        }
        Property& p = it->first == QLatin1String("NS") ? Prop("TELESCOPE_MOTION_NS") : Prop("TELESCOPE_MOTION_WE");
        it = m_holds.erase(it);
        p.SelectOnly({});
        p.state = State::Idle;
        Send(p, QStringLiteral("The move was stopped"));
    }
}

void TelescopeDevice::ShowTime()
{
    Property& p = Prop("TIME_UTC");
    p.Find(QStringLiteral("UTC"))->text = m_ops.UtcNow().toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    p.Find(QStringLiteral("OFFSET"))->text = QString::number(m_ops.UtcOffsetHours(), 'f', 2);
    if (p.state == State::Idle)
        p.state = State::Ok;
}

} // namespace indi
