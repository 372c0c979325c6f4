#include "base/data_file.h"

#include <mutex>
#include <set>

#include "base/clock.h"
#include "base/files.h"
#include "base/log.h"

namespace pelko {
namespace {

constexpr size_t kept_copies = 3;
/// What Pelko keeps is for its user alone, whatever the umask would allow, copies aside included.
constexpr mode_t owner_only = 0600;

std::mutex protected_mutex;
std::set<Path> protected_paths;

/// A file is protected under the name that was given and under its real one.
std::array<Path, 2> names_of(const Path& path) {
    return {path.lexically_normal(), paths::real_path(path).value_or(path)};
}

std::vector<Path> copies_oldest_first(const Path& folder, std::string_view prefix) {
    std::vector<Path> copies;
    for (auto& entry : files::entries(folder)) {
        if (entry.name.starts_with(prefix)) copies.push_back(std::move(entry.path));
    }
    return copies;
}

Path first_free_name(const Path& wanted) {
    Path name = wanted;
    for (int number = 1; files::exists(name); ++number) name = fmt::format("{}-{}", wanted, number);
    return name;
}

/// `trouble` says what is wrong with the file, and `no_copy` that it could not be copied either.
Loading set_aside(const Path& path, std::optional<std::string_view> content, std::string trouble,
                  std::string_view no_copy) {
    BackupOutcome backup = backup_copy_file(path, content);
    if (backup.kind == BackupOutcome::Kind::NotCopied) {
        log_line("pelko: {} and {}; keeping defaults in memory and leaving the file untouched",
                 trouble, no_copy);
        mark_protected_unreadable(path);
        return {LoadOutcome::Protected, std::move(trouble)};
    }
    const bool is_new = backup.kind == BackupOutcome::Kind::Copied;
    log_line("pelko: {}; {} {}", trouble, is_new ? "saved a copy to" : "identical copy already at",
             backup.copy);
    return {LoadOutcome::CopiedAside, std::move(trouble), std::move(backup.copy)};
}

}  // namespace

bool write_file_atomic(const Path& path, std::string_view bytes) {
    const auto saved = save_data_file(path, bytes);
    if (!saved) log_line("pelko: {}", saved.error());
    return saved && *saved;
}

Result<bool> save_data_file(const Path& path, std::string_view bytes) {
    if (is_protected_unreadable(path)) return false;
    TRY(files::replace(path, bytes, owner_only));
    return true;
}

Loading read_data_file(const Path& path,
                       const std::function<Result<void>(std::string_view)>& parse) {
    clear_protected_unreadable(path);
    const auto bytes = files::read(path);
    if (bytes ? bytes->empty() : bytes.error().is_not_found()) return {};
    if (!bytes) {
        return set_aside(path, std::nullopt,
                         fmt::format("could not read {} ({})", path, bytes.error()),
                         "could not back it up");
    }
    const auto parsed = parse(*bytes);
    if (parsed) return {LoadOutcome::Loaded};
    return set_aside(path, *bytes, fmt::format("{} is unreadable ({})", path, parsed.error()),
                     "could not be backed up");
}

bool is_protected_unreadable(const Path& path) {
    std::lock_guard lock(protected_mutex);
    return !protected_paths.empty() && std::ranges::any_of(names_of(path), [](const Path& name) {
        return protected_paths.contains(name);
    });
}

void mark_protected_unreadable(const Path& path) {
    std::lock_guard lock(protected_mutex);
    for (Path& name : names_of(path)) protected_paths.insert(std::move(name));
}

void clear_protected_unreadable(const Path& path) {
    std::lock_guard lock(protected_mutex);
    for (const Path& name : names_of(path)) protected_paths.erase(name);
}

BackupOutcome backup_copy_file(const Path& path, std::optional<std::string_view> content) {
    const auto name = paths::file_name(path);
    if (!name) return {};
    const std::string prefix = *name + ".unreadable-";
    std::vector<Path> copies = copies_oldest_first(path.parent_path(), prefix);
    if (content && !copies.empty() && files::read(copies.back()) == *content) {
        return {BackupOutcome::Kind::AlreadyCopied, copies.back()};
    }

    const Path copy = first_free_name(path.parent_path() / (prefix + file_name_stamp(wall_now())));
    const auto copied =
        content ? files::write(copy, *content, owner_only) : files::copy(path, copy);
    if (!copied || (!content && !files::set_permissions(copy, owner_only))) {
        (void)files::remove(copy);  // Half a copy would push a whole one out later.
        return {};
    }
    for (size_t oldest = 0; oldest + kept_copies <= copies.size(); ++oldest) {
        (void)files::remove(copies[oldest]);
    }
    return {BackupOutcome::Kind::Copied, copy};
}

}  // namespace pelko
