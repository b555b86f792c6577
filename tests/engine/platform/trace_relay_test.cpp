// The relay between a traced program's FIFO and the tracer's interpreter, on plain pipes: the
// program's writes always complete, whatever the interpreter does with its input, and what the
// interpreter takes arrives whole and in order.
#include "platform/trace_relay.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/unique_fd.hpp"

namespace tembrix::platform {
namespace {

using namespace std::chrono_literals;

struct RelayPipe {
    UniqueFd read;
    UniqueFd write;
};

RelayPipe relay_pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Bytes no compressor of the pipe could mistake for another stretch of them.
std::string numbered_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    unsigned state = 2463534242U;
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state);
    }
    return bytes;
}

bool write_whole(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// Reads to the end, `chunk` bytes at a time with `pause` between reads.
std::string read_to_end(int fd, std::size_t chunk, std::chrono::milliseconds pause) {
    std::string got;
    std::string buffer(chunk, '\0');
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0) return got;
        got.append(buffer.data(), static_cast<std::size_t>(n));
        if (pause > 0ms) std::this_thread::sleep_for(pause);
    }
}

// The program writes more than both pipes hold, so it only gets through when the relay moves its
// bytes on or drops them. The relay's input keeps a writer of the engine's open until the end, as
// the engine holds the FIFO's write end.
TEST(TraceRelay, TheProgramNeverWaitsForGoodOnTheInterpreter) {
    enum class Interpreter {
        Reads,         // takes everything as it comes
        ReadsSlowly,   // takes a little at a time, for longer in all than the stall bound
        Closes,        // has gone before the program writes
        NeverReads,    // alive, its input open, but takes nothing (a stopped process)
    };
    struct Case {
        const char* name;
        Interpreter interpreter;
        std::chrono::milliseconds stall_bound;
        bool dropped;
        bool stalled;
    };
    const Case cases[] = {
        {"an interpreter that reads", Interpreter::Reads, kReaderStallBound, false, false},
        // 1024 reads with a pause of 5 ms take over 5 s: only each byte taken renewing the bound
        // keeps a slow interpreter from being taken for gone.
        {"a slow interpreter", Interpreter::ReadsSlowly, 2000ms, false, false},
        {"an interpreter that has gone", Interpreter::Closes, kReaderStallBound, true, false},
        {"an interpreter that takes nothing", Interpreter::NeverReads, 200ms, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string written = numbered_bytes(1 << 20);
        RelayPipe program = relay_pipe();
        RelayPipe interpreter = relay_pipe();
        if (c.interpreter == Interpreter::Closes) interpreter.read.reset();
        TraceRelay relay(std::move(program.read), std::move(interpreter.write), c.stall_bound);

        std::string taken;
        std::thread reader;
        if (c.interpreter == Interpreter::Reads || c.interpreter == Interpreter::ReadsSlowly) {
            const bool slow = c.interpreter == Interpreter::ReadsSlowly;
            reader = std::thread([&taken, &interpreter, slow] {
                taken = read_to_end(interpreter.read.get(), slow ? 1024 : 65536, slow ? 5ms : 0ms);
            });
        }
        // A program stuck for good would hang here; the test's own time limit names that fault.
        EXPECT_TRUE(write_whole(program.write.get(), written));
        EXPECT_TRUE(relay.finish(clock::Deadline(60s)));
        program.write.reset();
        if (reader.joinable()) reader.join();

        EXPECT_EQ(relay.dropped(), c.dropped);
        EXPECT_EQ(relay.stalled(), c.stalled);
        if (!c.dropped) {
            EXPECT_TRUE(taken == written) << "took " << taken.size() << " of " << written.size() << " bytes";
        }
        if (c.interpreter == Interpreter::NeverReads) {
            // Its input was closed: one that comes back finds what it was given, in order, then the end.
            taken = read_to_end(interpreter.read.get(), 65536, 0ms);
            EXPECT_LT(taken.size(), written.size());
            EXPECT_TRUE(written.starts_with(taken));
        }
    }
}

}  // namespace
}  // namespace tembrix::platform
