#pragma once

#include "platform/dynlib.h"

#include <QByteArray>
#include <QString>

#include <functional>

// The rendering library, loaded by full path for as long as the object lives or until unload().
// Loading it again while it is loaded (a conversion and a preview at once) shares it.
class RenderLibrary {
public:
    explicit RenderLibrary(const QString& path);
    ~RenderLibrary() { unload(); }
    RenderLibrary(const RenderLibrary&) = delete;
    RenderLibrary& operator=(const RenderLibrary&) = delete;

    void* handle() const { return m_handle; }
    void unload();

    // An entry by its revealed name; nullptr when the library or the name is missing.
    template <typename Proc> Proc entry(const QByteArray& name) const {
        return m_handle == nullptr || name.isEmpty()
                   ? nullptr
                   : reinterpret_cast<Proc>(platform::GetProcAddress(m_handle, name.constData()));
    }

private:
    void* m_handle;
};

// When the library or its companion is missing from LibraryDir, asks the GUI thread to unpack
// the package and waits until that has ended, `stopped` says so or the wait limit has passed.
// Loading at once would fail whenever the files had vanished (a temporary-folder cleaner, say)
// although the extraction was about to bring them back. Throws what the package check throws.
// Never on the GUI thread, which does the unpacking.
void AwaitRenderFiles(const std::function<bool()>& stopped);
