#pragma once

#include <gmock/gmock.h>

#include "core/media/index.h"
#include "tests/support/pictures.h"
#include "tests/support/results.h"
#include "tests/support/scratch.h"

namespace pelko::media {

using namespace test;

/// A computer of the test's own: "home" with a project in "home/app", and "tmp".
class MediaHome : public testing::Test {
protected:
    MediaHome() {
        index.set_up({.user_home = root / "home",
                      .home_folders = {root / "home"},
                      .data_folders = {root / "home/.pelko", root / "home/app/data"},
                      .temp_folders = {root / "tmp"},
                      .brain_folders = {root / "home/.gemini/antigravity/brain"}},
                     std::string(32, 's'));
    }

    Path link(const Path& name, const Path& target) const {
        root.make_folder(name.parent_path());
        must(files::create_link(target, root / name));
        return root / name;
    }

    Result<OpenedMedia> open(const Path& path, FileKind kind) const {
        return open_media_file(index.roots(), {.kind = kind, .working_folder = project}, path,
                               index.salt());
    }

    Scratch root;
    const Path project = root.make_folder("home/app");
    MediaIndex index;
};

}  // namespace pelko::media
