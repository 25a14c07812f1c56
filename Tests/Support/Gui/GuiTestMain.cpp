#include "Tests/Support/RealProgramsLock.h"
#include "Tests/Support/RuntimeFolder.h"

#include <gtest/gtest.h>

#include <QApplication>

// Test executables of views run their tests with a widget application on the offscreen platform
// (set by the test runner's environment), so windows can be built, laid out and grabbed headless.
// Without a platform named (listing the tests at discovery, a run by hand) they use the offscreen one
// too, rather than fail without a display.
int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    const qv::test::RuntimeFolder runtime;
    ::testing::InitGoogleTest(&argc, argv);
    if (!GTEST_FLAG_GET(list_tests)) {
        qv::test::RealProgramsLock::holdWhenAsked(argv[0]);
    }
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
