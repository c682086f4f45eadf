#pragma once
// "marrowtide --check-port DEVICE": opens the device the way a connection
// does, asks the mount ":V#" and says what it found, without any window.

#include <QString>

class PortSystemView;

struct PortCheckResult {
    // 0: the mount answered ":V#"; 1: the device opened but nothing
    // answered; 3: the device could not be opened; 4: the answers carried
    // stray bytes (a noisy line). 2 is the program's usage error.
    int exitCode = 3;
    QString report;
};

inline constexpr int kNoisyLineExit = 4;

// replyTimeoutMs: how long to wait for the answer (":V#" is asked again
// half-way, and again after each answer that carries stray bytes, up to
// three answers).
PortCheckResult CheckPort(const QString& device, const PortSystemView& view, int replyTimeoutMs = 3000);
