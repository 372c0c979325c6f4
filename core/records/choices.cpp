#include "core/records/choices.h"

#include <utility>

namespace pelko::inline records {

std::string_view effort_label(Effort effort) {
    constexpr std::string_view labels[] = {"Low", "Medium", "High",      "Extra high",
                                           "Max", "Ultra",  "Persistent"};
    return labels[std::to_underlying(effort)];
}

}  // namespace pelko::inline records
