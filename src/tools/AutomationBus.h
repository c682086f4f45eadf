#pragma once
// The automation object on the D-Bus session bus, served by a copy of the
// program that the bus started for a client ("-Automation").
//
// The copy owns the name "Marrowtide.Application" and answers at
// "/Marrowtide/Application" with two interfaces:
// - org.freedesktop.DBus.Properties for the interface
//   "Marrowtide.Application" (properties RaRate and DecRate, doubles), so
//   that gdbus and busctl work as usual;
// - "Marrowtide.Dispatch": GetIdOfName(s name) -> i dispatch id,
//   GetProperty(i id) -> v, PutProperty(i id, v value) and Release().
// Names are matched without regard to case; an unknown name or id is answered
// with org.freedesktop.DBus.Error.UnknownProperty.
//
// Lifetime: the first call of a client creates the object (one application
// lock) and the copy gives the name up at once, so that the next client
// starts a copy of its own. Looking at the object (Introspect, and
// Properties.GetAll, which introspecting tools send for every interface)
// does not create it and keeps the name. Every client that calls
// the object holds it until it calls Release or leaves the bus; when the
// last holder lets go the object is destroyed (the final release), which
// ends the copy. A copy whose clients only looked at it and left ends too.
//
// User-interface thread only; the bus delivers calls there.

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QDBusVirtualObject>
#include <QObject>
#include <QSet>

#include <functional>
#include <memory>

class ApplicationLocks;
class AutomationPage;
class CMarrowtideDlgAutoProxy;

namespace AutomationBus {
inline constexpr char kServiceName[] = "Marrowtide.Application";
inline constexpr char kObjectPath[] = "/Marrowtide/Application";
inline constexpr char kPropertiesInterface[] = "Marrowtide.Application";
inline constexpr char kDispatchInterface[] = "Marrowtide.Dispatch";
inline constexpr char kUnknownNameError[] = "org.freedesktop.DBus.Error.UnknownProperty";
} // namespace AutomationBus

class AutomationServer : public QObject {
    Q_OBJECT
public:
    // locks: the application's (the object holds one while it lives);
    // page: the Pulse Guider page to link the object to when it is created
    // (nullptr when there is none).
    AutomationServer(ApplicationLocks& locks, std::function<AutomationPage*()> page, QDBusConnection connection);
    // Withdraws the object and the name; an object still held is destroyed.
    ~AutomationServer() override;

    // Offers the object and takes the name. False, with the reason, when
    // the bus cannot be reached or the name is taken.
    bool Start(QString* error);

    CMarrowtideDlgAutoProxy* Object() const { return m_object.get(); }
    QSet<QString> Holders() const { return m_holders; }

private:
    class BusObject : public QDBusVirtualObject {
    public:
        explicit BusObject(AutomationServer& server) : m_server(server) {}
        QString introspect(const QString& path) const override;
        bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

    private:
        AutomationServer& m_server;
    };

    // The answer to one call on the object (a reply or an error).
    QDBusMessage Answer(const QDBusMessage& call);
    static QString InterfacesXml();
    bool Hold(const QString& client, bool createObject);
    void LetGo(const QString& client);
    void CheckStillOnBus(const QString& client);
    void GiveUpName();
    void Withdraw();
    QDBusMessage AnswerProperties(const QDBusMessage& call);
    QDBusMessage AnswerDispatch(const QDBusMessage& call);

    ApplicationLocks& m_locks;
    std::function<AutomationPage*()> m_page;
    QDBusConnection m_connection;
    BusObject m_busObject{*this};
    QDBusServiceWatcher m_holderWatcher;
    std::unique_ptr<CMarrowtideDlgAutoProxy> m_object;
    QSet<QString> m_holders;
    bool m_objectRegistered = false;
    bool m_nameOwned = false;
    bool m_finalReleased = false;
    // Clients have introspected but none has created the object yet.
    bool m_visitLock = false;
};
