/*
 * Gives folder listings their JSON form, each entry nested as a Folder.
 */
#include "core/records/folder.h"

#include "base/json/form.h"

namespace pelko::inline records {

json::Form json_form(json::Tag<Folder>) {
    return json::record("Folder",
                        json::required("name", &Folder::name),
                        json::required("path", &Folder::path));
}

json::Form json_form(json::Tag<FolderListing>) {
    // `parent` may be missing, which marks the top of what may be browsed. `truncated` is
    // required, so a listing states outright whether it was cut short.
    return json::record("FolderListing",
                        json::required("path", &FolderListing::path),
                        json::required("name", &FolderListing::name),
                        json::if_set("parent", &FolderListing::parent),
                        json::required("folders", &FolderListing::folders),
                        json::required("truncated", &FolderListing::truncated));
}

}  // namespace pelko::inline records
