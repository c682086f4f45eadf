#pragma once
// The serial line between the client and the mount, byte by byte, at a given
// baud rate: ten bit times a byte (start, eight data, stop), so 9600 baud
// carries 960 bytes a second in each direction. The pseudo-terminal itself
// is instant; this is where the time on the wire is spent.
//
// Inbound, a byte the client wrote at time w reaches the mount one byte time
// after max(w, the previous byte's arrival): bytes written while others are
// still on the wire wait behind them. Outbound, the bytes of a reply made
// ready at time r leave one after the other in the same way. Both
// directions run at once (full duplex). Baud 0 is an instant line: a byte
// arrives when it is written.
//
// Times are CLOCK_MONOTONIC nanoseconds. Single-threaded: used by the
// serving loop only.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

class SerialLine {
public:
    explicit SerialLine(int baud);

    bool Instant() const { return m_byteNs == 0; }
    std::int64_t ByteNs() const { return m_byteNs; }

    // Inbound. Bytes the client wrote, as one read of the device at
    // writtenNs, tagged with the client connection they came from.
    void Receive(std::int64_t writtenNs, std::string_view bytes, int connection);
    // Arrival time of the next byte on its way, if any.
    std::optional<std::int64_t> NextArrival() const;
    struct Arrival {
        std::int64_t atNs = 0;
        char byte = 0;
        int connection = 0;
        bool firstOfRead = false;      // the first byte of one read of the device
        std::string_view read;         // that read's bytes (valid until the next call)
    };
    // The next byte if it has arrived by nowNs.
    std::optional<Arrival> TakeArrival(std::int64_t nowNs);
    bool InboundEmpty() const { return m_inbound.empty(); }

    // Outbound. A piece of a reply, ready to leave at readyNs.
    void Send(std::int64_t readyNs, std::string bytes);
    // Time the next byte will have crossed, if any.
    std::optional<std::int64_t> NextDelivery() const;
    struct Delivery {
        std::string bytes;    // the bytes that crossed by nowNs, all of one piece
        bool endsPiece = false;
    };
    // The bytes of the front piece that have crossed by nowNs (empty when none).
    Delivery TakeDelivered(std::int64_t nowNs);
    // The transmitter was held (XOFF) until nowNs: nothing left before it.
    void HoldOutputUntil(std::int64_t nowNs);
    void ClearOutput();

private:
    struct Read {
        std::int64_t writtenNs;
        std::string bytes;
        std::size_t next = 0; // bytes of it delivered
        int connection;
    };
    struct Piece {
        std::int64_t readyNs;
        std::string bytes;
        std::size_t next = 0;
    };
    std::int64_t ArrivalOf(std::int64_t writtenNs) const;
    std::int64_t DeliveryOf(std::int64_t readyNs) const;

    std::int64_t m_byteNs;
    std::deque<Read> m_inbound;
    std::int64_t m_lastArrivalNs = INT64_MIN;
    std::string m_currentRead; // the read the last TakeArrival came from
    std::deque<Piece> m_outbound;
    std::int64_t m_lastDeliveryNs = INT64_MIN;
};

} // namespace sim
