#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json/tag.h"
#include "core/records/agent_setup.h"
#include "core/records/card.h"
#include "core/records/folder.h"
#include "core/records/projects.h"
#include "core/records/routine.h"
#include "core/records/session.h"
#include "core/records/thread.h"
#include "core/records/usage.h"
#include "remote/wire/blob_handoff.h"
#include "remote/wire/request.h"

namespace pelko::wire {

/// The alternatives of `RpcResult`.
namespace result {

struct Completions {
    std::vector<Completion> items;
    bool operator==(const Completions&) const = default;
};

struct ThreadPage {
    records::ThreadPage page;
    bool operator==(const ThreadPage&) const = default;
};

struct SendMessage {
    bool ok = true;
    bool operator==(const SendMessage&) const = default;
};

struct FollowUp {
    bool ok = true;
    bool operator==(const FollowUp&) const = default;
};

struct StopSession {
    bool ok = true;
    bool operator==(const StopSession&) const = default;
};

struct SetArchived {
    std::string undo_id;
    bool operator==(const SetArchived&) const = default;
};

struct ProjectSnapshot {
    records::ProjectSnapshot snapshot;
    bool operator==(const ProjectSnapshot&) const = default;
};

struct EditProject {
    bool operator==(const EditProject&) const = default;
};

struct SearchSessions {
    std::vector<SessionSummary> sessions;
    std::string membership;
    std::vector<std::string> excluded;
    std::optional<std::string> before;  ///< The cursor of the next page.
    bool has_more = false;
    bool loading = false;  ///< The chat list is still being built.
    bool operator==(const SearchSessions&) const = default;
};

struct StartUpdate {
    bool operator==(const StartUpdate&) const = default;
};

struct CancelUpdate {
    bool operator==(const CancelUpdate&) const = default;
};

struct AgentUsage {
    std::vector<records::AgentUsage> rows;
    bool operator==(const AgentUsage&) const = default;
};

struct MachineInfo {
    bool archive = false;
    std::optional<std::uint32_t> archive_revision;
    std::vector<DetectedAgent> agents;
    ClaudeAuth claude_auth;
    std::vector<Folder> recent_folders;
    bool operator==(const MachineInfo&) const = default;
};

struct NewAgent {
    std::string session_id;
    bool operator==(const NewAgent&) const = default;
};

struct CreateRoutine {
    Routine routine;
    bool operator==(const CreateRoutine&) const = default;
};

struct UpdateRoutine {
    bool operator==(const UpdateRoutine&) const = default;
};

struct RunRoutine {
    bool operator==(const RunRoutine&) const = default;
};

struct ListFolders {
    FolderListing listing;
    bool operator==(const ListFolders&) const = default;
};

struct ListRoutines {
    std::vector<Routine> routines;
    std::vector<FoundGroup> found;
    bool operator==(const ListRoutines&) const = default;
};

struct SetRoutineEnabled {
    std::vector<Routine> routines;
    bool operator==(const SetRoutineEnabled&) const = default;
};

struct UploadStart {
    std::string upload_id;
    bool operator==(const UploadStart&) const = default;
};

struct UploadChunk {
    std::uint32_t received = 0;  ///< Also the index that the next piece must have.
    bool operator==(const UploadChunk&) const = default;
};

struct UploadFinish {
    std::string path;
    bool operator==(const UploadFinish&) const = default;
};

struct UploadAbort {
    bool ok = true;
    bool operator==(const UploadAbort&) const = default;
};

struct Deck {
    Machine machine;
    bool desktop_control = false;  ///< The asking computer may act on this reply.
    std::vector<Session> sessions;
    std::vector<Card> deck;
    std::vector<Card> skipped;
    bool truncated = false;
    std::optional<std::string> truncated_note;
    bool operator==(const Deck&) const = default;
};

struct PreviewStart {
    std::string session;
    std::string key;
    bool operator==(const PreviewStart&) const = default;
};

struct LinkPreview {
    std::optional<std::string> png;  ///< In standard base64.
    bool thumbnail = false;          ///< The picture shows the item itself, not the site's icon.
    std::string padding;
    bool operator==(const LinkPreview&) const = default;
};

struct FileThumb {
    std::string file_id;
    std::string version;
    std::string mime;
    std::string data;  ///< In standard base64.
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    bool changed = false;  ///< The request named another version.
    bool operator==(const FileThumb&) const = default;
};

struct FileFetch {
    std::string file_id;
    std::string name;
    std::string mime;
    std::string version;
    std::uint64_t plain_size = 0;
    std::optional<std::string> inline_data;  ///< A small file, in standard base64.
    std::optional<BlobHandoff> blob;         ///< A larger one.
    bool changed = false;                    ///< The request named another version.
    bool operator==(const FileFetch&) const = default;
};

}  // namespace result

/// What a request that succeeded gives. A failure is told by the reply around it.
struct RpcResult
    : std::variant<result::Completions, result::ThreadPage, result::SendMessage, result::FollowUp,
                   result::StopSession, result::SetArchived, result::ProjectSnapshot,
                   result::EditProject, result::SearchSessions, result::StartUpdate,
                   result::CancelUpdate, result::AgentUsage, result::MachineInfo, result::NewAgent,
                   result::CreateRoutine, result::UpdateRoutine, result::RunRoutine,
                   result::ListFolders, result::ListRoutines, result::SetRoutineEnabled,
                   result::UploadStart, result::UploadChunk, result::UploadFinish,
                   result::UploadAbort, result::Deck, result::PreviewStart, result::LinkPreview,
                   result::FileThumb, result::FileFetch> {
    using variant::variant;
};

/// Whether the result is of the kind that the request's method is answered with.
bool answers(const RpcResult& result, const RpcRequest& request);

/// The result for a picture, padded so that its length tells the relay little about the link.
result::LinkPreview padded_link_preview(std::string png_base64, bool thumbnail);

json::Form json_form(json::Tag<RpcResult>);

}  // namespace pelko::wire
