#pragma once
// One INDI client on a TCP socket: its XML read as it arrives (Qt's stream
// reader fed the bytes of each read; the stream has no root element, so
// the reader is given one of its own first), each top-level element handed
// on whole once it has closed, and what the device says queued to it.
//
// Bounds, each of which drops the client with its reason (Dropped):
//   kMaxMessageBytes  bytes of one top-level element not yet closed
//                     (10 MB without closing a tag ends here);
//   kMaxDepth         elements inside one another (a vector and its
//                     elements: 2);
//   kMaxElements      elements in one vector;
//   kMaxTextBytes     characters of one element;
//   kMaxQueuedOutput  bytes written to the client and not yet taken.
// Text that is not XML drops the client too. Nothing here blocks: a client
// that stops reading fills its own queue and is dropped.
//
// User-interface thread only.

#include <QHash>
#include <QObject>
#include <QString>
#include <QXmlStreamReader>

#include <vector>

class QTcpSocket;

namespace indi {

// One top-level element of the client: its tag and attributes, and the
// elements inside it (oneNumber, oneSwitch, ...) with their text.
struct Message {
    struct Child {
        QString tag;
        QHash<QString, QString> attributes;
        QString text;
    };
    QString tag;
    QHash<QString, QString> attributes;
    QString text; // its own text (enableBLOB's "Never", "Also", "Only")
    std::vector<Child> children;

    QString Attribute(const QString& name) const { return attributes.value(name); }
};

class Connection : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMaxMessageBytes = 256 * 1024;
    static constexpr int kMaxDepth = 2;
    static constexpr int kMaxElements = 64;
    static constexpr int kMaxTextBytes = 16 * 1024;
    static constexpr qint64 kMaxQueuedOutput = 2 * 1024 * 1024;

    // Takes the socket (made its child).
    Connection(QTcpSocket* socket, QObject* parent = nullptr);
    ~Connection() override;

    // "127.0.0.1:40412": who this is, for log lines and claims.
    const QString& Name() const { return m_name; }
    bool IsOpen() const { return !m_dropped; }
    // Queues text for the client; drops it when its queue is over the bound.
    void Send(const QByteArray& text);
    // Ends the client with a reason (logged by whoever hears Dropped).
    void Drop(const QString& reason);
    QTcpSocket* Socket() const { return m_socket; }

signals:
    void Received(const indi::Message& message);
    // The client is gone: it closed, or was dropped for reason. Emitted once.
    void Dropped(const QString& reason);

private:
    void OnReadyRead();
    void ReadAvailable();
    void Parse();

    QTcpSocket* m_socket;
    QString m_name;
    QXmlStreamReader m_reader;
    bool m_rootFed = false;
    bool m_rootSeen = false;
    bool m_dropped = false;
    bool m_reading = false;
    int m_depth = 0;
    qint64 m_openBytes = 0;
    Message m_message;
};

} // namespace indi
