#pragma once
// What becomes of one line a sharing client wrote (its bytes up to and
// including "#"): only a command of the mount's command set, in a shape
// the mount accepts, passes to the queue. Everything else is refused
// before the queue, answered with the refusal form ("0") where the command
// has a one-character reply. A lone "#" is the clear it is and never
// queued; 0xDF (the degree sign of the Meade dialect) reads as "*".
//
// Dialects per endpoint: "Mount" passes the mount's own forms as they came;
// "LX200" (generic planetarium and chart programs) also reads the Meade
// forms of the coordinate commands (with or without the blank, either
// precision) and rewrites them to the mount's form, keeps ":U#" to the
// client (its own precision, nothing reaches the mount) and rewrites the
// position replies to the client's precision.
//
// No widgets, no threads.

#include "link/ReplyForms.h"

#include <QByteArray>
#include <QString>

#include <optional>

enum class ClientDialect : int8_t { Mount, Lx200 };
// "Mount", "LX200".
QString DialectName(ClientDialect dialect);
// The name in any case; nothing for a name that is no dialect.
std::optional<ClientDialect> DialectFromName(const QString& name);

struct ClientVerdict {
    enum Kind : int8_t {
        Pass,      // command goes to the queue (or, a stop, to the line at once)
        Clear,     // a lone "#": nothing to do
        Precision, // the generic dialect's ":U#": the client's precision toggles
        Refuse,    // why says why; refusal is the reply the client gets (may be empty)
    };
    Kind kind = Refuse;
    QByteArray command; // Pass: the text for the mount
    ReplyForm form = ReplyForm::None;
    QByteArray code;    // Pass: the command's code ("GR", "Sr")
    QByteArray refusal;
    QString why;
};

ClientVerdict JudgeClientLine(const QByteArray& line, ClientDialect dialect);

// The reply a client of this dialect gets for the mount's reply (bytes as
// the mount sent them, "#" included) to its command of this code: in the
// generic dialect the position replies (":GR#", ":GD#", ":GA#", ":GZ#",
// ":GS#") are rewritten to the client's precision; everything else, and a
// reply that cannot be read, is passed as it came.
QByteArray ClientReply(ClientDialect dialect, bool highPrecision, const QByteArray& code, const QByteArray& reply);
