// The engine's one error value: a message with a chain of context messages, outermost first.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace tembrix {

class Error {
public:
    explicit Error(std::string message);

    // Wraps this error in an outer context message ("reading <path>").
    [[nodiscard]] Error context(std::string outer) &&;
    [[nodiscard]] Error context(std::string outer) const &;

    // The outermost message.
    [[nodiscard]] const std::string& message() const { return chain_.front(); }
    // The messages under the outermost one, nearest first.
    [[nodiscard]] std::vector<std::string> causes() const;
    // Outermost message first, then each cause, joined by ": ".
    [[nodiscard]] std::string to_string() const;
    // The text the process entry prints after "Error: ": the message, then a "Caused by:" block.
    [[nodiscard]] std::string report() const;

    [[nodiscard]] const std::vector<std::string>& chain() const { return chain_; }

private:
    std::vector<std::string> chain_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// An operating-system error: "<system message> (os error <code>)".
[[nodiscard]] Error os_error(int code);
// os_error of the current errno.
[[nodiscard]] Error last_os_error();
[[nodiscard]] std::string os_error_text(int code);

}  // namespace tembrix
