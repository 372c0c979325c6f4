#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json/tag.h"
#include "core/records/card_parts.h"
#include "core/records/file_ref.h"

namespace pelko::inline records {

enum class ThreadRole : std::uint8_t {
    User,
    Agent,
    Activity,  ///< A line for one use of a tool, or a summary of several.
    Queued,    ///< A message of the user that the agent has not taken up yet.
};

enum class TaskStatus : std::uint8_t { Pending, InProgress, Completed };

/// A line of an agent's task list.
struct AgentTask {
    std::string text;
    TaskStatus status = TaskStatus::Pending;
    bool operator==(const AgentTask&) const = default;
};

/// An entry of a chat's history.
struct ThreadItem {
    std::string id;  ///< Unique in its thread, and the same whenever the history is read again.
    ThreadRole role = ThreadRole::User;
    std::string text;
    std::string at;
    std::optional<bool> live;  ///< True while it stands for something still pending.
    std::optional<std::vector<std::string>> detail;
    std::optional<std::vector<FileRef>> files;
    std::optional<std::vector<AgentTask>> tasks;
    bool operator==(const ThreadItem&) const = default;
};

/// The page holds all of its items.
struct SyncSnapshot {
    std::string version;
    bool operator==(const SyncSnapshot&) const = default;
};

/// The receiver's copy is current; the page holds no items.
struct SyncUnchanged {
    std::string version;
    std::string base_version;
    bool operator==(const SyncUnchanged&) const = default;
};

/// The page holds only the items that differ from those of the base version.
struct SyncPatch {
    std::string version;
    std::string base_version;
    std::vector<std::string> order;  ///< The ids of all items of the new page.
    bool operator==(const SyncPatch&) const = default;
};

/// How a page relates to the version of it that the receiver holds.
using ThreadSync = std::variant<SyncSnapshot, SyncUnchanged, SyncPatch>;

struct ThreadPage {
    std::vector<ThreadItem> items;  ///< Oldest first.
    std::optional<ThreadSync> sync;
    std::optional<std::string> before;  ///< The cursor for the next older page, if there is one.
    std::vector<Link> links;
    bool operator==(const ThreadPage&) const = default;
};

/// A command, prompt, skill or file that the composer offers.
struct Completion {
    std::string name;
    std::optional<std::string> description;
    bool operator==(const Completion&) const = default;
};

json::Form json_form(json::Tag<ThreadRole>);
json::Form json_form(json::Tag<TaskStatus>);
json::Form json_form(json::Tag<AgentTask>);
json::Form json_form(json::Tag<ThreadItem>);
json::Form json_form(json::Tag<ThreadSync>);
json::Form json_form(json::Tag<ThreadPage>);
json::Form json_form(json::Tag<Completion>);

}  // namespace pelko::inline records
