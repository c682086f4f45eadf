#pragma once
// Queues a command of the mount's set by its text alone: the reply-form
// table decides the state it is queued with, so no caller picks one by
// hand. A text the table does not know is refused (false, nothing queued).
//
// User-interface thread only, like the queue.

#include <QByteArray>

class CommandEngine;

// At the tail of the queue.
bool QueueFixedCommand(CommandEngine& link, const QByteArray& text);
// At its head (a stop that must not wait behind the queue).
bool QueueFixedCommandFirst(CommandEngine& link, const QByteArray& text);
