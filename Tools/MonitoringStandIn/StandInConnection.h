#pragma once

#include <QByteArray>
#include <QObject>

class QTcpSocket;

namespace qv::standin {

class StandInService;

// One HTTP/1.1 connection: reads requests one after the other (keep-alive), hands each to the
// service and writes its answer, closes or stalls as the service says. Lives on the server's thread
// and deletes itself when the peer goes away.
class StandInConnection : public QObject {
    Q_OBJECT

public:
    StandInConnection(QTcpSocket* socket, StandInService& service, QObject* parent);

private:
    void readAvailable();
    bool handleOne();
    void writeEndlessBody();
    void refuse(int status);
    void write(int status, const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& body,
               bool close);

    QTcpSocket* m_socket;
    StandInService& m_service;
    QByteArray m_buffer;
    bool m_stalled = false;
    bool m_closing = false;
};

} // namespace qv::standin
