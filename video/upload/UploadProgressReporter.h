#pragma once

#include "platform/dbus/DistributedNotifications.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace tarvo::video {

// The stages of a video upload, in the order they come.
enum class UploadPhase { converting, uploading };

// The progress messages of one upload to Tarvo Menu ("tarvoUploadProgressDidUpdate" with the
// path that "upload-begin" announced, the phase and the fraction done).
//
// A message goes out when its whole percent or its phase differs from the last one; a phase never
// goes back (a late conversion report after the upload began is dropped); the last message goes
// out again after kRepeatAfterSilence without one; after close() nothing goes out. Any thread:
// deciding and posting are one step under one lock, so messages leave in the order they were
// decided.
class UploadProgressReporter {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Post = std::function<void(const plat::NotificationUserInfo& userInfo)>;

    // Tarvo Menu fails an upload after 60 s without a message, and a large upload on a slow line
    // can stay on one whole percent longer than that. Repeated after 15 s of silence (the caller
    // looks several times a second), Tarvo Menu hears of the upload at least every 20 s, even
    // when the looking comes a few seconds late.
    static constexpr std::chrono::seconds kRepeatAfterSilence{15};

    UploadProgressReporter(QString path, Post post, Clock clock = &std::chrono::steady_clock::now);

    void report(UploadPhase phase, double fraction);
    // Posts the last message again when none went out for kRepeatAfterSilence.
    void repeatIfSilent();
    // The upload has ended: nothing goes out from now on.
    void close();

    // The fraction in 0...1 (anything else is clamped, NaN counts as 0) as a whole percent, halves
    // away from zero: 0.125 gives 13, 0.994 gives 99, 0.995 gives 100.
    static std::int64_t wholePercent(double fraction);
    static QString phaseText(UploadPhase phase);

private:
    struct Message {
        UploadPhase phase;
        std::int64_t percent;
        double fraction;
    };
    void send(const Message& message);

    const QString path_;
    const Post post_;
    const Clock clock_;
    std::mutex mutex_;
    std::optional<Message> last_;
    std::chrono::steady_clock::time_point lastPostTime_;
    bool closed_ = false;
};

}  // namespace tarvo::video
