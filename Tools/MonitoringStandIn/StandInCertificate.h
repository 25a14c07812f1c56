#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <expected>

namespace qv::standin {

// A self-signed certificate and its private key, both PEM, made fresh for one run of the stand-in.
// The certificate names 127.0.0.1, localhost and any further addresses given, so a client that
// trusts it can verify the peer.
struct StandInCertificate {
    QByteArray certificatePem;
    QByteArray privateKeyPem;

    // Makes an ECDSA P-256 key and a certificate valid from an hour ago for two days.
    static std::expected<StandInCertificate, QString> make(const QStringList& extraAddresses = {});
};

} // namespace qv::standin
