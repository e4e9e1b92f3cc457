/*
 * Converts applications to and from text through a single switch: the reverse lookup compares
 * against rawValue, so both directions agree.
 */
#include "menu/apps/Apps.h"

#include "menu/apps/JsonRecord.h"
#include "shared/ProgramContracts.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>

namespace tarvo::menu::Constants {

QString rawValue(Apps app) {
    switch (app) {
        case Apps::tarvo:
            return app_raw::tarvo;
        case Apps::tarvoVideo:
            return app_raw::tarvoVideo;
        case Apps::tarvoPloxa:
            return app_raw::tarvoPloxa;
        case Apps::tarvoVideoPloxa:
            return app_raw::tarvoVideoPloxa;
    }
    Q_UNREACHABLE();
}

// Searches allApps, so an enumerator left out of that array could be written by to_json but never
// read back.
std::optional<Apps> appsFromRaw(const QString& raw) {
    const auto found = std::find_if(allApps.begin(), allApps.end(), [&](Apps app) { return rawValue(app) == raw; });
    return found == allApps.end() ? std::nullopt : std::optional(*found);
}

void to_json(nlohmann::json& json, Apps app) { json = rawValue(app).toStdString(); }

void from_json(const nlohmann::json& json, Apps& app) {
    if (!json.is_string()) {
        throw JsonRecordError("Constants.Apps: not a string");
    }
    // The type check above must come first: get_ref on another type throws nlohmann's own
    // exception, which decodeOrNone does not catch. `app` is assigned only once decoding has
    // succeeded.
    const std::string& raw = json.get_ref<const std::string&>();
    const auto decoded = appsFromRaw(QString::fromStdString(raw));
    if (!decoded) {
        throw JsonRecordError("Constants.Apps: unknown raw value \"" + raw + "\"");
    }
    app = *decoded;
}

}  // namespace tarvo::menu::Constants
