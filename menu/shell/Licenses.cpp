/*
 * Turns the bundled acknowledgements document into a list of packages. loadLicenses() reads the
 * file and hands its bytes to decodeLicenses(), which checks the structure and throws at the first
 * thing that does not fit. The loader turns such an exception into a log line and an empty list,
 * so its callers see no decoding error.
 */
#include "menu/shell/Licenses.h"

#include "platform/core/Logger.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace tarvo::menu {
namespace {

const plat::Logger& logger() {
    static const plat::Logger logger = plat::Logger::forCategory(QStringLiteral("Licenses"));
    return logger;
}

QString requiredText(const nlohmann::json& package, const char* member) {
    const auto value = package.find(member);
    // A member of the wrong type counts as missing: {"name": 3} gives the same error as a package
    // without "name".
    if (value == package.end() || !value->is_string())
        throw std::runtime_error(std::string("a package has no text \"") + member + "\"");
    return QString::fromStdString(value->get<std::string>());
}

}  // namespace

std::vector<License> decodeLicenses(const QByteArray& document) {
    // The last argument turns the parser's exceptions off, so malformed or empty input comes back
    // as a discarded value, which must be tested before any other use of root.
    const nlohmann::json root = nlohmann::json::parse(document.constBegin(), document.constEnd(), nullptr, false);
    if (root.is_discarded()) throw std::runtime_error("not JSON");
    if (!root.is_object()) throw std::runtime_error("not a JSON object");
    const auto packages = root.find("packages");
    if (packages == root.end() || !packages->is_array()) throw std::runtime_error("no \"packages\" array");
    std::vector<License> licenses;
    for (const nlohmann::json& package : *packages) {
        if (!package.is_object()) throw std::runtime_error("a package is not an object");
        // One bad package throws away the whole list, including those already decoded.
        licenses.push_back({requiredText(package, "name"), requiredText(package, "license")});
    }
    return licenses;
}

std::vector<License> loadLicenses(const QString& path) {
    logger().info(QStringLiteral("Loading Licenses from Data Asset"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        logger().error(QStringLiteral("No Data Asset named Licenses found."));
        return {};
    }
    try {
        std::vector<License> licenses = decodeLicenses(file.readAll());
        logger().info(QStringLiteral("Loaded %1 licenses").arg(licenses.size()));
        return licenses;
    } catch (const std::exception& error) {
        logger().error(QStringLiteral("Failed to decode Licenses JSON: ") + QString::fromUtf8(error.what()));
        return {};
    }
}

}  // namespace tarvo::menu
