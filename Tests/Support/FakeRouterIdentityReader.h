#pragma once

#include "Core/Monitoring/Engine/MonitorHomeNetwork.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace qv::test {

// Stands in for the reader of the router the computer uses now. Each call of the function that
// reader() makes answers `identity` as it is then and counts the call; the fake may go away
// before the function does.
class FakeRouterIdentityReader {
public:
    struct State {
        std::optional<RouterIdentity> identity;
        int calls = 0;
    };

    std::optional<RouterIdentity>& identity() { return m_state->identity; }
    int calls() const { return m_state->calls; }

    MonitorHomeNetwork::Reader reader() const {
        return [state = m_state] { return answer(state); };
    }

private:
    // A coroutine of its own that holds the state, so the answer does not rest on the function.
    static QCoro::Task<std::optional<RouterIdentity>> answer(std::shared_ptr<State> state) {
        ++state->calls;
        co_return state->identity;
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace qv::test
