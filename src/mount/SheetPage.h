#pragma once
// What a page with work of its own offers the main window. A page widget
// that also derives from SheetPage is told when the connection comes up and
// before it goes, is asked whether it is busy, and sees every reply the
// main window handles. Every method has an empty default, so a page
// implements only what it takes part in.
//
// User-interface thread only.

#include "link/MountStatus.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

class SheetPage {
public:
    virtual ~SheetPage() = default;

    // The connection is up: the port is open and the start-up queries are
    // queued; polling starts shortly.
    virtual void OnConnectionUp() {}

    // The connection is about to go: the user's Disconnect, the watchdog or
    // closing the window. Not refused by BusyMessage when the watchdog or
    // the close request ends it. The port is still open: stop commands
    // written now (raw, or queued: queued commands without a reply, or with
    // a setting's "1", are written at once while the connection goes) still
    // reach the mount; queries, go-tos and syncs are refused, and what was
    // queued before is dropped. End everything this page started: cancel pending
    // requests and waiting flags, stop its timers and stop any motion it
    // set going.
    virtual void OnConnectionGoing() {}

    // While this page's work forbids closing or disconnecting by the user:
    // the refusal with "%1" for the operation ("Close", "Disconnect"), for
    // example "Cannot %1 - Pulse Guiding Active". Empty when not busy.
    virtual QString BusyMessage() const { return {}; }

    // Every reply the main window dispatches, after its own handling, with
    // the state it answered (MountRequestState). A page takes only what it
    // asked for or what its design says it shows.
    virtual void OnReply(int32_t state, const QByteArray& text)
    {
        (void)state;
        (void)text;
    }

    // A command of this connection that expected a reply timed out:
    // request is the number QueueRequest handed its asker. A page that
    // waits for that answer ends its request with its failure text.
    virtual void OnTimedOut(int32_t state, uint32_t request)
    {
        (void)state;
        (void)request;
    }

    // Every accepted position reply, after the status bar has shown it.
    virtual void OnRa(const RaValue& ra, const QByteArray& raw)
    {
        (void)ra;
        (void)raw;
    }
    virtual void OnDec(const DecValue& dec, const QByteArray& raw)
    {
        (void)dec;
        (void)raw;
    }
    virtual void OnAlt(const DmsValue& alt) { (void)alt; }
    virtual void OnAz(const DmsValue& az) { (void)az; }

    // Asked when the user turns from this page to another: false keeps the
    // page (it has told the user why, for example a field out of range).
    // Not asked when the program changes the page set itself.
    virtual bool CanLeave() { return true; }

    // The help context while this page is shown; the page table's unless
    // the page has a reason to differ.
    virtual int HelpContext(int tableContext) const { return tableContext; }
};
