#pragma once

#include <string>
#include <string_view>

#include "base/files.h"

namespace pelko::test {

/// A folder of the test's own, removed afterwards.
class Scratch {
public:
    Scratch();

    const Path& path() const { return folder_.path(); }
    Path operator/(const Path& name) const { return path() / name; }

    /// These create the folders on the way and return the full path.
    Path write(const Path& name, std::string_view bytes) const;
    Path append(const Path& name, std::string_view bytes) const;
    Path make_folder(const Path& name) const;
    /// An executable /bin/sh script.
    Path write_script(const Path& name, std::string_view body) const;

    /// Empty when the file cannot be read.
    std::string read(const Path& name) const;

private:
    files::TemporaryFolder folder_;
};

}  // namespace pelko::test
