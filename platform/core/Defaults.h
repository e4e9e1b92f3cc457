#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace plat {

using Json = nlohmann::json;

// A typed key-value store kept as one JSON object per domain: the standard
// user defaults of a program, or a suite that several programs share.
//
// Values keep their JSON type, so readers can tell the Boolean false from the
// text "false" and 30 from "30": a Boolean comes only from true/false, an
// integer only from a JSON integer, a string only from a string.
//
// Every read sees the current file. Every write locks <file>.lock, re-reads,
// changes one key and replaces the file atomically (mode 0600), so programs
// writing different keys never undo each other. A file that exists but is not
// a JSON object is never overwritten: reads answer nothing and writes are
// refused and logged.
class Defaults {
public:
    explicit Defaults(const QString& filePath);

    static Defaults standard(const QString& bundleIdentifier);
    static Defaults suite(const QString& suiteName);

    const QString& filePath() const;

    // False when the file exists but cannot be read or is not a JSON object.
    // A missing file is an empty, available store.
    bool isAvailable() const;

    std::optional<Json> value(const QString& key) const;
    bool contains(const QString& key) const;
    std::optional<bool> boolValue(const QString& key) const;
    std::optional<std::int64_t> integerValue(const QString& key) const;
    // Any JSON number.
    std::optional<double> doubleValue(const QString& key) const;
    std::optional<QString> stringValue(const QString& key) const;
    // Binary data, stored as {"$data": "<base64>"}.
    std::optional<QByteArray> dataValue(const QString& key) const;

    bool setValue(const QString& key, const Json& value);
    bool setBool(const QString& key, bool value);
    bool setInteger(const QString& key, std::int64_t value);
    bool setDouble(const QString& key, double value);
    bool setString(const QString& key, const QString& value);
    bool setData(const QString& key, const QByteArray& value);
    bool remove(const QString& key);

    // Reads one key and stores what `change` answers for it, in one locked step
    // (nothing removes the key). The outcome tells whether the store could be
    // read and holds the key's value afterwards.
    using Change = std::function<std::optional<Json>(const std::optional<Json>& current)>;
    // Defined in DefaultsUpdate.h: it holds a JSON value, so its users need the whole JSON library,
    // which most users of the store never do.
    struct UpdateOutcome;
    UpdateOutcome update(const QString& key, const Change& change);

    static Json dataToJson(const QByteArray& data);
    static std::optional<QByteArray> jsonToData(const Json& value);

    class Store;

private:
    std::shared_ptr<Store> store_;
};

}  // namespace plat
