// The pulse timer service: firing, chains, cancellation, ordering and
// shutdown, and the window of callback lateness it keeps. Accuracy is
// measured by bench_pulse_timer, not here.

#include "guiding/PulseTimerService.h"

#include <QTest>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <sched.h>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Handle = PulseTimerService::Handle;
using Options = PrecisePulseTimerService::Options;
// This bounds only the failing case: the QTRY macros return as soon as their condition holds. The
// same value limits the loops inside callbacks and serves as the upper limit for a late expiry.
constexpr int kWaitMs = 10000; // generous: sanitizer builds on a loaded machine

// Reads the monotonic clock, so a change of the wall clock during a test cannot make a wait look
// shorter or longer than it was.
std::int64_t NowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The seconds are widened to 64 bits before the multiplication, which would overflow 32 bits
    // from the third second on.
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Counts its expiries and remembers when and where the last one ran.
struct Probe {
    // The fields are atomic because the service thread writes them while the test thread polls
    // them.
    std::atomic<int> fired{0};
    std::atomic<std::int64_t> firedAtNs{0};
    std::atomic<std::thread::id> thread{};

    static void Callback(void* context, Handle)
    {
        auto* probe = static_cast<Probe*>(context);
        probe->firedAtNs.store(NowNs());
        probe->thread.store(std::this_thread::get_id());
        // The count is raised last: a test that has seen it reach 1 can then read the time and the
        // thread id of that same expiry.
        probe->fired.fetch_add(1);
    }
};

// A chain that re-arms itself from its own callback, as a pulse axis does.
struct Chain {
    PulseTimerService* service = nullptr;
    unsigned delayMs = 1;
    // The default is practically endless: 1 << 30 links of 1 ms take more than twelve days. A test
    // that wants a finite chain sets its own limit.
    int maxLinks = 1 << 30;
    std::atomic<bool> running{true};  // the owner's flag, checked first
    std::atomic<int> links{0};         // expiries that re-armed or ended by count
    std::atomic<int> endedByFlag{0};   // expiries that found running cleared
    std::atomic<int> handleMismatches{0};
    std::atomic<int> early{0};         // expiries before their delay
    std::atomic<Handle> pending{PulseTimerService::kNoTimer}; // for the owner's Cancel
    // A plain field is enough because only the callback touches it, and one expiry of the chain
    // has returned before the next runs. Start leaves it at kNoTimer.
    Handle expected = PulseTimerService::kNoTimer; // the handle the callback armed last
    std::int64_t armedAtNs = 0;        // touched only by whoever arms next
    bool cancelSelfAtLink5 = false;

    bool Start()
    {
        // The time is taken before arming. Taken afterwards, it could be written while the
        // callback already reads it, and it would make a punctual expiry look early.
        armedAtNs = NowNs();
        const Handle h = service->SetOneShot(delayMs, 1, &Chain::Callback, this);
        pending.store(h);
        return h != PulseTimerService::kNoTimer;
    }

    static void Callback(void* context, Handle handle)
    {
        auto* chain = static_cast<Chain*>(context);
        // A cleared flag ends the chain before anything is counted or armed, so links stays put
        // and no further timer follows.
        if (!chain->running.load()) {
            chain->endedByFlag.fetch_add(1);
            return;
        }
        // The first expiry has nothing to compare with, since Start does not store its handle in
        // expected. From the second on, the handle passed in must be the one the previous callback
        // got from SetOneShot.
        if (chain->expected != PulseTimerService::kNoTimer && handle != chain->expected)
            chain->handleMismatches.fetch_add(1);
        if (NowNs() - chain->armedAtNs < std::int64_t(chain->delayMs) * 1000000)
            chain->early.fetch_add(1);
        // fetch_add returns the old value, so adding 1 gives this expiry's own number: the fifth
        // expiry gets link 5.
        const int link = chain->links.fetch_add(1) + 1;
        // With maxLinks 25, expiries 1 to 24 arm a successor and the 25th returns here, leaving
        // nothing pending.
        if (link >= chain->maxLinks)
            return;
        chain->armedAtNs = NowNs();
        chain->expected = chain->service->SetOneShot(chain->delayMs, 1, &Chain::Callback, chain);
        // Published for the owner's thread. Between the arming and this store the owner still
        // reads the previous handle, whose timer has already fired, so its Cancel may fail
        // although a timer is pending.
        chain->pending.store(chain->expected);
        // This comes after the re-arming on purpose: there is a pending timer for the call to
        // remove. The call is made from the context's own callback, so it must not wait for that
        // callback to end.
        if (chain->cancelSelfAtLink5 && link == 5)
            chain->service->CancelAllAndWait(chain);
    }
};

} // namespace

class TestPulseTimerService : public QObject {
    Q_OBJECT

private slots:
    void capsReportOneMillisecond();
    void periodRequestsAreMatched_data();
    void periodRequestsAreMatched();
    void armingRejectsBadRequests_data();
    void armingRejectsBadRequests();
    void oneShotFiresOnceOnServiceThread_data();
    void oneShotFiresOnceOnServiceThread();
    void reArmingFromCallbackFormsChain();
    void timersRunInDeadlineOrder();
    void cancelBeforeExpiryPreventsCallback();
    void callbackMayCancelAnotherTimer();
    void cancelFailsForUnknownOrFinishedTimer_data();
    void cancelFailsForUnknownOrFinishedTimer();
    void cancelDuringCallbackDoesNotWait();
    void everyTimerFiresOrIsCancelledExactlyOnce();
    void fullSlotTableRefusesThenRecovers();
    void stopFlagEndsChainAfterAtMostOneMoreExpiry();
    void cancelAllAndWaitStopsOnlyThatContext();
    void cancelAllAndWaitWaitsForRunningCallback();
    void cancelAllFromOwnCallbackEndsChain();
    void destructorDiscardsPendingTimers();
    void realTimeStatusSaysWhatTheThreadGot_data();
    void realTimeStatusSaysWhatTheThreadGot();

    void latenessSummary_data();
    void latenessSummary();
    void latenessKeepsNewestWhenFull();
    void latenessReadWhileWritten();
    void serviceMeasuresItsCallbacks();
};

void TestPulseTimerService::realTimeStatusSaysWhatTheThreadGot_data()
{
    QTest::addColumn<int>("priority");
    QTest::newRow("not asked") << 0;
    QTest::newRow("asked, without RealtimeKit") << 20;
}

// Whatever this machine grants (root gets it directly, a normal user only
// with a limit or RealtimeKit), the status says what the timer thread
// really runs at, and a refusal says what it costs and how to grant it.
void TestPulseTimerService::realTimeStatusSaysWhatTheThreadGot()
{
    QFETCH(int, priority);
    Options options;
    options.realTimePriority = priority;
    options.askRealtimeKit = false; // never depends on a bus or a daemon
    PrecisePulseTimerService service(options);
    const RealTimeStatus status = service.RealTime();

    struct Policy {
        std::atomic<int> policy{-1};
        static void Callback(void* context, Handle) { static_cast<Policy*>(context)->policy = sched_getscheduler(0); }
    } seen;
    QVERIFY(service.SetOneShot(1, 1, &Policy::Callback, &seen) != PulseTimerService::kNoTimer);
    QTRY_VERIFY_WITH_TIMEOUT(seen.policy.load() != -1, kWaitMs);
    const bool fifo = (seen.policy.load() & ~SCHED_RESET_ON_FORK) == SCHED_FIFO;

    QCOMPARE(service.RealTimeGranted(), fifo);
    if (priority == 0) {
        QCOMPARE(status.outcome, RealTimeStatus::Outcome::NotAsked);
        QVERIFY(status.text.empty());
        QVERIFY(!fifo);
        return;
    }
    QCOMPARE(status.outcome == RealTimeStatus::Outcome::Granted, fifo);
    QVERIFY(!status.text.empty());
    if (fifo) {
        QVERIFY(status.way == RealTimeStatus::Way::Direct || status.way == RealTimeStatus::Way::ResourceLimit);
        QVERIFY(status.priority > 0 && status.priority <= priority);
    } else {
        QCOMPARE(status.outcome, RealTimeStatus::Outcome::Refused);
        QVERIFY2(status.text.find("a few milliseconds late") != std::string::npos, status.text.c_str());
        QVERIFY2(status.text.find("/etc/security/limits.d/") != std::string::npos, status.text.c_str());
    }
}

void TestPulseTimerService::capsReportOneMillisecond()
{
    PrecisePulseTimerService service;
    QVERIFY(service.IsRunning());
    PulseTimerService::Caps caps;
    QVERIFY(service.GetCaps(caps));
    QCOMPARE(caps.minPeriodMs, 1u);
    QVERIFY(caps.maxPeriodMs >= 1000u);
}

void TestPulseTimerService::periodRequestsAreMatched_data()
{
    QTest::addColumn<unsigned>("periodMs");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("zero") << 0u << false;
    QTest::newRow("minimum") << PrecisePulseTimerService::kMinPeriodMs << true;
    QTest::newRow("maximum") << PrecisePulseTimerService::kMaxPeriodMs << true;
    // The addition binds tighter than the stream operator, so the row holds the maximum plus one,
    // the first value that must be refused.
    QTest::newRow("above maximum") << PrecisePulseTimerService::kMaxPeriodMs + 1 << false;
}

void TestPulseTimerService::periodRequestsAreMatched()
{
    QFETCH(unsigned, periodMs);
    QFETCH(bool, accepted);
    PrecisePulseTimerService service;
    QCOMPARE(service.BeginPeriod(periodMs), accepted);
    // An accepted request counts as one, and a refused one must leave the count at zero. Otherwise
    // the EndPeriod below would succeed for a period that was never granted.
    QCOMPARE(service.PeriodRequests(), accepted ? 1u : 0u);
    QCOMPARE(service.EndPeriod(periodMs), accepted);
    QCOMPARE(service.PeriodRequests(), 0u);
    // A release without a request is refused.
    QVERIFY(!service.EndPeriod(periodMs));
}

void TestPulseTimerService::armingRejectsBadRequests_data()
{
    QTest::addColumn<unsigned>("delayMs");
    QTest::addColumn<bool>("withCallback");
    QTest::addColumn<bool>("armed");
    QTest::newRow("zero delay") << 0u << true << false;
    QTest::newRow("delay above maximum") << PrecisePulseTimerService::kMaxPeriodMs + 1 << true << false;
    QTest::newRow("no callback") << 5u << false << false;
    // The limit itself is allowed; together with the row for maximum plus one this pins the
    // boundary from both sides.
    QTest::newRow("maximum delay") << PrecisePulseTimerService::kMaxPeriodMs << true << true;
}

void TestPulseTimerService::armingRejectsBadRequests()
{
    QFETCH(unsigned, delayMs);
    QFETCH(bool, withCallback);
    QFETCH(bool, armed);
    PrecisePulseTimerService service;
    Probe probe;
    const Handle h = service.SetOneShot(delayMs, 1, withCallback ? &Probe::Callback : nullptr, &probe);
    QCOMPARE(h != PulseTimerService::kNoTimer, armed);
    // The probe is destroyed before the service, being declared after it, so an armed timer is
    // taken back here. The successful Cancel also shows that the handle belongs to a pending
    // timer.
    if (armed)
        QVERIFY(service.Cancel(h));
}

void TestPulseTimerService::oneShotFiresOnceOnServiceThread_data()
{
    QTest::addColumn<unsigned>("delayMs");
    QTest::addColumn<int>("spinUs");
    QTest::addColumn<int>("priority");
    QTest::newRow("1 ms") << 1u << 200 << 20;
    QTest::newRow("27 ms") << 27u << 200 << 20;
    // The rows without spin and with priority 0 check that the firing rules hold without either
    // option, and not just with the values of the first two rows.
    QTest::newRow("27 ms, no spin, normal priority") << 27u << 0 << 0;
    QTest::newRow("1 ms, no spin, normal priority") << 1u << 0 << 0;
}

void TestPulseTimerService::oneShotFiresOnceOnServiceThread()
{
    QFETCH(unsigned, delayMs);
    QFETCH(int, spinUs);
    QFETCH(int, priority);
    Options options;
    options.spin = std::chrono::microseconds(spinUs);
    options.realTimePriority = priority;
    PrecisePulseTimerService service(options);

    Probe probe;
    Probe later; // runs after probe's deadline, so probe had its chance to fire twice
    // Taken before arming, so the measured wait includes the arming itself. A result below the
    // delay can then only mean that the timer fired early.
    const std::int64_t before = NowNs();
    const Handle h = service.SetOneShot(delayMs, 1, &Probe::Callback, &probe);
    QVERIFY(h != PulseTimerService::kNoTimer);
    QVERIFY(service.SetOneShot(delayMs + 50, 1, &Probe::Callback, &later) != PulseTimerService::kNoTimer);
    QTRY_COMPARE_WITH_TIMEOUT(later.fired.load(), 1, kWaitMs);

    QCOMPARE(probe.fired.load(), 1);
    const std::int64_t waitedNs = probe.firedAtNs.load() - before;
    QVERIFY2(waitedNs >= std::int64_t(delayMs) * 1000000, qPrintable(QString::number(waitedNs)));
    // The upper limit is deliberately loose, 10,027 ms for a delay of 27 ms: it catches a
    // nonsensical time stamp, not poor accuracy.
    QVERIFY2(waitedNs < (std::int64_t(delayMs) + kWaitMs) * 1000000, qPrintable(QString::number(waitedNs)));
    QVERIFY(probe.thread.load() != std::this_thread::get_id());
    // Both callbacks must have run on one and the same thread, which is not the test's. Chain
    // relies on this for its fields that are not atomic.
    QCOMPARE(probe.thread.load(), later.thread.load());
}

void TestPulseTimerService::reArmingFromCallbackFormsChain()
{
    PrecisePulseTimerService service;
    Chain chain;
    chain.service = &service;
    chain.delayMs = 2;
    chain.maxLinks = 25;
    QVERIFY(chain.Start());
    QTRY_COMPARE_WITH_TIMEOUT(chain.links.load(), 25, kWaitMs);
    // 24 of the 25 expiries are compared here, as the first has no expected handle; the check for
    // early expiry below covers all 25.
    QCOMPARE(chain.handleMismatches.load(), 0);
    QCOMPARE(chain.early.load(), 0);
}

void TestPulseTimerService::timersRunInDeadlineOrder()
{
    struct Entry {
        std::array<std::atomic<int>, 8>* log;
        std::atomic<int>* count;
        int id;
    };
    // There is one slot more than there are timers: seven expiries fill slots 0 to 6, and an
    // eighth would land in slot 7, still inside the array.
    std::array<std::atomic<int>, 8> log{};
    std::atomic<int> count{0};
    // Equal delays run in the order they were armed.
    const std::array<unsigned, 7> delays{40, 10, 30, 20, 50, 10, 1};
    // These are indexes into delays, sorted by delay: 1 ms is index 6, the two of 10 ms are 1 and
    // 5 in arming order, then 20 (3), 30 (2), 40 (0) and 50 (4).
    const std::array<int, 7> expected{6, 1, 5, 3, 2, 0, 4};
    // The timers keep pointers to these entries as their contexts, so the entries must not move; a
    // growing vector could relocate them while timers are pending.
    std::array<Entry, 7> entries{};

    PrecisePulseTimerService service;
    for (int i = 0; i < int(delays.size()); ++i) {
        entries[i] = Entry{&log, &count, i};
        const Handle h = service.SetOneShot(
            delays[i], 1,
            [](void* context, Handle) {
                auto* e = static_cast<Entry*>(context);
                (*e->log)[e->count->fetch_add(1)].store(e->id);
            },
            &entries[i]);
        QVERIFY(h != PulseTimerService::kNoTimer);
    }
    QTRY_COMPARE_WITH_TIMEOUT(count.load(), int(delays.size()), kWaitMs);
    for (int i = 0; i < int(expected.size()); ++i)
        QCOMPARE(log[i].load(), expected[i]);
}

void TestPulseTimerService::cancelBeforeExpiryPreventsCallback()
{
    PrecisePulseTimerService service;
    Probe cancelled;
    Probe sentinel;
    const Handle h = service.SetOneShot(30, 1, &Probe::Callback, &cancelled);
    QVERIFY(service.SetOneShot(100, 1, &Probe::Callback, &sentinel) != PulseTimerService::kNoTimer);
    QVERIFY(service.Cancel(h));
    // The sentinel's deadline is 70 ms after that of the cancelled timer. When it has run, the
    // cancelled one would have run as well.
    QTRY_COMPARE_WITH_TIMEOUT(sentinel.fired.load(), 1, kWaitMs);
    QCOMPARE(cancelled.fired.load(), 0);
}

void TestPulseTimerService::callbackMayCancelAnotherTimer()
{
    struct Canceller {
        PulseTimerService* service;
        std::atomic<Handle> victim{PulseTimerService::kNoTimer};
        // -1 means that the callback has not run, which keeps that case apart from a Cancel that
        // returned false (0).
        std::atomic<int> result{-1};
    };
    PrecisePulseTimerService service;
    Probe victim;
    Probe sentinel;
    Canceller canceller{&service};
    // The victim is armed and its handle stored before the cancelling timer exists, so the
    // callback finds a valid handle however soon it runs.
    canceller.victim.store(service.SetOneShot(40, 1, &Probe::Callback, &victim));
    QVERIFY(service.SetOneShot(
                5, 1,
                [](void* context, Handle) {
                    auto* c = static_cast<Canceller*>(context);
                    c->result.store(c->service->Cancel(c->victim.load()) ? 1 : 0);
                },
                &canceller)
            != PulseTimerService::kNoTimer);
    QVERIFY(service.SetOneShot(80, 1, &Probe::Callback, &sentinel) != PulseTimerService::kNoTimer);
    QTRY_COMPARE_WITH_TIMEOUT(sentinel.fired.load(), 1, kWaitMs);
    // In time order, the callback at 5 ms cancels the timer due at 40 ms, and the sentinel at 80
    // ms shows that nothing came of it.
    QCOMPARE(canceller.result.load(), 1);
    QCOMPARE(victim.fired.load(), 0);
}

void TestPulseTimerService::cancelFailsForUnknownOrFinishedTimer_data()
{
    QTest::addColumn<QString>("which");
    QTest::newRow("no timer") << "none";
    QTest::newRow("never issued") << "unknown";
    QTest::newRow("already fired") << "fired";
    QTest::newRow("already cancelled") << "cancelled";
}

void TestPulseTimerService::cancelFailsForUnknownOrFinishedTimer()
{
    QFETCH(QString, which);
    PrecisePulseTimerService service;
    Probe probe;
    // Only the "fired" row needs an expiry. The 60 s of the other rows exceed every wait in the
    // test, so their timer cannot finish by itself and blur the case.
    const Handle h = service.SetOneShot(which == "fired" ? 1 : 60000, 1, &Probe::Callback, &probe);
    QVERIFY(h != PulseTimerService::kNoTimer);
    Handle target = h;
    if (which == "none") {
        target = PulseTimerService::kNoTimer;
    } else if (which == "unknown") {
        target = h + 1000;
    } else if (which == "fired") {
        QTRY_COMPARE_WITH_TIMEOUT(probe.fired.load(), 1, kWaitMs);
    } else {
        // This first Cancel must succeed; the one below repeats it with the same handle and must
        // fail.
        QVERIFY(service.Cancel(h));
    }
    QVERIFY(!service.Cancel(target));
    QCOMPARE(probe.fired.load(), which == "fired" ? 1 : 0);
}

void TestPulseTimerService::cancelDuringCallbackDoesNotWait()
{
    // The callback holds on until the test has cancelled it; a Cancel that
    // waited for the callback would find finished set afterwards.
    struct Holder {
        PulseTimerService* service;
        std::atomic<bool> entered{false};
        std::atomic<bool> released{false};
        std::atomic<bool> finished{false};
        std::atomic<int> cancelOwn{-1};
    };
    PrecisePulseTimerService service;
    Holder holder{&service};
    const Handle h = service.SetOneShot(
        1, 1,
        [](void* context, Handle own) {
            auto* holder = static_cast<Holder*>(context);
            // A timer whose callback is running counts as fired, so cancelling its own handle must
            // return false. The result is stored before entered is set, and the test reads it at
            // the end.
            holder->cancelOwn.store(holder->service->Cancel(own) ? 1 : 0);
            holder->entered.store(true);
            // The wait is limited so that the service thread gets free again even if the test
            // fails before it sets released.
            const std::int64_t giveUp = NowNs() + std::int64_t(kWaitMs) * 1000000;
            while (!holder->released.load() && NowNs() < giveUp)
                std::this_thread::yield();
            holder->finished.store(true);
        },
        &holder);
    QVERIFY(h != PulseTimerService::kNoTimer);
    QTRY_VERIFY_WITH_TIMEOUT(holder.entered.load(), kWaitMs);
    QVERIFY(!service.Cancel(h));
    // The callback cannot finish before released is set, except by giving up after 10 s, so
    // finding it unfinished here proves that Cancel returned while it was still running.
    QVERIFY(!holder.finished.load());
    holder.released.store(true);
    QTRY_VERIFY_WITH_TIMEOUT(holder.finished.load(), kWaitMs);
    QCOMPARE(holder.cancelOwn.load(), 0);
}

void TestPulseTimerService::everyTimerFiresOrIsCancelledExactlyOnce()
{
    // Threads arm and cancel while the service thread runs callbacks: each
    // armed timer must either fire once or be cancelled, never both.
    constexpr int kThreads = 3;
    constexpr int kPerThread = 300;
    PrecisePulseTimerService service;
    std::atomic<int> armed{0};
    std::atomic<int> cancelled{0};
    std::atomic<int> fired{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // The delays cycle through 1, 2 and 3 ms, short enough for timers to expire while
                // the threads are still arming and cancelling others.
                const Handle h = service.SetOneShot(
                    1 + unsigned(i % 3), 1,
                    [](void* context, Handle) { static_cast<std::atomic<int>*>(context)->fetch_add(1); },
                    &fired);
                if (h == PulseTimerService::kNoTimer) {
                    std::this_thread::yield(); // all slots busy for a moment
                    continue;
                }
                armed.fetch_add(1);
                // About half of the timers are cancelled: thread 0 tries the even i, thread 1 the
                // odd ones. A Cancel that comes too late returns false and is not counted, since
                // that timer's callback accounts for it.
                if ((i + t) % 2 == 0 && service.Cancel(h))
                    cancelled.fetch_add(1);
            }
        });
    }
    // After the joins armed and cancelled are final and only fired can still grow. Comparing
    // earlier could fail, because a timer may fire before its thread has counted it as armed.
    for (std::thread& thread : threads)
        thread.join();
    QVERIFY(armed.load() > 0);
    QTRY_COMPARE_WITH_TIMEOUT(fired.load() + cancelled.load(), armed.load(), kWaitMs);
    Probe sentinel; // nothing still pending fires later
    QVERIFY(service.SetOneShot(20, 1, &Probe::Callback, &sentinel) != PulseTimerService::kNoTimer);
    QTRY_COMPARE_WITH_TIMEOUT(sentinel.fired.load(), 1, kWaitMs);
    // Checked again after the sentinel: a timer that was both cancelled and fired would push the
    // sum above armed.
    QCOMPARE(fired.load() + cancelled.load(), armed.load());
}

void TestPulseTimerService::fullSlotTableRefusesThenRecovers()
{
    PrecisePulseTimerService service;
    Probe probe;
    std::vector<Handle> handles;
    for (std::size_t i = 0; i < PrecisePulseTimerService::kMaxPending; ++i) {
        // With 60 s no timer expires during the test, which would free a slot or add to the
        // probe's count.
        const Handle h = service.SetOneShot(60000, 1, &Probe::Callback, &probe);
        QVERIFY(h != PulseTimerService::kNoTimer);
        // Handles of timers pending at the same time must differ, or Cancel could hit the wrong
        // one.
        QVERIFY(std::find(handles.begin(), handles.end(), h) == handles.end());
        handles.push_back(h);
    }
    QCOMPARE(service.SetOneShot(1, 1, &Probe::Callback, &probe), PulseTimerService::kNoTimer);
    // One cancelled timer must free exactly what the next arming needs. The probe then fires once,
    // for the 1 ms timer, while the others stay pending until the service is destroyed.
    QVERIFY(service.Cancel(handles.back()));
    QVERIFY(service.SetOneShot(1, 1, &Probe::Callback, &probe) != PulseTimerService::kNoTimer);
    QTRY_COMPARE_WITH_TIMEOUT(probe.fired.load(), 1, kWaitMs);
}

void TestPulseTimerService::stopFlagEndsChainAfterAtMostOneMoreExpiry()
{
    // The guiding engine's stop: clear the flag, cancel the last handle it
    // knows. Whatever the cancel returns, the chain must end by itself.
    PrecisePulseTimerService service;
    Chain chain;
    chain.service = &service;
    chain.delayMs = 1;
    QVERIFY(chain.Start());
    QTRY_VERIFY_WITH_TIMEOUT(chain.links.load() >= 10, kWaitMs);
    chain.running.store(false);
    // The flag is cleared first. In the other order a callback could re-arm between the two steps
    // and go on. If the handle is out of date the Cancel fails, and the expiry still to come finds
    // the flag cleared.
    const bool cancelled = service.Cancel(chain.pending.load());

    Probe sentinel;
    QVERIFY(service.SetOneShot(50, 1, &Probe::Callback, &sentinel) != PulseTimerService::kNoTimer);
    QTRY_COMPARE_WITH_TIMEOUT(sentinel.fired.load(), 1, kWaitMs);
    const int linksAfterStop = chain.links.load();
    // A successful Cancel removed the chain's only pending timer, so no expiry can have found the
    // flag cleared. After a failed one at most a single expiry can.
    QVERIFY(chain.endedByFlag.load() <= (cancelled ? 0 : 1));

    Probe second; // nothing of the chain is left to run
    QVERIFY(service.SetOneShot(20, 1, &Probe::Callback, &second) != PulseTimerService::kNoTimer);
    QTRY_COMPARE_WITH_TIMEOUT(second.fired.load(), 1, kWaitMs);
    QCOMPARE(chain.links.load(), linksAfterStop);
    QVERIFY(chain.endedByFlag.load() <= 1);
}

void TestPulseTimerService::cancelAllAndWaitStopsOnlyThatContext()
{
    PrecisePulseTimerService service;
    service.CancelAllAndWait(nullptr); // nothing armed, nothing running: returns at once
    Chain stopped;
    Chain other;
    // Both chains share one service, callback and delay and differ only in their context, the one
    // thing CancelAllAndWait can tell them apart by.
    for (Chain* chain : {&stopped, &other}) {
        chain->service = &service;
        chain->delayMs = 1;
        QVERIFY(chain->Start());
    }
    QTRY_VERIFY_WITH_TIMEOUT(stopped.links.load() >= 10, kWaitMs);
    service.CancelAllAndWait(&stopped);
    // Read after the call has returned, when no callback of this context is running or pending, so
    // the number must stay as it is.
    const int stoppedLinks = stopped.links.load();
    const int otherLinks = other.links.load();
    // Twenty more links of the other chain show that it was left alone, and give the stopped one
    // about 20 ms in which a surviving timer would show.
    QTRY_VERIFY_WITH_TIMEOUT(other.links.load() >= otherLinks + 20, kWaitMs);
    QCOMPARE(stopped.links.load(), stoppedLinks);
    // This chain would go on for ever, and it is destroyed before the service, so it has to be
    // stopped before the test returns.
    service.CancelAllAndWait(&other);
}

void TestPulseTimerService::cancelAllAndWaitWaitsForRunningCallback()
{
    // The callback is running when another thread cancels its context: that
    // thread must not return before the callback has, and the callback can
    // no longer arm for that context.
    struct Slow {
        PulseTimerService* service = nullptr;
        std::atomic<bool> entered{false};
        std::atomic<bool> sawArmingRefused{false};
        std::atomic<bool> cancelReturned{false};
        std::atomic<bool> returnSeenWhileRunning{false};
        std::atomic<bool> rearmRefused{false};
        std::atomic<int> rearmedRuns{0};
    };
    Slow slow; // outlives the service, whose thread may still use it
    PrecisePulseTimerService service;
    slow.service = &service;
    const auto callback = [](void* context, Handle) {
        auto* s = static_cast<Slow*>(context);
        s->entered.store(true);
        // Captures nothing and reaches its state through the context pointer, so it can be passed
        // on from inside the outer callback.
        const auto rearmed = [](void* c, Handle) { static_cast<Slow*>(c)->rearmedRuns.fetch_add(1); };
        // Arming for this context fails once the canceller is waiting.
        const std::int64_t giveUp = NowNs() + std::int64_t(kWaitMs) * 1000000;
        while (NowNs() < giveUp) {
            const Handle h = s->service->SetOneShot(60000, 1, rearmed, s);
            if (h == PulseTimerService::kNoTimer) {
                s->sawArmingRefused.store(true);
                break;
            }
            // Each timer armed while no canceller waits yet is taken back at once; otherwise the
            // loop would fill the slot table and be refused for the wrong reason.
            s->service->Cancel(h);
            std::this_thread::yield();
        }
        // Long enough for a CancelAllAndWait that does not wait to return.
        const std::int64_t watchUntil = NowNs() + 50 * 1000000;
        // Ends early once the canceller has returned, as that already settles the result.
        while (NowNs() < watchUntil && !s->cancelReturned.load())
            std::this_thread::yield();
        s->returnSeenWhileRunning.store(s->cancelReturned.load());
        // A second attempt, with 1 ms this time: the refusal must last as long as the callback
        // runs, and a timer accepted by mistake would show up in rearmedRuns before the sentinel
        // fires at 30 ms.
        s->rearmRefused.store(s->service->SetOneShot(1, 1, rearmed, s) == PulseTimerService::kNoTimer);
    };
    QVERIFY(service.SetOneShot(1, 1, callback, &slow) != PulseTimerService::kNoTimer);
    QTRY_VERIFY_WITH_TIMEOUT(slow.entered.load(), kWaitMs);
    // The canceller needs its own thread because the call blocks; the test thread stays free to
    // limit the wait.
    std::thread canceller([&] {
        service.CancelAllAndWait(&slow);
        slow.cancelReturned.store(true);
    });
    QTRY_VERIFY_WITH_TIMEOUT(slow.cancelReturned.load(), kWaitMs);
    canceller.join();
    QVERIFY(slow.sawArmingRefused.load());
    QVERIFY(!slow.returnSeenWhileRunning.load());
    QVERIFY(slow.rearmRefused.load());
    Probe sentinel;
    QVERIFY(service.SetOneShot(30, 1, &Probe::Callback, &sentinel) != PulseTimerService::kNoTimer);
    QTRY_COMPARE_WITH_TIMEOUT(sentinel.fired.load(), 1, kWaitMs);
    QCOMPARE(slow.rearmedRuns.load(), 0);
    // Arming for the context works again afterwards.
    QVERIFY(service.SetOneShot(
                1, 1, [](void* c, Handle) { static_cast<Slow*>(c)->rearmedRuns.fetch_add(1); }, &slow)
            != PulseTimerService::kNoTimer);
    QTRY_COMPARE_WITH_TIMEOUT(slow.rearmedRuns.load(), 1, kWaitMs);
}

void TestPulseTimerService::cancelAllFromOwnCallbackEndsChain()
{
    PrecisePulseTimerService service;
    Chain chain;
    chain.service = &service;
    chain.delayMs = 1;
    chain.cancelSelfAtLink5 = true;
    QVERIFY(chain.Start());
    QTRY_COMPARE_WITH_TIMEOUT(chain.links.load(), 5, kWaitMs);
    Probe sentinel;
    QVERIFY(service.SetOneShot(30, 1, &Probe::Callback, &sentinel) != PulseTimerService::kNoTimer);
    QTRY_COMPARE_WITH_TIMEOUT(sentinel.fired.load(), 1, kWaitMs);
    // The fifth callback had already armed a sixth expiry, due 1 ms later. At 30 ms the count is
    // still 5, so the cancel from inside the callback removed it.
    QCOMPARE(chain.links.load(), 5);
}

void TestPulseTimerService::destructorDiscardsPendingTimers()
{
    Probe late;
    Chain chain;
    // Held by pointer so that the test can choose the moment of destruction, time it and still
    // look at the probe and the chain, which are declared earlier and outlive the service.
    auto service = std::make_unique<PrecisePulseTimerService>();
    chain.service = service.get();
    chain.delayMs = 1;
    QVERIFY(chain.Start());
    for (int i = 0; i < 4; ++i)
        QVERIFY(service->SetOneShot(60000 + unsigned(i), 1, &Probe::Callback, &late) != PulseTimerService::kNoTimer);
    // The chain is still re-arming itself when the service is destroyed, so the destructor has to
    // cope with callbacks in progress as well as with timers that merely wait.
    QTRY_VERIFY_WITH_TIMEOUT(chain.links.load() >= 10, kWaitMs);

    const std::int64_t before = NowNs();
    service.reset();
    // Destruction does not wait for the pending timers' deadlines.
    QVERIFY((NowNs() - before) < std::int64_t(kWaitMs) * 1000000);
    QCOMPARE(late.fired.load(), 0);
}

// ---------------------------------------------------------------- lateness

namespace {
// (age in ms before the summary, lateness in us)
using LatenessSamples = QList<QPair<int, int>>;
} // namespace

void TestPulseTimerService::latenessSummary_data()
{
    QTest::addColumn<LatenessSamples>("samples");
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("medianMs");
    QTest::addColumn<double>("worstMs");
    using S = LatenessSamples;
    QTest::newRow("none") << S{} << 0 << 0.0 << 0.0;
    QTest::newRow("one") << S{{5, 250}} << 1 << 0.25 << 0.25;
    // Sorted, the values are 100, 200 and 300 us, so the median is 0.2 ms. They are recorded out
    // of order, so a summary that took the middle one as recorded would give 0.3.
    QTest::newRow("odd count") << S{{30, 100}, {20, 300}, {10, 200}} << 3 << 0.2 << 0.3;
    // Sorted: 100, 200, 300, 400 us. With four samples the median is the element at index 4 / 2 =
    // 2, 300 us, and not the mean of the two middle ones, 250 us.
    QTest::newRow("even count: the upper middle") << S{{4, 100}, {3, 400}, {2, 200}, {1, 300}} << 4 << 0.3 << 0.4;
    QTest::newRow("older than a minute left out") << S{{61000, 9000}, {1000, 100}} << 1 << 0.1 << 0.1;
    // The limit is exclusive: a sample exactly 60,000 ms old is left out, and one a millisecond
    // younger still counts.
    QTest::newRow("a minute old left out") << S{{60000, 9000}, {59999, 100}} << 1 << 0.1 << 0.1;
    QTest::newRow("early counts as on time") << S{{5, -300}} << 1 << 0.0 << 0.0;
    // 20 s is 20,000,000 us, but the summary reports at most 16,777,215 us, which is 2^24 - 1. The
    // sample is capped, not dropped or wrapped round to a small value.
    QTest::newRow("beyond 16 s kept as the longest") << S{{5, 20000000}} << 1 << 16777.215 << 16777.215;
    QTest::newRow("a sample newer than the summary") << S{{-1, 700}} << 1 << 0.7 << 0.7;
}

void TestPulseTimerService::latenessSummary()
{
    QFETCH(LatenessSamples, samples);
    QFETCH(int, count);
    QFETCH(double, medianMs);
    QFETCH(double, worstMs);
    LatenessWindow window;
    const std::int64_t now = 3600LL * 1000000000; // an hour after boot
    // Ages are in milliseconds and lateness in microseconds, and both become nanoseconds here. A
    // negative age gives a time after now, as in the last row.
    for (const auto& [ageMs, lateUs] : samples)
        window.Record(now - std::int64_t(ageMs) * 1000000, std::int64_t(lateUs) * 1000);
    const LatenessSummary summary = window.Summary(now);
    QCOMPARE(int(summary.samples), count);
    // QCOMPARE allows doubles a small relative difference, so 0.3 need not match to the last bit,
    // while an expected 0.0 needs an exact zero.
    QCOMPARE(summary.medianMs, medianMs);
    QCOMPARE(summary.worstMs, worstMs);
}

void TestPulseTimerService::latenessKeepsNewestWhenFull()
{
    // More callbacks than slots within the minute: the oldest give way.
    LatenessWindow window;
    // Samples follow 1 ms apart, so a full window spans kCapacity ms. That has to stay below a
    // minute, or the count would drop through age instead of through lack of room.
    const std::int64_t start = 1000000000;
    const std::size_t extra = 100;
    for (std::size_t i = 0; i < LatenessWindow::kCapacity + extra; ++i)
        window.Record(start + std::int64_t(i) * 1000000, i < extra ? 9000000 : 1000000);
    const LatenessSummary summary = window.Summary(start + std::int64_t(LatenessWindow::kCapacity + extra) * 1000000);
    QCOMPARE(summary.samples, LatenessWindow::kCapacity);
    // The first 100 samples are 9 ms late and the rest 1 ms. A worst value of 1 ms shows that
    // exactly those 100 gave way.
    QCOMPARE(summary.worstMs, 1.0);
}

void TestPulseTimerService::latenessReadWhileWritten()
{
    // The user-interface thread reads while the timer thread writes: every
    // summary is made of whole samples (1 or 2 ms, never a mix of two).
    LatenessWindow window;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // Real time is used so that the reader's NowNs() finds the samples within the last minute;
        // they are stamped 1 us apart and cover 0.4 s in all.
        const std::int64_t start = NowNs();
        for (int i = 0; i < 400000; ++i)
            window.Record(start + i * 1000, (i % 2 + 1) * 1000000);
        done.store(true);
    });
    int summaries = 0, torn = 0;
    // The second condition guarantees at least one summary even if the writer finishes before this
    // thread gets going.
    while (!done.load() || summaries == 0) {
        const LatenessSummary s = window.Summary(NowNs());
        ++summaries;
        // An empty window reports zeros, which are neither 1 nor 2 ms and would be counted as
        // torn.
        if (s.samples == 0)
            continue;
        if ((s.medianMs != 1.0 && s.medianMs != 2.0) || (s.worstMs != 1.0 && s.worstMs != 2.0))
            ++torn;
    }
    writer.join();
    QCOMPARE(torn, 0);
    QVERIFY(summaries > 0);
}

void TestPulseTimerService::serviceMeasuresItsCallbacks()
{
    PrecisePulseTimerService service;
    QCOMPARE(int(service.Lateness().samples), 0);
    Chain chain;
    chain.service = &service;
    chain.delayMs = 2;
    chain.maxLinks = 20;
    QVERIFY(chain.Start());
    QTRY_COMPARE_WITH_TIMEOUT(chain.links.load(), 20, kWaitMs);
    // Read as soon as the 20th callback has counted itself, possibly while it still runs. The
    // count below therefore requires the service to record a callback's lateness before it calls
    // it.
    const LatenessSummary summary = service.Lateness();
    QCOMPARE(int(summary.samples), 20);
    QVERIFY(summary.medianMs >= 0.0);
    QVERIFY(summary.worstMs >= summary.medianMs);
}

// Runs the tests with a QCoreApplication and no graphical interface, so they work on a machine
// without a display.
QTEST_GUILESS_MAIN(TestPulseTimerService)
#include "tst_pulsetimerservice.moc"
