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

/// Declares `Table`, the functions that Pelko calls of a library which it opens only when first
/// used, and `Table::opened()`, which opens `file` on the first call and takes every function from
/// it; every later call gets the same table, or the same reason why the library could not serve.
/// `FUNCTIONS(X)` lists them as `X(member, library_function)`, each typed by the library's header.
#define PELKO_LIBRARY_TABLE(Table, file, FUNCTIONS)                                     \
    struct Table {                                                                      \
        FUNCTIONS(PELKO_LIBRARY_MEMBER)                                                 \
        static const ::pelko::Result<Table>& opened() {                                 \
            static const ::pelko::Result<Table> once = []() -> ::pelko::Result<Table> { \
                const auto library = TRY(::pelko::SharedLibrary::open(file));           \
                Table table;                                                            \
                FUNCTIONS(PELKO_LIBRARY_LOOKUP)                                         \
                return table;                                                           \
            }();                                                                        \
            return once;                                                                \
        }                                                                               \
    }
#define PELKO_LIBRARY_MEMBER(member, symbol) decltype(&::symbol) member = nullptr;
#define PELKO_LIBRARY_LOOKUP(member, symbol) table.member = TRY_FUNCTION(library, symbol);
