#pragma once
// The registration for automation: a D-Bus activation file for the name
// "Marrowtide.Application" in the user's data directory
// (~/.local/share/dbus-1/services/), so that the session bus knows how to
// start a copy of this program ("-Automation") when a client asks for the
// name. Every normal start writes it, only when it is missing or different.

#include <QString>

// The activation file of this user: <data dir>/dbus-1/services/Marrowtide.Application.service.
QString ActivationFilePath();

// The file's text for the program at this path.
QString ActivationFileText(const QString& program);

enum class RegistrationResult { Unchanged, Written, Failed };

// Writes the activation file for program at path (directories created as
// needed, the file replaced whole) unless it already says exactly that.
// On failure error says what went wrong.
RegistrationResult WriteActivationFile(const QString& path, const QString& program, QString* error);
