#include "mount/MotionOwner.h"

#include <QByteArray>

#include <algorithm>

namespace {

using V = MotionOwner::Verdict;

constexpr int kKinds = 9;

// Rows: starting; columns: running. Same order as Motion.
constexpr V kTable[kKinds][kKinds] = {
    //            Pad          Guiding      GoTo   Sync   SlewEast     ParkGoTo     Unpark Backlash   Client
    /* Pad */    {V::Go,       V::Go,       V::Go, V::Go, V::Go,       V::Go,       V::Go, V::Go,     V::Go},
    /* Guiding */{V::Go,       V::Go,       V::Go, V::Go, V::Refuse,   V::Refuse,   V::Go, V::Refuse, V::StopFirst},
    /* GoTo */   {V::Go,       V::StopFirst,V::Go, V::Go, V::Refuse,   V::Refuse,   V::Go, V::Refuse, V::StopFirst},
    /* Sync */   {V::Go,       V::Go,       V::Go, V::Go, V::Refuse,   V::Refuse,   V::Go, V::Refuse, V::Go},
    /* SlewEast*/{V::StopFirst,V::StopFirst,V::Go, V::Go, V::Refuse,   V::Refuse,   V::Go, V::StopFirst, V::StopFirst},
    /* ParkGoTo*/{V::StopFirst,V::StopFirst,V::Go, V::Go, V::HandOver, V::Refuse,   V::Go, V::StopFirst, V::StopFirst},
    /* Unpark */ {V::Go,       V::Go,       V::Go, V::Go, V::StopFirst,V::StopFirst,V::Go, V::Refuse, V::Go},
    /* Backlash*/{V::Refuse,   V::Refuse,   V::Go, V::Go, V::Refuse,   V::Refuse,   V::Go, V::Refuse, V::Refuse},
    /* Client */ {V::Go,       V::Refuse,   V::Go, V::Go, V::Refuse,   V::Refuse,   V::Go, V::Refuse, V::Go},
};

// What the refusal names as the operation, and what it names as running.
const char* OperationText(Motion kind)
{
    switch (kind) {
    case Motion::Pad: return "Move";
    case Motion::Guiding: return "Start Guiding";
    case Motion::GoTo: return "Goto";
    case Motion::Sync: return "Sync";
    case Motion::SlewEast:
    case Motion::ParkGoTo: return "Park";
    case Motion::Unpark: return "Unpark";
    case Motion::Backlash: return "Start Backlash Test";
    case Motion::Client: return "Pass a Client's Move";
    }
    return "Move";
}

const char* RunningCaption(Motion kind)
{
    switch (kind) {
    case Motion::Pad: return "Direction Button Held";
    case Motion::Guiding: return "Guiding Active";
    case Motion::GoTo: return "Goto in Progress";
    case Motion::Sync: return "Sync in Progress";
    case Motion::SlewEast:
    case Motion::ParkGoTo: return "Park in Progress";
    case Motion::Unpark: return "Unpark in Progress";
    case Motion::Backlash: return "Backlash Test in Progress";
    case Motion::Client: return "Client Move in Progress";
    }
    return "Motion in Progress";
}

} // namespace

const char* MotionName(Motion kind)
{
    switch (kind) {
    case Motion::Pad: return "direction button";
    case Motion::Guiding: return "guiding";
    case Motion::GoTo: return "go-to";
    case Motion::Sync: return "sync";
    case Motion::SlewEast: return "slew east before the park";
    case Motion::ParkGoTo: return "park";
    case Motion::Unpark: return "unpark";
    case Motion::Backlash: return "backlash test";
    case Motion::Client: return "client's move";
    }
    return "motion";
}

MotionOwner::Verdict MotionOwner::Rule(Motion starting, Motion running)
{
    return kTable[static_cast<int>(starting)][static_cast<int>(running)];
}

QString MotionOwner::RunningText(Motion running)
{
    return QString::fromLatin1(RunningCaption(running));
}

QString MotionOwner::RefusalText(Motion starting, Motion running)
{
    return QStringLiteral("Cannot %1 - %2")
        .arg(QString::fromLatin1(OperationText(starting)), QString::fromLatin1(RunningCaption(running)));
}

QString MotionOwner::RefusalReason(const QByteArray& text)
{
    if (text.isEmpty())
        return QStringLiteral("the mount did not answer");
    QByteArray reason = text;
    if (reason.startsWith('1'))
        reason.remove(0, 1);
    if (reason.endsWith('#'))
        reason.chop(1);
    return QString::fromLatin1(reason.trimmed());
}

void MotionOwner::Log(const QString& line) const
{
    if (m_log)
        m_log(line);
}

bool MotionOwner::Matches(const Claim& claim, Motion kind, const QString& who)
{
    // Each client has claims of its own; the other kinds have one claim each.
    return claim.kind == kind && (kind != Motion::Client || who.isNull() || claim.who == who);
}

std::optional<MotionOwner::Claim> MotionOwner::Take(Motion kind, const QString& who)
{
    const auto it = std::find_if(m_claims.begin(), m_claims.end(),
                                 [kind, &who](const Claim& c) { return Matches(c, kind, who); });
    if (it == m_claims.end())
        return std::nullopt;
    Claim claim = std::move(*it);
    m_claims.erase(it);
    return claim;
}

void MotionOwner::Stop(Motion kind, const QString& who, const QString& why)
{
    // Taken off first: the stop action may report a mount stop of its own.
    std::optional<Claim> claim = Take(kind, who);
    if (!claim)
        return;
    ForgetGoToAnswers(kind);
    if (claim->stop)
        claim->stop(why);
}

MotionOwner::Start MotionOwner::Begin(Motion kind, const QString& who, StopAction stop)
{
    // Refusals first: nothing is stopped for a motion that does not start.
    for (const Claim& claim : m_claims) {
        if (claim.kind == kind && !IsParkMotion(kind) && (kind != Motion::Client || claim.who == who))
            continue; // the same path again
        if (Rule(kind, claim.kind) == Verdict::Refuse) {
            const QString refusal = RefusalText(kind, claim.kind);
            Log(QStringLiteral("%1 (%2) refused: %3 (%4) runs").arg(QString::fromLatin1(MotionName(kind)), who,
                                                                    QString::fromLatin1(MotionName(claim.kind)),
                                                                    claim.who));
            return {false, refusal, claim.kind, claim.who};
        }
    }
    // Then what runs is stopped or handed over, in the order it started.
    std::vector<Claim> snapshot;
    for (const Claim& claim : m_claims)
        snapshot.push_back({claim.kind, claim.who, {}});
    for (const Claim& running : snapshot) {
        if (running.kind == kind && (kind != Motion::Client || running.who == who))
            continue;
        switch (Rule(kind, running.kind)) {
        case Verdict::StopFirst:
            Log(QStringLiteral("%1 (%2) stopped before the %3 (%4)")
                    .arg(QString::fromLatin1(MotionName(running.kind)), running.who,
                         QString::fromLatin1(MotionName(kind)), who));
            // A park ended this way owes the user a message; guiding, a
            // held button or a test stopped for a park or go-to does not.
            Stop(running.kind, running.who, IsParkMotion(running.kind)
                                   ? QStringLiteral("The park was stopped: the %1 (%2) started.\n"
                                                    "The mount is not parked.")
                                         .arg(QString::fromLatin1(MotionName(kind)), who)
                                   : QString());
            break;
        case Verdict::HandOver:
            Take(running.kind, running.who);
            break;
        case Verdict::Go:
        case Verdict::Refuse:
            break;
        }
    }
    Take(kind, who);
    m_claims.push_back({kind, who, std::move(stop)});
    return {true, {}};
}

void MotionOwner::End(Motion kind, const QString& who)
{
    Take(kind, who);
    ForgetGoToAnswers(kind);
}

void MotionOwner::MountStopped(const QString& who)
{
    // A go-to in flight is over; its refusal, should one still come, is
    // still shown.
    Take(Motion::GoTo, {});
    for (Motion park : {Motion::SlewEast, Motion::ParkGoTo}) {
        if (!IsRunning(park))
            continue;
        Log(QStringLiteral("%1 stopped the mount: the %2 ends").arg(who, QString::fromLatin1(MotionName(park))));
        Stop(park, {}, QStringLiteral("The park was stopped: %1 stopped the mount.\nThe mount is not parked.").arg(who));
    }
}

void MotionOwner::Clear()
{
    m_claims.clear();
    m_answers.clear();
}

bool MotionOwner::IsRunning(Motion kind) const
{
    return std::any_of(m_claims.begin(), m_claims.end(), [kind](const Claim& c) { return c.kind == kind; });
}

QString MotionOwner::Who(Motion kind) const
{
    for (const Claim& claim : m_claims) {
        if (claim.kind == kind)
            return claim.who;
    }
    return {};
}

std::vector<Motion> MotionOwner::Running() const
{
    std::vector<Motion> kinds;
    for (const Claim& claim : m_claims)
        kinds.push_back(claim.kind);
    return kinds;
}

void MotionOwner::ExpectGoToAnswer(Motion kind, GoToAnswer answer)
{
    m_answers.push_back({kind, std::move(answer)});
}

void MotionOwner::OnGoToAnswer(const QByteArray& text)
{
    if (m_answers.empty())
        return;
    AnswerWait wait = std::move(m_answers.front());
    m_answers.pop_front();
    const bool accepted = text.startsWith('0');
    if (!accepted)
        Log(QStringLiteral("The mount refused the %1: %2")
                .arg(QString::fromLatin1(MotionName(wait.kind)), RefusalReason(text)));
    if (wait.answer)
        wait.answer(accepted, accepted ? QString() : RefusalReason(text));
}

void MotionOwner::ForgetGoToAnswers(Motion kind)
{
    // A forgotten wait keeps its place (the answer still comes), without an
    // action.
    for (AnswerWait& wait : m_answers) {
        if (wait.kind == kind)
            wait.answer = {};
    }
}

void MotionOwner::DropUnsentGoToAnswers(int count)
{
    // The queue keeps its order: the commands taken back are the last ones
    // queued, after the one that may be out on the line.
    for (; count > 0 && !m_answers.empty(); --count)
        m_answers.pop_back();
}
