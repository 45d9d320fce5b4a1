#pragma once

// The program's own names in plain text, and what the build made in build/bin (the latter for
// tests that define PIXOLUND_BIN_DIR).

#include "platform/literals/literal_values.h"
#include "platform/literals/literals.h"

#include <QString>

// A name the program keeps enciphered, in plain text.
inline QString PlainName(const char* enciphered) {
    return QString::fromUtf8(DecipherName(enciphered));
}

#ifdef PIXOLUND_BIN_DIR
inline QString BuiltProgram() {
    return QStringLiteral(PIXOLUND_BIN_DIR "/pixolund");
}

// The rendering package; a build without the rendering library makes none.
inline QString BuiltRenderPackage() {
    return QStringLiteral(PIXOLUND_BIN_DIR "/") + PlainName(EncRenderPackageName);
}
#endif
