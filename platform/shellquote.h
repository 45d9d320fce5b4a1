#pragma once

#include <QString>

namespace platform {

// A file name for a terminal line, as GNU ls writes it (--quoting-style=shell-escape): as it is
// when a shell would take it so, else quoted so that pasting it back names the same file, with
// control characters as $'\n', $'\033'... The name stays on one line and nothing in it reaches
// the terminal as a command.
QString ShellQuoted(const QString& name);

// Free text that may hold names (a reason from elsewhere): each character a terminal would act
// on written as ls -b writes it (\n, \033...), the rest as it is.
QString ControlsEscaped(const QString& text);

} // namespace platform
