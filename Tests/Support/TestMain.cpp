#include "Tests/Support/RealProgramsLock.h"
#include "Tests/Support/RuntimeFolder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

// Every test executable runs its tests with a Qt application object, so timers, sockets and posted
// work are served by the same kind of loop the program uses.
int main(int argc, char** argv) {
    const qv::test::RuntimeFolder runtime;
    ::testing::InitGoogleTest(&argc, argv);
    if (!GTEST_FLAG_GET(list_tests)) {
        qv::test::RealProgramsLock::holdWhenAsked(argv[0]);
    }
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
