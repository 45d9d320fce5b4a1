#include "platform/instance.h"

#include "platform/errors.h"
#include "platform/folders.h"
#include "platform/text.h"

#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// The lock file at `path` when it is a regular file of ours; -1 otherwise. A file planted by
// another user must not decide whether we start, so it is never used.
int openOwnLock(const QString& path) {
    // O_NOFOLLOW: a link planted in a shared folder must not make us create files elsewhere.
    // O_NONBLOCK: a planted FIFO must not hold up the start. O_CLOEXEC: children must not
    // inherit (and so prolong) the lock.
    const int fd = ::open(toAnsi(path).constData(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

QString safeName(const QString& title) {
    QString name = title;
    name.replace(u'/', u'_');
    return name;
}

// Why what stands at `path` is not ours to use, or empty when nothing stands there or it is of
// the type wanted (S_IFREG, S_IFSOCK) and ours.
QString refusal(const QString& path, mode_t type) {
    struct stat st;
    if (::lstat(toAnsi(path).constData(), &st) != 0)
        return QString();
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("%1 is a symbolic link").arg(path);
    if (st.st_uid != ::geteuid())
        return QStringLiteral("%1 belongs to another user").arg(path);
    if ((st.st_mode & S_IFMT) != type)
        return (type == S_IFSOCK ? QStringLiteral("%1 is no socket")
                                 : QStringLiteral("%1 is no plain file"))
            .arg(path);
    return QString();
}

// The lock at `path`, or -1 and why not in *why. The hand-over socket beside it must be free
// or ours as well: a later start would hand its files to whatever stands there, and the first
// could not listen there.
int openPlace(const QString& path, QString* why) {
    *why = refusal(HandoverSocketPath(path), S_IFSOCK);
    if (!why->isEmpty())
        return -1;
    const int fd = openOwnLock(path);
    if (fd >= 0)
        return fd;
    const int error = errno;
    *why = refusal(path, S_IFREG);
    if (why->isEmpty())
        *why = QStringLiteral("%1 cannot be opened: %2").arg(path, systemErrorText(error));
    return -1;
}

} // namespace

QString HandoverSocketPath(const QString& lockPath) {
    if (lockPath.isEmpty())
        return QString();
    QString path = lockPath;
    if (path.endsWith(QStringLiteral(".lock")))
        path.chop(5);
    return path + QStringLiteral(".sock");
}

QString SingleInstance::lockPath(const QString& title) {
    const QString runtime = PrivateRuntimeFolder();
    if (!runtime.isEmpty())
        return runtime + safeName(title) + QStringLiteral(".lock");
    // The temporary folder is shared by all users, so the user id goes into the name.
    return TempFolder() + safeName(title) + QStringLiteral("-%1.lock").arg(::geteuid());
}

SingleInstance::SingleInstance(const QString& title) {
    // Where the lock and its socket may go, the first place first. Every start of this user
    // takes the same way, so they still meet at one lock. The shared temporary folder's names
    // can be taken by anyone first; the user's data folder is the user's alone.
    const QString name = safeName(title);
    const QString data = CommonAppDataFolder();
    const QString places[] = {
        lockPath(title),
        TempFolder() + name + QStringLiteral("-%1.d/").arg(::geteuid()) + name + ".lock",
        data.isEmpty() ? QString() : data + u'/' + name.toLower() + "/instance/" + name + ".lock"};
    QStringList unsafe;
    int fd = -1;
    for (const QString& place : places) {
        if (place.isEmpty())
            continue;
        const QString folder = place.left(place.lastIndexOf(u'/'));
        QString why;
        // The first place's folder is there already: a private one, or the shared one.
        if (place != places[0] && !EnsurePrivateFolder(folder, &why)) {
            unsafe << why;
            continue;
        }
        fd = openPlace(place, &why);
        if (fd >= 0) {
            m_path = place;
            break;
        }
        unsafe << QStringLiteral("The folder %1 is not safe for the single-instance lock: %2.")
                      .arg(folder, why);
    }
    if (!unsafe.isEmpty())
        m_note = unsafe.join(u' ') +
                 (fd >= 0 ? QStringLiteral(" The lock is kept in %1 instead.")
                                .arg(m_path.left(m_path.lastIndexOf(u'/')))
                          : QStringLiteral(" No other place is left: this start does not look "
                                           "for a running instance and runs on its own."));
    if (fd < 0)
        return;
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    m_fd = fd;
    // When it is ours the descriptor stays open on purpose until the process ends.
    if (rc != 0 && errno == EWOULDBLOCK)
        m_first = false;
}

SingleInstance::~SingleInstance() {
    if (!m_first && m_fd >= 0)
        ::close(m_fd);
}

bool SingleInstance::holderRuns() const {
    if (m_first || m_fd < 0)
        return false;
    // A shared lock is refused only while someone holds the exclusive one; when granted, it is
    // given back at once.
    int rc;
    do {
        rc = ::flock(m_fd, LOCK_SH | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        ::flock(m_fd, LOCK_UN);
        return false;
    }
    // Any other failure cannot tell; the caller's own time limit ends the wait then.
    return true;
}

} // namespace platform
