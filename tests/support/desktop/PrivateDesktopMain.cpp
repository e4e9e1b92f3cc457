// The main() of a suite that runs on a desktop of its own (tarvo_test_private_desktop_main).
#include "tests/support/desktop/PrivateDesktop.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>

// The desktop comes first, then the application object on it.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
#ifdef TARVO_TEST_DESKTOP_SCALE
    // The whole program at this scale factor, on a desktop as many times larger.
    constexpr int kScale = TARVO_TEST_DESKTOP_SCALE;
    qputenv("QT_SCALE_FACTOR", QByteArray::number(kScale));
#else
    constexpr int kScale = 1;
#endif
    tarvo::test::ui::PrivateDesktop desktop(kScale);
    if (!desktop.isReady()) {
        std::fprintf(stderr, "The private desktop (Xvfb, monitors, openbox) did not come up.\n");
        return 1;
    }
    qputenv("DISPLAY", desktop.display());
    qputenv("QT_QPA_PLATFORM", "xcb");
    int result = 0;
    {
        QApplication application(argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
