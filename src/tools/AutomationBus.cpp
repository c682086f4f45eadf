/*
 * Answers D-Bus calls that read and set the application's rates, either as standard properties or
 * through numeric dispatch ids. Each method call enters at BusObject::handleMessage and goes to
 * Answer, which records the caller as a holder and then picks the handler by interface. The set of
 * holders governs the lifetime: looking only takes an application lock, the first other call
 * creates the single object and gives up the bus name, and when the last holder lets go or leaves
 * the bus the object is destroyed and later calls are refused.
 */
#include "tools/AutomationBus.h"

#include "tools/AutomationObject.h"

#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QVariantMap>

using namespace AutomationBus;

namespace {

const char* const kPropertiesInterfaceName = "org.freedesktop.DBus.Properties";
const char* const kInvalidArgsError = "org.freedesktop.DBus.Error.InvalidArgs";

bool IsNumber(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

// QtDBus delivers an argument of type "v" as a QDBusVariant, so one layer is taken off to reach
// the value itself; a plain value passes through as it is.
QVariant Unwrapped(const QVariant& argument)
{
    return argument.canConvert<QDBusVariant>() ? qvariant_cast<QDBusVariant>(argument).variant() : argument;
}

QDBusMessage UnknownName(const QDBusMessage& call, const QString& name)
{
    return call.createErrorReply(QLatin1String(kUnknownNameError),
                                 QStringLiteral("Marrowtide.Application has no member named \"%1\".").arg(name));
}

QDBusMessage UnknownId(const QDBusMessage& call, int id)
{
    return call.createErrorReply(QLatin1String(kUnknownNameError),
                                 QStringLiteral("Marrowtide.Application has no member with dispatch id %1.").arg(id));
}

QDBusMessage NotANumber(const QDBusMessage& call, const AutomationMember& member)
{
    return call.createErrorReply(QLatin1String(kInvalidArgsError),
                                 QStringLiteral("%1 takes a number.").arg(QLatin1String(member.name)));
}

// The expected text is a D-Bus signature, such as "ssv" for two strings and a variant, shown
// beside the one the caller sent.
QDBusMessage WrongArguments(const QDBusMessage& call, const char* expected)
{
    return call.createErrorReply(QLatin1String(kInvalidArgsError),
                                 QStringLiteral("%1 expects the arguments \"%2\", not \"%3\".")
                                     .arg(call.member(), QLatin1String(expected), call.signature()));
}

bool IsOurInterface(const QString& name);

// The property a Properties.Get or Set names (interface, then name), or
// nullptr with the error reply it deserves.
const AutomationMember* NamedProperty(const QDBusMessage& call, QDBusMessage* error)
{
    // Both arguments are read without a length check, so callers must first have matched the
    // signature "ss" or "ssv". The error is filled in exactly when the result is nullptr.
    const QList<QVariant> args = call.arguments();
    const QString interface = args.at(0).toString();
    if (!IsOurInterface(interface)) {
        *error = call.createErrorReply(QDBusError::UnknownInterface, QStringLiteral("No interface \"%1\".").arg(interface));
        return nullptr;
    }
    const AutomationMember* found = AutomationMemberNamed(args.at(1).toString());
    if (!found)
        *error = UnknownName(call, args.at(1).toString());
    return found;
}

bool IsOurInterface(const QString& name)
{
    // This compares the interface named in the arguments, the one that owns the properties. It is
    // not kPropertiesInterfaceName, the standard interface through which the call arrives. An
    // empty name is accepted as ours.
    return name.isEmpty() || name == QLatin1String(kPropertiesInterface);
}

} // namespace

// ---------------------------------------------------------------- bus object

QString AutomationServer::BusObject::introspect(const QString& path) const
{
    (void)path;
    return InterfacesXml();
}

// Gives the interface elements alone; Answer adds the document type and the enclosing node element
// for Introspect. The text is written by hand, so a method or property added to the handlers must
// be added here as well for tools to see it.
QString AutomationServer::InterfacesXml()
{
    return QStringLiteral(
        "  <interface name=\"Marrowtide.Application\">\n"
        "    <property name=\"RaRate\" type=\"d\" access=\"readwrite\"/>\n"
        "    <property name=\"DecRate\" type=\"d\" access=\"readwrite\"/>\n"
        "  </interface>\n"
        "  <interface name=\"Marrowtide.Dispatch\">\n"
        "    <method name=\"GetIdOfName\">\n"
        "      <arg name=\"name\" type=\"s\" direction=\"in\"/>\n"
        "      <arg name=\"id\" type=\"i\" direction=\"out\"/>\n"
        "    </method>\n"
        "    <method name=\"GetProperty\">\n"
        "      <arg name=\"id\" type=\"i\" direction=\"in\"/>\n"
        "      <arg name=\"value\" type=\"v\" direction=\"out\"/>\n"
        "    </method>\n"
        "    <method name=\"PutProperty\">\n"
        "      <arg name=\"id\" type=\"i\" direction=\"in\"/>\n"
        "      <arg name=\"value\" type=\"v\" direction=\"in\"/>\n"
        "    </method>\n"
        "    <method name=\"Release\"/>\n"
        "  </interface>\n"
        "  <interface name=\"org.freedesktop.DBus.Properties\">\n"
        "    <method name=\"Get\">\n"
        "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
        "      <arg name=\"property_name\" type=\"s\" direction=\"in\"/>\n"
        "      <arg name=\"value\" type=\"v\" direction=\"out\"/>\n"
        "    </method>\n"
        "    <method name=\"Set\">\n"
        "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
        "      <arg name=\"property_name\" type=\"s\" direction=\"in\"/>\n"
        "      <arg name=\"value\" type=\"v\" direction=\"in\"/>\n"
        "    </method>\n"
        "    <method name=\"GetAll\">\n"
        "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
        "      <arg name=\"values\" type=\"a{sv}\" direction=\"out\"/>\n"
        "    </method>\n"
        "  </interface>\n"
        "  <interface name=\"org.freedesktop.DBus.Introspectable\">\n"
        "    <method name=\"Introspect\">\n"
        "      <arg name=\"xml_data\" type=\"s\" direction=\"out\"/>\n"
        "    </method>\n"
        "  </interface>\n");
}

bool AutomationServer::BusObject::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    if (message.type() != QDBusMessage::MethodCallMessage)
        return false;
    // Answer runs even when the caller wants no reply, because it also carries out the call, for
    // example a Set.
    const QDBusMessage reply = m_server.Answer(message);
    if (message.isReplyRequired())
        connection.send(reply);
    return true;
}

// ---------------------------------------------------------------- server

AutomationServer::AutomationServer(ApplicationLocks& locks, std::function<AutomationPage*()> page,
                                   QDBusConnection connection)
    : m_locks(locks), m_page(std::move(page)), m_connection(std::move(connection)),
      m_holderWatcher(QString(), m_connection, QDBusServiceWatcher::WatchForUnregistration)
{
    // The watcher starts with no names; Hold adds each client, so one that quits or crashes
    // without calling Release is let go as well.
    connect(&m_holderWatcher, &QDBusServiceWatcher::serviceUnregistered, this, &AutomationServer::LetGo);
}

AutomationServer::~AutomationServer()
{
    // Withdrawing first stops new calls from arriving while the object is taken down.
    Withdraw();
    m_object.reset();
    if (m_visitLock)
        m_locks.UnlockApp();
}

// Registers the object path before claiming the name, so a client that finds the name also finds
// the object behind it. Any failure goes through Withdraw, which undoes whatever had been done up
// to then.
bool AutomationServer::Start(QString* error)
{
    auto fail = [&](const QString& reason) {
        if (error)
            *error = reason;
        Withdraw();
        return false;
    };
    if (!m_connection.isConnected())
        return fail(QStringLiteral("no session bus (%1)").arg(m_connection.lastError().message()));
    m_objectRegistered = m_connection.registerVirtualObject(QLatin1String(kObjectPath), &m_busObject);
    if (!m_objectRegistered)
        return fail(QStringLiteral("the object path %1 is taken").arg(QLatin1String(kObjectPath)));
    // DontQueueService makes a taken name fail at once instead of leaving this copy waiting in
    // line for it.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> owned =
        m_connection.interface()->registerService(QLatin1String(kServiceName),
                                                  QDBusConnectionInterface::DontQueueService,
                                                  QDBusConnectionInterface::DontAllowReplacement);
    m_nameOwned = owned.isValid() && owned.value() == QDBusConnectionInterface::ServiceRegistered;
    if (!m_nameOwned)
        return fail(QStringLiteral("the name %1 is taken (%2)")
                        .arg(QLatin1String(kServiceName), owned.error().message()));
    return true;
}

// May be called repeatedly: the flags limit it to what is still registered. A failed Start, the
// final release and the destructor all rely on this.
void AutomationServer::Withdraw()
{
    if (m_objectRegistered)
        m_connection.unregisterObject(QLatin1String(kObjectPath));
    m_objectRegistered = false;
    GiveUpName();
}

void AutomationServer::GiveUpName()
{
    if (!m_nameOwned)
        return;
    m_nameOwned = false;
    m_connection.interface()->unregisterService(QLatin1String(kServiceName));
}

// Records the client as a holder and returns false once the final release has happened. For
// example, a client that introspects first gets the visit lock; its later Set creates the object,
// drops that lock and gives up the name. The object path stays registered, so calls addressed to
// this connection's unique name still arrive.
bool AutomationServer::Hold(const QString& client, bool createObject)
{
    if (m_finalReleased)
        return false;
    if (createObject && !m_object) {
        // The object is made before the visit lock is given back, so a lock it takes on the same
        // ApplicationLocks overlaps with the visit's.
        m_object = std::make_unique<CMarrowtideDlgAutoProxy>(m_locks, m_page ? m_page() : nullptr);
        if (m_visitLock) {
            m_visitLock = false;
            m_locks.UnlockApp();
        }
        // Single use: the next client starts a copy of its own.
        GiveUpName();
    } else if (!m_object && !m_visitLock) {
        // A client that has only looked at the object keeps the copy too.
        m_visitLock = true;
        m_locks.LockApp();
    }
    // Holders form a set, so a client counts once however many calls it makes, and one Release
    // ends its hold.
    if (!m_holders.contains(client)) {
        m_holders.insert(client);
        m_holderWatcher.addWatchedService(client);
        CheckStillOnBus(client);
    }
    return true;
}

// A client that left before its watch was in place is let go all the same.
void AutomationServer::CheckStillOnBus(const QString& client)
{
    // Asked asynchronously so the event loop is not blocked while the bus answers.
    const QDBusPendingCall call = m_connection.interface()->asyncCall(QStringLiteral("NameHasOwner"), client);
    auto* watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, client](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<bool> reply = *w;
        // Only a clear "no owner" lets the client go. After an error it remains a holder, and the
        // watch is left to notice its departure.
        if (reply.isValid() && !reply.value())
            LetGo(client);
        w->deleteLater();
    });
}

void AutomationServer::LetGo(const QString& client)
{
    // A Release, the watcher and the NameHasOwner answer can all report the same client; whichever
    // comes first removes it and the rest end here.
    if (!m_holders.remove(client))
        return;
    m_holderWatcher.removeWatchedService(client);
    if (!m_holders.isEmpty())
        return;
    // The final release (or the last visitor has gone without creating it).
    m_finalReleased = true;
    Withdraw();
    m_object.reset();
    if (m_visitLock) {
        m_visitLock = false;
        m_locks.UnlockApp();
    }
}

QDBusMessage AutomationServer::Answer(const QDBusMessage& call)
{
    const QString interface = call.interface();
    // Looking at the object does not create it: gdbus introspects before
    // every call, and introspecting tools list every interface's properties.
    const bool introspection = interface == QLatin1String("org.freedesktop.DBus.Introspectable")
                               && call.member() == QLatin1String("Introspect");
    const bool looking = introspection
                         || (interface == QLatin1String(kPropertiesInterfaceName)
                             && call.member() == QLatin1String("GetAll"));
    // Holding comes before any check of the member or its arguments, so even a malformed Set
    // creates the object. Past this point, every call that is not just looking has m_object set,
    // which is why the handlers use it unchecked.
    if (!Hold(call.service(), !looking))
        return call.createErrorReply(QDBusError::UnknownObject,
                                     QStringLiteral("This copy of Marrowtide serves no object any more."));
    if (introspection)
        return call.createReply(
            QStringLiteral("<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n<node>\n")
            + InterfacesXml() + QStringLiteral("</node>\n"));
    if (interface == QLatin1String(kPropertiesInterfaceName))
        return AnswerProperties(call);
    // D-Bus lets a caller leave out the interface. The member name then decides: Get, Set and
    // GetAll go to the properties handler, anything else, such as GetProperty, to dispatch.
    if (interface == QLatin1String(kDispatchInterface)
        || (interface.isEmpty() && call.member() != QLatin1String("Get") && call.member() != QLatin1String("Set")
            && call.member() != QLatin1String("GetAll")))
        return AnswerDispatch(call);
    if (interface.isEmpty())
        return AnswerProperties(call);
    return call.createErrorReply(QDBusError::UnknownInterface,
                                 QStringLiteral("No interface \"%1\" at %2.").arg(interface, call.path()));
}

QDBusMessage AutomationServer::AnswerProperties(const QDBusMessage& call)
{
    const QString member = call.member();
    const QList<QVariant> args = call.arguments();
    if (member == QLatin1String("Get")) {
        if (call.signature() != QLatin1String("ss"))
            return WrongArguments(call, "ss");
        QDBusMessage error;
        const AutomationMember* found = NamedProperty(call, &error);
        if (!found)
            return error;
        // The optional is dereferenced unchecked, so Get must give a value for each id in the
        // member table. The QDBusVariant wrapper makes the reply a "v", as the introspection data
        // declares, rather than a bare double.
        return call.createReply(QVariant::fromValue(QDBusVariant(*m_object->Get(found->dispatchId))));
    }
    if (member == QLatin1String("Set")) {
        if (call.signature() != QLatin1String("ssv"))
            return WrongArguments(call, "ssv");
        QDBusMessage error;
        const AutomationMember* found = NamedProperty(call, &error);
        if (!found)
            return error;
        const QVariant value = Unwrapped(args.at(2));
        if (!IsNumber(value))
            return NotANumber(call, *found);
        m_object->Put(found->dispatchId, value.toDouble());
        return call.createReply();
    }
    if (member == QLatin1String("GetAll")) {
        if (call.signature() != QLatin1String("s"))
            return WrongArguments(call, "s");
        // Values come from the member table rather than the object, which may not exist yet since
        // GetAll counts as looking. A foreign interface name gets an empty map, not an error.
        QVariantMap values;
        if (IsOurInterface(args.at(0).toString()))
            for (const AutomationMember& m : kAutomationMembers)
                values.insert(QLatin1String(m.name), m.readValue);
        return call.createReply(QVariant::fromValue(values));
    }
    return call.createErrorReply(QDBusError::UnknownMethod,
                                 QStringLiteral("No method \"%1\" in %2.").arg(member, QLatin1String(kPropertiesInterfaceName)));
}

// Access takes two steps: GetIdOfName turns a name such as "RaRate" into an id, and GetProperty or
// PutProperty then takes that id.
QDBusMessage AutomationServer::AnswerDispatch(const QDBusMessage& call)
{
    const QString member = call.member();
    const QList<QVariant> args = call.arguments();
    if (member == QLatin1String("GetIdOfName")) {
        if (call.signature() != QLatin1String("s"))
            return WrongArguments(call, "s");
        const AutomationMember* found = AutomationMemberNamed(args.at(0).toString());
        if (!found)
            return UnknownName(call, args.at(0).toString());
        return call.createReply(found->dispatchId);
    }
    if (member == QLatin1String("GetProperty")) {
        if (call.signature() != QLatin1String("i"))
            return WrongArguments(call, "i");
        const int id = args.at(0).toInt();
        // Unlike the named route, the id here is whatever the caller sent, so an empty result is
        // expected and answered as an unknown member.
        const std::optional<double> value = m_object->Get(id);
        if (!value)
            return UnknownId(call, id);
        return call.createReply(QVariant::fromValue(QDBusVariant(*value)));
    }
    if (member == QLatin1String("PutProperty")) {
        if (call.signature() != QLatin1String("iv"))
            return WrongArguments(call, "iv");
        const int id = args.at(0).toInt();
        const AutomationMember* found = AutomationMemberWithId(id);
        if (!found)
            return UnknownId(call, id);
        const QVariant value = Unwrapped(args.at(1));
        if (!IsNumber(value))
            return NotANumber(call, *found);
        m_object->Put(id, value.toDouble());
        return call.createReply();
    }
    // The caller is already a holder, as Answer ran Hold for this very call. Letting go at once
    // could destroy the object and unregister the path before handleMessage has sent the reply,
    // hence the queued call.
    if (member == QLatin1String("Release")) {
        // Let go after this call has been answered.
        QMetaObject::invokeMethod(this, [this, client = call.service()] { LetGo(client); }, Qt::QueuedConnection);
        return call.createReply();
    }
    return call.createErrorReply(QDBusError::UnknownMethod,
                                 QStringLiteral("No method \"%1\" in %2.").arg(member, QLatin1String(kDispatchInterface)));
}
