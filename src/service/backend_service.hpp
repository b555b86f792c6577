// The `ui-backend` service: start-up of the shared state and the collector thread, and the
// request loop that answers every non-empty request line with one reply line.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "app/service_state.hpp"
#include "common/error.hpp"

namespace tembrix::service {

inline constexpr std::size_t kStreamBufferBytes = 8192;
inline constexpr std::string_view kInvalidUtf8Message = "stream did not contain valid UTF-8";
// The longest request line served, line feed not counted: far above any real request (the
// largest carries one group key), and the most the service ever holds of a line.
inline constexpr std::size_t kMaxRequestLineBytes = 1 << 20;
inline constexpr std::string_view kLineTooLongMessage = "line longer than 1048576 bytes";

enum class LineStatus {
    Line,     // a line, its line feed included when it had one
    TooLong,  // a line past kMaxRequestLineBytes, read to its end and dropped
    End,      // the end of input, or a stop request
};

// Reads lines from a descriptor through a buffer of its own. A descriptor that is not open, and a
// terminal that has gone, read as the end of input; a read interrupted by a signal is retried. With a stop descriptor, the
// reader waits on both and ends as at the end of input once the stop descriptor is readable.
class LineReader {
public:
    explicit LineReader(int fd, int stop_fd = -1) : fd_(fd), stop_fd_(stop_fd) {}
    // Replaces `line` with the bytes up to and including the next line feed (or up to the end of
    // input). A line longer than kMaxRequestLineBytes is not kept: its bytes are dropped as they
    // arrive, `line` is left empty, and the status says so once the line has ended.
    [[nodiscard]] Result<LineStatus> read_line(std::string& line);
    // Whether the last End came from the stop descriptor.
    [[nodiscard]] bool stopped() const { return stopped_; }

private:
    // Waits for input or a stop; false when stopped.
    [[nodiscard]] Result<bool> wait_for_input();

    int fd_;
    int stop_fd_;
    bool at_end_ = false;
    bool stopped_ = false;
    std::array<char, kStreamBufferBytes> buffer_{};
    std::size_t start_ = 0;
    std::size_t end_ = 0;
};

// Writes all of `bytes` to the descriptor. A descriptor that is not open, and a terminal that has
// gone, swallow the bytes (the reader has gone; nothing is lost that anyone could read); any
// other failure is an error.
[[nodiscard]] Status write_all_fd(int fd, std::string_view bytes);

enum class WriteEnd { Written, Stopped };
// The same, giving up with Stopped once `stop_fd` (if not -1) is readable while the descriptor
// has no room: a reader that stopped reading never keeps a stop request from ending the service.
[[nodiscard]] Result<WriteEnd> write_all_fd(int fd, std::string_view bytes, int stop_fd);

enum class LoopEnd { EndOfInput, Quit, Stopped };

// The request loop on two descriptors: answers each non-empty line with one flushed reply line,
// taking in the collector's newest published state after the line is read and before its reply
// is made, goes on after a line that does not decode or is too long, and ends after the quit
// command's reply, at the end of input, or when `stop_fd` (if any) becomes readable, also while a
// reply waits for a reader that stopped reading. Errors: a failed read, a failed write.
[[nodiscard]] Result<LoopEnd> serve_requests(const app::BackendContext& context, int input_fd, int output_fd,
                                             int stop_fd = -1);

// The body of `tembrix ui-backend` on the process's standard input and output. SIGTERM, SIGINT
// and SIGHUP end it as the end of input does.
[[nodiscard]] Status run_ui_backend();

}  // namespace tembrix::service
