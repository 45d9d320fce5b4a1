#pragma once

// A folder others can write, as /tmp is (sticky and open to all), holding entries another user
// made there first: for the checks that must not trust them.

#include <QDir>
#include <QFile>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

// `names`: "name/" a folder, anything else an empty file. As root they are made in a new folder
// "shared" in `scratch` and given to the user nobody. A test running as nobody under
// run_unprivileged.sh finds those root made for it in $PXTEST_SHARED (the names in the test's
// PXTEST_PLANTS). Empty when neither holds: no other user's entries can be had.
inline QString FolderWithOthersEntries(const QString& scratch, const QStringList& names) {
    if (::geteuid() != 0) {
        const QString shared = qEnvironmentVariable("PXTEST_SHARED");
        for (const QString& name : names) {
            struct stat st {};
            if (shared.isEmpty() ||
                ::lstat(QFile::encodeName(shared + '/' + name).constData(), &st) != 0 ||
                st.st_uid == ::geteuid())
                return QString();
        }
        return shared;
    }
    const QString shared = scratch + "/shared";
    if (!QDir().mkpath(shared) || ::chmod(QFile::encodeName(shared).constData(), 01777) != 0)
        return QString();
    for (const QString& name : names) {
        const QString path = shared + '/' + name;
        QFile file(path);
        const bool made = name.endsWith('/') ? QDir().mkdir(path) : file.open(QIODevice::WriteOnly);
        if (!made || ::lchown(QFile::encodeName(path).constData(), 65534, 65534) != 0)
            return QString();
    }
    return shared;
}
