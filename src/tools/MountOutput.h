#pragma once
// The three ways an accessory tool talks to the mount: queue a command with
// its expected-reply state, write a command at once bypassing the queue,
// and queue the position queries. LinkMountOutput sends them on the mount
// link; tests record them. User-interface thread only.

#include "link/MountLink.h"

#include <QByteArray>

#include <cstdint>

class MountOutput {
public:
    virtual ~MountOutput() = default;
    virtual void Queue(int32_t state, const QByteArray& text) = 0;
    virtual void WriteRaw(const QByteArray& text) = 0;
    virtual void QueryRaDec() = 0;
};

class LinkMountOutput final : public MountOutput {
public:
    explicit LinkMountOutput(MountLink& link) : m_link(link) {}
    void Queue(int32_t state, const QByteArray& text) override { m_link.QueueCommand(state, text); }
    void WriteRaw(const QByteArray& text) override { m_link.WriteRaw(text); }
    void QueryRaDec() override { m_link.QueryRaDec(); }

private:
    MountLink& m_link;
};
