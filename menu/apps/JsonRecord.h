#pragma once

#include <nlohmann/json_fwd.hpp>

#include <QString>

#include <optional>
#include <stdexcept>
#include <string>

// Strict reading of the records Tarvo Menu stores as JSON.
namespace tarvo::menu {

// A stored record that does not have the exact form: a member missing, of
// another type, or with a value no case or URL has.
class JsonRecordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads the members of one record, each of exactly the asked type. Every
// failure throws JsonRecordError naming the record and the member.
class RecordReader {
public:
    // Throws unless `json` is an object. `json` must outlive the reader.
    RecordReader(const nlohmann::json& json, std::string record);

    QString string(const char* key) const;
    bool boolean(const char* key) const;
    const nlohmann::json& array(const char* key) const;

    [[noreturn]] void fail(const std::string& problem) const;

private:
    const nlohmann::json& member(const char* key) const;

    const nlohmann::json& json_;
    std::string record_;
};

// The record `json` holds, or none where reading it throws JsonRecordError.
// `Json` is nlohmann::json, left open so that this header needs only its declaration.
template <typename Record, typename Json>
std::optional<Record> decodeOrNone(const Json& json) {
    try {
        return json.template get<Record>();
    } catch (const JsonRecordError&) {
        return std::nullopt;
    }
}

}  // namespace tarvo::menu
