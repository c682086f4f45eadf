#pragma once
// What a park's "STOP" takes back from the command queue: the motion a
// park queued that has not gone out yet (its target, go-to, park command
// and east or west move), so nothing the park set up runs after the stop.
// What other work queued stays: zero offset rates, the countdown's ":RT9#",
// the guide speed, the park's own ":RC1#" and every query.
// Pure.

#include <QByteArray>

namespace ParkQueue {

bool IsParkMotion(const QByteArray& text);

} // namespace ParkQueue
