/*
 * Defines the fixed capture targets and converts items to and from JSON. Each target is built on
 * its first call and shared by reference from then on. They all use the same parameter key, so in
 * a capture URL they differ only by paramValue; title, symbol and tooltip are not sent there.
 */
#include "menu/apps/TAppConfigurationItem.h"

#include "menu/apps/JsonRecord.h"
#include "shared/ProgramContracts.h"

#include <nlohmann/json.hpp>

namespace tarvo::menu {

// The values follow the field order: title, paramKey, paramValue, symbol, tooltip. All five fields
// are QStrings, so swapping two would still compile.
const TAppConfigurationItem& TAppConfigurationItem::display() {
    static const TAppConfigurationItem item{QStringLiteral("Display"), capture_url::item::target,
                                            capture_url::target::display, QStringLiteral("display"),
                                            QStringLiteral("full-screen")};
    return item;
}

const TAppConfigurationItem& TAppConfigurationItem::window() {
    static const TAppConfigurationItem item{QStringLiteral("Window"), capture_url::item::target,
                                            capture_url::target::window, QStringLiteral("macwindow"),
                                            QStringLiteral("window")};
    return item;
}

const TAppConfigurationItem& TAppConfigurationItem::crop() {
    static const TAppConfigurationItem item{QStringLiteral("Crop"), capture_url::item::target,
                                            capture_url::target::crop, QStringLiteral("crop"), QStringLiteral("area")};
    return item;
}

const TAppConfigurationItem& TAppConfigurationItem::studio() {
    static const TAppConfigurationItem item{
        QStringLiteral("Studio"), capture_url::item::target, capture_url::target::studio,
        QStringLiteral("rectangle.and.pencil.and.ellipsis"), QStringLiteral("studio")};
    return item;
}

// Has no symbol or tooltip. A null QString is written to JSON as empty text and compares equal to
// it when read back, so the item survives a round trip.
const TAppConfigurationItem& TAppConfigurationItem::activeWindow() {
    static const TAppConfigurationItem item{QStringLiteral("Active Window"), capture_url::item::target,
                                            capture_url::target::activeWindow, QString(), QString()};
    return item;
}

std::optional<TAppConfigurationItem> TAppConfigurationItem::fromJson(const nlohmann::json& json) {
    return decodeOrNone<TAppConfigurationItem>(json);
}

// These keys must match the ones from_json asks for. Equality compares all five members, so
// changing even a tooltip above makes copies stored earlier unequal to the built-in item.
void to_json(nlohmann::json& json, const TAppConfigurationItem& item) {
    json = nlohmann::json{{"title", item.title.toStdString()},
                          {"paramKey", item.paramKey.toStdString()},
                          {"paramValue", item.paramValue.toStdString()},
                          {"symbol", item.symbol.toStdString()},
                          {"tooltip", item.tooltip.toStdString()}};
}

void from_json(const nlohmann::json& json, TAppConfigurationItem& item) {
    const RecordReader reader(json, "TAppConfigurationItem");
    // Braced initialisers run left to right, so the first bad member in this order is the one
    // reported, and `item` is assigned only after all five reads succeed.
    item = TAppConfigurationItem{reader.string("title"), reader.string("paramKey"), reader.string("paramValue"),
                                 reader.string("symbol"), reader.string("tooltip")};
}

}  // namespace tarvo::menu
