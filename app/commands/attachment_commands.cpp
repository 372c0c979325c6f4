/*
 * Registers the commands that save an attachment for a reply and that show or open an image of a
 * chat. Each handler runs its work through on_worker, which turns an exception into a fixed
 * sentence, while ordinary failures travel as Result values with their own text. The three image
 * commands share add_image_command, which opens the image by id and version and hands it to the
 * function that makes the reply.
 */
#include "app/commands/families.h"
#include "base/log.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/chats/chat_media.h"
#include "core/media/formats.h"
#include "core/media/inbox/inbox.h"
#include "core/media/thumbnails.h"
#include "core/media/work_folders.h"
#include "platform/opener.h"

namespace pelko::commands {
namespace {

/// Runs the file work of a command on a worker. Should it fail for a bug, the user is told only
/// what could not be done.
template <class Work>
auto on_worker(std::string_view command, std::string_view failure, Work work) {
    // Capturing by reference relies on run_blocking not returning before the work has ended.
    return run_blocking([&]() -> std::invoke_result_t<Work> {
        try {
            return work();
        } catch (const std::exception& error) {
            log_line("pelko: command {} failed: {}", command, error.what());
            return fail(std::string(failure));
        }
    });
}

// The result is a view into the call's headers and must not outlive the call.
Result<std::string_view> attachment_detail(const Call& call, std::string_view header) {
    // Tab and the characters from space to `~` pass; a single byte beyond them, such as one of a
    // UTF-8 letter, refuses the whole header.
    const auto is_visible = [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); };
    const auto* value = lookup(call.headers, header);
    if (!value || value->empty() || !std::ranges::all_of(*value, is_visible)) {
        return fail("Missing attachment details.");
    }
    return *value;
}

Result<std::string> save_reply_file(const CoreConfig& config, const Call& call) {
    // The file's content is the raw body, which leaves no room for named arguments; that is why
    // the chat and the type come in headers.
    if (!call.body) return fail("Could not read that attachment.");
    const auto chat_id = TRY(attachment_detail(call, "x-pelko-session"));
    const auto mime = TRY(attachment_detail(call, "x-pelko-mime"));
    const Path inbox = inbox::inbox_in(config.data_home);
    // The native bytes of a path need not be valid UTF-8, but the reply is text, so the conversion
    // may lose some of them.
    return text::lossy_utf8(TRY(inbox::save_reply_file(inbox, chat_id, mime, *call.body)).native());
}

Result<Bytes> reply_thumbnail(const media::OpenedMedia& image) {
    return Bytes{TRY(make_thumbnail(image)).bytes};
}

Result<Bytes> reply_image(const media::OpenedMedia& image) {
    // Asks for one byte more than the limit: getting it shows that the file is too large without
    // reading the rest, while a file of exactly the limit still passes.
    auto bytes = files::read_at(image.file, 0, media::media_limit_bytes + 1);
    if (!bytes) return fail(media::unreadable_text);
    if (bytes->size() > media::media_limit_bytes) return fail("This image is too large to show.");
    return Bytes{*std::move(bytes)};
}

Result<void> open_reply_image(const media::OpenedMedia& image) {
    // The desktop app gets the path of a copy in the temporary folder, not the opened file.
    const Path copy = TRY(copy_for_viewer(image, media::system_temp_folder()));
    if (!platform::open_with_desktop(copy)) return fail("Could not open the image app.");
    return {};
}

template <class Reply>
void add_image_command(Dispatcher& commands, Core& core, std::string name, std::string failure,
                       Result<Reply> (*use)(const media::OpenedMedia&)) {
    // The handler outlives this function, so it holds its own copies of the name and the failure
    // text.
    commands.add(
        name,
        [&core, use, name, failure](std::string id, std::string version) {
            return on_worker(name, failure, [&]() -> Result<Reply> {
                return use(TRY(chats::core_open_reply_image(core, id, version)));
            });
        },
        "fileId", "version");
}

}  // namespace

void add_attachment_commands(Dispatcher& commands, Core& core) {
    // Takes the whole call because it needs the body and headers, not named arguments.
    commands.add("save_reply_file", [&core](const Call& call) {
        return on_worker("save_reply_file", "Could not save the attachment.",
                         [&] { return save_reply_file(core.config, call); });
    });
    add_image_command(commands, core, "reply_thumbnail", "Preview unavailable.", reply_thumbnail);
    add_image_command(commands, core, "reply_image", "Could not open this image.", reply_image);
    add_image_command(commands, core, "open_reply_image", "Could not open this image.",
                      open_reply_image);
}

}  // namespace pelko::commands
