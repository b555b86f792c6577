// The engine's standard output cut into reply lines, with a cap on what the app holds of it. A
// working engine writes one reply per request, so the app never holds more than one reply; an
// engine that writes a line without end, or lines nobody asked for, is cut off at the cap instead
// of growing the app's memory with it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tembrix::app_ui {

class ReplyLineReader {
public:
    explicit ReplyLineReader(std::size_t limit_bytes) : limit_(limit_bytes) {}

    // Takes more output. Once the bytes held (complete lines not taken yet and the line under
    // way) would pass the limit, everything held is dropped, and so is all later output until
    // `clear`: returns false from then on.
    bool feed(std::string_view bytes);
    // The oldest complete line, without its line feed.
    [[nodiscard]] std::optional<std::string> next_line();
    // After the stream has ended: the last line, which has no line feed, if any bytes are left.
    [[nodiscard]] std::optional<std::string> take_rest();
    // Forgets everything, the overflow included: for the output of a new engine.
    void clear();

    [[nodiscard]] bool overflowed() const { return overflowed_; }
    [[nodiscard]] std::size_t held_bytes() const { return held_.size() - start_; }
    [[nodiscard]] std::size_t limit_bytes() const { return limit_; }

private:
    std::size_t limit_;
    std::string held_;
    std::size_t start_ = 0;    // where the oldest line not taken begins
    std::size_t scanned_ = 0;  // from start_, bytes known to hold no line feed
    bool overflowed_ = false;
};

}  // namespace tembrix::app_ui
