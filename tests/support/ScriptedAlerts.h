#pragma once

#include "platform/ui/AlertPresenter.h"

#include <utility>
#include <vector>

namespace tarvo::test {

// Answers each alert with the next scripted button and keeps the requests.
class ScriptedAlerts : public plat::AlertPresenter {
public:
    explicit ScriptedAlerts(std::vector<int> answers = {}) : answers_(std::move(answers)) {}
    int present(const plat::AlertRequest& request) override {
        requests.push_back(request);
        if (answers_.empty()) {
            return noButton;
        }
        const int answer = answers_.front();
        answers_.erase(answers_.begin());
        return answer;
    }
    std::vector<plat::AlertRequest> requests;

private:
    std::vector<int> answers_;
};

}  // namespace tarvo::test
