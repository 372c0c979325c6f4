#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/json/tag.h"
#include "core/records/agent.h"
#include "core/records/choices.h"
#include "core/records/follow_ups.h"
#include "core/records/projects.h"
#include "core/records/routine.h"
#include "core/records/session.h"

namespace pelko::wire {

/// The alternatives of `RpcRequest`.
namespace request {

struct Completions {
    std::string session_id;
    std::string token;  ///< The word being completed in the composer.
    bool operator==(const Completions&) const = default;
};

struct ThreadPreview {
    std::string session_id;
    bool operator==(const ThreadPreview&) const = default;
};

struct ThreadPage {
    std::string session_id;
    std::optional<std::string> before;
    std::optional<std::uint64_t> limit;
    std::optional<std::string> if_version;  ///< The version of the page that the asker holds.
    bool operator==(const ThreadPage&) const = default;
};

struct SendMessage {
    std::string session_id;
    std::string text;
    std::optional<SendMode> mode;
    bool operator==(const SendMessage&) const = default;
};

struct FollowUp {
    std::string session_id;
    FollowUpAction action;
    bool operator==(const FollowUp&) const = default;
};

struct StopSession {
    std::string session_id;
    bool operator==(const StopSession&) const = default;
};

struct SetArchived {
    std::string session_id;
    bool archived = false;
    std::optional<ArchiveCard> expected_card;  ///< The chat's card as the asker last saw it.
    std::optional<std::string> undo_id;  ///< From the result of the change that this one undoes.
    bool operator==(const SetArchived&) const = default;
};

struct ProjectSnapshot {
    ProjectQuery request;
    bool operator==(const ProjectSnapshot&) const = default;
};

struct EditProject {
    ProjectEdit edit;
    bool operator==(const EditProject&) const = default;
};

struct SearchSessions {
    std::string query;
    std::optional<std::uint64_t> limit;
    std::optional<std::string> before;
    std::optional<AgentKind> agent;
    std::optional<ArchiveScope> archive;  ///< None searches the chats that are not archived.
    bool operator==(const SearchSessions&) const = default;
};

struct StartUpdate {
    std::string version;
    bool operator==(const StartUpdate&) const = default;
};

struct CancelUpdate {
    std::string version;
    bool operator==(const CancelUpdate&) const = default;
};

struct AgentUsage {
    bool operator==(const AgentUsage&) const = default;
};

struct MachineInfo {
    bool versioned_models = false;  ///< The asker understands the complete model choices.
    bool operator==(const MachineInfo&) const = default;
};

struct NewAgent {
    AgentKind agent = AgentKind::Claude;
    std::string folder;
    std::string prompt;
    std::optional<Effort> effort;
    std::optional<std::string> model;
    std::optional<std::string> permission;
    bool operator==(const NewAgent&) const = default;
};

struct CreateRoutine {
    RoutineInput input;
    bool operator==(const CreateRoutine&) const = default;
};

struct UpdateRoutine {
    Routine expected;  ///< As the asker last saw it.
    RoutineInput input;
    bool operator==(const UpdateRoutine&) const = default;
};

struct RunRoutine {
    Routine expected;  ///< As the asker last saw it.
    bool operator==(const RunRoutine&) const = default;
};

struct ListFolders {
    std::optional<std::string> path;  ///< None or empty for the home folder.
    bool operator==(const ListFolders&) const = default;
};

struct ListRoutines {
    bool operator==(const ListRoutines&) const = default;
};

struct SetRoutineEnabled {
    std::string id;
    bool enabled = false;
    bool operator==(const SetRoutineEnabled&) const = default;
};

struct UploadStart {
    std::string session_id;
    std::string mime;
    std::uint64_t size = 0;
    std::uint32_t chunks = 0;
    std::optional<std::string> ext;
    bool operator==(const UploadStart&) const = default;
};

struct UploadChunk {
    std::string upload_id;
    std::uint32_t index = 0;
    std::string data;  ///< In standard base64.
    bool operator==(const UploadChunk&) const = default;
};

struct UploadFinish {
    std::string upload_id;
    bool operator==(const UploadFinish&) const = default;
};

struct UploadAbort {
    std::string upload_id;
    bool operator==(const UploadAbort&) const = default;
};

struct Deck {
    bool operator==(const Deck&) const = default;
};

struct LinkPreview {
    std::string card_id;
    std::string url;
    bool operator==(const LinkPreview&) const = default;
};

struct PreviewStart {
    std::string url;
    std::optional<std::string> card_id;
    std::optional<std::string> session_id;
    std::optional<std::string> message_id;
    std::optional<std::string> before;  ///< The cursor of the page that holds the message.
    bool operator==(const PreviewStart&) const = default;
};

struct FileThumb {
    std::string file_id;
    std::optional<std::string> version;
    bool operator==(const FileThumb&) const = default;
};

struct FileFetch {
    std::string file_id;
    std::optional<std::string> version;
    bool operator==(const FileFetch&) const = default;
};

struct FileFetchCancel {
    std::string request_id;  ///< Of the request that carried the `FileFetch`.
    bool operator==(const FileFetchCancel&) const = default;
};

/// Stands for a method that this version does not know.
struct Unsupported {
    std::string name;
    bool operator==(const Unsupported&) const = default;
};

}  // namespace request

/// What a device asks of a computer. `json::name_of` gives its method.
struct RpcRequest
    : std::variant<
          request::Completions, request::ThreadPreview, request::ThreadPage, request::SendMessage,
          request::FollowUp, request::StopSession, request::SetArchived, request::ProjectSnapshot,
          request::EditProject, request::SearchSessions, request::StartUpdate,
          request::CancelUpdate, request::AgentUsage, request::MachineInfo, request::NewAgent,
          request::CreateRoutine, request::UpdateRoutine, request::RunRoutine, request::ListFolders,
          request::ListRoutines, request::SetRoutineEnabled, request::UploadStart,
          request::UploadChunk, request::UploadFinish, request::UploadAbort, request::Deck,
          request::LinkPreview, request::PreviewStart, request::FileThumb, request::FileFetch,
          request::FileFetchCancel, request::Unsupported> {
    using variant::variant;
};

json::Form json_form(json::Tag<RpcRequest>);

}  // namespace pelko::wire
