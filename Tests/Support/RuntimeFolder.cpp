/*
 * Points XDG_RUNTIME_DIR at a new temporary folder, removed with this object, only when the
 * variable is unset and the folder could be made.
 */
#include "Tests/Support/RuntimeFolder.h"

#include <QDir>
#include <QFile>

namespace qv::test {

RuntimeFolder::RuntimeFolder() {
    if (qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")) {
        return;
    }
    m_folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/qv-runtime-XXXXXX"));
    if (m_folder->isValid()) {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_folder->path()));
    }
}

} // namespace qv::test
