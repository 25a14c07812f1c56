#pragma once

#include <optional>

namespace qv {

// Why the pinger failed or a request did not go out.
struct SimplePingError {
    enum class Domain {
        Posix,          // `code` is an errno value
        HostResolution, // `code` is one of the two below
    };
    static constexpr int kNoUsableAddress = 1; // resolved, but no address of the allowed families
    static constexpr int kLookupFailed = 2;    // the name lookup itself failed (see `lookupFailure`)

    Domain domain = Domain::Posix;
    int code = 0;
    std::optional<int> lookupFailure; // getaddrinfo's EAI_* code, when the lookup failed

    static SimplePingError posix(int code) { return {Domain::Posix, code, std::nullopt}; }

    friend bool operator==(const SimplePingError&, const SimplePingError&) = default;
};

} // namespace qv
