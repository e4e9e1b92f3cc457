#include <QCoreApplication>

#include <gtest/gtest.h>

// Test programs without widgets run their tests on the Qt main thread, so code
// that hops to the main thread can be driven with processEvents().
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
