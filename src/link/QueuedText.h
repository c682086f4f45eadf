#pragma once
// A command planned for the queue: its expected-reply state
// (MountRequestState) and its text. Sequences that are worked out before
// anything is queued (go-to, sync, resync) return lists of these.

#include <QByteArray>

#include <cstdint>

struct QueuedText {
    int32_t state;
    QByteArray text;
    bool operator==(const QueuedText&) const = default;
};
