#pragma once

namespace qv {

// The controller's time limits and counts. Times are in seconds.
struct MacMonitorLimits {
    // Longest hold of system sleep for the before-sleep work.
    double sleepMessage = 4;
    // Longest wait for the shutting-down message.
    double powerOffMessage = 3;
    // Longest wait for the app-closing message at quit.
    double quitMessage = 2;
    // Longest wait for the network after a wake.
    double networkAfterWake = 90;
    // The saved readings are sent before sleep or power-off only when no more than this many wait.
    int readingsBeforeSleep = 5;

    bool operator==(const MacMonitorLimits&) const = default;
};

} // namespace qv
