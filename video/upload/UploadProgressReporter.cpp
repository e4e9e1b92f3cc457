/*
 * Thins the stream of fractions from an upload's stages into a few progress messages. report()
 * drops what is closed, out of order or unchanged and keeps the rest in last_; repeatIfSilent()
 * sends that kept message again. Both go through send(), and one mutex covers the decision and the
 * post, so once close() has returned no post is under way.
 */
#include "video/upload/UploadProgressReporter.h"

#include "shared/ProgramContracts.h"

#include <algorithm>
#include <cmath>

namespace tarvo::video {
namespace {

// NaN is tested first because std::clamp would hand it back unchanged, and llround has no defined
// value for it.
double clampedFraction(double fraction) { return std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0); }

}  // namespace

UploadProgressReporter::UploadProgressReporter(QString path, Post post, Clock clock)
    : path_(std::move(path)), post_(std::move(post)), clock_(std::move(clock)) {}

std::int64_t UploadProgressReporter::wholePercent(double fraction) {
    // std::llround rounds halves away from zero; computed in double, 0.995 × 100 is 99.5 and so 100.
    return std::llround(clampedFraction(fraction) * 100.0);
}

QString UploadProgressReporter::phaseText(UploadPhase phase) {
    return phase == UploadPhase::converting ? QString(notification::phase::converting)
                                            : QString(notification::phase::uploading);
}

void UploadProgressReporter::report(UploadPhase phase, double fraction) {
    const Message message{phase, wholePercent(fraction), clampedFraction(fraction)};
    const std::lock_guard lock(mutex_);
    if (closed_ || (last_ && phase < last_->phase)) {
        return;
    }
    // After 0.101 (10 percent) went out, 0.104 is dropped and 0.106 (11 percent) is sent.
    if (last_ && last_->phase == phase && last_->percent == message.percent) {
        return;
    }
    last_ = message;
    send(message);
}

void UploadProgressReporter::repeatIfSilent() {
    const std::lock_guard lock(mutex_);
    if (closed_ || !last_ || clock_() - lastPostTime_ < kRepeatAfterSilence) {
        return;
    }
    send(*last_);
}

void UploadProgressReporter::close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
}

// Expects mutex_ to be held, so post_ must not call back into this reporter: the mutex is not
// recursive.
void UploadProgressReporter::send(const Message& message) {
    plat::NotificationUserInfo userInfo;
    userInfo.setText(notification::key::path, path_);
    userInfo.setText(notification::key::phase, phaseText(message.phase));
    userInfo.setNumber(notification::key::fraction, message.fraction);
    lastPostTime_ = clock_();
    post_(userInfo);
}

}  // namespace tarvo::video
