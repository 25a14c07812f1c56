#include <gtest/gtest.h>

#include <QApplication>

// Test executables of views run their tests with a widget application on the offscreen platform
// (set by the test runner's environment), so windows can be built, laid out and grabbed headless.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
