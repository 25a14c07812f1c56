#pragma once

#include <QUrl>

#include <functional>

namespace qv {

// What the panel's rows do, one callback each. The panel calls them and nothing else.
struct MacMenuActions {
    std::function<void()> setUp;
    std::function<void()> stillHome;
    std::function<void()> pause;
    std::function<void()> resume;
    std::function<void(bool)> setLoginItem;
    std::function<void()> remove;
    std::function<void()> quit;
    std::function<void(const QUrl&)> openUpdate;
};

// The panel's keep-awake checkbox, bound both ways to a value its owner keeps.
struct MacMenuKeepAwake {
    std::function<bool()> get;
    std::function<void(bool)> set;
};

} // namespace qv
