/*
 * Checks how an Error renders its chain of contexts, and how system error numbers become text
 * ending in the code.
 */
#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "common/error.hpp"

namespace tembrix {
namespace {

TEST(ErrorChain, ToStringJoinsOutermostFirst) {
    const Error inner = os_error(ENOENT);
    // Returns a new outer error; the checks below show that inner keeps its own text.
    const Error outer = inner.context("reading /tmp/config.json");
    EXPECT_EQ(inner.to_string(), "No such file or directory (os error 2)");
    EXPECT_EQ(outer.to_string(), "reading /tmp/config.json: No such file or directory (os error 2)");
    EXPECT_EQ(outer.message(), "reading /tmp/config.json");
    EXPECT_EQ(outer.causes(), std::vector<std::string>{"No such file or directory (os error 2)"});

    const Error three = Error("c").context("b").context("a");
    EXPECT_EQ(three.to_string(), "a: b: c");
    EXPECT_EQ(three.causes(), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(Error("alone").to_string(), "alone");
    EXPECT_TRUE(Error("alone").causes().empty());
}

TEST(ErrorChain, OsErrorTextEndsWithItsCode) {
    EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
    EXPECT_EQ(os_error(EPIPE).to_string(), "Broken pipe (os error 32)");
    // Set directly before the call, because other library calls may overwrite errno.
    errno = EEXIST;
    EXPECT_EQ(last_os_error().to_string(), "File exists (os error 17)");
    // The wording for an unknown number depends on the C library, so only the suffix is compared.
    EXPECT_TRUE(os_error_text(123456).ends_with(" (os error 123456)"));
}

}  // namespace
}  // namespace tembrix
