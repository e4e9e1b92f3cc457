#pragma once

#include "mcp-server/CancelToken.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::mcp {

// One item of a tool result: a text, or an image in base64 with its MIME type.
struct ContentItem {
    enum class Kind { text, image };
    Kind kind = Kind::text;
    std::string text;
    std::string data;
    std::string mimeType;

    static ContentItem makeText(std::string text) { return {Kind::text, std::move(text), {}, {}}; }
    static ContentItem makeImage(std::string base64, std::string mimeType) {
        return {Kind::image, {}, std::move(base64), std::move(mimeType)};
    }
    nlohmann::json toJson() const;
    bool operator==(const ContentItem&) const = default;
};

// The result of "tools/call". isError has three states: true, false, or left out.
struct ToolResult {
    std::vector<ContentItem> content;
    std::optional<bool> isError;

    static ToolResult text(std::string text, std::optional<bool> isError = std::nullopt) {
        return {{ContentItem::makeText(std::move(text))}, isError};
    }
    nlohmann::json toJson() const;
};

// A tool's MCP definition: name, description and input schema, nothing else.
struct ToolDefinition {
    std::string name;
    std::string description;
    nlohmann::json inputSchema;

    nlohmann::json toJson() const;
};

// The schema of a tool that takes no arguments.
nlohmann::json emptyObjectSchema();

// The contract of one tool. handle() runs off the main thread, may take its
// time, and never fails: every failure becomes a result marked as an error.
class CommandHandler {
public:
    virtual ~CommandHandler() = default;
    virtual const ToolDefinition& tool() const = 0;
    virtual const std::string& name() const = 0;
    virtual ToolResult handle(const std::optional<nlohmann::json>& arguments, const CancelToken& cancel) = 0;
};

// A command record: the tool's definition, its use case and its name.
template <typename UseCase>
class Command : public CommandHandler {
public:
    Command(ToolDefinition tool, std::shared_ptr<UseCase> useCase)
        : tool_(std::move(tool)), useCase_(std::move(useCase)), name_(tool_.name) {}

    const ToolDefinition& tool() const override { return tool_; }
    const std::string& name() const override { return name_; }

protected:
    UseCase& useCase() const { return *useCase_; }

private:
    ToolDefinition tool_;
    std::shared_ptr<UseCase> useCase_;
    std::string name_;
};

// The record of a tool without arguments.
template <typename CommandType, typename UseCase>
std::unique_ptr<CommandHandler> makeTool(std::shared_ptr<UseCase> useCase, std::string name, std::string description) {
    return std::make_unique<CommandType>(ToolDefinition{std::move(name), std::move(description), emptyObjectSchema()},
                                         std::move(useCase));
}

}  // namespace tarvo::mcp
