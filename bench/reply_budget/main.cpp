// Fits a folder listing and a project list of 10,000 entries into one reply to a phone.

#include "base/json/codec.h"
#include "bench/support/measure.h"
#include "remote/bridge/phone_replies.h"

int main() {
    using namespace pelko;
    constexpr int runs = 30;
    constexpr int entries = 10'000;

    FolderListing listing{.path = "/home/someone/projects", .name = "projects"};
    for (int index = 0; index < entries; ++index) {
        const std::string name = fmt::format("folder-{:05}-with-a-longer-name", index);
        listing.folders.push_back({.name = name, .path = listing.path + "/" + name});
    }
    ProjectSnapshot projects;
    for (int group = 0; group < 10; ++group) {
        ProjectGroup& project = projects.groups.emplace_back();
        project.id = fmt::format("project-{}", group);
        for (int index = 0; index < entries / 10; ++index) {
            SessionSummary& chat = project.sessions.emplace_back();
            chat.id = fmt::format("chat-{}-{}", group, index);
            chat.title = "Make the tests pass and tell me what was wrong with them";
            chat.cwd = "/home/someone/projects/" + project.id;
            chat.state = SessionState::Finished;
        }
    }

    bench::Samples fitting_folders, fitting_chats;
    for (int run = 0; run < runs; ++run) {
        FolderListing folders = listing;
        fitting_folders.add(bench::seconds_of([&] { bridge::fit_folder_listing(folders); }));
        ProjectSnapshot chats = projects;
        fitting_chats.add(bench::seconds_of(
            [&] { bench::keep(bridge::fit_project_snapshot(chats, false).has_value()); }));
    }
    const auto folders_encoding =
        bench::measure(runs, [&] { bench::keep(json::to_text(listing)); });
    const auto chats_encoding = bench::measure(runs, [&] { bench::keep(json::to_text(projects)); });
    bench::report_ratio("Fitting 10,000 folders for a phone, against encoding them",
                        fitting_folders.median(), folders_encoding.median(), 5);
    bench::report_ratio("Fitting 10,000 chats of a project list for a phone, against encoding them",
                        fitting_chats.median(), chats_encoding.median(), 5);
}
