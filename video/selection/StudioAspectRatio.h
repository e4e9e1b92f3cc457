#pragma once

#include <QString>

#include <array>
#include <optional>

namespace tarvo::video {

// The studio frame's ratio lock: free, or a fixed width ÷ height with the label the popup shows.
// Two values are equal when both are free, or both fixed with equal ratios and labels.
class StudioAspectRatio {
public:
    static StudioAspectRatio free() { return StudioAspectRatio(std::nullopt, QStringLiteral("Free")); }
    static StudioAspectRatio fixed(double ratio, QString label) { return StudioAspectRatio(ratio, std::move(label)); }

    bool isFree() const { return !ratio_; }
    // Width ÷ height; none when free.
    std::optional<double> ratio() const { return ratio_; }
    // What the popup shows: "Free" or "16:9".
    const QString& label() const { return label_; }

    bool operator==(const StudioAspectRatio&) const = default;

private:
    StudioAspectRatio(std::optional<double> ratio, QString label) : ratio_(ratio), label_(std::move(label)) {}

    std::optional<double> ratio_;
    QString label_;
};

// The ratio popup's rows, in order: the popup's item index is the row.
inline const std::array<StudioAspectRatio, 6>& studioAspectRatios() {
    static const std::array<StudioAspectRatio, 6> rows{
        StudioAspectRatio::free(),
        StudioAspectRatio::fixed(1.0, QStringLiteral("1:1")),
        StudioAspectRatio::fixed(4.0 / 3.0, QStringLiteral("4:3")),
        StudioAspectRatio::fixed(1.5, QStringLiteral("3:2")),
        StudioAspectRatio::fixed(16.0 / 9.0, QStringLiteral("16:9")),
        StudioAspectRatio::fixed(0.5625, QStringLiteral("9:16")),
    };
    return rows;
}

}  // namespace tarvo::video
