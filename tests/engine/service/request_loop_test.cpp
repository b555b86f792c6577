// The request loop in process, on pipes: which state a reply shows, and how the loop ends.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/format_bytes.hpp"
#include "engine/app/service_state_fixture.hpp"
#include "platform/unique_fd.hpp"
#include "service/backend_service.hpp"

namespace tembrix::service {
namespace {

using app::testing::ServiceHome;
using platform::UniqueFd;

constexpr std::uint64_t kGiB = 1ULL << 30;

struct Pipe {
    UniqueFd read;
    UniqueFd write;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
        read.reset(fds[0]);
        write.reset(fds[1]);
    }
};

// serve_requests on its own thread, fed and read through pipes.
class Loop {
public:
    explicit Loop(const app::BackendContext& context)
        : thread_([this, &context] {
              ended_ = serve_requests(context, input_.read.get(), output_.write.get(), stop_.read.get());
              const std::lock_guard lock(mutex_);
              finished_ = true;
              done_.notify_all();
          }) {}
    ~Loop() {
        input_.write.reset();
        if (thread_.joinable()) thread_.join();
    }
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    // Sends one line and waits (generously) for its reply line.
    std::optional<std::string> request(const std::string& line) {
        const std::string bytes = line + "\n";
        if (::write(input_.write.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return std::nullopt;
        for (;;) {
            if (const auto newline = pending_.find('\n'); newline != std::string::npos) {
                std::string reply = pending_.substr(0, newline);
                pending_.erase(0, newline + 1);
                return reply;
            }
            pollfd fd{output_.read.get(), POLLIN, 0};
            if (::poll(&fd, 1, 120'000) <= 0) return std::nullopt;
            char buffer[65536];
            const ssize_t got = ::read(output_.read.get(), buffer, sizeof buffer);
            if (got <= 0) return std::nullopt;
            pending_.append(buffer, static_cast<std::size_t>(got));
        }
    }
    void send(const std::string& line) {
        const std::string bytes = line + "\n";
        ASSERT_EQ(::write(input_.write.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Shrinks the reply pipe to its smallest: its capacity in bytes.
    int shrink_output() { return ::fcntl(output_.write.get(), F_SETPIPE_SZ, 4096); }
    void request_stop() { ASSERT_EQ(::write(stop_.write.get(), "x", 1), 1); }
    std::optional<Result<LoopEnd>> join() {
        thread_.join();
        return ended_;
    }
    // Joins once the loop has ended by itself within `bound`; otherwise reads its replies away so
    // that it can end at all, and says it had not.
    bool ended_within(std::chrono::seconds bound) {
        std::unique_lock lock(mutex_);
        const bool ended = done_.wait_for(lock, bound, [this] { return finished_; });
        lock.unlock();
        if (!ended) {
            input_.write.reset();
            while (!finished()) {
                char buffer[65536];
                pollfd fd{output_.read.get(), POLLIN, 0};
                if (::poll(&fd, 1, 100) > 0 && ::read(output_.read.get(), buffer, sizeof buffer) <= 0) break;
            }
        }
        thread_.join();
        return ended;
    }
    [[nodiscard]] const std::optional<Result<LoopEnd>>& result() const { return ended_; }

private:
    bool finished() {
        const std::lock_guard lock(mutex_);
        return finished_;
    }
    Pipe input_;
    Pipe output_;
    Pipe stop_;
    std::string pending_;
    std::optional<Result<LoopEnd>> ended_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread thread_;
};

app::MonitorState state_with_available(std::uint64_t available) {
    app::MonitorState state;
    state.total_ram_bytes = 16 * kGiB;
    state.available_ram_bytes = available;
    return state;
}

std::string headroom_of(const std::optional<std::string>& reply) {
    if (!reply) return "no reply";
    return nlohmann::json::parse(*reply).at("snapshot").at("systemState").at("headroomLabel").get<std::string>();
}

std::string headroom_for(std::uint64_t available) {
    return format_bytes(available) + " available of " + format_bytes(16 * kGiB);
}

// A reply shows the newest state the collector published before its request was read: states
// published while the loop waited, more of them than the channel holds, or one published after
// the previous reply.
TEST(RequestLoop, ReplyShowsTheNewestStatePublishedBeforeTheRequest) {
    const ServiceHome home;
    const app::BackendContext context = home.context();
    for (const std::uint64_t gib : {1, 2, 3}) {
        ASSERT_NE(context.update_rx->try_send(state_with_available(gib * kGiB)), SendResult::Closed);
    }
    Loop loop(context);
    EXPECT_EQ(headroom_of(loop.request(R"({"kind":"getSnapshot"})")), headroom_for(3 * kGiB));

    ASSERT_EQ(context.update_rx->try_send(state_with_available(5 * kGiB)), SendResult::Sent);
    EXPECT_EQ(headroom_of(loop.request(R"({"kind":"getSnapshot"})")), headroom_for(5 * kGiB));
    EXPECT_EQ(headroom_of(loop.request(R"({"kind":"getSnapshot"})")), headroom_for(5 * kGiB))
        << "with nothing new, the held state stays";
}

// The stop descriptor ends the loop as the end of input does, with the input still open.
TEST(RequestLoop, StopRequestEndsTheLoop) {
    const ServiceHome home;
    const app::BackendContext context = home.context();
    Loop loop(context);
    ASSERT_TRUE(loop.request(R"({"kind":"getSnapshot"})"));
    loop.request_stop();
    const auto ended = loop.join();
    ASSERT_TRUE(ended && *ended);
    EXPECT_EQ(**ended, LoopEnd::Stopped);
}

// A reader that stopped reading holds a reply in a full pipe: a stop request still ends the loop.
TEST(RequestLoop, StopRequestEndsTheLoopWhileAReplyWaitsForItsReader) {
    const ServiceHome home;
    const app::BackendContext context = home.context();
    Loop loop(context);
    const int capacity = loop.shrink_output();
    ASSERT_GT(capacity, 0);
    const auto first = loop.request(R"({"kind":"getSnapshot"})");
    ASSERT_TRUE(first);
    ASSERT_FALSE(first->empty());
    // Replies enough to fill the pipe four times over, none of them read.
    const std::size_t unread = 4 * static_cast<std::size_t>(capacity) / first->size() + 2;
    for (std::size_t i = 0; i < unread; ++i) loop.send(R"({"kind":"getSnapshot"})");
    loop.request_stop();
    ASSERT_TRUE(loop.ended_within(std::chrono::seconds(60))) << "the loop waited on its reader past the stop";
    ASSERT_TRUE(loop.result() && *loop.result());
    EXPECT_EQ(**loop.result(), LoopEnd::Stopped);
}

}  // namespace
}  // namespace tembrix::service
