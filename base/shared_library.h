#pragma once

#include <string>

#include "base/result.h"

namespace pelko {

/// A shared library opened while the program runs, for what only some of its runs need. It stays
/// loaded for the life of the process: what it gave out may still be in use when this goes.
class SharedLibrary {
public:
    /// Opens the library by file name, which the loader looks for as it does for a program's own
    /// libraries, or by path. Fails with the loader's own words when it cannot.
    static Result<SharedLibrary> open(const std::string& name);

    /// The function of that name, which the caller declares with the type that the library's
    /// header gives it: `library.function<decltype(xcb_connect)>("xcb_connect")`.
    template <class Function>
    Result<Function*> function(const char* symbol) const {
        return reinterpret_cast<Function*>(TRY(address_of(symbol)));
    }

private:
    explicit SharedLibrary(void* handle) : handle_(handle) {}
    Result<void*> address_of(const char* symbol) const;

    void* handle_;
};

}  // namespace pelko

/// The library's function of that name, with its header's type, or an early return with the error.
#define TRY_FUNCTION(library, name) TRY((library).function<decltype(::name)>(#name))
