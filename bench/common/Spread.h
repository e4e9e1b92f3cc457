#pragma once

// The median of a benchmark's runs with their range, and speeds compared in one direction: every
// benchmark under bench/ prints its results this way.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

struct Spread {
    double median = std::nan("");
    double lowest = std::nan("");
    double highest = std::nan("");
    std::size_t runs = 0;
};

inline Spread spreadOf(std::vector<double> values) {
    Spread spread;
    spread.runs = values.size();
    if (values.empty()) return spread;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    spread.median = values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    spread.lowest = values.front();
    spread.highest = values.back();
    return spread;
}

// The median in `format` and, with more than one run, the range in brackets: "1.23 [1.20-1.31]".
inline std::string describe(const Spread& spread, const char* format) {
    if (spread.runs == 0) return "-";
    char text[96];
    std::snprintf(text, sizeof text, format, spread.median);
    std::string result = text;
    if (spread.runs > 1) {
        std::snprintf(text, sizeof text, " [%.4g-%.4g]", spread.lowest, spread.highest);
        result += text;
    }
    return result;
}

// Ours ÷ theirs, the one direction every benchmark prints: for a speed (or a rate) above 1 means
// ours is faster; for a cost (time, CPU, memory) above 1 means ours costs more. Speeds from times
// are compared as their inverse: theirs ÷ ours.
inline double oursOverTheirs(double ours, double theirs) {
    return std::isfinite(ours) && std::isfinite(theirs) && theirs != 0 ? ours / theirs : std::nan("");
}

}  // namespace bench
