#pragma once
// Cuts what a sharing client writes into lines: each ends with "#" and
// keeps every byte the client wrote in it (what may pass is decided by
// JudgeClientLine). A line longer than kMaxLine bytes is dropped whole, up
// to and including its "#", and told once; line breaks, spaces and the
// flow-control bytes XON and XOFF between lines are skipped (flow control
// from a client is not passed on). No widgets, no threads.

#include <QByteArray>
#include <QList>
#include <QString>

class ClientLine {
public:
    static constexpr int kMaxLine = 63;

    struct Result {
        QList<QByteArray> lines;
        // Lines dropped for their length: their first bytes, for the log.
        QList<QByteArray> tooLong;
        // XON or XOFF bytes skipped between lines.
        int flowControl = 0;
    };
    // Appends what came to the pending line and returns what is complete.
    Result Feed(const QByteArray& bytes);
    // Bytes waiting for their "#".
    int Pending() const { return static_cast<int>(m_line.size()); }

private:
    QByteArray m_line;
    bool m_tooLong = false;
};
