/*
 * Opens libraries and finds their symbols through the dynamic loader, turning its null results
 * into errors with its message.
 */
#include "base/shared_library.h"

#include <dlfcn.h>

namespace pelko {
namespace {

std::string loader_error() {
    const char* error = dlerror();
    return error ? error : "the loader gave no reason";
}

}  // namespace

Result<SharedLibrary> SharedLibrary::open(const std::string& name) {
    void* handle = dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle) return fail(loader_error());
    return SharedLibrary(handle);
}

Result<void*> SharedLibrary::address_of(const char* symbol) const {
    // Clears any older error, so that a failed lookup reports its own.
    dlerror();
    void* address = dlsym(handle_, symbol);
    if (!address) return fail(loader_error());
    return address;
}

}  // namespace pelko
