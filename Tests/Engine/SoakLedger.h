#pragma once

#include "Core/Monitoring/Records/MonitorTime.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <vector>

namespace qv::test {

// What a long run took and delivered, and the verdict on every reading that did not arrive: a
// reading may only be missing when the buffer's rules dropped it, that is when it could not be
// sent before it was 48 hours old, or when 3000 newer readings were waiting before it could be.
struct SoakLedger {
    struct Upload {
        Date at;
        QString newest; // the newest time text of the batch
    };

    std::vector<QString> taken;   // in the order taken
    std::vector<Upload> answered; // uploads the service answered, in order
    QSet<QString> delivered;      // what the service holds

    struct Verdict {
        std::size_t taken = 0;
        std::size_t delivered = 0;
        std::size_t droppedByAge = 0;
        std::size_t droppedByCount = 0;
        std::size_t unexplained = 0;
        std::size_t unknownDelivered = 0; // held by the service but never taken: must be 0
        QStringList examples;             // a few unexplained ones
    };

    Verdict judge() const {
        Verdict verdict;
        QSet<QString> takenSet;
        for (const auto& takenAt : taken) {
            takenSet.insert(takenAt);
        }
        verdict.taken = static_cast<std::size_t>(takenSet.size());
        for (const auto& takenAt : delivered) {
            if (takenSet.contains(takenAt)) {
                ++verdict.delivered;
            } else {
                ++verdict.unknownDelivered;
            }
        }
        std::vector<Date> times;
        times.reserve(taken.size());
        for (const auto& takenAt : taken) {
            times.push_back(MonitorTime::parse(takenAt).value_or(Date{}));
        }
        for (std::size_t index = 0; index < taken.size(); ++index) {
            const QString& takenAt = taken[index];
            if (delivered.contains(takenAt) || (index > 0 && taken[index - 1] == takenAt)) {
                continue;
            }
            const Date time = times[index];
            // The first answered upload that reached this reading's time: it would have carried it.
            std::optional<Date> sentBy;
            for (const auto& upload : answered) {
                if (upload.at >= time && upload.newest >= takenAt) {
                    sentBy = upload.at;
                    break;
                }
            }
            std::size_t newer = 0;
            for (std::size_t later = index + 1; later < taken.size(); ++later) {
                if (sentBy && times[later] > *sentBy) {
                    break;
                }
                ++newer;
            }
            if (sentBy && *sentBy - time >= std::chrono::hours(48)) {
                ++verdict.droppedByAge;
            } else if (newer >= 3000) {
                ++verdict.droppedByCount;
            } else {
                ++verdict.unexplained;
                if (verdict.examples.size() < 5) {
                    verdict.examples.append(takenAt);
                }
            }
        }
        return verdict;
    }
};

} // namespace qv::test
