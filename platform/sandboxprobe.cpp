/*
 * Reports how much confinement this kernel gives the rendering engine, for the user to read.
 * SandboxShortfall first honours the PX_SANDBOX switch, then asks the kernel for its Landlock
 * version and whether the seccomp mode can be read, and joins what is lacking into one sentence.
 * SandboxSummary puts a fixed description of the confinement before that sentence, or before the
 * Landlock version when nothing is lacking. Both ask the kernel again on every call.
 */
#include "platform/sandboxprobe.h"

#include <QStringList>

#include <cstdlib>
#include <cstring>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

QString SandboxShortfall() {
    const char* setting = std::getenv("PX_SANDBOX");
    // Only the exact value "off" counts; any other value or none goes on to the kernel checks.
    if (setting && std::strcmp(setting, "off") == 0)
        return QStringLiteral("The rendering engine runs without its sandbox (PX_SANDBOX=off).");
    // The kernel's Landlock version (0: none); seccomp filters are there when their mode can be
    // asked.
    const long landlock = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, 1U);
    QStringList missing;
    // A negative result (no Landlock in the kernel, or switched off) lands here as well as version
    // 0.
    if (landlock < 1)
        missing << QStringLiteral("no Landlock, so the files it may touch are not confined");
    else if (landlock < 3)
        missing << QStringLiteral("Landlock %1, so truncating files is not confined").arg(landlock);
    if (::prctl(PR_GET_SECCOMP, 0, 0, 0, 0) < 0)
        missing << QStringLiteral("no seccomp, so its system calls are not filtered");
    if (missing.isEmpty())
        return {};
    return QStringLiteral("The rendering engine's sandbox is partial on this kernel: %1.")
        .arg(missing.join(QStringLiteral("; ")));
}

QString SandboxSummary() {
    QString text = QStringLiteral(
        "The rendering engine, which reads and draws the PDFs, runs confined: it can read only "
        "its own files, the system's libraries and fonts, and the PDFs it is handed. It cannot "
        "create or change any file, start programs or open network connections.");
    const QString shortfall = SandboxShortfall();
    if (!shortfall.isEmpty())
        return text + QStringLiteral("\n\n") + shortfall;
    // Asked again for the text: an empty shortfall means this is 3 or more.
    const long landlock = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, 1U);
    return text + QStringLiteral("\n\nThis kernel gives it all of that (Landlock %1, seccomp).")
                      .arg(landlock);
}

} // namespace platform
