/*
 * Turns a test number and its settings into a chain of steps, one from Start and one from each
 * OnTimer call. Tests 1 and 2 walk a constant table by step number, while test 3 loops between
 * pulse and stop states with a countdown. The caller must carry out a step's commands, wait
 * nextDelayMs and then call OnTimer, until a step comes back finished. Start sets up the state
 * that the later calls rely on, so it has to come first.
 */
#include "tools/BacklashSequence.h"

#include "link/MountCommands.h"

namespace {

using Command = BacklashStep::Command;

Command Queued(const QByteArray& text)
{
    return {Command::Queued, text};
}

Command Raw(const QByteArray& text)
{
    return {Command::Raw, text};
}

} // namespace

// One row of test 1 or test 2: queue the command, show the title, wait.
struct BacklashSequence::TimedRow {
    const char* command;
    const char* title; // "%1" stands for the rate label
    // How long to wait after the row's command, so the title describes what the mount does during
    // that wait.
    enum Period { Move, DoubleMove, Pause, PausePlusOne } period;
};

namespace {

using TimedRow = BacklashSequence::TimedRow;

// Start has already sent the first move east, so the table opens with its stop. The double moves
// carry the axis through the centre to the far side: with 10 s moves it goes 10 s east, 20 s west
// and 10 s back east. With 2 s pauses the whole test takes 90 s. The last move north is ended by
// the :Q# that follows the table.
constexpr TimedRow kTest1[] = {
    {":Qe#", "Backlash Test 1 in Progress: Pausing at East (Rate %1)", TimedRow::PausePlusOne},
    {":Mw#", "Backlash Test 1 in Progress: Moving West (Rate %1)", TimedRow::DoubleMove},
    {":Qw#", "Backlash Test 1 in Progress: Pausing at West (Rate %1)", TimedRow::PausePlusOne},
    {":Me#", "Backlash Test 1 in Progress: Moving East to Center (Rate %1)", TimedRow::Move},
    {":Qe#:Mn#", "Backlash Test 1 in Progress: Moving North (Rate %1)", TimedRow::Move},
    {":Qn#", "Backlash Test 1 in Progress: Pausing at North (Rate %1)", TimedRow::Pause},
    {":Ms#", "Backlash Test 1 in Progress: Moving South (Rate %1)", TimedRow::DoubleMove},
    {":Qs#", "Backlash Test 1 in Progress: Pausing at South (Rate %1)", TimedRow::Pause},
    {":Mn#", "Backlash Test 1 in Progress: Moving North to Center (Rate %1)", TimedRow::Move},
};
constexpr int kTest1FirstStep = 1;

// Only the north and south moves are stopped here; the west move begun in Start runs on until the
// closing :Q#. With a move of 5 s and a pause of 1 s the test takes 5 + 5 + 1 + 5 = 16 s.
constexpr TimedRow kTest2[] = {
    {":Qn#:Ms#", "Backlash Test 2 in Progress: Moving at South-West (Rate %1)", TimedRow::Move},
    {":Qs#", "Backlash Test 2 in Progress: Moving at West (Rate %1)", TimedRow::Pause},
    {":Mn#", "Backlash Test 2 in Progress: Moving at North-West (Rate %1)", TimedRow::Move},
};
// The step numbers of the three tests lie in separate ranges, so a step number also tells which
// test it belongs to.
constexpr int kTest2FirstStep = 100;

constexpr int kTest3North = 200;
constexpr int kTest3NorthStop = 201;
constexpr int kTest3South = 202;
constexpr int kTest3SouthStop = 203;
constexpr int kTest3NextPass = 204;

// There is no %1 in this title, so it is used as it stands and does not go through Title.
const char* const kWaitingTitle = "Backlash Test 3 in Progress: Waiting...";

int PeriodMs(TimedRow::Period period, const BacklashSequence::Settings& s)
{
    switch (period) {
    case TimedRow::Move: return s.moveSeconds * 1000;
    case TimedRow::DoubleMove: return s.moveSeconds * 2000;
    case TimedRow::Pause: return s.pauseSeconds * 1000;
    // The extra second applies to the east and west pauses of test 1: a pause setting of 2 gives
    // 3000 ms there and 2000 ms in the north and south pauses.
    case TimedRow::PausePlusOne: return (s.pauseSeconds + 1) * 1000;
    }
    return 0;
}

} // namespace

QString BacklashSequence::RateLabel(int rateIndex)
{
    return QString::fromLatin1(::RateName(rateIndex)); // "0.25x", "0.50x", "1.00x"
}

QByteArray BacklashSequence::RateCommand(int rateIndex)
{
    return QByteArray(::RateCommand(rateIndex));
}

QString BacklashSequence::CompleteTitle(int test)
{
    return QStringLiteral("Backlash Test %1 Complete!").arg(test);
}

QString BacklashSequence::Title(const char* format) const
{
    return QString::fromLatin1(format).arg(m_rateLabel);
}

BacklashStep BacklashSequence::Start(int test, const Settings& settings)
{
    m_test = test;
    m_settings = settings;
    BacklashStep step;
    switch (test) {
    case 1:
        m_rateLabel = RateLabel(settings.rateChoice);
        step.commands.push_back(Queued(RateCommand(settings.rateChoice) + ":Me#"));
        step.title = Title("Backlash Test 1 in Progress: Moving East (Rate %1)");
        m_step = kTest1FirstStep;
        step.nextDelayMs = settings.moveSeconds * 1000;
        return step;
    case 2:
        m_rateLabel = RateLabel(settings.rateChoice);
        // The rate is queued ahead of the move so that the motion starts at the chosen speed.
        step.commands.push_back(Queued(RateCommand(settings.rateChoice)));
        step.title = Title("Backlash Test 2 in Progress: Moving North-West (Rate %1)");
        step.commands.push_back(Queued(":Mn#:Mw#"));
        m_step = kTest2FirstStep;
        step.nextDelayMs = settings.moveSeconds * 1000;
        return step;
    default:
        m_test = 3;
        m_cyclePass = 0;
        // kCycle is no rate index, so a cycling test begins with rate 0 and m_cyclePass counts on
        // from there.
        return StartPass(settings.rateChoice == kCycle ? 0 : settings.rateChoice);
    }
}

BacklashStep BacklashSequence::OnTimer()
{
    switch (m_test) {
    case 1: return TimedStep(kTest1, static_cast<int>(std::size(kTest1)), kTest1FirstStep);
    case 2: return TimedStep(kTest2, static_cast<int>(std::size(kTest2)), kTest2FirstStep);
    case 3: return Test3Step();
    default: return Finish({});
    }
}

BacklashStep BacklashSequence::Finish(BacklashStep step)
{
    // m_test is kept, because the title needs it here and the dialog asks for it afterwards to
    // find the button to reset.
    step.title = CompleteTitle(m_test);
    step.finished = true;
    m_step = 0;
    return step;
}

BacklashStep BacklashSequence::TimedStep(const TimedRow* rows, int rowCount, int firstStep)
{
    // In test 2, step 102 gives row 2, the last one; the next expiry finds step 103, row 3, and
    // ends the test with a stop for all motion.
    const int row = m_step - firstStep;
    if (row < 0 || row >= rowCount) {
        BacklashStep last;
        last.commands.push_back(Queued(":Q#"));
        return Finish(last);
    }
    BacklashStep step;
    step.commands.push_back(Queued(rows[row].command));
    step.title = Title(rows[row].title);
    step.nextDelayMs = PeriodMs(rows[row].period, m_settings);
    ++m_step;
    return step;
}

BacklashStep BacklashSequence::StartPass(int rateIndex)
{
    m_rateLabel = RateLabel(rateIndex);
    BacklashStep step;
    step.commands.push_back(Raw(RateCommand(rateIndex) + ":Mn#"));
    step.title = Title("Backlash Test 3 in Progress: Moving North (Rate %1)");
    // Counts the north pulses first and is reloaded for the south ones. The first pulse is started
    // right here, so the next state is its stop.
    m_pulseCountdown = m_settings.pulses;
    m_step = kTest3NorthStop;
    step.nextDelayMs = m_settings.pulseMs;
    return step;
}

BacklashStep BacklashSequence::EndPass()
{
    // With three rates, passes 0 and 1 lead to another pass and pass 2 ends the test. A single
    // fixed rate ends after its first pass.
    if (m_settings.rateChoice == kCycle && m_cyclePass + 1 < kRateCount) {
        ++m_cyclePass;
        m_step = kTest3NextPass;
        BacklashStep step;
        step.nextDelayMs = kCyclePauseMs;
        return step;
    }
    BacklashStep last;
    last.commands.push_back(Raw(":Q#"));
    return Finish(last);
}

BacklashStep BacklashSequence::Test3Step()
{
    BacklashStep step;
    switch (m_step) {
    case kTest3North:
    case kTest3South: {
        const bool north = m_step == kTest3North;
        step.commands.push_back(Raw(north ? ":Mn#" : ":Ms#"));
        step.title = Title(north ? "Backlash Test 3 in Progress: North (Rate %1)"
                                 : "Backlash Test 3 in Progress: South (Rate %1)");
        step.nextDelayMs = m_settings.pulseMs;
        m_step = north ? kTest3NorthStop : kTest3SouthStop;
        return step;
    }
    case kTest3NorthStop:
    case kTest3SouthStop: {
        const bool north = m_step == kTest3NorthStop;
        step.commands.push_back(Raw(north ? ":Qn#" : ":Qs#"));
        step.commands.push_back({Command::QueryPosition, {}});
        step.title = QString::fromLatin1(kWaitingTitle);
        // The pulse length is taken off so that pulses start a constant time apart: a 133 ms pulse
        // is followed by a wait of 1862 ms, 1995 ms in total. The pulse must therefore be shorter
        // than the period.
        step.nextDelayMs = kPulsePeriodMs - m_settings.pulseMs;
        // The count drops when a pulse stops. With 5 pulses the first four stops lead to another
        // pulse the same way; the fifth turns from north to south, or ends the pass after south.
        if (--m_pulseCountdown > 0) {
            m_step = north ? kTest3North : kTest3South;
            return step;
        }
        if (north) {
            m_pulseCountdown = m_settings.pulses;
            m_step = kTest3South;
            return step;
        }
        // The last south pulse has ended: the pass is over.
        BacklashStep end = EndPass();
        // The stop and the position query of the last pulse must go out ahead of any closing :Q#,
        // hence the insertion at the front. When another pass follows, the waiting title is kept
        // as well, and the pause before it is kCyclePauseMs.
        end.commands.insert(end.commands.begin(), step.commands.begin(), step.commands.end());
        if (!end.finished)
            end.title = step.title;
        return end;
    }
    case kTest3NextPass:
        return StartPass(m_cyclePass);
    default:
        return Finish({});
    }
}
