#pragma once
// A small INDI client for the tests: a TCP socket, Qt's XML stream reader
// fed as bytes arrive (under a root of its own, since the stream has none),
// and every top-level element kept with its attributes and elements.

#include <QHash>
#include <QList>
#include <QTcpSocket>
#include <QTest>
#include <QXmlStreamReader>

#include <functional>

struct IndiElement {
    QString tag;
    QHash<QString, QString> attributes;
    QHash<QString, QString> values; // element name -> text
    QStringList order;              // element names as sent

    QString Name() const { return attributes.value(QStringLiteral("name")); }
    QString State() const { return attributes.value(QStringLiteral("state")); }
    QString Message() const { return attributes.value(QStringLiteral("message")); }
};

class IndiTestClient {
public:
    bool Connect(quint16 port, const QHostAddress& address = QHostAddress::LocalHost)
    {
        m_reader.addData("<stream>");
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] { Read(); });
        m_socket.connectToHost(address, port);
        return m_socket.waitForConnected(5000);
    }
    void Send(const QByteArray& xml)
    {
        m_socket.write(xml);
        m_socket.flush();
    }
    void GetProperties() { Send("<getProperties version=\"1.7\"/>\n"); }
    void NewSwitch(const QString& name, const QString& element, bool on = true)
    {
        Send(QStringLiteral("<newSwitchVector device=\"Marrowtide\" name=\"%1\"><oneSwitch name=\"%2\">%3</oneSwitch>"
                            "</newSwitchVector>\n")
                 .arg(name, element, on ? QStringLiteral("On") : QStringLiteral("Off"))
                 .toUtf8());
    }
    void NewNumbers(const QString& name, const QList<QPair<QString, QString>>& values)
    {
        QString xml = QStringLiteral("<newNumberVector device=\"Marrowtide\" name=\"%1\">").arg(name);
        for (const auto& [element, value] : values)
            xml += QStringLiteral("<oneNumber name=\"%1\">%2</oneNumber>").arg(element, value);
        Send((xml + QStringLiteral("</newNumberVector>\n")).toUtf8());
    }

    // Waits until a received element after index `from` matches.
    const IndiElement* WaitFor(const std::function<bool(const IndiElement&)>& match, int timeoutMs = 5000,
                               int from = 0)
    {
        const IndiElement* found = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                for (int i = from; i < m_received.size(); ++i)
                    if (match(m_received.at(i))) {
                        found = &m_received.at(i);
                        return true;
                    }
                return false;
            },
            timeoutMs);
        return found;
    }
    // A set*Vector of name (in the given state, when not empty).
    const IndiElement* WaitForSet(const QString& name, const QString& state = {}, int timeoutMs = 5000, int from = 0)
    {
        return WaitFor(
            [&](const IndiElement& e) {
                return e.tag.startsWith(QLatin1String("set")) && e.Name() == name && (state.isEmpty() || e.State() == state);
            },
            timeoutMs, from);
    }
    bool WaitForClose(int timeoutMs = 5000)
    {
        return QTest::qWaitFor([&] { return m_socket.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
    }
    int Count() const { return static_cast<int>(m_received.size()); }
    const QList<IndiElement>& Received() const { return m_received; }
    QTcpSocket& Socket() { return m_socket; }

private:
    void Read()
    {
        m_reader.addData(m_socket.readAll());
        while (!m_reader.atEnd()) {
            const auto token = m_reader.readNext();
            if (token == QXmlStreamReader::Invalid)
                return; // premature end: more comes
            if (token == QXmlStreamReader::StartElement) {
                ++m_depth;
                if (m_depth == 2) {
                    m_current = IndiElement{};
                    m_current.tag = m_reader.name().toString();
                    for (const auto& a : m_reader.attributes())
                        m_current.attributes.insert(a.name().toString(), a.value().toString());
                } else if (m_depth == 3) {
                    m_element = m_reader.attributes().value(QStringLiteral("name")).toString();
                    m_current.order << m_element;
                    m_current.values.insert(m_element, QString());
                }
            } else if (token == QXmlStreamReader::Characters && m_depth == 3) {
                m_current.values[m_element] += m_reader.text().toString().trimmed();
            } else if (token == QXmlStreamReader::EndElement) {
                if (m_depth == 2)
                    m_received.append(m_current);
                --m_depth;
            }
        }
    }

    QTcpSocket m_socket;
    QXmlStreamReader m_reader;
    int m_depth = 0;
    IndiElement m_current;
    QString m_element;
    QList<IndiElement> m_received;
};
