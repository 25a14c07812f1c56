#include "Core/Monitoring/Engine/MonitorReadingBuffer.h"

#include "Core/Monitoring/Records/MonitoringModels.h"
#include "Tests/Buffer/ReadingBufferTestSupport.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

// A save that a crash interrupts must leave the old file or the new one, never a torn one, and a
// reading whose append returned must be in the file. The test binary runs itself as a child that
// appends readings and reports each returned append through a pipe, and kills it at random moments.

namespace qv {
namespace {

using namespace qv::test;

constexpr char childFileVariable[] = "QV_READING_BUFFER_CHILD_FILE";
constexpr char childFirstVariable[] = "QV_READING_BUFFER_CHILD_FIRST";
// The descriptor of the pipe's writing end in the child.
constexpr int childReportDescriptor = 100;
constexpr Date firstReadingTime = bufferNow() - 24h;

Date childReadingTime(std::int32_t index) {
    return firstReadingTime + std::chrono::seconds(index);
}

// In a child started by the test below, appends readings one second apart from the given index on
// and reports each index once its append has returned; it never returns to the tests.
class AppendingChild : public ::testing::Environment {
public:
    void SetUp() override {
        const char* file = std::getenv(childFileVariable);
        const char* first = std::getenv(childFirstVariable);
        if (file == nullptr || first == nullptr) {
            return;
        }
        MonitorReadingBuffer buffer(QString::fromLocal8Bit(file));
        const auto start = static_cast<std::int32_t>(std::atoi(first));
        for (std::int32_t index = start; index < start + 100'000; ++index) {
            const Date at = childReadingTime(index);
            buffer.append({readingAt(at)}, at);
            if (::write(childReportDescriptor, &index, sizeof index) != sizeof index) {
                ::_exit(2);
            }
        }
        ::_exit(0);
    }
};

[[maybe_unused]] ::testing::Environment* const appendingChild =
    ::testing::AddGlobalTestEnvironment(new AppendingChild);

class Child {
public:
    Child(const QString& file, std::int32_t first) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return;
        }
        m_reports = fds[0];
        const std::string program = QCoreApplication::applicationFilePath().toStdString();
        const std::string filter = "--gtest_filter=ReadingBufferCrash.*";
        std::vector<std::string> variables{std::string(childFileVariable) + '=' + file.toStdString(),
                                           std::string(childFirstVariable) + '=' + std::to_string(first)};
        std::vector<char*> environment;
        for (auto& variable : variables) {
            environment.push_back(variable.data());
        }
        for (char** entry = environ; *entry != nullptr; ++entry) {
            environment.push_back(*entry);
        }
        environment.push_back(nullptr);
        std::vector<char*> arguments{const_cast<char*>(program.c_str()), const_cast<char*>(filter.c_str()),
                                     nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], childReportDescriptor);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, arguments.data(), environment.data()) !=
            0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
    }

    ~Child() {
        kill();
        if (m_reports >= 0) {
            ::close(m_reports);
        }
    }

    bool started() const { return m_pid > 0 && m_reports >= 0; }

    // Waits up to `limit` for something to read; false when the child ended without reporting.
    bool waitForReport(std::chrono::milliseconds limit) {
        pollfd watch{m_reports, POLLIN, 0};
        const int ready = ::poll(&watch, 1, static_cast<int>(limit.count()));
        return ready == 1 && (watch.revents & POLLIN) != 0;
    }

    void kill() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
            m_pid = -1;
        }
    }

    // Every index the child reported, read after it ended.
    std::vector<std::int32_t> reports() {
        std::string bytes;
        char chunk[4096];
        while (true) {
            const auto got = ::read(m_reports, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            bytes.append(chunk, static_cast<std::size_t>(got));
        }
        std::vector<std::int32_t> indices(bytes.size() / sizeof(std::int32_t));
        if (!indices.empty()) {
            std::memcpy(indices.data(), bytes.data(), indices.size() * sizeof(std::int32_t));
        }
        return indices;
    }

private:
    pid_t m_pid = -1;
    int m_reports = -1;
};

TEST(ReadingBufferCrash, KilledWriterLeavesAWholeFileWithEveryReturnedAppend) {
    QTemporaryDir support;
    ASSERT_TRUE(support.isValid());
    const QString path = *MonitorReadingBuffer::defaultFileURL(support.path());
    const auto seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE(::testing::Message() << "random seed " << seed);
    std::uniform_int_distribution<int> killDelay(0, 20'000);
    std::uniform_int_distribution<int> coin(0, 3);

    std::set<QString> returned;
    std::int32_t next = 0;
#if defined(__SANITIZE_ADDRESS__)
    // Each child starts slowly under the sanitizer; fewer rounds keep the run within its limit.
    constexpr int kills = 50;
#else
    constexpr int kills = 200;
#endif
    for (int round = 0; round < kills; ++round) {
        Child child(path, next);
        ASSERT_TRUE(child.started());
        // Most rounds kill while appends are under way; some kill the child while it starts or loads.
        if (coin(random) != 0) {
            ASSERT_TRUE(child.waitForReport(std::chrono::seconds(30))) << "round " << round;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(killDelay(random)));
        child.kill();
        for (const std::int32_t index : child.reports()) {
            returned.insert(timeText(childReadingTime(index)));
            next = std::max(next, index + 1);
        }

        const auto bytes = fileBytes(path);
        if (returned.empty() && !bytes) {
            continue;
        }
        ASSERT_TRUE(bytes.has_value()) << "round " << round;
        const auto readings = decode<std::vector<MonitorReading>>(*bytes);
        ASSERT_TRUE(readings.has_value())
            << "round " << round << ": " << readings.error().description.toStdString();
        std::set<QString> stored;
        for (const MonitorReading& reading : *readings) {
            stored.insert(reading.takenAt);
        }
        ASSERT_EQ(stored.size(), readings->size()) << "round " << round;
        for (const QString& time : returned) {
            ASSERT_TRUE(stored.contains(time)) << "round " << round << ": lost " << time.toStdString();
        }
    }
    EXPECT_GT(returned.size(), std::size_t{kills / 2});
}

} // namespace
} // namespace qv
