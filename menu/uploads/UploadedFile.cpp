/*
 * Turns upload records into stored JSON and back, and builds a new record from the items of an
 * "upload-begin" report. encodeUploadedFiles reaches to_json for each element, and
 * decodeUploadedFiles reaches from_json. The helpers report a bad member by throwing, and the two
 * list functions turn such failures into an empty optional, so one unreadable record rejects the
 * whole list. The report path throws nothing of its own and checks only the path and the
 * application.
 */
#include "menu/uploads/UploadedFile.h"

#include "menu/apps/JsonRecord.h"
#include "shared/ProgramContracts.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <string_view>

namespace tarvo::menu {
namespace {

using nlohmann::json;

namespace key {
// to_json and from_json share these names, and lists already stored contain them. Renaming a
// required key makes those lists unreadable; renaming an optional one silently loses its value,
// because unknown keys are ignored.
constexpr const char* filePath = "filePath";
constexpr const char* app = "app";
constexpr const char* shouldDeleteFile = "shouldDeleteFile";
constexpr const char* metaAppName = "metaAppName";
constexpr const char* metaWindowTitle = "metaWindowTitle";
constexpr const char* metaWindowUrl = "metaWindowUrl";
constexpr const char* tarvoUrl = "tarvoUrl";
constexpr const char* micAudioUrl = "micAudioUrl";
constexpr const char* systemAudioUrl = "systemAudioUrl";
constexpr const char* hasWebcam = "hasWebcam";
constexpr const char* thumbnailPath = "thumbnailPath";
constexpr const char* duration = "duration";
}  // namespace key

[[noreturn]] void fail(std::string_view what) { throw JsonRecordError("UploadedFile: " + std::string(what)); }

// The member when it is there and not null.
const json* presentMember(const json& object, const char* name) {
    // A null member is treated like an absent one: an optional field reads as empty, a required
    // one fails as missing. The returned pointer points into the object, so it holds only while
    // the object lives unchanged.
    const auto found = object.find(name);
    if (found == object.end() || found->is_null()) {
        return nullptr;
    }
    return &*found;
}

const json& requiredMember(const json& object, const char* name) {
    const json* member = presentMember(object, name);
    if (!member) {
        fail(std::string("member \"") + name + "\" is missing");
    }
    return *member;
}

QString stringOf(const json& value, const char* name) {
    // Checked before the access so that the error names the member; get_ref on another type would
    // throw the library's own exception instead.
    if (!value.is_string()) {
        fail(std::string("member \"") + name + "\" is not a string");
    }
    return QString::fromStdString(value.get_ref<const std::string&>());
}

bool booleanOf(const json& value, const char* name) {
    if (!value.is_boolean()) {
        fail(std::string("member \"") + name + "\" is not a Boolean");
    }
    return value.get<bool>();
}

std::optional<QString> optionalString(const json& object, const char* name) {
    // Absence is fine but a wrong type is not: a number under an optional string key throws, which
    // costs the whole list in decodeUploadedFiles.
    const json* member = presentMember(object, name);
    return member ? std::optional(stringOf(*member, name)) : std::nullopt;
}

void putOptional(json& object, const char* name, const std::optional<QString>& value) {
    // Tests presence, not content: a field holding an empty string is still written, and reads
    // back as an empty string rather than as no value.
    if (value) {
        object[name] = value->toStdString();
    }
}

}  // namespace

RetryUploadRequest UploadedFile::retryUploadRequest() const {
    // Filled by position. The three meta values have the same type, so swapping two of them would
    // still compile.
    return RetryUploadRequest{filePath, metaAppName, metaWindowTitle, metaWindowUrl, shouldDeleteFile};
}

void to_json(nlohmann::json& json, const UploadedFile& file) {
    // Starts from a fresh object, so nothing the target held before survives.
    json = nlohmann::json::object();
    json[key::filePath] = file.filePath.toStdString();
    json[key::app] = file.app;
    json[key::shouldDeleteFile] = file.shouldDeleteFile;
    putOptional(json, key::metaAppName, file.metaAppName);
    putOptional(json, key::metaWindowTitle, file.metaWindowTitle);
    putOptional(json, key::metaWindowUrl, file.metaWindowUrl);
    putOptional(json, key::tarvoUrl, file.tarvoUrl);
    putOptional(json, key::micAudioUrl, file.micAudioUrl);
    putOptional(json, key::systemAudioUrl, file.systemAudioUrl);
    // The test is for presence, so a known false is written too and stays distinct from unknown.
    if (file.hasWebcam) {
        json[key::hasWebcam] = *file.hasWebcam;
    }
    putOptional(json, key::thumbnailPath, file.thumbnailPath);
    if (file.duration && std::isfinite(*file.duration)) {
        json[key::duration] = *file.duration;
    }
}

void from_json(const nlohmann::json& json, UploadedFile& file) {
    if (!json.is_object()) {
        fail("not an object");
    }
    // Decoded into a local and moved out at the end, so a throw halfway leaves the caller's record
    // as it was.
    UploadedFile decoded;
    decoded.filePath = stringOf(requiredMember(json, key::filePath), key::filePath);
    decoded.app = requiredMember(json, key::app).get<Constants::Apps>();
    decoded.shouldDeleteFile = booleanOf(requiredMember(json, key::shouldDeleteFile), key::shouldDeleteFile);
    decoded.metaAppName = optionalString(json, key::metaAppName);
    decoded.metaWindowTitle = optionalString(json, key::metaWindowTitle);
    decoded.metaWindowUrl = optionalString(json, key::metaWindowUrl);
    decoded.tarvoUrl = optionalString(json, key::tarvoUrl);
    decoded.micAudioUrl = optionalString(json, key::micAudioUrl);
    decoded.systemAudioUrl = optionalString(json, key::systemAudioUrl);
    if (const nlohmann::json* hasWebcam = presentMember(json, key::hasWebcam)) {
        decoded.hasWebcam = booleanOf(*hasWebcam, key::hasWebcam);
    }
    decoded.thumbnailPath = optionalString(json, key::thumbnailPath);
    if (const nlohmann::json* duration = presentMember(json, key::duration)) {
        // is_number() excludes Booleans; integers count, as any JSON number does.
        if (!duration->is_number()) {
            fail("member \"duration\" is not a number");
        }
        decoded.duration = duration->get<double>();
    }
    file = std::move(decoded);
}

std::optional<QByteArray> encodeUploadedFiles(const std::vector<UploadedFile>& files) {
    try {
        // The strict handler makes dump throw on text that is not valid UTF-8, which becomes none
        // below. An empty list gives "[]", which decodes to an empty list and not to none.
        const std::string text = nlohmann::json(files).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
        return QByteArray::fromStdString(text);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::optional<std::vector<UploadedFile>> decodeUploadedFiles(const QByteArray& data) {
    // With exceptions switched off, malformed or empty data gives a discarded value, tested next.
    const nlohmann::json document = nlohmann::json::parse(data.constBegin(), data.constEnd(), nullptr, false);
    if (document.is_discarded() || !document.is_array()) {
        return std::nullopt;
    }
    // The helpers here throw JsonRecordError, the library its own type, so both are caught.
    try {
        return document.get<std::vector<UploadedFile>>();
    } catch (const JsonRecordError&) {
        return std::nullopt;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::optional<UploadBeginReport> uploadBeginReport(const std::vector<QueryItem>& items) {
    namespace item = menu_url::item;
    const std::optional<QString> path = firstValue(items, item::path);
    const std::optional<QString> appText = firstValue(items, item::app);
    const std::optional<Constants::Apps> app = appText ? Constants::appsFromRaw(*appText) : std::nullopt;
    if (!path || !app) {
        return std::nullopt;
    }
    // The page link, webcam flag, thumbnail and duration are not part of a report and stay empty
    // here.
    UploadBeginReport report;
    report.file.filePath = *path;
    report.file.app = *app;
    // Only presence counts, so an item with the text "false" sets the flag to true.
    report.file.shouldDeleteFile = firstValue(items, item::shouldDeleteFile).has_value();
    report.file.metaAppName = firstValue(items, item::metaAppName);
    report.file.metaWindowTitle = firstValue(items, item::metaWindowTitle);
    report.file.metaWindowUrl = firstValue(items, item::metaWindowUrl);
    report.file.micAudioUrl = firstValue(items, item::micAudioUrl);
    report.file.systemAudioUrl = firstValue(items, item::systemAudioUrl);
    report.sourcePath = firstValue(items, item::sourcePath);
    return report;
}

}  // namespace tarvo::menu
