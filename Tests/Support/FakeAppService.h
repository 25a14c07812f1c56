#pragma once

#include "MacMonitor/Sources/Services/MacAppService.h"

#include <QStringList>

#include <memory>
#include <optional>

namespace qv::test {

// A service with a settable status that writes every call into a shared journal, so tests can
// check the order of calls across several services. Register and unregister fail with `failure`
// when it is set; on success they move the status to enabled and not registered.
class FakeAppService : public MacAppService {
public:
    FakeAppService(QString name, std::shared_ptr<QStringList> journal, Status status = Status::notRegistered)
        : m_name(std::move(name))
        , m_journal(std::move(journal))
        , m_status(status) {}

    std::optional<QString> failure;

    Status status() override { return m_status; }
    void setStatus(Status status) { m_status = status; }

    std::expected<void, QString> registerService() override {
        m_journal->append(m_name + QStringLiteral(".register"));
        if (failure) {
            return std::unexpected(*failure);
        }
        m_status = Status::enabled;
        return {};
    }
    std::expected<void, QString> unregisterService() override {
        m_journal->append(m_name + QStringLiteral(".unregister"));
        if (failure) {
            return std::unexpected(*failure);
        }
        m_status = Status::notRegistered;
        return {};
    }

private:
    QString m_name;
    std::shared_ptr<QStringList> m_journal;
    Status m_status;
};

} // namespace qv::test
