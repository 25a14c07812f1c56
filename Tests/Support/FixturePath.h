#pragma once

#include <QFile>
#include <QString>

namespace qv::test {

// The path of a file under Tests/Fixtures.
inline QString fixturePath(const QString& relative) {
    return QStringLiteral(QV_TEST_FIXTURES_DIR "/") + relative;
}

// The bytes of a fixture file; empty (and a test failure is the caller's to report) when missing.
inline QByteArray fixtureBytes(const QString& relative) {
    QFile file(fixturePath(relative));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace qv::test
