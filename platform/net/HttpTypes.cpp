/*
 * Keeps header fields in a plain vector that each lookup scans from the front, ignoring case, and
 * serves an in-memory body through an offset that only moves forward.
 */
#include "platform/net/HttpTypes.h"

#include <algorithm>
#include <cstring>

namespace plat {
namespace {

bool sameName(const QByteArray& a, const QByteArray& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

}  // namespace

// The replacement goes to the end, not to the old field's place: setting "a" on fields A, B leaves
// B, a.
void HttpHeaders::set(const QByteArray& name, const QByteArray& value) {
    remove(name);
    fields_.emplace_back(name, value);
}

void HttpHeaders::add(const QByteArray& name, const QByteArray& value) { fields_.emplace_back(name, value); }

void HttpHeaders::remove(const QByteArray& name) {
    std::erase_if(fields_, [&](const auto& field) { return sameName(field.first, name); });
}

bool HttpHeaders::contains(const QByteArray& name) const { return value(name).has_value(); }

std::optional<QByteArray> HttpHeaders::value(const QByteArray& name) const {
    const auto found =
        std::find_if(fields_.begin(), fields_.end(), [&](const auto& field) { return sameName(field.first, name); });
    if (found == fields_.end()) {
        return std::nullopt;
    }
    return found->second;
}

HttpBodySource::Chunk HttpBytesBody::read(char* buffer, std::size_t capacity) {
    // Ten bytes read with capacity 4 come out as 4, 4, 2 and then 0, which marks the end of the
    // body.
    const auto count = std::min<std::size_t>(capacity, static_cast<std::size_t>(bytes_.size() - offset_));
    std::memcpy(buffer, bytes_.constData() + offset_, count);
    offset_ += static_cast<qsizetype>(count);
    return Chunk{count, std::nullopt};
}

}  // namespace plat
