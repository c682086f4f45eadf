// Every command builder with numbers drawn from the input. A builder either
// returns one well-formed command or (where it may) refuses; what it writes
// reads back as the value it was given.

#include "CommandShape.h"
#include "FuzzInput.h"
#include "Targets.h"

#include "link/MountCommands.h"

#include <QByteArray>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Joins the values as a call would show them, for the finding texts: {1, 2} gives "(1, 2)". The
// opening bracket comes with the first value, so the list must not be empty.
std::string Args(std::initializer_list<long long> values)
{
    std::string text;
    for (long long v : values)
        text += (text.empty() ? "(" : ", ") + std::to_string(v);
    return text + ")";
}

void CheckShape(const QByteArray& command, const std::string& what, Findings& f)
{
    const std::string fault = CommandShapeFault(command);
    f.Check(fault.empty(), what + " " + fault);
}

// Works out by itself whether the rate can be sent, demands that the builder agrees, then takes
// the command apart and reads the value back.
void CheckRate(bool ra, double rate, Findings& f)
{
    const std::optional<QByteArray> command = ra ? CommandText::RaRate(rate) : CommandText::DecRate(rate);
    char printed[512];
    std::snprintf(printed, sizeof printed, "%.17g", rate);
    const std::string what = std::string(ra ? "RaRate(" : "DecRate(") + printed + ")";
    // ":RR +", the magnitude with four decimals, "#" (this process keeps the
    // C locale, so snprintf writes "." too).
    const bool fits = std::isfinite(rate)
                      && 6 + std::snprintf(nullptr, 0, "%.4f", std::fabs(rate)) <= kMaxCommandLength;
    // The 6 in the length stands for the code with its space (4), the sign and the '#'; with -0.25
    // the magnitude 0.2500 adds 6 more, 12 in all. Refusing a rate that fits is as much a finding
    // as accepting NaN or an overlong one.
    f.Check(command.has_value() == fits, what + (fits ? " refused a value that fits" : " accepted a value that does not fit"));
    if (!command)
        return;
    CheckShape(*command, what, f);
    f.Check(command->startsWith(ra ? ":RR " : ":RD "), what + " wrong command code");
    // The slices below need code, sign and '#'; a shorter command would give them a negative
    // length.
    if (command->size() < 6)
        return;
    const char sign = command->at(4);
    f.Check(sign == '+' || sign == '-', what + " has no sign");
    // In ":RR +0.2500#", 12 characters, this takes 6 from index 5: 0.2500.
    const QByteArray number = command->mid(5, command->size() - 6);
    f.Check(number.size() > 5 && number.at(number.size() - 5) == '.' && number.count('.') == 1,
            what + " does not have exactly four decimals");
    bool digitsOnly = true;
    for (char c : number)
        digitsOnly = digitsOnly && ((c >= '0' && c <= '9') || c == '.');
    f.Check(digitsOnly, what + " has a second sign or other characters in its number");
    // A rate such as -0.00004 rounds to 0.0000 and must then carry a plus.
    f.Check(!(sign == '-' && number == "0.0000"), what + " wrote minus zero");
    const double back = std::strtod(command->mid(4, command->size() - 5).constData(), nullptr);
    // Rounding to four decimals may move the value by half of 0.0001; the relative part covers the
    // limited precision of a double at large rates.
    f.Check(std::fabs(back - rate) <= 0.00005 + std::fabs(rate) * 1e-15, what + " does not read back as its value");
}

// East longitudes are expected as the angle counted westward round the circle, west ones as given.
void CheckLongitude(bool east, int d, int m, int s, Findings& f)
{
    const auto command = CommandText::Longitude(east, d, m, s);
    const std::string what = std::string("Longitude(") + (east ? "east" : "west") + ", " + Args({d, m, s}).substr(1);
    // Arc seconds in 64 bits, since INT_MAX degrees times 3600 does not fit an int.
    const long long given = d * 3600LL + m * 60LL + s;
    // Minutes and seconds may pass 59. Only east has an upper limit, on the total: 179, 60, 0
    // makes 648000 and is valid, 180, 0, 1 is not.
    const bool valid = d >= 0 && m >= 0 && s >= 0 && (!east || given <= 180 * 3600LL);
    f.Check(command.has_value() == valid, what + (valid ? " refused" : " accepted"));
    if (!command)
        return;
    CheckShape(*command, what, f);
    int rd = -1, rm = -1, rs = -1;
    const int n = std::sscanf(command->constData(), ":Sg %d*%d:%d#", &rd, &rm, &rs);
    f.Check(n == 3, what + " does not read back");
    if (east && n == 3) {
        f.Check(rd >= 0 && rd < 360 && rm >= 0 && rm < 60 && rs >= 0 && rs < 60,
                what + " printed fields out of range");
        // East 75, 30, 0 is 271800, so 1024200 is expected, printed as 284, 30, 0. The remainder
        // keeps east 0 at 0 instead of 360 degrees.
        f.Check(rd * 3600LL + rm * 60LL + rs == (1296000 - given) % 1296000, what + " wrong westward angle");
    } else if (n == 3) {
        f.Check(rd == d && rm == m && rs == s, what + " changed a west longitude");
    }
}

} // namespace

// Each step draws a byte to choose a builder, then that builder's numbers. Draws past the end give
// zero, so a step cut short still makes a full call.
void FuzzCommandBuilders(const uint8_t* data, size_t size, Findings& findings)
{
    FuzzInput in(data, size);
    using namespace CommandText;
    for (int step = 0; step < 64 && !in.AtEnd(); ++step) {
        const uint8_t choice = in.Byte() % 14;
        switch (choice) {
        case 0: {
            // Separate declarators fix the order of the draws; inside an argument list it could
            // change with the compiler, and a saved input would mean something else.
            const int h = in.Int(), m = in.Int(), s = in.Int(), t = in.Int();
            CheckShape(LocalTime(h, m, s, t), "LocalTime" + Args({h, m, s, t}), findings);
            CheckShape(TargetRa(h, m, s, t), "TargetRa" + Args({h, m, s, t}), findings);
            break;
        }
        case 1: {
            const int mo = in.Int(), d = in.Int(), y = in.Int();
            CheckShape(Date(mo, d, y), "Date" + Args({mo, d, y}), findings);
            break;
        }
        case 2: {
            // Milliseconds since the epoch, within what the clock type holds
            // (nanoseconds in 64 bits: about 292 years either side).
            const int coarse = in.Int();
            const int fine = in.Int();
            // Even INT_MIN times 4000 ms is about 272 years, within the clock's range.
            const long long ms = coarse * 4000LL + fine % 1000;
            const int offset = in.Int();
            const auto now = std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
            const ClockCommands c = TimeAndDate(now, offset);
            CheckShape(c.localTime, "TimeAndDate" + Args({ms, offset}), findings);
            CheckShape(c.date, "TimeAndDate" + Args({ms, offset}), findings);
            break;
        }
        case 3: {
            const int h = in.Int(), m = in.Int();
            CheckShape(GmtOffset(h, m), "GmtOffset" + Args({h, m}), findings);
            break;
        }
        case 4:
        case 5: {
            const int d = in.Int(), m = in.Int(), s = in.Int();
            CheckLongitude(choice == 4, d, m, s, findings);
            break;
        }
        case 6: {
            const bool south = in.Byte() & 1;
            const int d = in.Int(), m = in.Int(), s = in.Int();
            const QByteArray c = Latitude(south, d, m, s);
            CheckShape(c, "Latitude" + Args({south, d, m, s}), findings);
            // Index 4 follows ":St ". South must have a minus there whatever the degrees; north
            // may have one only when the degrees are negative.
            findings.Check(c.startsWith(south ? ":St -" : ":St ") && (south || c.at(4) != '-' || d < 0),
                           "Latitude hemisphere" + Args({south, d, m, s}));
            break;
        }
        case 7:
        case 8:
        case 9: {
            const int d = in.Int(), m = in.Int(), s = in.Int();
            const QByteArray c = choice == 7 ? TargetDec(d, m, s) : choice == 8 ? TargetAlt(d, m, s) : TargetAz(d, m, s);
            const std::string what = "Target" + std::to_string(choice) + Args({d, m, s});
            CheckShape(c, what, findings);
            // The sign follows the degrees alone, so 0 degrees with negative minutes still expects
            // '+'. A '-' at index 5 would be a second sign, as in "+-5".
            findings.Check(c.size() > 4 && c.at(4) == (d < 0 ? '-' : '+') && c.at(5) != '-',
                           what + " sign is not the degrees' sign");
            break;
        }
        case 10:
        case 11: {
            const int n = in.Int();
            CheckShape(choice == 10 ? RaBacklash(n) : DecBacklash(n), "Backlash" + Args({n}), findings);
            break;
        }
        case 12:
        case 13:
            CheckRate(choice == 12, in.Double(), findings);
            break;
        }
    }
    // Uses no input, so it runs every time. The two indices beyond either end must still give a
    // well-formed command.
    for (int i = -2; i < kRateCount + 2; ++i)
        CheckShape(RateCommand(i), "RateCommand" + Args({i}), findings);
    for (char byte : kGainQueryBytes)
        CheckShape(GainQueryCommand(byte), "GainQueryCommand", findings);
}
