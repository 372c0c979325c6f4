# One call describes a folder. Its target is named after its path (core/agents/claude becomes
# core_agents_claude), and its sources are the .cpp files in and below it, down to the next
# CMakeLists.txt. Every call takes
#   USES      targets and plain libraries that it links
#   PACKAGES  pkg-config modules, which stay private to it
# and a library also takes the word MODULE when a module holds it (see `pelko_module`).

# What `make` and `make bench` build; the sanitized trees build the programs and the tests.
add_custom_target(programs)
add_custom_target(benchmarks)
add_custom_target(test_programs)

# Adds every folder in or below the given ones that has a CMakeLists.txt.
function(pelko_add_folders)
    list(TRANSFORM ARGN APPEND "/CMakeLists.txt" OUTPUT_VARIABLE patterns)
    file(GLOB_RECURSE lists CONFIGURE_DEPENDS ${patterns})
    list(TRANSFORM lists REPLACE "/CMakeLists.txt$" "" OUTPUT_VARIABLE folders)
    set_property(GLOBAL PROPERTY PELKO_FOLDERS ${folders})
    foreach(folder IN LISTS folders)
        add_subdirectory(${folder})
    endforeach()
endfunction()

# The folder as a static library.
function(pelko_library)
    cmake_parse_arguments(arg "MODULE" "" "" ${ARGN})
    _pelko_folder(name sources)
    add_library(${name} STATIC ${sources})
    if(arg_MODULE)
        set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
        _pelko_configure(${name} pelko_module_headers ${arg_UNPARSED_ARGUMENTS})
    else()
        _pelko_configure(${name} pelko_headers ${ARGN})
    endif()
endfunction()

# A program in the bin folder, from SOURCES or else from the folder.
function(pelko_program name)
    cmake_parse_arguments(arg "" "" "SOURCES;USES;PACKAGES" ${ARGN})
    if(NOT arg_SOURCES)
        _pelko_folder(folder_name arg_SOURCES)
    endif()
    add_executable(${name} ${arg_SOURCES})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PELKO_BIN_DIR})
    add_dependencies(programs ${name})
    _pelko_configure(${name} pelko_headers ${ARGN})
endfunction()

# The folder as a module of PROGRAM, which the program opens itself: lib/pelko/<name>.so beside its
# bin folder. The module HOLDS libraries of MODULE code whole, with the packages that they link, and
# takes everything else that they use from the program: the program links it, keeps every object
# whose symbols the module names, and exports its symbols to it. So the program's own code exists
# once, and the program loads the module's packages only when it opens the module.
function(pelko_module name)
    cmake_parse_arguments(arg "" "PROGRAM" "HOLDS" ${ARGN})
    _pelko_folder(folder_name sources)
    add_library(${name} MODULE ${sources})
    set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${PELKO_MODULE_DIR})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    target_precompile_headers(${name} REUSE_FROM pelko_module_headers)
    # What the program lacks shows when the module is opened, not when a call first needs it.
    target_link_options(${name} PRIVATE LINKER:-z,now)
    target_link_libraries(${name} PRIVATE -Wl,--whole-archive)
    foreach(held IN LISTS arg_HOLDS)
        # The archive's file, not its target, which would bring the program's libraries along.
        target_link_libraries(${name} PRIVATE $<TARGET_FILE:${held}>)
        add_dependencies(${name} ${held})
    endforeach()
    target_link_libraries(${name} PRIVATE -Wl,--no-whole-archive)
    add_dependencies(programs ${name})
    add_dependencies(${arg_PROGRAM} ${name})

    # Every symbol that the module leaves undefined, as an option that makes the program's link
    # keep the object that defines it. The system's libraries define the rest.
    set(needs ${CMAKE_CURRENT_BINARY_DIR}/${name}-needs.rsp)
    add_custom_command(
        OUTPUT ${needs}
        COMMAND ${CMAKE_COMMAND} -D MODULE=$<TARGET_FILE:${name}> -D OUTPUT=${needs}
                -P ${PROJECT_SOURCE_DIR}/cmake/ModuleNeeds.cmake
        DEPENDS ${name} ${PROJECT_SOURCE_DIR}/cmake/ModuleNeeds.cmake
        COMMENT "Listing what ${name} takes from ${arg_PROGRAM}" VERBATIM)
    add_custom_target(${name}_needs DEPENDS ${needs})
    add_dependencies(${arg_PROGRAM} ${name}_needs)
    target_link_options(${arg_PROGRAM} PRIVATE @${needs})
    set_property(TARGET ${arg_PROGRAM} APPEND PROPERTY LINK_DEPENDS ${needs})
    set_target_properties(${arg_PROGRAM} PROPERTIES ENABLE_EXPORTS ON)

    # The held libraries' own dependencies are known only once every folder has been read.
    cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY \"${PROJECT_SOURCE_DIR}\" CALL _pelko_share_module_uses ${name} ${arg_PROGRAM} ${arg_HOLDS})")
endfunction()

# The module links the packages of what it holds; the program links the rest of what they use.
function(_pelko_share_module_uses name program)
    set(holds ${ARGN})
    foreach(held IN LISTS holds)
        get_target_property(uses ${held} LINK_LIBRARIES)
        foreach(used IN LISTS uses)
            if(used MATCHES "^PkgConfig::")
                target_link_libraries(${name} PRIVATE ${used})
            elseif(NOT used IN_LIST holds)
                target_link_libraries(${program} PRIVATE ${used})
            endif()
        endforeach()
    endforeach()
endfunction()

# The folder as a GoogleTest program: tests/core/store becomes <build>/tests/tests_core_store.
# It is built after the PROGRAMS that it runs, and finds them with `built_program`.
function(pelko_tests)
    if(NOT PELKO_TESTS)
        return()
    endif()
    cmake_parse_arguments(arg "" "" "PROGRAMS;USES;PACKAGES" ${ARGN})
    _pelko_folder(name sources)
    add_executable(${name} ${sources})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    add_dependencies(test_programs ${name})
    _pelko_configure(${name} pelko_test_headers ${ARGN})
    target_link_libraries(${name} PRIVATE tests_support GTest::gmock_main)
    # What a test itself does is not worth the optimiser's time.
    target_compile_options(${name} PRIVATE -O0)
    if(arg_PROGRAMS)
        add_dependencies(${name} ${arg_PROGRAMS})
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                         PROPERTIES TIMEOUT 180)
endfunction()

# The folder as a benchmark: bench/deck becomes <build>/bench/bench_deck, run by `make bench`.
function(pelko_benchmark)
    cmake_parse_arguments(arg "" "" "PROGRAMS;USES;PACKAGES" ${ARGN})
    _pelko_folder(name sources)
    add_executable(${name} ${sources})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
    add_dependencies(benchmarks ${name})
    _pelko_configure(${name} pelko_headers ${ARGN})
    target_link_libraries(${name} PRIVATE bench_support)
    if(arg_PROGRAMS)
        add_dependencies(${name} ${arg_PROGRAMS})
    endif()
endfunction()

# Makes text files of the folder available as string literals: `#include "<path of file>.inc"`.
function(pelko_embed_texts)
    foreach(file IN LISTS ARGN)
        file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${file})
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
        file(READ ${file} text)
        file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/${path}.inc
             CONTENT "R\"embedded(@text@)embedded\"\n" @ONLY)
    endforeach()
endfunction()

function(_pelko_folder name_variable sources_variable)
    file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    string(REPLACE "/" "_" name ${path})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS *.cpp)
    get_property(folders GLOBAL PROPERTY PELKO_FOLDERS)
    foreach(folder IN LISTS folders)
        file(RELATIVE_PATH other ${PROJECT_SOURCE_DIR} ${folder})
        if(other MATCHES "^${path}/")
            list(FILTER sources EXCLUDE REGEX "/${other}/")
        endif()
    endforeach()
    set(${name_variable} ${name} PARENT_SCOPE)
    set(${sources_variable} ${sources} PARENT_SCOPE)
endfunction()

function(_pelko_configure target precompiled)
    cmake_parse_arguments(arg "" "" "SOURCES;PROGRAMS;USES;PACKAGES" ${ARGN})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    target_precompile_headers(${target} REUSE_FROM ${precompiled})
    target_link_libraries(${target} PUBLIC ${arg_USES})
    foreach(package IN LISTS arg_PACKAGES)
        if(package IN_LIST PELKO_ARCHIVED_PACKAGES)
            _pelko_archived_package(${package})
            target_link_libraries(${target} PRIVATE PelkoPackage::${package})
            continue()
        endif()
        if(NOT TARGET PkgConfig::${package})
            pkg_check_modules(${package} REQUIRED QUIET IMPORTED_TARGET GLOBAL ${package})
        endif()
        target_link_libraries(${target} PRIVATE PkgConfig::${package})
    endforeach()
endfunction()

# A third-party library that a program holds, as the target PelkoArchive::<name>, linked from its
# archive. Whoever links it keeps its symbols to itself, so that a library of the system which brings
# its own copy uses that one.
function(pelko_archived_library name)
    if(TARGET PelkoArchive::${name})
        return()
    endif()
    find_library(archive_of_${name} NAMES lib${name}.a ${ARGN} REQUIRED NO_CACHE)
    add_library(PelkoArchive::${name} INTERFACE IMPORTED GLOBAL)
    target_link_libraries(PelkoArchive::${name} INTERFACE ${archive_of_${name}})
    target_link_options(PelkoArchive::${name} INTERFACE LINKER:--exclude-libs=lib${name}.a)
endfunction()

# A pkg-config module whose own libraries are linked from their archives; what they use in turn is
# linked as usual.
function(_pelko_archived_package package)
    if(TARGET PelkoPackage::${package})
        return()
    endif()
    pkg_check_modules(${package} REQUIRED QUIET ${package})
    add_library(PelkoPackage::${package} INTERFACE IMPORTED GLOBAL)
    target_include_directories(PelkoPackage::${package} INTERFACE ${${package}_INCLUDE_DIRS})
    target_compile_options(PelkoPackage::${package} INTERFACE ${${package}_CFLAGS_OTHER})
    foreach(library IN LISTS ${package}_STATIC_LIBRARIES)
        if(library IN_LIST ${package}_LIBRARIES)
            pelko_archived_library(${library} HINTS ${${package}_LIBRARY_DIRS})
            target_link_libraries(PelkoPackage::${package} INTERFACE PelkoArchive::${library})
        else()
            target_link_libraries(PelkoPackage::${package} INTERFACE ${library})
        endif()
    endforeach()
endfunction()

include(GoogleTest)

# Three sets of precompiled headers serve all targets: for the programs, for what a module holds
# (position-independent code), and for the tests.
set(common_headers
    <algorithm> <array> <atomic> <chrono> <cstdint> <deque> <expected> <filesystem> <functional>
    <map> <memory> <mutex> <optional> <ranges> <set> <span> <string> <string_view> <unordered_map>
    <unordered_set> <utility> <variant> <vector> <fmt/format.h>)
file(CONFIGURE OUTPUT empty.cpp CONTENT "")
add_library(pelko_headers OBJECT ${CMAKE_BINARY_DIR}/empty.cpp)
target_precompile_headers(pelko_headers PRIVATE ${common_headers})
add_library(pelko_module_headers OBJECT ${CMAKE_BINARY_DIR}/empty.cpp)
target_precompile_headers(pelko_module_headers PRIVATE ${common_headers})
set_target_properties(pelko_module_headers PROPERTIES POSITION_INDEPENDENT_CODE ON)
if(PELKO_TESTS)
    add_library(pelko_test_headers OBJECT ${CMAKE_BINARY_DIR}/empty.cpp)
    target_precompile_headers(pelko_test_headers PRIVATE ${common_headers} <gmock/gmock.h>)
    target_compile_options(pelko_test_headers PRIVATE -O0)
    target_link_libraries(pelko_test_headers PRIVATE GTest::gmock)
endif()
