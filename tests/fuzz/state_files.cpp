// The files that the core reads when it opens: each in turn holds the input, and the core that
// opens on it can be saved and opened again.

#include "base/files.h"
#include "base/json/codec.h"
#include "core/state/persisted.h"
#include "tests/fuzz/fuzz.h"
#include "tests/support/core/test_core.h"

namespace pelko::fuzz {
namespace {

Path state_file_for(const CoreConfig& config, char selector) {
    switch (static_cast<unsigned char>(selector) % 4) {
        case 0:
            return config.state_file();
        case 1:
            return config.settings_file();
        case 2:
            return config.routines_file();
        default:
            return config.codex_threads_file();
    }
}

}  // namespace

/// The first byte picks the file, and the rest is its content.
void try_input(std::string_view input) {
    if (input.empty()) return;
    test::TestCore test;
    require(files::create_folders(test.config.data_home).has_value(), "the data folder is made");
    require(files::write(state_file_for(test.config, input.front()), input.substr(1)).has_value(),
            "the file can be written");

    const auto saved = json::to_text(store_to_persisted(test.lock(), wall_now()));
    require(json::from_text<Persisted>(saved).has_value(), "what opened can be saved");
    test.stop();
    const auto reopened = json::to_text(store_to_persisted(test.lock(), wall_now()));
    require(json::from_text<Persisted>(reopened).has_value(), "what was saved opens again");
}

}  // namespace pelko::fuzz
