#pragma once
// A page with work of its own, for tests of the connection's life: busy with
// a chosen refusal, counts what it is told and, when the connection goes,
// ends its work and queues its stop command as a real page would.

#include "link/MountLink.h"
#include "mount/SheetPage.h"

#include <QByteArray>
#include <QString>

struct FakeSheetPage : SheetPage {
    // busy: the refusal ("Cannot %1 - ..."), empty when not busy.
    explicit FakeSheetPage(QString busy = {}, MountLink* link = nullptr, QByteArray stopCommand = {})
        : busyMessage(std::move(busy)), link(link), stopCommand(std::move(stopCommand))
    {
    }
    QString BusyMessage() const override { return busyMessage; }
    void OnConnectionUp() override { ++ups; }
    void OnConnectionGoing() override
    {
        ++goings;
        portOpenWhenGoing = link && link->IsPortOpen();
        busyMessage.clear();
        if (link && !stopCommand.isEmpty())
            link->QueueCommand(DELAYING_20_MSECS, stopCommand);
    }

    QString busyMessage;
    MountLink* link;
    QByteArray stopCommand;
    int ups = 0;
    int goings = 0;
    bool portOpenWhenGoing = false;
};
