#include "platform/linux/desktop/single_instance.h"

namespace pelko::platform {
namespace {

constexpr const char* second_start_action = "second-start";

GVariant* pack(const std::vector<std::string>& arguments) {
    std::vector<const char*> texts;
    for (const auto& argument : arguments) texts.push_back(argument.c_str());
    return g_variant_new_bytestring_array(texts.data(), gssize(texts.size()));
}

std::vector<std::string> unpack(GVariant* packed) {
    gsize count = 0;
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

    const bool registered = g_application_register(application.get(), nullptr, nullptr);
    if (!registered || !g_application_get_is_remote(application.get())) return application;

    g_action_group_activate_action(G_ACTION_GROUP(application.get()), second_start_action,
                                   pack(arguments));
    g_dbus_connection_flush_sync(g_application_get_dbus_connection(application.get()), nullptr,
                                 nullptr);
    return nullptr;
}

}  // namespace pelko::platform
