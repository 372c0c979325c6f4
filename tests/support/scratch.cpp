/*
 * Gives a test its temporary folder and resolves names against it. Writers throw through `must`
 * when a step fails, while `read()` turns a failure into an empty string.
 */
#include "tests/support/scratch.h"

#include <fcntl.h>

#include "tests/support/results.h"

namespace pelko::test {

Scratch::Scratch() : folder_(must(files::TemporaryFolder::create("pelko-"))) {}

Path Scratch::write(const Path& name, std::string_view bytes) const {
    // A bare name has an empty parent, which leaves the scratch folder itself, so this step suits
    // both `a.txt` and `a/b.txt`.
    make_folder(name.parent_path());
    must(files::write(path() / name, bytes));
    return path() / name;
}

Path Scratch::append(const Path& name, std::string_view bytes) const {
    make_folder(name.parent_path());
    must(files::write_all(must(files::open(path() / name, O_WRONLY | O_CREAT | O_APPEND)), bytes));
    return path() / name;
}

Path Scratch::make_folder(const Path& name) const {
    must(files::create_folders(path() / name));
    return path() / name;
}

Path Scratch::write_script(const Path& name, std::string_view body) const {
    const Path script = write(name, fmt::format("#!/bin/sh\n{}\n", body));
    must(files::set_permissions(script, 0755));
    return script;
}

std::string Scratch::read(const Path& name) const {
    return files::read(path() / name).value_or("");
}

}  // namespace pelko::test
