#include "backend/reply_reader.hpp"

namespace tembrix::app_ui {

bool ReplyLineReader::feed(std::string_view bytes) {
    if (overflowed_) return false;
    if (bytes.size() > limit_ - held_bytes()) {
        overflowed_ = true;
        // Given back, not only emptied: the point is the memory.
        std::string().swap(held_);
        start_ = 0;
        scanned_ = 0;
        return false;
    }
    // Taken lines are dropped from the front only once they are half of what is held, so that
    // taking many short lines out of a large block stays linear.
    if (start_ > 0 && start_ >= held_.size() / 2) {
        held_.erase(0, start_);
        start_ = 0;
    }
    held_.append(bytes);
    return true;
}

std::optional<std::string> ReplyLineReader::next_line() {
    // Only bytes not scanned before are searched, so a reply of many megabytes that arrives in
    // small pieces is still read in linear time.
    const auto end = held_.find('\n', start_ + scanned_);
    if (end == std::string::npos) {
        scanned_ = held_.size() - start_;
        return std::nullopt;
    }
    std::string line = held_.substr(start_, end - start_);
    start_ = end + 1;
    scanned_ = 0;
    if (start_ == held_.size()) {
        held_.clear();
        start_ = 0;
    }
    return line;
}

std::optional<std::string> ReplyLineReader::take_rest() {
    if (auto line = next_line()) return line;
    if (held_bytes() == 0) return std::nullopt;
    std::string rest = held_.substr(start_);
    held_.clear();
    start_ = 0;
    scanned_ = 0;
    return rest;
}

void ReplyLineReader::clear() {
    std::string().swap(held_);
    start_ = 0;
    scanned_ = 0;
    overflowed_ = false;
}

}  // namespace tembrix::app_ui
