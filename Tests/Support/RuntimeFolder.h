#pragma once

#include <QTemporaryDir>

#include <memory>

namespace qv::test {

// Qt makes /tmp/runtime-<user> when no runtime folder is named (a run outside a desktop session,
// as in CI) and leaves it behind. A test executable run so gets a runtime folder of its own instead,
// removed when it ends; a runtime folder named by the session is used as it is.
class RuntimeFolder {
public:
    RuntimeFolder();
    RuntimeFolder(const RuntimeFolder&) = delete;
    RuntimeFolder& operator=(const RuntimeFolder&) = delete;

private:
    std::unique_ptr<QTemporaryDir> m_folder;
};

} // namespace qv::test
