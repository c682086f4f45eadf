#include "mount/MountSession.h"

#include "link/MountLink.h"
#include "mount/MotionOwner.h"
#include "mount/SheetPage.h"

MountSession::MountSession(MountLink& link, MotionOwner& motions, Connection& connection, QObject* parent)
    : QObject(parent), m_link(link), m_motions(motions), m_connection(connection)
{
}

void MountSession::ResetForConnection()
{
    m_uninitializedTold = false;
    m_status.ResetOnConnect();
}

void MountSession::ShowBlankStatus()
{
    const QByteArray blank(" ");
    OnRaReply(blank);
    OnDecReply(blank);
    OnPierSideReply(blank);
    OnSiderealReply(blank);
}

void MountSession::OnMountReply(const MountReplyEvent& reply)
{
    bool timedOut = false;
    const bool answered = m_link.AdvanceAfterReply(reply, &timedOut);
    if (timedOut) {
        for (SheetPage* page : m_connection.ConnectionPages())
            page->OnTimedOut(reply.timedOutState, reply.request);
    }
    // A go-to that got no answer is not taken for accepted, and the next
    // go-to's answer is not taken for its.
    if (timedOut && reply.timedOutState == SENDING_MOUNT_MS)
        m_motions.OnGoToAnswer(QByteArray());
    if (!answered)
        return;
    m_connection.CountReply();
    if (const auto noise = m_noise.OnReply(reply.connection, reply.state, *reply.reply); noise.unusable)
        emit unusableReply(reply.state, noise.tellUser);
    m_dispatchedRequest = reply.request;
    DispatchReply(reply.state, *reply.reply);
    m_dispatchedRequest = 0;
}

void MountSession::DispatchReply(int32_t state, const QByteArray& text)
{
    switch (state) {
    case ASKING_MOUNT_DEC:
        OnDecReply(text);
        break;
    case ASKING_MOUNT_RA:
        OnRaReply(text);
        break;
    case ASKING_MOUNT_SIDE:
        OnPierSideReply(text);
        break;
    case ASKING_MOUNT_SIDEREAL:
        OnSiderealReply(text);
        break;
    case ASKING_MOUNT_VERSION:
        emit firmwareVersion(ReadVersionReply(text));
        break;
    case ASKING_MOUNT_ALT:
        OnAltReply(text);
        break;
    case ASKING_MOUNT_AZ:
        OnAzReply(text);
        break;
    case SENDING_MOUNT_MS:
        m_motions.OnGoToAnswer(text);
        break;
    default:
        break;
    }
    for (SheetPage* page : m_connection.ConnectionPages())
        page->OnReply(state, text);
}

void MountSession::SetPane(int pane, const QString& text)
{
    if (m_showing)
        emit paneChanged(pane, text);
}

void MountSession::OnRaReply(const QByteArray& text)
{
    const ReplyReading reading = m_status.ApplyRaReply(text);
    if (reading.kind == ReplyReading::Unreadable) {
        SetPane(PaneRa, reading.paneText);
        return;
    }
    if (reading.kind != ReplyReading::Accepted)
        return;
    const RaValue ra = *m_status.ra;
    if (!m_connection.AltAzDisplay())
        SetPane(PaneRa, reading.paneText);
    ShowHourAngle();
    for (SheetPage* page : m_connection.ConnectionPages())
        page->OnRa(ra, text);
    if (!m_uninitializedTold && m_status.LooksUninitialized()) {
        m_uninitializedTold = true;
        emit mountLooksUninitialized();
    }
}

void MountSession::OnDecReply(const QByteArray& text)
{
    const ReplyReading reading = m_status.ApplyDecReply(text);
    if (reading.kind == ReplyReading::Unreadable) {
        SetPane(PaneDec, reading.paneText);
        return;
    }
    if (reading.kind != ReplyReading::Accepted)
        return;
    const DecValue dec = *m_status.dec;
    if (!m_connection.AltAzDisplay())
        SetPane(PaneDec, reading.paneText);
    for (SheetPage* page : m_connection.ConnectionPages())
        page->OnDec(dec, text);
}

void MountSession::OnAltReply(const QByteArray& text)
{
    const ReplyReading reading = m_status.ApplyAltReply(text);
    if (m_connection.AltAzDisplay())
        SetPane(PaneRa, reading.paneText);
    if (reading.kind != ReplyReading::Accepted)
        return;
    for (SheetPage* page : m_connection.ConnectionPages())
        page->OnAlt(*m_status.alt);
}

void MountSession::OnAzReply(const QByteArray& text)
{
    const ReplyReading reading = m_status.ApplyAzReply(text);
    if (reading.kind != ReplyReading::Accepted) {
        SetPane(PaneDec, reading.paneText);
        return;
    }
    if (m_connection.AltAzDisplay())
        SetPane(PaneDec, reading.paneText);
    for (SheetPage* page : m_connection.ConnectionPages())
        page->OnAz(*m_status.az);
}

void MountSession::OnPierSideReply(const QByteArray& text)
{
    if (const auto pane = m_status.ApplyPierSideReply(text))
        SetPane(PaneSide, *pane);
}

void MountSession::OnSiderealReply(const QByteArray& text)
{
    if (!m_showing)
        return;
    if (const auto pane = m_status.ApplySiderealReply(text)) {
        SetPane(PaneLst, *pane);
        ShowHourAngle();
    }
}

void MountSession::AdvanceSiderealTime()
{
    if (!m_showing || !m_status.lst)
        return;
    if (const auto pane = m_status.AdvanceSiderealTime())
        SetPane(PaneLst, *pane);
    if (!m_connection.PositionPollingOff())
        ShowHourAngle();
}

void MountSession::ShowHourAngle()
{
    if (!m_showing)
        return;
    if (const auto pane = m_status.HourAngle())
        SetPane(PaneHourAngle, *pane);
}
