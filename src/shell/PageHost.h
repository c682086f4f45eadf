#pragma once
// What a page asks of the main window, and nothing more: the mount layer
// (its operations, the link, the connection session, the motion owner, the
// mount status, the reply being dispatched), the site file, the help, the
// dialog parent, and two facts other pages show (the Time page's meridian
// delay, the Connect page's firmware version). The display hold that work
// needing the right ascension every second takes is the mount layer's
// (PollingControl), not a page's.
// No page finds another page through it: what pages share lives in the
// mount layer. The main window implements it; pages never see the
// window's or the application's class, so the page table and the window
// depend on pages and never the reverse.
//
// User-interface thread only.

#include <QString>

#include <cstdint>

class CommandLog;
class ConnectionSession;
class MountLayer;
class MountLink;
class QWidget;

class PageHost {
public:
    virtual MountLink& Link() = 0;
    virtual CommandLog& Log() = 0;
    virtual ConnectionSession& Session() = 0;
    // The mount layer: the operations pages call (park, tracking, ...).
    virtual MountLayer& Mount() = 0;
    // While a reply is dispatched: the request number its command was
    // queued with (0: none, or outside a dispatch).
    virtual uint32_t DispatchedRequest() const = 0;
    // Whether page is the page being shown.
    virtual bool IsShown(const QWidget* page) const = 0;
    // The site file of this run.
    virtual QString SiteFilePath() const = 0;
    // Help for the page being shown (requestTopic when no page matches).
    virtual void OnHelp(int requestTopic) = 0;
    // The window a page's modal questions belong to.
    virtual QWidget* DialogParent() = 0;

    // Other pages' facts. The Time page's meridian delay in hours (0
    // without a Time page); the firmware version the Connect page shows
    // (empty before the mount has said).
    virtual double MeridianDelayHours() const = 0;
    virtual QString FirmwareVersion() const = 0;

protected:
    ~PageHost() = default;
};
