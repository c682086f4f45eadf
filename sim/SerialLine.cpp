#include "SerialLine.h"

#include <algorithm>

namespace sim {

namespace {
constexpr std::int64_t kNsPerS = 1000000000;
constexpr int kBitsPerByte = 10; // start, eight data, stop
} // namespace

SerialLine::SerialLine(int baud)
    : m_byteNs(baud > 0 ? (kBitsPerByte * kNsPerS + baud / 2) / baud : 0)
{
}

std::int64_t SerialLine::ArrivalOf(std::int64_t writtenNs) const
{
    if (Instant())
        return writtenNs;
    return std::max(writtenNs, m_lastArrivalNs) + m_byteNs;
}

std::int64_t SerialLine::DeliveryOf(std::int64_t readyNs) const
{
    if (Instant())
        return readyNs;
    return std::max(readyNs, m_lastDeliveryNs) + m_byteNs;
}

void SerialLine::Receive(std::int64_t writtenNs, std::string_view bytes, int connection)
{
    if (!bytes.empty())
        m_inbound.push_back({writtenNs, std::string(bytes), 0, connection});
}

std::optional<std::int64_t> SerialLine::NextArrival() const
{
    if (m_inbound.empty())
        return std::nullopt;
    return ArrivalOf(m_inbound.front().writtenNs);
}

std::optional<SerialLine::Arrival> SerialLine::TakeArrival(std::int64_t nowNs)
{
    const std::optional<std::int64_t> at = NextArrival();
    if (!at || *at > nowNs)
        return std::nullopt;
    Read& read = m_inbound.front();
    Arrival arrival;
    arrival.atNs = *at;
    arrival.byte = read.bytes[read.next];
    arrival.connection = read.connection;
    arrival.firstOfRead = read.next == 0;
    m_lastArrivalNs = *at;
    if (++read.next == read.bytes.size()) {
        m_currentRead = std::move(read.bytes);
        m_inbound.pop_front();
    } else if (arrival.firstOfRead) {
        m_currentRead = read.bytes;
    }
    arrival.read = m_currentRead;
    return arrival;
}

void SerialLine::Send(std::int64_t readyNs, std::string bytes)
{
    if (!bytes.empty())
        m_outbound.push_back({readyNs, std::move(bytes), 0});
}

std::optional<std::int64_t> SerialLine::NextDelivery() const
{
    if (m_outbound.empty())
        return std::nullopt;
    return DeliveryOf(m_outbound.front().readyNs);
}

SerialLine::Delivery SerialLine::TakeDelivered(std::int64_t nowNs)
{
    Delivery delivery;
    if (m_outbound.empty())
        return delivery;
    Piece& piece = m_outbound.front();
    while (piece.next < piece.bytes.size()) {
        const std::int64_t at = DeliveryOf(piece.readyNs);
        if (at > nowNs)
            break;
        m_lastDeliveryNs = at;
        delivery.bytes.push_back(piece.bytes[piece.next++]);
    }
    if (piece.next == piece.bytes.size()) {
        delivery.endsPiece = true;
        m_outbound.pop_front();
    }
    return delivery;
}

void SerialLine::HoldOutputUntil(std::int64_t nowNs)
{
    // The next byte starts on the wire no earlier than now.
    if (!Instant())
        m_lastDeliveryNs = std::max(m_lastDeliveryNs, nowNs);
}

void SerialLine::ClearOutput()
{
    m_outbound.clear();
}

} // namespace sim
