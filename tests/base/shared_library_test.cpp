/*
 * Opens the C library by name through the dynamic loader and calls a function found in it, then
 * checks that a library or function that cannot be found gives an error value naming what was
 * asked for.
 */
#include "base/shared_library.h"

#include <gmock/gmock.h>

#include <cstring>

namespace pelko {
namespace {

using testing::HasSubstr;

TEST(SharedLibrary, GivesTheFunctionsOfALibraryOpenedByName) {
    const auto library = SharedLibrary::open("libc.so.6");
    ASSERT_TRUE(library) << library.error().message;
    const auto length = library->function<decltype(std::strlen)>("strlen");
    ASSERT_TRUE(length) << length.error().message;
    // The result wraps the function, so it is dereferenced before the call; the assertion above
    // stops the test before an empty result could be used.
    EXPECT_EQ((*length)("four"), 4u);
}

TEST(SharedLibrary, SaysWhatIsMissingInTheLoadersWords) {
    const auto absent = SharedLibrary::open("libpelko-absent.so.1");
    ASSERT_FALSE(absent);
    EXPECT_THAT(absent.error().message, HasSubstr("libpelko-absent.so.1"));
    EXPECT_THAT(absent.error().message, HasSubstr("cannot open shared object file"));

    const auto library = SharedLibrary::open("libc.so.6");
    ASSERT_TRUE(library);
    const auto missing = library->function<void()>("pelko_absent_function");
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.error().message, HasSubstr("pelko_absent_function"));
}

}  // namespace
}  // namespace pelko
