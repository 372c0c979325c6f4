#include "app/commands/families.h"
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

Result<std::string_view> attachment_detail(const Call& call, std::string_view header) {
    const auto is_visible = [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); };
    const auto* value = lookup(call.headers, header);
    if (!value || value->empty() || !std::ranges::all_of(*value, is_visible)) {
        return fail("Missing attachment details.");
    }
    return *value;
}

Result<std::string> save_reply_file(const CoreConfig& config, const Call& call) {
    if (!call.body) return fail("Could not read that attachment.");
    const auto chat_id = TRY(attachment_detail(call, "x-pelko-session"));
    const auto mime = TRY(attachment_detail(call, "x-pelko-mime"));
    const Path inbox = inbox::inbox_in(config.data_home);
    return text::lossy_utf8(TRY(inbox::save_reply_file(inbox, chat_id, mime, *call.body)).native());
}

Result<Bytes> reply_thumbnail(const media::OpenedMedia& image) {
    return Bytes{TRY(make_thumbnail(image)).bytes};
}

Result<Bytes> reply_image(const media::OpenedMedia& image) {
    auto bytes = files::read_at(image.file, 0, media::media_limit_bytes + 1);
    if (!bytes) return fail(media::unreadable_text);
    if (bytes->size() > media::media_limit_bytes) return fail("This image is too large to show.");
    return Bytes{*std::move(bytes)};
}

Result<void> open_reply_image(const media::OpenedMedia& image) {
    const Path copy = TRY(copy_for_viewer(image, media::system_temp_folder()));
    if (!platform::open_with_desktop(copy)) return fail("Could not open Preview.");
    return {};
}

template <class Reply>
void add_image_command(Dispatcher& commands, Core& core, std::string name,
                       Result<Reply> (*use)(const media::OpenedMedia&)) {
    commands.add(
        std::move(name),
        [&core, use](std::string id, std::string version) {
            return run_blocking([&]() -> Result<Reply> {
                return use(TRY(chats::core_open_reply_image(core, id, version)));
            });
        },
        "fileId", "version");
}

}  // namespace

void add_attachment_commands(Dispatcher& commands, Core& core) {
    commands.add("save_reply_file", [&core](const Call& call) {
        return run_blocking([&] { return save_reply_file(core.config, call); });
    });
    add_image_command(commands, core, "reply_thumbnail", reply_thumbnail);
    add_image_command(commands, core, "reply_image", reply_image);
    add_image_command(commands, core, "open_reply_image", open_reply_image);
}

}  // namespace pelko::commands
