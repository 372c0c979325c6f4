#include "core/service/upcalls.h"

namespace pelko::service {

UpcallTable connect_upcalls() {
    UpcallTable table;
    return table;
}

}  // namespace pelko::service
