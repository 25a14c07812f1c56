#pragma once

#include "Core/Diagnostics/Probe/SimplePing.h"
#include "Core/Diagnostics/Probe/SimplePingDelegate.h"
#include "Core/Diagnostics/Probe/SimplePingTestResult.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace qv {

// One series of echo requests to one host: sends `pingCount` requests `interval` seconds apart
// over IPv4, times each reply, and `finishDelay` seconds after the last request condenses the
// series into a SimplePingTestResult. Lives on one thread (in the program, the main thread) and
// its event loop, like its pinger.
class SimplePingTest : public QObject, public SimplePingDelegate {
    Q_OBJECT

public:
    // Told once per series: the result, or nothing when the pinger failed. May destroy the series.
    using Completion = std::function<void(std::optional<SimplePingTestResult>)>;

    explicit SimplePingTest(QString host, QObject* parent = nullptr);
    ~SimplePingTest() override;

    const QString& host() const { return m_host; }
    qint64 pingCount() const { return m_pingCount; }
    void setPingCount(qint64 count) { m_pingCount = count; }
    double interval() const { return m_interval; }
    void setInterval(double seconds) { m_interval = seconds; }
    double finishDelay() const { return m_finishDelay; }
    void setFinishDelay(double seconds) { m_finishDelay = seconds; }
    quint32 boundInterfaceIndex() const { return m_boundInterfaceIndex; }
    void setBoundInterfaceIndex(quint32 index) { m_boundInterfaceIndex = index; }
    // Set before `start`.
    void setCompletion(Completion completion) { m_completion = std::move(completion); }

    // Starts a series (replacing any earlier one's pinger).
    void start();
    // Ends the series at once without reporting.
    void stop();

    qint64 sentSoFar() const { return m_sentSoFar; }
    const QList<double>& rttsMs() const { return m_rttsMs; }

    // The series' figures from the number of requests sent and the timed round-trip times.
    static SimplePingTestResult summarize(qint64 sentCount, const QList<double>& rttsMs);

    void didStartWithAddress(SimplePing& pinger, const QByteArray& address) override;
    void didSendPacket(SimplePing& pinger, const QByteArray& packet, quint16 sequenceNumber,
                       Clock::time_point sentAt) override;
    void didReceivePingResponsePacket(SimplePing& pinger, const QByteArray& packet, quint16 sequenceNumber,
                                      Clock::time_point receivedAt) override;
    void didFailWithError(SimplePing& pinger, const SimplePingError& error) override;

private:
    struct PingerDeleter {
        void operator()(SimplePing* pinger) const;
    };

    void sendOnePing();
    void scheduleNextPing();
    void reportResult();
    void dropPinger();

    QString m_host;
    qint64 m_pingCount = 10;
    double m_interval = 1.0;
    double m_finishDelay = 2.0;
    quint32 m_boundInterfaceIndex = 0;
    std::unique_ptr<SimplePing, PingerDeleter> m_pinger;
    std::map<quint16, Clock::time_point> m_sendTimes;
    QList<double> m_rttsMs;
    qint64 m_sentSoFar = 0;
    QTimer m_sendTimer;
    QTimer m_finishTimer;
    Completion m_completion;
};

} // namespace qv
