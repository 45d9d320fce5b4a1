#pragma once

#include <QString>

// Command line of the information tool asking about one file.
QString ProbeCommandLine(const QString& filePath);

// Command line of the information tool trying a user password, which it reads from its standard
// input ("-upw -"): on a command line every local user could read it.
QString UnlockCommandLine(const QString& filePath);
