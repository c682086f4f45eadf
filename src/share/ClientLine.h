#pragma once
// Cuts what a sharing client writes into commands: each ends with "#".
// A line longer than kMaxLine bytes, or with a byte that is not ASCII (or
// zero), is dropped whole, up to and including its "#"; line breaks and
// spaces between commands are skipped. No widgets, no threads.

#include <QByteArray>
#include <QList>
#include <QString>

class ClientLine {
public:
    static constexpr int kMaxLine = 63;

    struct Result {
        QList<QByteArray> commands;
        // Why lines were dropped, one text per line, for the log.
        QStringList dropped;
    };
    // Appends what came to the pending line and returns what is complete.
    Result Feed(const QByteArray& bytes);
    // Bytes waiting for their "#".
    int Pending() const { return static_cast<int>(m_line.size()); }

private:
    void Finish(Result& result);
    QByteArray m_line;
    bool m_tooLong = false;
    bool m_notAscii = false;
};
