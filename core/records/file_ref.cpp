/*
 * Gives file references their JSON form, with the kind of file as a lower-case word. What applies
 * to every kind is required, and the rest, such as a size in pixels or a page count, is optional.
 */
#include "core/records/file_ref.h"

#include "base/json/form.h"

namespace pelko::inline records {

json::Form json_form(json::Tag<FileKind>) {
    return json::enumeration<FileKind>({
        {FileKind::Image, "image"},
        {FileKind::Video, "video"},
        {FileKind::Pdf, "pdf"},
        {FileKind::Html, "html"},
        {FileKind::Text, "text"},
    });
}

json::Form json_form(json::Tag<FileRef>) {
    // `id`, `size` and `version` are plain members, so a file that is gone can show their absence
    // only as empty strings and 0. `gone` itself is an optional bool: testing the optional asks
    // whether it is set, not whether it is true.
    return json::record("FileRef",
                        json::required("id", &FileRef::id),
                        json::required("kind", &FileRef::kind),
                        json::required("name", &FileRef::name),
                        json::required("mime", &FileRef::mime),
                        json::required("size", &FileRef::size),
                        json::required("version", &FileRef::version),
                        json::if_set("gone", &FileRef::gone),
                        json::if_set("deliverable", &FileRef::deliverable),
                        json::if_set("width", &FileRef::width),
                        json::if_set("height", &FileRef::height),
                        json::if_set("durationSec", &FileRef::duration_sec),
                        json::if_set("pages", &FileRef::pages),
                        json::if_set("matchText", &FileRef::match_text),
                        json::if_set("matchTarget", &FileRef::match_target),
                        json::if_set("matchAbs", &FileRef::match_abs),
                        json::if_set("pathTag", &FileRef::path_tag));
}

}  // namespace pelko::inline records
