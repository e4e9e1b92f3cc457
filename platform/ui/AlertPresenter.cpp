/*
 * Turns button indices into return codes: 2 gives 1002, and every negative index becomes -1.
 */
#include "platform/ui/AlertPresenter.h"

namespace plat {

AlertPresenter::~AlertPresenter() = default;

int AlertPresenter::returnCode(int buttonIndex) {
    return buttonIndex < 0 ? noButton : firstButtonReturnCode + buttonIndex;
}

}  // namespace plat
