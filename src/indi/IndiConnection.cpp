#include "indi/IndiConnection.h"

#include <QTcpSocket>

namespace indi {

namespace {
constexpr qint64 kReadChunk = 16 * 1024;

QHash<QString, QString> Attributes(const QXmlStreamAttributes& attributes)
{
    QHash<QString, QString> out;
    for (const QXmlStreamAttribute& a : attributes)
        out.insert(a.name().toString(), a.value().toString());
    return out;
}
} // namespace

Connection::Connection(QTcpSocket* socket, QObject* parent) : QObject(parent), m_socket(socket)
{
    m_socket->setParent(this);
    m_name = QStringLiteral("%1:%2").arg(m_socket->peerAddress().toString()).arg(m_socket->peerPort());
    connect(m_socket, &QTcpSocket::readyRead, this, &Connection::OnReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, [this] { Drop(QStringLiteral("it closed the connection")); });
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError)
            Drop(QStringLiteral("it closed the connection"));
        else
            Drop(m_socket->errorString());
    });
}

Connection::~Connection() = default;

void Connection::Send(const QByteArray& text)
{
    if (m_dropped)
        return;
    if (m_socket->bytesToWrite() + text.size() > kMaxQueuedOutput) {
        Drop(QStringLiteral("it does not read what it is sent (%1 bytes waiting)").arg(m_socket->bytesToWrite()));
        return;
    }
    m_socket->write(text);
}

void Connection::Drop(const QString& reason)
{
    if (m_dropped)
        return;
    m_dropped = true;
    m_socket->disconnect(this);
    m_socket->abort();
    emit Dropped(reason);
}

void Connection::OnReadyRead()
{
    // A handler that runs an event loop (a message box) must not have this
    // client's next bytes parsed inside the reader's own loop: they wait in
    // the socket until the loop below reads them.
    if (m_reading)
        return;
    m_reading = true;
    ReadAvailable();
    m_reading = false;
}

void Connection::ReadAvailable()
{
    while (!m_dropped && m_socket->bytesAvailable() > 0) {
        QByteArray chunk = m_socket->read(kReadChunk);
        if (chunk.isEmpty())
            break;
        if (!m_rootFed) {
            // An XML declaration may open the stream; the root goes after it.
            QByteArray head;
            if (chunk.startsWith("<?xml")) {
                const qsizetype end = chunk.indexOf("?>");
                if (end < 0) {
                    Drop(QStringLiteral("it sent an XML declaration that does not end"));
                    return;
                }
                head = chunk.left(end + 2);
                chunk = chunk.mid(end + 2);
            }
            m_reader.addData(head + "<indi>");
            m_rootFed = true;
        }
        m_openBytes += chunk.size();
        m_reader.addData(chunk);
        Parse();
        if (!m_dropped && m_depth > 0 && m_openBytes > kMaxMessageBytes) {
            Drop(QStringLiteral("it sent more than %1 bytes without closing <%2>")
                     .arg(kMaxMessageBytes)
                     .arg(m_message.tag));
            return;
        }
        if (!m_dropped && m_depth == 0 && m_openBytes > kMaxMessageBytes) {
            // Text between elements that never becomes one.
            Drop(QStringLiteral("it sent more than %1 bytes that are no element").arg(kMaxMessageBytes));
            return;
        }
    }
}

void Connection::Parse()
{
    while (!m_dropped) {
        const QXmlStreamReader::TokenType token = m_reader.readNext();
        if (token == QXmlStreamReader::Invalid) {
            if (m_reader.error() == QXmlStreamReader::PrematureEndOfDocumentError)
                return; // more is coming
            Drop(QStringLiteral("it sent text that is not INDI's XML (%1)").arg(m_reader.errorString()));
            return;
        }
        switch (token) {
        case QXmlStreamReader::StartElement: {
            if (!m_rootSeen) {
                m_rootSeen = true; // our own root
                break;
            }
            ++m_depth;
            if (m_depth > kMaxDepth) {
                Drop(QStringLiteral("it nested elements deeper than %1").arg(kMaxDepth));
                return;
            }
            if (m_depth == 1) {
                m_message = Message{};
                m_message.tag = m_reader.name().toString();
                m_message.attributes = Attributes(m_reader.attributes());
            } else {
                if (static_cast<int>(m_message.children.size()) >= kMaxElements) {
                    Drop(QStringLiteral("it sent more than %1 elements in <%2>").arg(kMaxElements).arg(m_message.tag));
                    return;
                }
                m_message.children.push_back(
                    Message::Child{m_reader.name().toString(), Attributes(m_reader.attributes()), {}});
            }
            break;
        }
        case QXmlStreamReader::Characters:
            if (m_depth == 1 && m_message.text.size() < kMaxTextBytes) {
                m_message.text += m_reader.text();
            } else if (m_depth == 2) {
                QString& text = m_message.children.back().text;
                text += m_reader.text();
                if (text.size() > kMaxTextBytes) {
                    Drop(QStringLiteral("it sent more than %1 characters in <%2>")
                             .arg(kMaxTextBytes)
                             .arg(m_message.children.back().tag));
                    return;
                }
            }
            break;
        case QXmlStreamReader::EndElement:
            if (m_depth == 0) {
                // The client closed our own root: nothing it may do.
                Drop(QStringLiteral("it sent an end tag it never opened"));
                return;
            }
            --m_depth;
            if (m_depth == 0) {
                m_openBytes = 0;
                const Message message = std::move(m_message);
                m_message = Message{};
                emit Received(message);
            }
            break;
        default:
            break; // comments, processing instructions, blanks between elements
        }
    }
}

} // namespace indi
