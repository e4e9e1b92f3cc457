#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

namespace tarvo::menu {

// The usage-analytics client: configured once when launching has finished, then told each event
// by name where it happens. Nothing comes back; a client that cannot send loses the events.
class Analytics {
public:
    virtual ~Analytics() = default;
    virtual void configure() = 0;
    // Most events carry no parameters at all (none, not an empty map).
    virtual void logEvent(const QString& name, const std::optional<QVariantMap>& parameters = std::nullopt) = 0;
};

}  // namespace tarvo::menu
