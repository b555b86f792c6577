/*
 * Trims a name and gives it to the calling thread through pthreads.
 */
#include "platform/thread_name.hpp"

#include <pthread.h>

#include <string>

#include "common/text.hpp"

namespace tembrix::platform {

void set_current_thread_name(std::string_view name) {
    constexpr std::size_t kSystemLimit = 15;
    // The copy adds the terminating null that a view may lack.
    const std::string cut(text::cut_at_char_boundary(name, kSystemLimit));
    (void)::pthread_setname_np(::pthread_self(), cut.c_str());
}

}  // namespace tembrix::platform
