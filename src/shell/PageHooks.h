#pragma once
// What the main window hands to pages other than the Connect page, and what
// it asks of them. Each page fills the entries it serves when it is built;
// an empty entry means the page does not take part (yet). All calls happen
// on the user-interface thread.

#include "link/MountStatus.h"

#include <QByteArray>
#include <QString>

#include <functional>

struct PageHooks {
    // Every accepted position, in this order after each reply.
    std::function<void(const RaValue&)> pulseOnDriftRa;         // Pulse Guider drift display
    std::function<void(const DecValue&)> pulseOnDriftDec;
    std::function<void(const RaValue&)> parkOnRightAscension;   // Park/Rate slew-east procedure
    std::function<void(const DmsValue&)> parkOnAltitude;        // Park/Rate park watch
    std::function<void(const DmsValue&)> parkOnAzimuth;
    // TPoint page and Guide/Slew page: each takes the value only when it
    // has asked for it (its own request flag or LoadRaPending/LoadDecPending).
    std::function<void(const RaValue&, const QByteArray& raw)> tpointOnRa;
    std::function<void(const DecValue&, const QByteArray& raw)> tpointOnDec;
    std::function<void(const RaValue&)> guideSlewOnRa;
    std::function<void(const DecValue&)> guideSlewOnDec;

    // Busy state for IsBusy.
    std::function<bool()> isCountdownOrParkActive;   // Park/Rate page
    std::function<bool()> slewEastArmed;             // Park/Rate page
    std::function<bool()> pulseRunning;              // pulse-guiding engine

    // Timer 4 expired: start pulse guiding.
    std::function<void()> startPulseGuiding;
    // Window initialisation: load the guide settings.
    std::function<void()> loadGuideSettings;
    // The mount initialization dialog, modal; true when the user confirmed
    // it and the initialization sequence was started.
    std::function<bool(bool unparkInitially, const QString& message)> runMountInit;
};
