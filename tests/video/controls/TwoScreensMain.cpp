// The main() of a suite on the offscreen platform with the standard two screens
// (tarvo_test_two_screens_main).
#include "tests/video/controls/OffscreenScreens.h"

int main(int argc, char** argv) {
    return tarvo::test::runTestsOnOffscreenScreens(argc, argv, tarvo::test::kTwoScreens);
}
