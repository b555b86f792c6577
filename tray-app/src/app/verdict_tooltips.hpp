// The verdict explanations: the catalog read from the VerdictTooltips.txt resource, and the
// stores that remember which explanations the user has dismissed.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

class QSettings;

namespace tembrix::app_ui {

// One explanation of a warning verdict. `id` is the verdict's string value and the name of
// the resource section the entry came from. Any text may be empty.
struct VerdictTooltip {
    std::string id;
    std::string title;
    std::string meaning;  // shown under "Means"
    std::string wrong;    // shown under "False positive"
    std::string posture;  // shown under "Posture"

    bool operator==(const VerdictTooltip&) const = default;
};

// The explanations by id; each key equals its entry's `id`. An empty catalog is valid: the
// popover then shows no verdict card and the help window only its heading.
struct VerdictTooltipCatalog {
    std::map<std::string, VerdictTooltip, std::less<>> tooltips;

    bool operator==(const VerdictTooltipCatalog&) const = default;

    // The catalog of the app's own resource, loaded once per process on first use (safe from
    // any thread). A resource that is missing, unreadable or not UTF-8 gives an empty catalog.
    [[nodiscard]] static const VerdictTooltipCatalog& bundled();

    // Reads the resource text: "[id]" headers, each followed by "key = value" lines. Never
    // fails; lines and sections it cannot use are skipped.
    [[nodiscard]] static VerdictTooltipCatalog parse(std::string_view text);
};

// Which explanations the user has dismissed. Held by reference and shared between the view
// model and whoever created it; stores notify nobody, callers ask again.
class VerdictTooltipDismissalStore {
public:
    virtual ~VerdictTooltipDismissalStore() = default;
    // Ids compare as texts, case-sensitive.
    [[nodiscard]] virtual bool is_dismissed(std::string_view id) const = 0;
    virtual void dismiss(std::string_view id) = 0;
};

// Dismissals kept in the user's settings, so that each explanation is offered until the user
// dismisses it once, across launches. Every call reads the settings afresh.
class UserDefaultsVerdictTooltipDismissalStore final : public VerdictTooltipDismissalStore {
public:
    static constexpr std::string_view key = "Tembrix.dismissedVerdictTooltips";

    explicit UserDefaultsVerdictTooltipDismissalStore(std::shared_ptr<QSettings> defaults);

    [[nodiscard]] bool is_dismissed(std::string_view id) const override;
    void dismiss(std::string_view id) override;

private:
    std::shared_ptr<QSettings> defaults_;
};

// Dismissals that last as long as the object.
class MemoryVerdictTooltipDismissalStore final : public VerdictTooltipDismissalStore {
public:
    [[nodiscard]] bool is_dismissed(std::string_view id) const override;
    void dismiss(std::string_view id) override;

private:
    std::set<std::string, std::less<>> dismissed_ids_;
};

}  // namespace tembrix::app_ui
