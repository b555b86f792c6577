// Writes and the writes a busy database keeps waiting: what a write's answer says, how a kept
// write is held and later written, and how the log names what was dropped or lost.
#include <algorithm>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "common/log.hpp"
#include "store/sql_support.hpp"
#include "store/store.hpp"

namespace tembrix {

namespace {

// The operation a write's `what` names first ("save_compact_history insert failed").
std::string operation_of(std::string_view what) { return std::string(what.substr(0, what.find(' '))); }

// "3 log_finding, 1 save_artifact_metadata"
std::string count_list(const std::vector<std::pair<std::string, std::size_t>>& counts) {
    std::string text;
    for (const auto& [operation, n] : counts) {
        if (!text.empty()) text += ", ";
        text += fmt::format("{} {}", n, operation);
    }
    return text;
}

// How many writes of each operation wait, in the order each operation first waited.
template <typename Deferred>
std::vector<std::pair<std::string, std::size_t>> kept_counts(const Deferred& deferred) {
    std::vector<std::pair<std::string, std::size_t>> counts;
    for (const auto& kept : deferred) {
        const std::string operation = operation_of(kept.what);
        const auto counted = std::ranges::find(counts, operation, &std::pair<std::string, std::size_t>::first);
        if (counted == counts.end()) {
            counts.emplace_back(operation, 1);
        } else {
            ++counted->second;
        }
    }
    return counts;
}

std::size_t total(const std::vector<std::pair<std::string, std::size_t>>& counts) {
    std::size_t n = 0;
    for (const auto& count : counts) n += count.second;
    return n;
}

}  // namespace

Status committed(const WriteResult& result) {
    if (!result) return std::unexpected(result.error());
    if (*result == WriteOutcome::Kept) return std::unexpected(Error("kept in memory until the busy database takes it"));
    return {};
}

Status accepted(const WriteResult& result) {
    if (!result) return std::unexpected(result.error());
    return {};
}

Store::State::~State() {
    if (deferred.empty() && dropped.empty()) return;
    // The last word on history that never reached the database: nothing may escape a destructor.
    try {
        std::string lost;
        if (!deferred.empty()) {
            lost = fmt::format("{} writes kept while the database was busy are lost with the connection to {}: {}",
                               deferred.size(), database, count_list(kept_counts(deferred)));
        }
        if (!dropped.empty()) {
            lost += fmt::format("{}{} writes were dropped while they waited: {}", lost.empty() ? "" : "; ",
                                total(dropped), count_list(dropped));
        }
        log::logger("tembrix::store")->warn("{}", lost);
    } catch (...) {
    }
}

WriteResult Store::defer(std::string_view what, Write write, std::string_view error) {
    State& state = *state_;
    if (state.deferred.size() >= kDeferredWritesLimit) {
        const std::string why = fmt::format("{}; {} writes already wait for the database, so this one is dropped",
                                            error, state.deferred.size());
        {
            const std::lock_guard lock(state.health_mutex);
            state.write_failure = StoreWriteFailure{.database = state.database, .cause = std::string(error)};
        }
        // The first drop of each operation is named at once; the rest are counted, and named with
        // it when the kept writes reach the database or are lost.
        const std::string operation = operation_of(what);
        const auto counted = std::ranges::find(state.dropped, operation, &std::pair<std::string, std::size_t>::first);
        if (counted == state.dropped.end()) {
            state.dropped.emplace_back(operation, 1);
            store_detail::warn(what, fmt::format("{}, as is any more {} write until it takes them", why, operation));
        } else {
            ++counted->second;
        }
        return std::unexpected(Error(why).context("writing " + state.database));
    }
    if (state.deferred.empty()) {
        store_detail::warn(what, fmt::format("{}; kept until the database takes it", error));
    }
    state.deferred.push_back(DeferredWrite{.what = std::string(what), .write = std::move(write)});
    log::logger("tembrix::store")
        ->debug("{} waits for the database ({} writes wait)", operation_of(what), state.deferred.size());
    return WriteOutcome::Kept;
}

WriteResult Store::write(std::string_view what, Write statements) {
    return with_connection([&](SQLite::Database& db) -> WriteResult {
        const bool brief = state_->wait.load() == StoreWait::Brief;
        // Behind writes that wait, a write waits too: the history keeps its order.
        if (brief && !state_->deferred.empty()) return defer(what, std::move(statements), "the database is busy");
        try {
            statements(db, *this);
            return WriteOutcome::Committed;
        } catch (const std::exception& e) {
            if (brief && database_was_busy(e)) {
                // Kept, not lost: the history is not said to go unsaved unless writes are dropped.
                state_->busy_met = true;
                return defer(what, std::move(statements), e.what());
            }
            return std::unexpected(note_write_failed(what, e));
        }
    });
}

void Store::retry_deferred_writes() {
    with_connection([&](SQLite::Database& db) {
        State& state = *state_;
        state.busy_met = false;
        if (state.deferred.empty()) return;
        // The wait in force may have been set for a wait of none a moment ago.
        apply_busy_timeout();
        // All in one transaction: hours of kept rows land in one commit rather than one each, and
        // only once the commit holds are they let go.
        try {
            db.exec("BEGIN IMMEDIATE");
        } catch (const std::exception& e) {
            if (database_was_busy(e)) {
                state.busy_met = true;
            } else {
                (void)note_write_failed("writing the kept writes failed", e);
            }
            return;
        }
        std::size_t written = 0;
        for (DeferredWrite& next : state.deferred) {
            try {
                next.write(db, *this);
                ++written;
            } catch (const std::exception& e) {
                // Refused for a reason of its own (the transaction holds the write lock, so the
                // database is not busy): trying it again would hold up every later write.
                (void)note_write_failed(next.what, e);
            }
        }
        try {
            db.exec("COMMIT");
        } catch (const std::exception& e) {
            if (database_was_busy(e)) state.busy_met = true;
            (void)note_write_failed("writing the kept writes failed", e);
            try {
                db.exec("ROLLBACK");
            } catch (const std::exception&) {
                // SQLite may already have rolled the transaction back on its own.
            }
            return;
        }
        const auto logger = log::logger("tembrix::store");
        if (state.dropped.empty()) {
            logger->info("the database took {} of the {} writes kept while it was busy", written, state.deferred.size());
        } else {
            logger->warn("the database took {} of the {} writes kept while it was busy; {} more were dropped while "
                         "they waited: {}",
                         written, state.deferred.size(), total(state.dropped), count_list(state.dropped));
        }
        state.deferred.clear();
        state.dropped.clear();
    });
}

std::size_t Store::deferred_writes() const {
    const std::lock_guard lock(state_->mutex);
    return state_->deferred.size();
}

}  // namespace tembrix
