/*
 * Logs a message that contains line breaks and an escape byte, and expects a single line on stderr
 * with them spelled out.
 */
#include "base/log.h"

#include <gtest/gtest.h>

namespace pelko {
namespace {

TEST(Log, WhatAnotherProgramSentCannotStartALineOfItsOwn) {
    testing::internal::CaptureStderr();
    log_line("pelko-remote: dropped a message: {}", "expected \"}\"\npelko: forged\r\x1b[1A");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "pelko-remote: dropped a message: expected \"}\"\\npelko: forged\\r\\u001b[1A\n");
}

}  // namespace
}  // namespace pelko
