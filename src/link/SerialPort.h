#pragma once
// The serial line to the mount over POSIX termios. Knows nothing of the mount.
//
// Threads: the user-interface thread opens, closes and writes; the reader
// thread reads (under the link lock held by its caller); the pulse timer
// thread writes. Every write of one command goes to the device whole under
// the write mutex, so two writes never interleave. Closing also takes the
// write mutex, so no write ever reaches a closed (or reused) descriptor; a
// write that finds the port closed fails with EBADF. Reads rely on their
// caller to keep opening and closing away (the engine's link lock). The
// device name is kept under its own lock: a failure on any thread may
// report it while the user-interface thread opens another device.

#include <QString>

#include <atomic>
#include <exception>
#include <mutex>
#include <pthread.h>
#include <string>
#include <termios.h>

class CSerialException : public std::exception {
public:
    // error: the errno value; device and operation name the failing step.
    CSerialException(int error, QString device, QString operation);

    int error() const { return m_error; }
    const QString& device() const { return m_device; }
    const QString& operation() const { return m_operation; }

    // Copies the system's description of error() into buffer (truncated to
    // length) and returns true; an empty text and false when there is none.
    bool GetErrorMessage(char* buffer, unsigned length, unsigned* helpContext = nullptr) const;
    // The system's description of error().
    QString ErrorText() const;
    // What the user is told: the device, the step and the reason, with a hint
    // on how to get access when permission was refused.
    QString UserMessage() const;

    const char* what() const noexcept override { return m_what.c_str(); }

private:
    int m_error;
    QString m_device;
    QString m_operation;
    std::string m_what;
};

// Raises a CSerialException; error 0 takes the current errno.
[[noreturn]] void ThrowSerialError(int error, const QString& device, const QString& operation);

// The lock that keeps writes whole. Priority-inheriting, so that the
// real-time pulse timer thread, when it waits for a write of the
// user-interface thread, lends it its priority instead of waiting behind
// unrelated work.
class WriteMutex {
public:
    WriteMutex();
    ~WriteMutex();
    WriteMutex(const WriteMutex&) = delete;
    WriteMutex& operator=(const WriteMutex&) = delete;
    void lock();
    void unlock();

private:
    pthread_mutex_t m_mutex;
};

class CSerialPort {
public:
    enum class Parity { None, Odd, Even };
    enum class StopBits { One, Two };
    enum class FlowControl { None, XonXoff };

    CSerialPort() = default;
    ~CSerialPort();
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    // Checks that the device exists and is a terminal and reads its current
    // settings into config.
    static void ReadDefaultConfig(const QString& device, termios& config);

    // Opens for reading and writing, exclusive (TIOCEXCL and flock), raw,
    // with the given line settings.
    void OpenPort(const QString& device, int baudRate, Parity parity, int dataBits,
                  StopBits stopBits, FlowControl flow, bool overlapped = false);
    // Never raises.
    void ClosePort() noexcept;
    bool IsOpen() const { return m_fd.load(std::memory_order_acquire) >= 0; }
    // The open descriptor (-1 when closed), to wait on; reads and writes go
    // through ReadBytes and WriteBytes.
    int Descriptor() const { return Fd(); }
    // The device last opened (a copy: another thread may open another).
    QString DevicePath() const;

    // Up to count bytes that have already arrived; 0 at once when none.
    int ReadBytes(char* buffer, int count);
    // All length bytes in one locked write; finishes short writes.
    int WriteBytes(const char* text, int length);

    void ReadDeviceConfig(termios& config) const;
    void WriteDeviceConfig(const termios& config);
    // Drops whatever was written but has not left the device yet.
    void DiscardOutput();
    // Drops whatever arrived and was not read.
    void DiscardInput();
    // Waits until everything written has left the device, or maxMs passed;
    // true when the output is empty.
    bool WaitUntilSent(int maxMs);
    // Driver queue sizes are fixed by the kernel here; kept for the sequence.
    void SetQueueSizes(int inputSize, int outputSize);
    void MakeWritesUnbounded();
    void MakeReadsImmediate();
    void MakeNonBlocking();

private:
    int Fd() const { return m_fd.load(std::memory_order_acquire); }
    [[noreturn]] void Fail(const char* operation, int error = 0) const;

    std::atomic<int> m_fd{-1};
    bool m_readsImmediate = false; // VMIN/VTIME already 0: MakeNonBlocking is a no-op
    mutable std::mutex m_deviceMutex; // guards m_device only; taken last
    QString m_device;
    WriteMutex m_writeMutex;
};
