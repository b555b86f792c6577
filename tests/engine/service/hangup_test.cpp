// The service's requests and replies on a terminal that goes away (its window closed): the hangup
// is the end of input and a reply under way is dropped, so the service ends in order as it does
// when its input closes, whichever of the failed call and the terminal's SIGHUP comes first.
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/unique_fd.hpp"
#include "service/backend_service.hpp"

namespace tembrix::service {
namespace {

TEST(TerminalHangup, AClosedTerminalReadsAsTheEndOfInput) {
    struct Case {
        const char* name;
        std::string typed;  // and read, before the terminal closes
    };
    const Case cases[] = {
        {"at once", ""},
        {"after a request", "{\"kind\":\"getSnapshot\"}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int master_fd = -1;
        int slave_fd = -1;
        termios raw{};
        ::cfmakeraw(&raw);
        ASSERT_EQ(::openpty(&master_fd, &slave_fd, nullptr, &raw, nullptr), 0);
        platform::UniqueFd master(master_fd);
        const platform::UniqueFd slave(slave_fd);
        LineReader reader(slave.get());
        std::string line;
        if (!c.typed.empty()) {
            ASSERT_EQ(::write(master.get(), c.typed.data(), c.typed.size()), static_cast<ssize_t>(c.typed.size()));
            const auto got = reader.read_line(line);
            ASSERT_TRUE(got) << got.error().to_string();
            EXPECT_EQ(*got, LineStatus::Line);
            EXPECT_EQ(line, c.typed);
        }

        master.reset();
        // A reply under way when the terminal went has no one left to read it.
        const Status replied = write_all_fd(slave.get(), "{\"kind\":\"snapshot\"}\n");
        EXPECT_TRUE(replied) << "the hangup was taken for a failure: " << replied.error().to_string();
        const auto end = reader.read_line(line);
        ASSERT_TRUE(end) << "the hangup was taken for a failure: " << end.error().to_string();
        EXPECT_EQ(*end, LineStatus::End);
    }
}

}  // namespace
}  // namespace tembrix::service
