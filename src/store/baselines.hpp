// Healthy baselines: what a group looked like at a given age in earlier healthy runs, the
// `baselines` table and the monitor's in-memory index of it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "store/store.hpp"

namespace tembrix {

struct BaselineRecord {
    std::string app_group_key;
    std::uint64_t uptime_bucket_secs = 0;
    std::uint64_t median_footprint_bytes = 0;
    std::uint64_t p90_footprint_bytes = 0;
    std::uint32_t healthy_run_count = 0;

    bool operator==(const BaselineRecord&) const = default;
};

// (app_group_key, uptime_bucket_secs)
using BaselineKey = std::pair<std::string, std::uint64_t>;

struct BaselineKeyHash {
    std::size_t operator()(const BaselineKey& key) const noexcept {
        const std::size_t h = std::hash<std::string>{}(key.first);
        return h ^ (std::hash<std::uint64_t>{}(key.second) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
};

using BaselineMap = std::unordered_map<BaselineKey, BaselineRecord, BaselineKeyHash>;
using BaselineKeySet = std::unordered_set<BaselineKey, BaselineKeyHash>;

// The monitor's index, shared behind a lock of its own (held by its owner, not here).
struct BaselineIndex {
    BaselineMap records;
    BaselineKeySet dirty;  // changed since the last save
};

// Every row of `baselines`; rows with unreadable values are left out. A median stored above its
// p90 reads as the p90.
[[nodiscard]] std::vector<BaselineRecord> load_baselines(Store& store);
// The rows of one group.
[[nodiscard]] std::vector<BaselineRecord> load_baselines_for_key(Store& store, const std::string& app_group_key);
// Records by key pair; a pair that comes twice keeps the later record.
[[nodiscard]] BaselineMap index_baselines(std::vector<BaselineRecord> records);
// Copies of the records of `keys` that `records` holds; missing pairs give nothing.
[[nodiscard]] std::vector<BaselineRecord> baseline_records_for_keys(const BaselineKeySet& keys,
                                                                    const BaselineMap& records);
// Inserts or replaces every record in one transaction. A record whose values do not fit the
// table's signed 64-bit columns is not written; a failed commit keeps none of the records.
void save_baselines(Store& store, const std::vector<BaselineRecord>& records);

}  // namespace tembrix
