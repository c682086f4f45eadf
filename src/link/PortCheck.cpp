#include "link/PortCheck.h"

#include "link/PortDoctor.h"
#include "link/SerialPort.h"

#include <QElapsedTimer>
#include <QThread>

#include <termios.h>

namespace {

constexpr int kBaudRate = 9600;
constexpr int kPollMs = 10;

} // namespace

PortCheckResult CheckPort(const QString& device, const PortSystemView& view, int replyTimeoutMs)
{
    const PortDoctor doctor(view);
    CSerialPort port;
    try {
        termios config{};
        CSerialPort::ReadDefaultConfig(device, config);
        port.OpenPort(device, kBaudRate, CSerialPort::Parity::None, 8, CSerialPort::StopBits::One,
                      CSerialPort::FlowControl::XonXoff, false);
        port.MakeNonBlocking();
    } catch (const CSerialException& e) {
        const PortDiagnosis diagnosis = doctor.Examine(device, e.error());
        return {3, QStringLiteral("Cannot open %1: %2.\n%3\n").arg(device, e.ErrorText(), diagnosis.text)};
    }

    QByteArray received;
    try {
        // A lone "#" ends whatever half command the controller may hold.
        port.WriteBytes("#", 1);
        port.WriteBytes(":V#", 3);
        QElapsedTimer clock;
        clock.start();
        bool askedAgain = false;
        while (!received.contains('#') && clock.elapsed() < replyTimeoutMs) {
            char buffer[64];
            const int n = port.ReadBytes(buffer, sizeof buffer);
            if (n > 0) {
                received.append(buffer, n);
                continue;
            }
            if (!askedAgain && clock.elapsed() >= replyTimeoutMs / 2) {
                askedAgain = true;
                received.clear();
                port.WriteBytes(":V#", 3);
            }
            QThread::msleep(kPollMs);
        }
    } catch (const CSerialException& e) {
        port.ClosePort();
        return {1, QStringLiteral("%1 failed while asking the mount: %2.\n%3\n")
                       .arg(device, e.ErrorText(), doctor.Silent(device).text)};
    }
    port.ClosePort();

    if (received.contains('#')) {
        const QByteArray reply = received.left(received.indexOf('#') + 1);
        return {0, QStringLiteral("%1: the mount answered \":V#\" with \"%2\".\n")
                       .arg(device, QString::fromLatin1(reply))};
    }
    QString report = doctor.Silent(device).text + QLatin1Char('\n');
    if (!received.isEmpty())
        report += QStringLiteral("Received without an ending \"#\": \"%1\" (wrong baud rate, or not a mount?)\n")
                      .arg(QString::fromLatin1(received.toPercentEncoding(" :.+-*")));
    return {1, report};
}
