#pragma once
// The shape every command text written to the mount must have.

#include <QByteArray>

#include <string>

// Empty when text is one command (ASCII, ":" first, its only "#" last, at
// most the queue's limit) or, when compound is set, several such commands
// back to back; otherwise what is wrong. The gain queries' third byte is the
// one control character the command set allows.
std::string CommandShapeFault(const QByteArray& text, bool compound = false);
