#pragma once

#include <QString>

namespace qv {

// The install helper's own error. Its text form is `description`.
struct InstallProblem {
    QString description;

    friend bool operator==(const InstallProblem&, const InstallProblem&) = default;
};

} // namespace qv
