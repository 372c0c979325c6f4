/*
 * Stores files that a user sends to a chat and clears them away later. Folder names, extensions
 * and file names are built here from filtered or random characters, never copied from the sender.
 * save_reply_file checks the content first, then makes the folders, then writes; tidy_inbox goes
 * over the same two levels of folders and removes what has expired.
 */
#include "core/media/inbox/inbox.h"

#include <fcntl.h>

#include "base/clock.h"
#include "base/data_file.h"
#include "base/encoding.h"
#include "base/files.h"
#include "base/ids.h"
#include "base/text.h"
#include "base/utility.h"

namespace pelko::inbox {
namespace {

constexpr size_t longest_folder_name = 64;
constexpr size_t longest_extension = 8;
constexpr size_t largest_attachment_bytes = 10 << 20;
constexpr size_t random_name_bytes = 16;
constexpr auto file_lifetime = std::chrono::days(7);

struct KnownType {
    std::string_view mime;
    std::string_view extension;
};

constexpr KnownType known_types[] = {
    {"image/png", "png"},       {"image/jpeg", "jpg"},        {"image/jpg", "jpg"},
    {"image/gif", "gif"},       {"image/webp", "webp"},       {"image/heic", "heic"},
    {"text/plain", "txt"},      {"text/markdown", "md"},      {"text/csv", "csv"},
    {"application/pdf", "pdf"}, {"application/json", "json"},
};

// The count limits the characters that are kept, not those that are read, so rejected ones use up
// no room.
std::string first_matching(std::string_view text, size_t count, auto matches) {
    std::string kept;
    for (const char c : text) {
        if (kept.size() < count && matches(c)) kept += c;
    }
    return kept;
}

bool inbox_file_expired(const files::Entry& entry, Timestamp now) {
    if (entry.kind != files::Kind::File) return false;
    // A partial file goes whatever its age, so tidying must not run beside an upload that is still
    // arriving.
    if (entry.name.starts_with(partial_file_prefix)) return true;
    const auto status = files::link_status(entry.path);
    // A file whose status cannot be read is kept.
    return status && status->modified < now - file_lifetime;
}

bool is_real_folder(const Path& path) {
    // The status is that of the link itself, so a link that leads to a folder does not pass for
    // one.
    const auto status = files::link_status(path);
    return status && status->kind == files::Kind::Folder;
}

}  // namespace

std::string inbox_folder_name(std::string_view chat_id) {
    // Dots and slashes are dropped, so an id cannot lead out of the inbox: "../a b" becomes "ab".
    const std::string name = first_matching(chat_id, longest_folder_name, [](char c) {
        return text::is_ascii_alphanumeric(c) || c == '-' || c == '_';
    });
    return name.empty() ? "general" : name;
}

std::string upload_file_kind(std::string_view mime, std::optional<std::string_view> extension) {
    const std::string type = text::ascii_lower(text::trim(mime));
    // A known type decides alone, whatever extension was suggested: " IMAGE/PNG " gives "png". For
    // an unknown type, the suggestion "tar.gz" becomes "targz".
    if (const auto* known = find_by(known_types, type, &KnownType::mime)) {
        return std::string(known->extension);
    }
    const std::string kept =
        first_matching(extension.value_or(""), longest_extension, text::is_ascii_alphanumeric);
    return kept.empty() ? "bin" : text::ascii_lower(kept);
}

Result<void> create_inbox_folder(const Path& folder) {
    if (const auto made = files::create_folders(folder); !made) {
        return fail("Could not create inbox folder: {}", made.error());
    }
    // Checked after the creation, because something else may already have stood at this path.
    if (!is_real_folder(folder)) return fail("Unsafe inbox folder.");
    (void)files::set_permissions(folder, 0700);
    return {};
}

Result<Path> create_chat_folder(const Path& inbox, std::string_view chat_id) {
    const Path folder = inbox / inbox_folder_name(chat_id);
    // The inbox comes first, so that each level is checked before anything is made inside it.
    TRY(create_inbox_folder(inbox));
    TRY(create_inbox_folder(folder));
    return folder;
}

Result<Descriptor> create_upload_file(const Path& path) {
    // O_EXCL makes the call fail when the name is taken, so an existing file is never overwritten.
    auto file = open_data_file(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!file) return fail("Could not create upload file: {}", file.error());
    return file;
}

Result<Path> save_reply_file(const Path& inbox, std::string_view chat_id, std::string_view mime,
                             std::string_view bytes) {
    if (bytes.empty() || bytes.size() > largest_attachment_bytes) {
        return fail("Choose a nonempty file up to 10 MB.");
    }
    // With no extension to fall back on, "bin" means that the type is not in known_types. This is
    // settled before any folder is made.
    const std::string extension = upload_file_kind(mime, std::nullopt);
    if (extension == "bin") return fail("Choose an image, PDF or text file.");

    const Path folder = TRY(create_chat_folder(inbox, chat_id));
    // 16 random bytes give a name of 32 hex digits.
    Path path = folder / fmt::format("{}.{}", to_hex(random_bytes(random_name_bytes)), extension);
    // Written whole, through the data folder that the core checked where the inbox is in it.
    const auto saved = save_data_file(path, bytes);
    // Both an error and a result that holds a false value count as a failure.
    if (!saved || !*saved) return fail("Could not save the attachment.");
    return path;
}

void tidy_inbox(const Path& inbox) {
    if (!is_real_folder(inbox)) return;
    // The time is taken once, so all files are measured against the same moment.
    const auto remove_if_expired = [now = wall_now()](const files::Entry& entry) {
        if (inbox_file_expired(entry, now)) (void)files::remove(entry.path);
    };
    for (const files::Entry& entry : files::entries(inbox)) {
        remove_if_expired(entry);
        if (entry.kind != files::Kind::Folder) continue;
        // The files must go first, as only an empty folder can be removed after them.
        std::ranges::for_each(files::entries(entry.path), remove_if_expired);
        (void)files::remove(entry.path);  // Fails, as it should, while anything is left in it.
    }
}

}  // namespace pelko::inbox
