#pragma once
// Running a piece of a test as an ordinary user: what root may do regardless of a file's mode
// (read it, enter its folder) is what such a test is about.
#include <sys/types.h>

#include <expected>
#include <functional>
#include <string>

namespace tembrix::test {

// Runs `body` as `uid` and gives what it returns: here when this process is not root's, else in a
// forked child that has become `uid` (and its group), holding that uid's machine-wide hold so that
// no other test's processes of the same uid run meanwhile. Why not, when it cannot become that
// user. A child that did not end normally adds a line saying so to what it gave.
[[nodiscard]] std::expected<std::string, std::string> as_ordinary_user(uid_t uid,
                                                                      const std::function<std::string()>& body);

}  // namespace tembrix::test
