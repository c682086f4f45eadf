#include "link/PortCheck.h"

#include "link/MountStatus.h"
#include "link/PortDoctor.h"
#include "link/SerialPort.h"

#include <QElapsedTimer>
#include <QThread>

#include <termios.h>

namespace {

constexpr int kBaudRate = 9600;
constexpr int kPollMs = 10;
constexpr int kAsks = NoisyLineWatch::kRunLength;

// Bytes as a user can read them: letters, digits, spaces and ":.+-*_~" as
// they are, the rest as %XX.
QString Escaped(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toPercentEncoding(" :.+-*"));
}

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

    // ":V#" is asked kAsks times: a mount gives the same version each time.
    // Answers that carry stray bytes, or that differ, are a noisy line.
    QByteArray received;
    QList<QByteArray> answers;
    try {
        // A lone "#" ends whatever half command the controller may hold.
        port.WriteBytes("#", 1);
        port.WriteBytes(":V#", 3);
        QElapsedTimer clock;
        clock.start();
        bool askedAgain = false;
        while (answers.size() < kAsks && clock.elapsed() < replyTimeoutMs) {
            if (const qsizetype end = received.indexOf('#'); end >= 0) {
                answers << received.left(end);
                received.clear();
                if (answers.size() < kAsks)
                    port.WriteBytes(":V#", 3);
                continue;
            }
            char buffer[64];
            const int n = port.ReadBytes(buffer, sizeof buffer);
            if (n > 0) {
                received.append(buffer, n);
                continue;
            }
            if (!askedAgain && answers.isEmpty() && clock.elapsed() >= replyTimeoutMs / 2) {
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

    if (!answers.isEmpty()) {
        bool noisy = false;
        QString listed;
        for (const QByteArray& answer : answers) {
            noisy = noisy || ReadVersionReply(answer).isEmpty() || answer != answers.first();
            listed += QStringLiteral("  \"%1#\"\n").arg(Escaped(answer));
        }
        if (!noisy)
            return {0, QStringLiteral("%1: the mount answered \":V#\" with \"%2#\".\n")
                           .arg(device, QString::fromLatin1(answers.first()))};
        return {kNoisyLineExit,
                QStringLiteral("%1: the mount answers, but its answers to \":V#\" carry stray bytes (bytes "
                               "other than letters, digits, spaces and :.+-*_~ are shown as %XX):\n%2\n%3\n")
                    .arg(device, listed, QString::fromLatin1(kNoisyLineNotice))};
    }
    QString report = doctor.Silent(device).text + QLatin1Char('\n');
    if (!received.isEmpty())
        report += QStringLiteral("Received without an ending \"#\": \"%1\" (wrong baud rate, or not a mount?)\n")
                      .arg(Escaped(received));
    return {1, report};
}
