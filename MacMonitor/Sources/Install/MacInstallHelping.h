#pragma once

#include "MacMonitor/Sources/Install/MacInstallOutcome.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <variant>

namespace qv {

// The three operations the install helper serves to the application, and their wire form: one
// request and one reply per connection, each a single JSON object of bounded size.
//
//   openInstalledIfCurrentWithReply:  {"message": ...}                     -> {"path": text|null}
//   installWithReply:                 {"message": ...}                     -> {"path": text|null,
//                                                                              "outcome": integer,
//                                                                              "message": text|null}
//   ejectWithSourcePath:reply:        {"message": ..., "sourcePath": text} -> {"ejected": bool}
class MacInstallHelping {
public:
    virtual ~MacInstallHelping() = default;

    // The largest request or reply either side accepts, in bytes.
    static constexpr qsizetype maximumMessageSize = 64 * 1024;

    // How long the application waits for each answer.
    static constexpr std::chrono::seconds openLimit{6};
    static constexpr std::chrono::seconds installLimit{55};
    static constexpr std::chrono::seconds ejectLimit{20};

    struct OpenInstalledIfCurrent {
        friend bool operator==(const OpenInstalledIfCurrent&, const OpenInstalledIfCurrent&) = default;
    };
    struct Install {
        friend bool operator==(const Install&, const Install&) = default;
    };
    struct Eject {
        QString sourcePath;
        friend bool operator==(const Eject&, const Eject&) = default;
    };
    using Request = std::variant<OpenInstalledIfCurrent, Install, Eject>;

    // The install reply. `outcome` is the raw value as sent; the receiver maps it.
    struct InstallReply {
        std::optional<QString> path;
        std::int64_t outcome = rawValue(MacInstallOutcome::failed);
        std::optional<QString> message;
        friend bool operator==(const InstallReply&, const InstallReply&) = default;
    };

    // Open an installed copy of the same or a newer build; the path of the copy that opened.
    virtual std::optional<QString> openInstalledIfCurrent() = 0;
    // Install this application and open it.
    virtual InstallReply install() = 0;
    // Eject the disk image that holds the bundle at `sourcePath`; whether it was ejected.
    virtual bool eject(const QString& sourcePath) = 0;

    // Serves one request with the operation it names and returns the encoded reply.
    QByteArray serve(const Request& request);

    static QByteArray encodeRequest(const Request& request);
    static std::optional<Request> decodeRequest(const QByteArray& bytes);

    static QByteArray encodeOpenReply(const std::optional<QString>& path);
    static QByteArray encodeInstallReply(const InstallReply& reply);
    static QByteArray encodeEjectReply(bool ejected);
    // Each decoder answers nothing for bytes that are not a well-formed reply of its kind.
    static std::optional<std::optional<QString>> decodeOpenReply(const QByteArray& bytes);
    static std::optional<InstallReply> decodeInstallReply(const QByteArray& bytes);
    static std::optional<bool> decodeEjectReply(const QByteArray& bytes);
};

} // namespace qv
