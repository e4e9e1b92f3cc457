#pragma once

#include "platform/ui/AlertPresenter.h"

#include <string>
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
    // What each alert said, as "message / informative text".
    std::vector<std::string> texts() const {
        std::vector<std::string> said;
        for (const auto& request : requests) {
            said.push_back(request.messageText.toStdString() + " / " + request.informativeText.toStdString());
        }
        return said;
    }
    // The same, one alert a line, for a failure's message.
    std::string shown() const {
        std::string all;
        for (const auto& text : texts()) all += text + "\n";
        return all;
    }
    std::vector<plat::AlertRequest> requests;

private:
    std::vector<int> answers_;
};

}  // namespace tarvo::test
