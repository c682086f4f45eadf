#pragma once
// A direction button's view of the application, recorded: every raw write
// as one entry, the requeued guide speed, and ManualMoveActive.

#include "guiding/ManualMove.h"

#include <QByteArray>
#include <QList>

class RecordingMoveLink final : public ManualMoveLink {
public:
    void WriteRaw(const QByteArray& text) override { writes << text; }
    QByteArray ButtonRateCommand() const override { return buttonRate; }
    QByteArray GuideRateCommand() const override { return guideRate; }
    void SetManualMoveActive(bool active) override { manualMoveActive = active; }
    bool PulseRunning() const override { return pulseRunning; }
    void RequeuePulseGuideRate() override
    {
        ++requeues;
        // The chains must still be quiet when the speed is queued.
        requeuedWhileActive = manualMoveActive;
    }

    QByteArray buttonRate = ":RC1#";
    QByteArray guideRate = ":RG2#";
    bool pulseRunning = false;
    bool manualMoveActive = false;
    bool requeuedWhileActive = false;
    int requeues = 0;
    QList<QByteArray> writes;
};
