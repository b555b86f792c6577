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

// Reads lines from a descriptor through a buffer of its own. A descriptor that is not open reads
// as the end of input; a read interrupted by a signal is retried.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    // Replaces `line` with the bytes up to and including the next line feed (or up to the end of
    // input); returns how many bytes that was, 0 at the end of input.
    [[nodiscard]] Result<std::size_t> read_line(std::string& line);

private:
    int fd_;
    std::array<char, kStreamBufferBytes> buffer_{};
    std::size_t start_ = 0;
    std::size_t end_ = 0;
};

// Writes all of `bytes` to the descriptor. A descriptor that is not open swallows the bytes (the
// reader has gone; nothing is lost that anyone could read); any other failure is an error.
[[nodiscard]] Status write_all_fd(int fd, std::string_view bytes);

enum class LoopEnd { EndOfInput, Quit };

// The request loop on two descriptors: drains the collector's updates before each read, answers
// each non-empty line with one flushed reply line, goes on after a line that does not decode,
// and ends after the quit command's reply or at the end of input. Errors: a failed read, invalid
// UTF-8 on input, a failed write.
[[nodiscard]] Result<LoopEnd> serve_requests(const app::BackendContext& context, int input_fd, int output_fd);

// The body of `tembrix ui-backend` on the process's standard input and output.
[[nodiscard]] Status run_ui_backend();

}  // namespace tembrix::service
