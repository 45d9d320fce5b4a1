#pragma once

// Environment variables set for one scope; the old values come back afterwards. A null value
// unsets the variable.

#include <QByteArray>
#include <QtGlobal>

class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value) : m_name(name), m_old(qgetenv(name)) {
        set(m_name, value);
    }
    ~ScopedEnv() { set(m_name, m_old); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    static void set(const char* name, const QByteArray& value) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    const char* m_name;
    QByteArray m_old;
};

// XDG_RUNTIME_DIR and TMPDIR, which decide where the per-user folders and the lock go.
class ScopedFolderEnvironment {
public:
    ScopedFolderEnvironment(const QByteArray& runtime, const QByteArray& tmp)
        : m_runtime("XDG_RUNTIME_DIR", runtime), m_tmp("TMPDIR", tmp) {}

private:
    ScopedEnv m_runtime, m_tmp;
};
