// The advanced history surface in each of its states, from the app's demo scenario, and the
// long-texts history (programs named whole, the engine's longest labels) in the popover at the
// desktop's two sizes, with the footer's storage strip below it.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <QCoreApplication>

#include "app/popover_view_model.hpp"
#include "app/qml_values.hpp"
#include "app/scheduler.hpp"
#include "app/verdict_tooltips.hpp"
#include "backend/scenario_library.hpp"
#include "backend/tembrix_backend.hpp"
#include "gallery.hpp"
#include "gallery_scenarios.hpp"

namespace {

using namespace std::chrono_literals;
using tembrix::app_ui::AdvancedHistorySnapshot;
using tembrix::app_ui::PopoverSnapshot;
using tembrix::app_ui::ScenarioLibrary;
using tembrix::app_ui::to_qml;
using tembrix::gallery::long_texts_history;
using tembrix::gallery::long_texts_history_detail;

QVariantMap history(const AdvancedHistorySnapshot& snapshot, bool loading = false) {
    return {{QStringLiteral("advancedHistory"), to_qml(snapshot)}, {QStringLiteral("isLoading"), loading}};
}

// Holds one snapshot and answers every history request with the long-texts history (with the
// detail of the key asked for), later on the event loop, as the engine's client does. Nothing
// else is carried out: the gallery only looks.
class LongHistoryBackend final : public tembrix::app_ui::TembrixBackend {
public:
    explicit LongHistoryBackend(PopoverSnapshot snapshot) : snapshot_(std::move(snapshot)) {}

    [[nodiscard]] const PopoverSnapshot& current_snapshot() const override { return snapshot_; }
    void dispatch_action(std::string, std::string) override {}
    void dispatch_command(tembrix::app_ui::ShellCommand) override {}
    void fetch_advanced_history(std::optional<std::string> selected_key,
                                AdvancedHistoryCompletion completion) override {
        QMetaObject::invokeMethod(
            this,
            [selected_key = std::move(selected_key), completion = std::move(completion)] {
                completion(selected_key ? long_texts_history_detail(*selected_key) : long_texts_history());
            },
            Qt::QueuedConnection);
    }
    void update_refresh_interval(double) override {}
    void update_storage_mode(tembrix::app_ui::SettingsStorageMode) override {}
    void update_evidence_capture_enabled(bool) override {}

private:
    PopoverSnapshot snapshot_;
};

// The popover over the quiet long-texts desktop (its storage strip shows) with its History open: the list, or the detail of
// `selected_key`. The view model lives as long as the application (the gallery only reads it).
QVariantMap popover_history(std::optional<std::string> selected_key = std::nullopt) {
    auto* model = new tembrix::app_ui::PopoverViewModel(
        std::make_shared<LongHistoryBackend>(tembrix::gallery::long_texts_quiet()),
        tembrix::app_ui::VerdictTooltipCatalog::bundled(),
        std::make_shared<tembrix::app_ui::MemoryVerdictTooltipDismissalStore>(), 10s, 4s,
        std::make_shared<tembrix::app_ui::ManualScheduler>(), QCoreApplication::instance());
    // Each answer takes two turns of the event loop: the backend's, then the view model's.
    const auto settle = [] {
        for (int turn = 0; turn < 3; ++turn) QCoreApplication::sendPostedEvents();
    };
    settle();
    model->openAdvancedHistory();
    settle();
    if (selected_key) {
        model->loadAdvancedHistory(QString::fromStdString(*selected_key));
        settle();
    }
    return {{QStringLiteral("viewModel"), QVariant::fromValue(model)}};
}

const std::string& offender_key(std::size_t index) { return long_texts_history().offenders.at(index).key; }

}  // namespace

TEMBRIX_GALLERY_ENTRY(
    advanced_history_view,
    {.name = QStringLiteral("AdvancedHistoryView"),
     .module = QStringLiteral("Tembrix.Popover"),
     .component = QStringLiteral("AdvancedHistoryView"),
     .variants = {
         {QStringLiteral("list"), [] { return history(ScenarioLibrary::advanced_history()); }},
         {QStringLiteral("detail"),
          [] { return history(ScenarioLibrary::advanced_history_detail("com.google.Chrome"), true); }},
         {QStringLiteral("loading"), [] { return QVariantMap{{QStringLiteral("isLoading"), true}}; }},
         {QStringLiteral("unavailable"),
          [] { return QVariantMap{{QStringLiteral("errorText"), QStringLiteral("backend is not running")}}; }},
         {QStringLiteral("list-fetch-failed"),
          [] {
              auto values = history(ScenarioLibrary::advanced_history());
              values.insert(QStringLiteral("errorText"), QStringLiteral("The engine did not answer the history request."));
              return values;
          }},
         {QStringLiteral("long-texts"), [] { return history(long_texts_history()); }},
         {QStringLiteral("long-texts-detail"), [] { return history(long_texts_history_detail(offender_key(0))); }},
     }});

// The popover with its History open over the long-texts desktop, as tall as a large screen lets
// it be and as a 1024x700 screen leaves it (the rest scrolls).
TEMBRIX_GALLERY_ENTRY(
    popover_history,
    {.name = QStringLiteral("PopoverHistory"),
     .module = QStringLiteral("Tembrix.Popover"),
     .component = QStringLiteral("PopoverRootView"),
     .variants = {
         {QStringLiteral("long-texts-list"), [] { return popover_history(); }},
         {QStringLiteral("long-texts-list-1024x700"), [] { return popover_history(); }, {},
          tembrix::gallery::small_screen_popover_height},
         {QStringLiteral("long-texts-detail"), [] { return popover_history(offender_key(0)); }},
         {QStringLiteral("long-texts-detail-1024x700"), [] { return popover_history(offender_key(0)); }, {},
          tembrix::gallery::small_screen_popover_height},
         {QStringLiteral("long-texts-wrapped-run-1024x700"), [] { return popover_history(offender_key(2)); }, {},
          tembrix::gallery::small_screen_popover_height},
     },
     .width = 448});
