// Deleting old history rows and compacting the database. Each operation logs its own WARN
// line on failure and returns; the number of deleted rows is not used.
#pragma once

#include <cstdint>

#include "store/store.hpp"

namespace tembrix {

void delete_old_compact_history(Store& store, std::int64_t cutoff_ms);
void delete_old_findings(Store& store, std::int64_t cutoff_ms);
void delete_old_actions(Store& store, std::int64_t cutoff_ms);
void vacuum(Store& store);

}  // namespace tembrix
