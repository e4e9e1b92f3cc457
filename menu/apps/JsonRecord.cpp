/*
 * Each typed getter finds its value through member(), checks the type and only then converts it,
 * so a bad record ends in fail() as a JsonRecordError, the one exception decodeOrNone turns into
 * none.
 */
#include "menu/apps/JsonRecord.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace tarvo::menu {

RecordReader::RecordReader(const nlohmann::json& json, std::string record) : json_(json), record_(std::move(record)) {
    // Without this check another JSON type would be reported as a missing member, because find()
    // on a non-object returns end().
    if (!json_.is_object()) {
        fail("is not a JSON object");
    }
}

QString RecordReader::string(const char* key) const {
    const nlohmann::json& value = member(key);
    if (!value.is_string()) {
        fail(std::string("member \"") + key + "\" is not a string");
    }
    return QString::fromStdString(value.get_ref<const std::string&>());
}

bool RecordReader::boolean(const char* key) const {
    const nlohmann::json& value = member(key);
    if (!value.is_boolean()) {
        fail(std::string("member \"") + key + "\" is not a boolean");
    }
    return value.get<bool>();
}

// Returns a reference into the document and does not look at the elements; the caller decodes each
// one.
const nlohmann::json& RecordReader::array(const char* key) const {
    const nlohmann::json& value = member(key);
    if (!value.is_array()) {
        fail(std::string("member \"") + key + "\" is not an array");
    }
    return value;
}

void RecordReader::fail(const std::string& problem) const { throw JsonRecordError(record_ + ": " + problem); }

const nlohmann::json& RecordReader::member(const char* key) const {
    const auto found = json_.find(key);
    if (found == json_.end()) {
        fail(std::string("member \"") + key + "\" is missing");
    }
    return *found;
}

}  // namespace tarvo::menu
