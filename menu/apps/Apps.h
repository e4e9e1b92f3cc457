#pragma once

#include <nlohmann/json_fwd.hpp>

#include <QString>

#include <array>
#include <optional>

namespace tarvo::menu::Constants {

// The four capture applications, stored and sent by raw value.
enum class Apps { tarvo, tarvoVideo, tarvoPloxa, tarvoVideoPloxa };

inline constexpr std::array allApps{Apps::tarvo, Apps::tarvoVideo, Apps::tarvoPloxa, Apps::tarvoVideoPloxa};

// Whether the application records videos (else it captures stills).
inline constexpr bool isVideoApp(Apps app) { return app == Apps::tarvoVideo || app == Apps::tarvoVideoPloxa; }

QString rawValue(Apps app);
// The case with exactly this raw value (letter case counts).
std::optional<Apps> appsFromRaw(const QString& raw);

void to_json(nlohmann::json& json, Apps app);
// Throws JsonRecordError.
void from_json(const nlohmann::json& json, Apps& app);

}  // namespace tarvo::menu::Constants
