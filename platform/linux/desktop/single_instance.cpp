/*
 * Makes a second start hand its work to the copy that already runs. Each copy registers the
 * identifier as a GApplication; the one that gets the name keeps the application, and its action
 * handlers wait for later starts. A later copy becomes a remote of it and activates the same
 * actions, whose payloads `pack` writes and `unpack` reads.
 */
#include "platform/linux/desktop/single_instance.h"

#include "platform/linux/desktop/activation.h"

namespace pelko::platform {
namespace {

constexpr const char* second_start_action = "second-start";
/// What the launcher of a second start gave it for the window that it asks for, sent just before.
constexpr const char* activation_action = "activation";

// Byte strings, because arguments such as file names need not be UTF-8. The length is explicit, so
// no null ends the list.
GVariant* pack(const std::vector<std::string>& arguments) {
    std::vector<const char*> texts;
    for (const auto& argument : arguments) texts.push_back(argument.c_str());
    return g_variant_new_bytestring_array(texts.data(), gssize(texts.size()));
}

std::vector<std::string> unpack(GVariant* packed) {
    gsize count = 0;
    // Frees the array alone: the texts belong to `packed` and are copied into the result.
    g_autofree const char** texts = g_variant_get_bytestring_array(packed, &count);
    return {texts, texts + count};
}

}  // namespace

Ref<GApplication> claim_bus_name(const std::string& identifier,
                                 const std::vector<std::string>& arguments,
                                 SecondStartHandler on_second_start) {
    Ref<GApplication> application(
        g_application_new(identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS));
    const Ref<GSimpleAction> action(
        g_simple_action_new(second_start_action, G_VARIANT_TYPE_BYTESTRING_ARRAY));
    on_signal(action.get(), "activate", [handler = std::move(on_second_start)](GVariant* packed) {
        handler(unpack(packed));
    });
    g_action_map_add_action(G_ACTION_MAP(application.get()), G_ACTION(action.get()));
    const Ref<GSimpleAction> activation(
        g_simple_action_new(activation_action, G_VARIANT_TYPE_STRING));
    on_signal(activation.get(), "activate",
              [](GVariant* token) { note_activation_token(g_variant_get_string(token, nullptr)); });
    g_action_map_add_action(G_ACTION_MAP(application.get()), G_ACTION(activation.get()));

    // The actions are added before this, since a request may come as soon as the name is ours.
    const bool registered = g_application_register(application.get(), nullptr, nullptr);
    if (!registered || !g_application_get_is_remote(application.get())) return application;

    if (const std::string token = launch_token(); !token.empty()) {
        g_action_group_activate_action(G_ACTION_GROUP(application.get()), activation_action,
                                       g_variant_new_string(token.c_str()));
    }
    g_action_group_activate_action(G_ACTION_GROUP(application.get()), second_start_action,
                                   pack(arguments));
    // Activating a remote action only queues a message, which would be lost if this process ended
    // now.
    g_dbus_connection_flush_sync(g_application_get_dbus_connection(application.get()), nullptr,
                                 nullptr);
    return nullptr;
}

}  // namespace pelko::platform
