# The language, the warnings, and the tools that keep the build quick.

set(CMAKE_CXX_STANDARD 23)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

set(PELKO_BIN_DIR "${CMAKE_BINARY_DIR}/bin" CACHE PATH "Where the programs land")
# Modules lie in lib/pelko beside the programs' folder, where the programs look for them.
cmake_path(GET PELKO_BIN_DIR PARENT_PATH prefix)
set(PELKO_MODULE_DIR ${prefix}/lib/pelko)

add_compile_options(-pthread -Wall -Wextra -Werror -Wno-missing-field-initializers)
# A program loads only the libraries that it calls, so that a mode without windows loads none of
# the desktop's.
add_link_options(-pthread LINKER:--as-needed)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ 12 reports these wrongly inside std::string and std::optional once it optimises.
    add_compile_options(-Wno-restrict -Wno-maybe-uninitialized -Wno-stringop-overread
                        -Wno-stringop-overflow -Wno-array-bounds -fpch-preprocess)
else()
    # libstdc++ offers std::expected only to compilers that claim this.
    add_compile_options(-Wno-builtin-macro-redefined -U__cpp_concepts -D__cpp_concepts=202002L)
endif()

# A sanitized tree (`make sanitize`) checks every target. Its tasks then switch stacks through
# Boost.Context's ucontext fibers, which tell the sanitizer of each switch (base/CMakeLists.txt);
# the default fibers hide them, which it takes for stack errors, races and leaks.
set(PELKO_SANITIZER "" CACHE STRING "Empty, address (with undefined) or thread")
set(PELKO_FIBER_SANITIZER "" CACHE STRING "Empty, ASAN or TSAN: whom the fibers tell of switches")
if(PELKO_SANITIZER STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
    set(PELKO_FIBER_SANITIZER ASAN)
elseif(PELKO_SANITIZER STREQUAL "thread")
    # TSan cannot model the fence with which Asio runs a handler. The handler also passes through
    # the scheduler's mutex, which TSan does see, so the warning of -Wtsan reports no blind spot.
    add_compile_options(-fsanitize=thread -Wno-tsan)
    add_link_options(-fsanitize=thread)
    set(PELKO_FIBER_SANITIZER TSAN)
elseif(NOT PELKO_SANITIZER STREQUAL "")
    message(FATAL_ERROR "PELKO_SANITIZER is empty, address or thread, not ${PELKO_SANITIZER}")
endif()
if(PELKO_FIBER_SANITIZER)
    # Once in each program and in no library: a library that held them would hand them to every
    # program that links it and twice to the desktop module, which holds whole archives. The module
    # takes them from its program, as it takes the rest of the program's code.
    add_library(sanitizer_defaults OBJECT ${CMAKE_CURRENT_LIST_DIR}/sanitizer_defaults.cpp)
    link_libraries("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:sanitizer_defaults>")
endif()

find_program(CCACHE ccache)
if(CCACHE)
    # Paths are taken relative to the checkout, so that two checkouts of Pelko share one cache.
    set(CMAKE_CXX_COMPILER_LAUNCHER
        env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${CCACHE})
endif()

find_program(MOLD mold)
if(MOLD)
    add_link_options(-fuse-ld=mold)
endif()

# Third-party libraries that Debian also ships as archives, which the programs then hold: a program
# starts with fewer libraries to load, and another computer needs fewer. ICU stays shared: its data
# alone would add 30 MB to each program.
set(PELKO_ARCHIVED_PACKAGES libsodium sqlite3 gumbo libjpeg libpng libwebp)

find_package(PkgConfig REQUIRED)
# GoogleTest comes with what only the tests need (`make test` installs it), so a tree configured
# without it builds the programs and leaves the tests out until it is configured again.
find_package(GTest QUIET)
if(GTest_FOUND)
    set(PELKO_TESTS ON CACHE INTERNAL "Whether the tree builds the GoogleTest programs")
else()
    set(PELKO_TESTS OFF CACHE INTERNAL "Whether the tree builds the GoogleTest programs")
    message(STATUS "GoogleTest is not installed: the programs build without their tests")
endif()
find_package(CLI11 REQUIRED CONFIG)

# Libraries never leave the build tree, so they can refer to their objects instead of copying them.
set(CMAKE_CXX_ARCHIVE_CREATE "<CMAKE_AR> qcsT <TARGET> <LINK_FLAGS> <OBJECTS>")
set(CMAKE_CXX_ARCHIVE_APPEND "<CMAKE_AR> qsT <TARGET> <LINK_FLAGS> <OBJECTS>")
set(CMAKE_CXX_ARCHIVE_FINISH "")
