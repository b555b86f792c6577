/*
 * Turns the sampler's registry and process table into finished group records. build_app_groups
 * resolves the pids of each registry entry against the table, splits them into own and other
 * members, and gives each non-empty list to build_group. That folds the members into totals, picks
 * the lead, workspace and role, and calls build_tree for the parent links. Member lists hold
 * pointers into the process table and not copies, so the table must stay unchanged until the
 * groups are built. The groups are ordered by footprint at the very end, once their totals are
 * known.
 */
#include "scoring/grouping.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "common/arith.hpp"
#include "common/text.hpp"
#include "process_meta/process_role.hpp"
#include "scoring/scoring.hpp"

namespace tembrix::scoring {

namespace {

using Pid = std::int32_t;
using Members = std::vector<const ProcessSample*>;

constexpr std::string_view kOwnKeyPrefix = "tembrix-own:";

// A name made only of whitespace counts as no name. Any other name comes back as it was, with its
// outer spaces kept.
std::optional<std::string> non_blank(std::optional<std::string> name) {
    if (!name || text::trim_unicode(*name).empty()) return std::nullopt;
    return name;
}

// Links are judged inside the group only: a member whose parent is also a member is a child, any
// other member is a root. The parent outside the group that started the most roots becomes the
// external parent.
ProcessTree build_tree(const Members& members, const ProcessTable& table,
                       const platform::ProcessPlatform& plat) {
    std::unordered_set<Pid> member_pids;
    for (const ProcessSample* m : members) member_pids.insert(m->pid);

    ProcessTree tree;
    std::unordered_map<Pid, std::uint64_t> child_counts;
    std::map<Pid, std::uint64_t> root_counts;  // ordered: ties go to the smaller parent pid
    for (const ProcessSample* m : members) {
        if (member_pids.contains(m->parent_pid)) {
            ++child_counts[m->parent_pid];
        } else {
            tree.root_pids.push_back(m->pid);
            // A parent pid below 1 gets no vote as external parent, though the process still
            // counts as a root.
            if (m->parent_pid >= 1) ++root_counts[m->parent_pid];
        }
    }
    std::sort(tree.root_pids.begin(), tree.root_pids.end());

    std::uint64_t best = 0;
    for (const auto& [parent, count] : root_counts) {
        if (count > best) {
            best = count;
            tree.external_parent_pid = parent;
        }
    }
    if (tree.external_parent_pid) {
        const Pid parent = *tree.external_parent_pid;
        // The table is asked before the platform. A parent that is tracked but has a blank name
        // stays unnamed, as the platform is asked only for untracked ones.
        if (const auto it = table.find(parent); it != table.end()) {
            tree.external_parent_name = non_blank(it->second.name);
        } else {
            tree.external_parent_name = non_blank(plat.name(parent));
        }
    }

    // Depth counts processes, the member itself included: a root has depth 1 and its child depth
    // 2. The walk ends at the first parent outside the group.
    for (const ProcessSample* m : members) {
        std::uint32_t depth = 0;
        // Parent links can form a loop. With 5 under 7 and 7 under 5, the second visit to 5 ends
        // the walk at depth 2 instead of running forever.
        std::unordered_set<Pid> visited;
        Pid pid = m->pid;
        while (visited.insert(pid).second) {
            ++depth;
            const auto it = table.find(pid);
            if (it == table.end()) break;
            pid = it->second.parent_pid;
            if (!member_pids.contains(pid)) break;
        }
        tree.max_depth = std::max(tree.max_depth, depth);
    }

    // A leaf is a member that no other member names as its parent, so a lone process is both root
    // and leaf.
    tree.leaf_count = static_cast<std::uint64_t>(
        std::count_if(members.begin(), members.end(), [&](const ProcessSample* m) { return !child_counts.contains(m->pid); }));
    return tree;
}

// Only the order of the ranks matters to build_group: a found workspace beats an inherited one,
// and both beat any other kind.
int workspace_rank(const WorkspaceMatch& workspace) {
    switch (workspace.kind) {
        case WorkspaceMatch::kKindFound:
            return 3;
        case WorkspaceMatch::kKindInherited:
            return 2;
        default:
            return 0;
    }
}

// The recorded arguments are preferred. Without them the executable path serves as both the
// program and its single argument, and with neither there is no command.
std::optional<LaunchCommand> launch_command_of(const ProcessSample& lead) {
    if (!lead.args.empty()) return LaunchCommand{lead.args.front(), lead.args, lead.env_flags, lead.working_directory,
                                                     lead.start_directory};
    if (!lead.executable_path.empty()) {
        return LaunchCommand{lead.executable_path, {lead.executable_path}, lead.env_flags, lead.working_directory,
                             lead.start_directory};
    }
    return std::nullopt;
}

// Members must not be empty, since the lead and the best role are dereferenced unchecked;
// build_app_groups tests this before each call. The key is passed apart from the entry because an
// own group has a different key.
AppGroup build_group(const std::string& key, const GroupRegistryEntry& entry, const Members& members,
                     const ProcessTable& table, const platform::ProcessPlatform& plat) {
    AppGroup group;
    group.key = key;
    group.archetype = entry.archetype;

    const ProcessSample* lead = nullptr;
    for (const ProcessSample* m : members) {
        // These four lists run in parallel: the same index means the same process in each.
        group.pids.push_back(m->pid);
        group.identities.push_back({m->pid, m->start_time_us});
        group.footprints.push_back(m->footprint_bytes);
        group.parent_pids.push_back(m->parent_pid);
        group.footprint_bytes = saturating_add(group.footprint_bytes, m->footprint_bytes);
        group.peak_footprint_bytes = saturating_add(group.peak_footprint_bytes, m->peak_footprint_bytes);
        // NaN counts as 0 as well: it must not poison the group's total.
        group.cpu_percent += m->cpu_percent > 0.0 ? m->cpu_percent : 0.0;
        group.frontmost_count += m->frontmost ? 1 : 0;
        group.background_count += m->background ? 1 : 0;
        // On equal footprints the later member becomes the lead.
        if (lead == nullptr || m->footprint_bytes >= lead->footprint_bytes) lead = m;
        group.age_secs = std::max(group.age_secs, m->age_secs);
    }

    group.process_tree = build_tree(members, table, plat);
    group.lead_pid = lead->pid;

    // Starting at 0 and comparing with >= lets the last member of the highest rank win: ranks 2,
    // 3, 3 take the third member's workspace.
    int taken_rank = 0;
    for (const ProcessSample* m : members) {
        const int rank = workspace_rank(m->workspace);
        if (rank >= taken_rank) {
            taken_rank = rank;
            group.workspace = m->workspace;
        }
    }

    std::vector<const FootprintHistory*> histories;
    histories.reserve(members.size());
    for (const ProcessSample* m : members) histories.push_back(&m->history);
    const std::vector<const FootprintSample*> merged = merge_histories(histories);
    group.slope_1m = window_slope(merged, kWindow1mMs);
    group.slope_5m = window_slope(merged, kWindow5mMs);
    group.slope_15m = window_slope(merged, kWindow15mMs);
    group.trend_span_ms = observed_span_ms(merged, kWindow15mMs);
    // The change is measured over the span found just above, so the span has to be set first.
    group.trend_change_mib = observed_change_mib(histories, group.trend_span_ms);

    std::optional<process_meta::RoleRank> best;
    for (const ProcessSample* m : members) {
        process_meta::RoleRank rank = process_meta::classify_process_role(entry.archetype, *m);
        // A rank replaces the best unless the best is greater, so the last of equal ranks gives
        // the role.
        if (!best || !(*best > rank)) best = std::move(rank);
    }
    group.role = std::move(best->role);
    group.display_name = process_meta::process_role_label(group.role, entry.label);

    group.bundle_id = lead->bundle_id;
    group.executable_path = lead->executable_path;
    group.launch_command = launch_command_of(*lead);
    return group;
}

}  // namespace

std::string own_group_key(std::string_view key) {
    std::string own(kOwnKeyPrefix);
    own += key;
    return own;
}

std::vector<AppGroup> build_app_groups(const process_meta::ProcessSampler& sampler) { return build_app_groups(sampler, {}); }

std::vector<AppGroup> build_app_groups(const process_meta::ProcessSampler& sampler, const OwnProcessTest& own) {
    const ProcessTable& table = sampler.process_table;
    std::vector<AppGroup> groups;
    groups.reserve(sampler.group_registry.size());
    for (const auto& [key, entry] : sampler.group_registry) {
        Members members;
        Members own_members;
        for (const Pid pid : entry.pids) {
            const auto it = table.find(pid);
            // A registry pid is skipped when its process has left the table or now carries another
            // group's key.
            if (it == table.end() || it->second.app_group_key != key) continue;
            (own && own(it->second) ? own_members : members).push_back(&it->second);
        }
        if (!members.empty()) groups.push_back(build_group(key, entry, members, table, *sampler.platform));
        if (!own_members.empty()) {
            // The prefix is repeated while the registry holds the key: if "tembrix-own:editor" is
            // taken, "tembrix-own:tembrix-own:editor" is tried next.
            std::string own_key = own_group_key(key);
            while (sampler.group_registry.contains(own_key)) own_key.insert(kOwnKeyPrefix.size(), kOwnKeyPrefix);
            groups.push_back(build_group(own_key, entry, own_members, table, *sampler.platform));
            groups.back().own = true;
        }
    }
    // Largest first, sorted through their indexes: a group is a large record, and a sort would
    // move each one many times over.
    std::vector<std::size_t> order(groups.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) {
        return groups[a].footprint_bytes > groups[b].footprint_bytes;
    });
    std::vector<AppGroup> sorted;
    sorted.reserve(groups.size());
    // Each index occurs once in the order, so no group is read after it has been moved out.
    for (const std::size_t i : order) sorted.push_back(std::move(groups[i]));
    return sorted;
}

// Pids missing from the table are skipped, so positions here need not match those in the group's
// pid list. The pointers refer into the table and last only as long as its entries.
std::vector<const FootprintHistory*> group_histories(const AppGroup& group, const ProcessTable& processes) {
    std::vector<const FootprintHistory*> histories;
    histories.reserve(group.pids.size());
    for (const std::int32_t pid : group.pids) {
        const auto found = processes.find(pid);
        if (found != processes.end()) histories.push_back(&found->second.history);
    }
    return histories;
}

}  // namespace tembrix::scoring
