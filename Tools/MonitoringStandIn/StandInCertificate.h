#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <expected>

namespace qv::standin {

// A self-signed certificate and its private key, both PEM, made fresh for one run of the stand-in.
// The certificate names 127.0.0.1, localhost and any further addresses given, so a client that
// trusts it can verify the peer.
struct StandInCertificate {
    QByteArray certificatePem;
    QByteArray privateKeyPem;

    // Makes an ECDSA P-256 key and a certificate valid from an hour ago for `lifetime`, naming
    // 127.0.0.1, localhost and `extraAddresses`.
    static std::expected<StandInCertificate, QString>
    make(const QStringList& extraAddresses = {}, std::chrono::hours lifetime = std::chrono::hours(48));

    // The certificate kept in `folder` ("certificate.pem", "key.pem"), or, when they are missing,
    // unreadable or run out within a day, a new one valid for a year, written there (the key
    // readable by its owner only).
    static std::expected<StandInCertificate, QString> keptIn(const QString& folder);
};

} // namespace qv::standin
