#pragma once

// Shared by the window tests: a throw-away user (home, documents, settings, temporary and
// runtime folders), recorders for message boxes and shell hand-offs, and the settings file.

#include "app/settings.h"
#include "platform/msgbox.h"
#include "platform/shell.h"
#include "tests/common/files.h"
#include "tests/common/scopedenv.h"
#include "ui/look.h"

#include <QApplication>
#include <QColor>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QList>
#include <QPair>
#include <QPalette>
#include <QTemporaryDir>

#include <cstdlib>
#include <deque>

class Sandbox {
public:
    Sandbox() {
        for (const char* sub : {"home/Documents", "data", "tmp", "run", "config"})
            QDir().mkpath(m_dir.filePath(QString::fromLatin1(sub)));
        QFile::setPermissions(m_dir.filePath("run"), QFileDevice::ReadOwner |
                                                         QFileDevice::WriteOwner |
                                                         QFileDevice::ExeOwner);
        set("HOME", "home");
        set("XDG_DATA_HOME", "data");
        set("TMPDIR", "tmp");
        set("XDG_RUNTIME_DIR", "run");
        set("XDG_CONFIG_HOME", "config");
    }

    QString path(const QString& sub) const { return m_dir.filePath(sub); }
    QString root() const { return m_dir.path(); }

private:
    void set(const char* name, const char* sub) {
        m_environment.emplace_back(name,
                                   QFile::encodeName(m_dir.filePath(QString::fromLatin1(sub))));
    }
    QTemporaryDir m_dir;
    // As they were once this user is gone: a later one would make its folder from this one's
    // removed TMPDIR, which Qt takes for "/".
    std::deque<ScopedEnv> m_environment;
};

struct Box {
    platform::BoxKind kind;
    QString text;
};

// Answers every box with `answer` and remembers it; remembers every shell hand-off instead of
// launching anything.
class Recorder {
public:
    Recorder() {
        platform::SetMessageBoxHandler([this](platform::BoxKind kind, const QString& text) {
            boxes.append({kind, text});
            return kind == platform::BoxKind::Warning ? answer : platform::BoxAnswer::Ok;
        });
        platform::SetShellOpenHandler([this](const QString& target) { opened.append(target); });
    }
    ~Recorder() {
        platform::SetMessageBoxHandler({});
        platform::SetShellOpenHandler({});
    }
    QStringList texts() const {
        QStringList all;
        for (const Box& box : boxes)
            all.append(box.text);
        return all;
    }

    QList<Box> boxes;
    QStringList opened;
    platform::BoxAnswer answer = platform::BoxAnswer::No;
};

// Gives the program a light (the default) or a dark desktop palette, as a desktop theme does,
// and applies the look that follows it.
inline void UseDesktopPalette(bool dark) {
    QPalette desktop;
    if (dark) {
        desktop.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
        desktop.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
        desktop.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
        desktop.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
        desktop.setColor(QPalette::Highlight, QColor(0x3d, 0x5a, 0x80));
    }
    QApplication::setPalette(desktop);
    ApplyLook(*qApp);
}

// The entries of a list, in order.
inline QStringList Items(const QComboBox* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i)
        items.append(list->itemText(i));
    return items;
}

// The settings file as lines of text, without the line breaks.
inline QStringList SettingsLines() {
    return QString::fromUtf8(ReadAll(SettingsFilePath())).split(u'\n', Qt::SkipEmptyParts);
}
