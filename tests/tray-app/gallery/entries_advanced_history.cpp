// The advanced history surface in each of its states, from the app's demo scenario.
#include "gallery.hpp"

#include "app/qml_values.hpp"
#include "backend/scenario_library.hpp"

namespace {

using tembrix::app_ui::ScenarioLibrary;
using tembrix::app_ui::to_qml;

QVariantMap history(const tembrix::app_ui::AdvancedHistorySnapshot& snapshot, bool loading = false) {
    return {{QStringLiteral("advancedHistory"), to_qml(snapshot)}, {QStringLiteral("isLoading"), loading}};
}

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
     }});
