/*
 * Builds the JSON form of tool definitions and tool results, with a result's content items in
 * their stored order.
 */
#include "mcp-server/CommandHandler.h"

namespace tarvo::mcp {

using json = nlohmann::json;

json ContentItem::toJson() const {
    if (kind == Kind::image) {
        return json{{"type", "image"}, {"data", data}, {"mimeType", mimeType}};
    }
    return json{{"type", "text"}, {"text", text}};
}

json ToolResult::toJson() const {
    json items = json::array();
    for (const ContentItem& item : content) {
        items.push_back(item.toJson());
    }
    json result{{"content", std::move(items)}};
    // Tests whether the flag was set, not its value, so an explicit false is still written.
    if (isError) {
        result["isError"] = *isError;
    }
    return result;
}

json ToolDefinition::toJson() const {
    return json{{"name", name}, {"description", description}, {"inputSchema", inputSchema}};
}

// A default-constructed json would be null here, not an empty object.
json emptyObjectSchema() { return json{{"type", "object"}, {"properties", json::object()}}; }

}  // namespace tarvo::mcp
