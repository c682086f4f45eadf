#pragma once
// The INDI telescope device "Marrowtide": the standard telescope
// properties, what a client's new*Vector does with each through
// TelescopeOperations, and the state each shows (Idle, Ok, Busy, Alert).
// While Marrowtide is not connected to the mount only CONNECTION (Alert,
// "not connected") and DRIVER_INFO are defined; the others are defined
// when the connection comes and deleted (delProperty) when it goes.
//
// A go-to is Busy from the mount's acceptance until the position read by
// the poll is within kArrivalArcSeconds of the target (Ok), Alert when the
// mount refuses it, when something else stops the mount first, or when the
// position stands still for kStillReadings readings short of the target,
// or when the poll reads no position (its arrival would never be seen).
//
// User-interface thread only.

#include "indi/IndiProperty.h"
#include "indi/IndiServer.h"
#include "indi/TelescopeOperations.h"

#include <QObject>

#include <map>
#include <optional>
#include <vector>

namespace indi {

class TelescopeDevice : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kDeviceName = "Marrowtide";
    static constexpr double kArrivalArcSeconds = 60.0;
    static constexpr int kStillReadings = 5;

    // Takes over the server's message and client-gone handlers.
    TelescopeDevice(Server& server, TelescopeOperations& operations, QObject* parent = nullptr);
    ~TelescopeDevice() override;

    // The property as it stands (nullptr for an unknown name).
    const Property* Find(const QString& name) const;
    // The names of the properties a client is given now, in order.
    QStringList Defined() const;

    // "INDI client 127.0.0.1:40412".
    static QString Who(const QString& clientName);

private:
    using ClientId = Server::ClientId;
    void Build();
    Property& Prop(const char* name);
    bool IsDefined(const Property& p) const;
    void Send(Property& p, const QString& message = {});
    // A switch a client chose: taken (element on, Ok) unless refused (Alert
    // with the refusal, the switch as it was).
    void SendChoice(Property& p, const QString& element, const QString& refusal);
    void Tell(ClientId client, const QString& message);
    void DefineAll(std::optional<ClientId> client, const QString& onlyName = {});
    void DeleteMountProperties();

    void OnMessage(ClientId client, const QString& clientName, const Message& message);
    void OnNew(ClientId client, const QString& who, Kind kind, const Message& message);
    void OnClientGone(ClientId client, const QString& clientName);

    void OnConnection(ClientId client, const Message& message);
    void OnCoordinates(ClientId client, const QString& who, const Message& message);
    void OnAbort(const QString& who);
    void OnMotion(ClientId client, const QString& who, const char* name, const Message& message);
    void OnSlewRate(const Message& message);
    void OnTimedGuide(ClientId client, const QString& who, const char* name, const Message& message);
    void OnPark(const QString& who, const Message& message);
    void OnTrackState(const QString& who, const Message& message);
    void OnTrackMode(const QString& who, const Message& message);
    void OnSite(const QString& who, const Message& message);
    void OnTime(const QString& who, const Message& message);
    void OnInfo(const Message& message);

    void OnConnectionChanged(bool connected);
    void OnPositionChanged();
    void OnPositionUnread();
    void OnPierSideChanged();
    void OnSiteChanged();
    void OnMountStopped(const QString& who);
    void OnMovesEnded(const QString& who);
    void EndGoTo(State state, const QString& message);
    void ShowTime();

    Server& m_server;
    TelescopeOperations& m_ops;
    std::vector<Property> m_properties;
    bool m_connected = false;

    struct GoToWatch {
        TelescopeOperations::Position target;
        bool accepted = false;
        int stillReadings = 0;
        std::optional<TelescopeOperations::Position> last;
        int serial = 0;
    };
    std::optional<GoToWatch> m_goTo;
    int m_goToSerial = 0;
    // Who holds each motion axis ("NS", "WE") and in which direction.
    struct Hold {
        ClientId client = 0;
        QString who;
        TelescopeOperations::Direction direction{};
    };
    std::map<QString, Hold> m_holds;
};

} // namespace indi
