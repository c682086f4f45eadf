/*
 * Finds the first thing wrong with a command text and says it in words, an empty string meaning no
 * fault. CommandShapeFault checks the length and, for compound text, cuts after each '#'. The
 * pieces then go through SingleCommandFault, which lets gain queries pass before the character
 * checks that their third byte could fail.
 */
#include "CommandShape.h"

#include "link/MountCommands.h"

#include <algorithm>

namespace {

bool IsGainQuery(const QByteArray& command)
{
    return command.size() == 4 && command.startsWith(":G") && command.endsWith('#')
           && std::find(kGainQueryBytes.begin(), kGainQueryBytes.end(), command[2]) != kGainQueryBytes.end();
}

std::string Quoted(const QByteArray& text)
{
    // Percent-encoding keeps control bytes visible in a message: byte 0x0A shows as %0A.
    return "\"" + text.toPercentEncoding(" :#*+-.,/").toStdString() + "\"";
}

std::string SingleCommandFault(const QByteArray& command)
{
    if (IsGainQuery(command))
        return {};
    if (command.size() < 2 || command.front() != ':')
        return "does not start with ':' " + Quoted(command);
    if (command.back() != '#')
        return "does not end with '#' " + Quoted(command);
    if (command.count('#') != 1)
        return "has more than one '#' " + Quoted(command);
    for (char c : command) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7e)
            return "is not printable ASCII " + Quoted(command);
    }
    return {};
}

} // namespace

std::string CommandShapeFault(const QByteArray& text, bool compound)
{
    if (text.size() > kMaxCommandLength)
        return "is longer than " + std::to_string(kMaxCommandLength) + " characters " + Quoted(text);
    if (!compound)
        return SingleCommandFault(text);
    // The loop below would find no fault in an empty text.
    if (text.isEmpty())
        return "is empty";
    qsizetype start = 0;
    while (start < text.size()) {
        const qsizetype end = text.indexOf('#', start);
        // Without a further '#' the rest is taken whole and fails on its ending: ":Q#:R" gives
        // ":Q#" and then ":R".
        const QByteArray command = text.mid(start, end < 0 ? -1 : end - start + 1);
        if (std::string fault = SingleCommandFault(command); !fault.empty())
            return fault;
        start += command.size();
    }
    return {};
}
