#include "tools/BacklashTestDialog.h"

#include "link/MountCommands.h"
#include "shell/FieldCaption.h"
#include "shell/FieldValidation.h"
#include "tools/MountOutput.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace {

const char* const kIdleTitle = "AP Backlash Tests";
// Shown after a test is stopped early. A test that runs to its end keeps the sequence's
// "Complete!" title instead.
const char* const kStoppedTitle = "AP Dec Marrowtide Tests";
const char* const kCannotClose = " Cannot close while test running!";
const char* const kAppTitle = "Marrowtide";

const char* const kTest1Text =
    "Test 1 moves the mount east, then west past the start and back to the centre, and then "
    "does the same north and south, pausing at each end. Start a long exposure on a bright "
    "star first: gaps or kinks at the turns show the backlash in RA and in Dec.";
const char* const kTest2Text =
    "Test 2 traces diagonal moves (north-west, south-west, west, north-west) to show how the "
    "Dec axis picks up after reversing while RA keeps moving. Again, start a long exposure "
    "first.";
const char* const kTest3Text =
    "Test 3 gives the Dec motor a series of short pulses north and then south, about two "
    "seconds apart. Watch or listen to the Dec motor: pulses that do not move the axis after "
    "a reversal are taken up by backlash.";

QLineEdit* MakeField(const char* name, int value, QWidget* parent)
{
    auto* field = new QLineEdit(QString::number(value), parent);
    field->setObjectName(QString::fromLatin1(name));
    field->setAlignment(Qt::AlignCenter);
    field->setFixedWidth(field->fontMetrics().horizontalAdvance(QStringLiteral("00000")) + 12);
    return field;
}

QComboBox* MakeRateList(const char* name, bool withCycle, int current, QWidget* parent)
{
    auto* list = new QComboBox(parent);
    list->setObjectName(QString::fromLatin1(name));
    // The rates are added in index order, so a list position can be used directly as the rate
    // index. "Cycle" then lands at position 3, which must stay equal to BacklashSequence::kCycle.
    for (int i = 0; i < BacklashSequence::kRateCount; ++i)
        list->addItem(BacklashSequence::RateLabel(i));
    if (withCycle)
        list->addItem(QStringLiteral("Cycle"));
    list->setCurrentIndex(current);
    return list;
}

QLabel* MakeText(const char* text, QWidget* parent)
{
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    label->setWordWrap(true);
    return label;
}

QString StartCaption(int test)
{
    return QStringLiteral("Start Test %1").arg(test);
}

} // namespace

CBacklashTestDialog::CBacklashTestDialog(MountOutput& output, std::unique_ptr<StepTimer> timer, QWidget* parent)
    : QDialog(parent), m_output(output), m_timer(std::move(timer))
{
    setObjectName(QStringLiteral("backlashTestDialog"));
    // A caller may hand in its own timer; with none given the Qt one is used, so m_timer is not
    // null from here on.
    if (!m_timer)
        m_timer = std::make_unique<QtStepTimer>();
    m_timer->SetHandler([this] { OnTimer(); });
    setWindowTitle(QString::fromLatin1(kIdleTitle));
    BuildControls();

    auto* help = new QShortcut(QKeySequence::HelpContents, this);
    connect(help, &QShortcut::activated, this, &CBacklashTestDialog::helpRequested);
}

CBacklashTestDialog::~CBacklashTestDialog()
{
    // The handler captures this dialog, so the timer is stopped and detached before the members
    // are torn down.
    m_timer->Stop();
    m_timer->SetHandler({});
}

void CBacklashTestDialog::BuildControls()
{
    auto* top = new QVBoxLayout(this);

    // Test 1.
    auto* group1 = new QGroupBox(tr("Test 1"), this);
    auto* grid1 = new QGridLayout(group1);
    m_rate1 = MakeRateList("test1Rate", false, 1, group1);
    m_move1 = MakeField("test1Move", 10, group1);
    m_pause1 = MakeField("test1Pause", 2, group1);
    grid1->addWidget(MakeText(kTest1Text, group1), 0, 0, 1, 4);
    grid1->addWidget(MakeFieldCaption(tr("Guide Rate"), m_rate1), 1, 0);
    grid1->addWidget(m_rate1, 1, 1);
    grid1->addWidget(MakeFieldCaption(tr("Move Time"), m_move1), 2, 0);
    grid1->addWidget(m_move1, 2, 1);
    grid1->addWidget(new QLabel(tr("Default 10 secs"), group1), 2, 2);
    grid1->addWidget(MakeFieldCaption(tr("Pause Time"), m_pause1), 3, 0);
    grid1->addWidget(m_pause1, 3, 1);
    grid1->addWidget(new QLabel(tr("Default 2 secs"), group1), 3, 2);

    // Test 2.
    auto* group2 = new QGroupBox(tr("Test 2"), this);
    auto* grid2 = new QGridLayout(group2);
    m_rate2 = MakeRateList("test2Rate", false, 2, group2);
    m_move2 = MakeField("test2Move", 5, group2);
    m_pause2 = MakeField("test2Pause", 1, group2);
    grid2->addWidget(MakeText(kTest2Text, group2), 0, 0, 1, 4);
    grid2->addWidget(MakeFieldCaption(tr("Guide Rate"), m_rate2), 1, 0);
    grid2->addWidget(m_rate2, 1, 1);
    grid2->addWidget(MakeFieldCaption(tr("Move Time"), m_move2), 2, 0);
    grid2->addWidget(m_move2, 2, 1);
    grid2->addWidget(new QLabel(tr("Default 5 secs"), group2), 2, 2);
    grid2->addWidget(MakeFieldCaption(tr("Pause Time"), m_pause2), 3, 0);
    grid2->addWidget(m_pause2, 3, 1);
    grid2->addWidget(new QLabel(tr("Default 1 sec"), group2), 3, 2);

    // Test 3.
    auto* group3 = new QGroupBox(tr("Test 3"), this);
    auto* grid3 = new QGridLayout(group3);
    m_rate3 = MakeRateList("test3Rate", true, BacklashSequence::kCycle, group3);
    m_pulses3 = MakeField("test3Pulses", 5, group3);
    m_duration3 = MakeField("test3Duration", 133, group3);
    grid3->addWidget(MakeText(kTest3Text, group3), 0, 0, 1, 4);
    grid3->addWidget(MakeFieldCaption(tr("Guide Rate"), m_rate3), 1, 0);
    grid3->addWidget(m_rate3, 1, 1);
    grid3->addWidget(new QLabel(tr("Default: Cycle through all 3 rates"), group3), 1, 2);
    grid3->addWidget(MakeFieldCaption(tr("Pulses"), m_pulses3), 2, 0);
    grid3->addWidget(m_pulses3, 2, 1);
    grid3->addWidget(new QLabel(tr("Default: 5"), group3), 2, 2);
    grid3->addWidget(MakeFieldCaption(tr("Pulse Duration"), m_duration3), 3, 0);
    grid3->addWidget(m_duration3, 3, 1);
    grid3->addWidget(new QLabel(tr("Default: 133 mSecs"), group3), 3, 2);

    QGroupBox* groups[3] = {group1, group2, group3};
    QGridLayout* grids[3] = {grid1, grid2, grid3};
    for (int i = 0; i < 3; ++i) {
        m_start[i] = new QPushButton(StartCaption(i + 1), groups[i]);
        m_start[i]->setObjectName(QStringLiteral("startTest%1").arg(i + 1));
        m_start[i]->setAutoDefault(false);
        m_start[i]->setMinimumWidth(m_start[i]->fontMetrics().horizontalAdvance(QStringLiteral("Start Test 0"))
                                    + 24);
        grids[i]->addWidget(m_start[i], 1, 3, 3, 1, Qt::AlignCenter);
        grids[i]->setColumnStretch(2, 1);
        top->addWidget(groups[i]);
        const int test = i + 1;
        connect(m_start[i], &QPushButton::clicked, this, [this, test] { OnStartStop(test); });
    }

    m_close = new QPushButton(tr("Close"), this);
    m_close->setObjectName(QStringLiteral("closeButton"));
    m_close->setDefault(true);
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_close);
    top->addLayout(buttons);
}

QPushButton* CBacklashTestDialog::StartButton(int test) const
{
    return test >= 1 && test <= 3 ? m_start[test - 1] : nullptr;
}

std::optional<BacklashSequence::Settings> CBacklashTestDialog::ReadSettings(int test)
{
    // Every field is checked, whichever test starts.
    const auto move1 = ReadIntField(m_move1, 1, 60);
    if (!move1)
        return std::nullopt;
    const auto pause1 = ReadIntField(m_pause1, 1, 5);
    if (!pause1)
        return std::nullopt;
    const auto move2 = ReadIntField(m_move2, 1, 15);
    if (!move2)
        return std::nullopt;
    const auto pause2 = ReadIntField(m_pause2, 1, 10);
    if (!pause2)
        return std::nullopt;
    const auto pulses = ReadPositiveIntField(m_pulses3, 1, 100);
    if (!pulses)
        return std::nullopt;
    // The upper bound keeps the pulse well inside the sequence's period: at 500 ms there are still
    // 1995 - 500 = 1495 ms left to wait before the next pulse.
    const auto duration = ReadPositiveIntField(m_duration3, 20, 500);
    if (!duration)
        return std::nullopt;

    // Only the fields that the chosen test uses are filled in; the others keep their defaults,
    // which that test does not read.
    BacklashSequence::Settings s;
    switch (test) {
    case 1:
        s.rateChoice = m_rate1->currentIndex();
        s.moveSeconds = *move1;
        s.pauseSeconds = *pause1;
        break;
    case 2:
        s.rateChoice = m_rate2->currentIndex();
        s.moveSeconds = *move2;
        s.pauseSeconds = *pause2;
        break;
    default:
        s.rateChoice = m_rate3->currentIndex();
        s.pulses = *pulses;
        s.pulseMs = *duration;
        break;
    }
    return s;
}

void CBacklashTestDialog::OnStartStop(int test)
{
    if (test < 1 || test > 3)
        return;
    if (m_running) {
        // The same button starts and stops its test. A call for another test is ignored while one
        // runs, even though the other buttons are disabled then.
        if (test == m_sequence.Test())
            StopTest();
        return;
    }
    const auto settings = ReadSettings(test);
    if (!settings)
        return;
    // The claim comes after the fields have been read, so a bad entry leaves no claim to give
    // back. Without a motion owner the test simply runs unclaimed.
    if (m_motions) {
        // No test under a park or guiding; a park stops a running test.
        const MotionOwner::Start start = m_motions->Begin(Motion::Backlash, QStringLiteral("Backlash test"),
                                                          [this](const QString&) { StopTest(); });
        if (!start.started) {
            QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kAppTitle), start.refusal, QMessageBox::Ok,
                            this);
            box.exec();
            return;
        }
    }
    // Must be set before the first step is applied, because OnTimer drops an expiry that finds it
    // false.
    m_running = true;
    for (int i = 1; i <= 3; ++i)
        m_start[i - 1]->setEnabled(i == test);
    m_start[test - 1]->setText(QStringLiteral("Stop Test %1").arg(test));
    Apply(m_sequence.Start(test, *settings));
}

// Commands go out in the order the step lists them, before the title changes and the wait begins,
// so nextDelayMs counts from the moment of sending. A step without a title leaves the current one
// standing, as in the pause between two passes that has none of its own.
void CBacklashTestDialog::Apply(const BacklashStep& step)
{
    for (const BacklashStep::Command& command : step.commands) {
        switch (command.kind) {
        case BacklashStep::Command::Queued:
            m_output.Queue(DELAYING_20_MSECS, command.text);
            break;
        case BacklashStep::Command::Raw:
            m_output.WriteRaw(command.text);
            break;
        case BacklashStep::Command::QueryPosition:
            m_output.QueryRaDec();
            break;
        }
    }
    if (step.title)
        setWindowTitle(*step.title);
    if (step.finished)
        FinishTest();
    else
        m_timer->Start(step.nextDelayMs);
}

void CBacklashTestDialog::OnTimer()
{
    // Each step has its own delay, so the timer is stopped first and Apply starts it again with
    // the new value. The m_running check drops an expiry that arrives after the test has ended.
    m_timer->Stop();
    if (m_running)
        Apply(m_sequence.OnTimer());
}

void CBacklashTestDialog::ShowIdleButtons(int test)
{
    // An unknown number, such as the 0 held before any test has started, changes no caption, but
    // all three buttons are still enabled.
    if (test >= 1 && test <= 3)
        m_start[test - 1]->setText(StartCaption(test));
    for (QPushButton* button : m_start)
        button->setEnabled(true);
}

void CBacklashTestDialog::EndMotion()
{
    if (m_motions)
        m_motions->End(Motion::Backlash);
}

// Ends a test early, on a click or when the motion owner asks for it. The sequence is not told and
// stays at its current step; that does no harm because the next Start sets its state anew. With
// the timer stopped no further step follows the :Q# queued here.
void CBacklashTestDialog::StopTest()
{
    EndMotion();
    m_running = false;
    m_timer->Stop();
    m_output.Queue(DELAYING_20_MSECS, QByteArrayLiteral(":Q#"));
    ShowIdleButtons(m_sequence.Test());
    setWindowTitle(QString::fromLatin1(kStoppedTitle));
}

// Reached from Apply once the sequence reports its end. No stop is sent, since the last step's
// commands already closed with :Q#, and the title set from that step stays.
void CBacklashTestDialog::FinishTest()
{
    EndMotion();
    m_running = false;
    m_timer->Stop();
    ShowIdleButtons(m_sequence.Test());
}

void CBacklashTestDialog::Abort()
{
    if (m_running) {
        EndMotion();
        m_running = false;
        m_timer->Stop();
        // The queue is emptied as the connection goes: the stop goes out now.
        m_output.WriteRaw(QByteArrayLiteral(":Q#"));
        ShowIdleButtons(m_sequence.Test());
    }
    // Lets later calls of done pass straight through, without the refusal or another queued stop.
    // QDialog::done is named explicitly below to get past this class's own override.
    m_aborting = true;
    QDialog::done(QDialog::Rejected);
}

void CBacklashTestDialog::done(int result)
{
    // "Close", the close box and Escape all come here.
    if (m_aborting) {
        QDialog::done(result);
        return;
    }
    // The test goes on while the message is shown, because the box runs its own event loop; the
    // dialog stays open afterwards, even if the test has ended meanwhile.
    if (m_running) {
        QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kAppTitle), QString::fromLatin1(kCannotClose),
                        QMessageBox::Ok, this);
        box.setObjectName(QStringLiteral("cannotCloseBox"));
        box.exec();
        return;
    }
    // A stop is queued on every ordinary close, also when no test was started, so that no motion
    // is left running behind the closed dialog.
    m_output.Queue(DELAYING_20_MSECS, QByteArrayLiteral(":Q#"));
    QDialog::done(result);
}
