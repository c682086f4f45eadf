#include "mount/FixedCommand.h"

#include "link/CommandEngine.h"
#include "link/ReplyForms.h"

namespace {

// The state the table gives the text; nullopt for a text it does not know.
std::optional<int32_t> StateOf(const QByteArray& text)
{
    const CommandForm form = ReplyFormOf(text);
    if (!form.known)
        return std::nullopt;
    return StateForForm(form.form);
}

} // namespace

bool QueueFixedCommand(CommandEngine& link, const QByteArray& text)
{
    const std::optional<int32_t> state = StateOf(text);
    return state && link.QueueCommand(*state, text);
}

bool QueueFixedCommandFirst(CommandEngine& link, const QByteArray& text)
{
    const std::optional<int32_t> state = StateOf(text);
    return state && link.QueueCommandFirst(*state, text.constData(), static_cast<int>(text.size()));
}
