#pragma once
// The three backlash tests as timed sequences, without any window. Start
// and every expiry of the test timer give one BacklashStep: the commands to
// send now, in order (queued, written straight to the port, or the position
// queries), the new title of the dialog, and either the delay until the
// next expiry or the end of the test.
//
//  Test 1: east, pause, west, pause, back east to centre; then north, pause,
//          south, pause, back north to centre (queued commands).
//  Test 2: diagonal moves north-west, south-west, west, north-west (queued).
//  Test 3: Dec pulses 1995 ms apart, first north then south, at one guide
//          rate or cycling through all three (written directly).
//
// Plain values only; the dialog sends the commands and runs the timer.

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

struct BacklashStep {
    struct Command {
        enum Kind {
            Queued,        // queued, no reply expected
            Raw,           // written at once, bypassing the queue
            QueryPosition, // ":GR#" and ":GD#" queued (text empty)
        } kind = Queued;
        QByteArray text;
        bool operator==(const Command&) const = default;
    };
    std::vector<Command> commands;
    std::optional<QString> title; // the dialog's new title, if it changes
    int nextDelayMs = 0;          // while !finished
    bool finished = false;
};

class BacklashSequence {
public:
    static constexpr int kTimerId = 13;
    static constexpr int kRateCount = 3;  // 0.25x, 0.50x, 1.00x
    static constexpr int kCycle = 3;      // test 3's "Cycle" choice
    static constexpr int kPulsePeriodMs = 1995;
    static constexpr int kCyclePauseMs = 2000;

    struct Settings {
        int rateChoice = 1;   // 0..2, or kCycle for test 3
        int moveSeconds = 10; // tests 1 and 2
        int pauseSeconds = 2; // tests 1 and 2
        int pulses = 5;       // test 3
        int pulseMs = 133;    // test 3
    };

    // "0.25x", "0.50x", "1.00x" and ":RG0#".. ":RG2#".
    static QString RateLabel(int rateIndex);
    static QByteArray RateCommand(int rateIndex);
    static QString CompleteTitle(int test);

    // test: 1, 2 or 3.
    BacklashStep Start(int test, const Settings& settings);
    BacklashStep OnTimer();

    int Test() const { return m_test; }
    int Step() const { return m_step; }
    int CyclePass() const { return m_cyclePass; }

    // One row of the tables of tests 1 and 2.
    struct TimedRow;

private:
    // Tests 1 and 2: the row of the table that m_step stands at, or the end.
    BacklashStep TimedStep(const TimedRow* rows, int rowCount, int firstStep);
    BacklashStep Test3Step();
    BacklashStep StartPass(int rateIndex);
    BacklashStep EndPass();
    BacklashStep Finish(BacklashStep step);
    QString Title(const char* format) const;

    int m_test = 0;
    int m_step = 0;
    Settings m_settings;
    QString m_rateLabel;
    int m_pulseCountdown = 0;
    int m_cyclePass = 0;
};
