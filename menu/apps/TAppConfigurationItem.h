#pragma once

#include <nlohmann/json_fwd.hpp>

#include <QString>

#include <optional>

namespace tarvo::menu {

// One capture target of an application. `title` is also the analytics
// "mode" value, so it must stay exactly as it is.
struct TAppConfigurationItem {
    QString title;
    QString paramKey;
    QString paramValue;
    QString symbol;
    QString tooltip;

    // `paramKey` followed by `paramValue`, e.g. "targetdisplay".
    QString id() const { return paramKey + paramValue; }

    static const TAppConfigurationItem& display();
    static const TAppConfigurationItem& window();
    static const TAppConfigurationItem& crop();
    static const TAppConfigurationItem& studio();
    // Offered by no application; the built-in shortcut actions send it.
    static const TAppConfigurationItem& activeWindow();

    // None unless all five members are there, each a string.
    static std::optional<TAppConfigurationItem> fromJson(const nlohmann::json& json);

    friend bool operator==(const TAppConfigurationItem&, const TAppConfigurationItem&) = default;
};

void to_json(nlohmann::json& json, const TAppConfigurationItem& item);
// Throws JsonRecordError.
void from_json(const nlohmann::json& json, TAppConfigurationItem& item);

}  // namespace tarvo::menu
