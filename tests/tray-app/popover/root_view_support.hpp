// The popover's root view over a real view model and a backend of the test's own, in a window of
// the menu bar's width: what the root view tests and the motion tests share.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <QQmlEngine>
#include <QQuickWindow>
#include <QtTest/QTest>

#include "app/popover_view_model.hpp"
#include "app/scheduler.hpp"
#include "app/verdict_tooltips.hpp"
#include "backend/mock_backend.hpp"
#include "qml_test_support.hpp"

namespace tembrix::test {

using app_ui::ManualScheduler;
using app_ui::MemoryVerdictTooltipDismissalStore;
using app_ui::MockTembrixBackend;
using app_ui::PopoverSnapshot;
using app_ui::PopoverViewModel;
using app_ui::VerdictTooltipCatalog;

// The demo backend, which records every action dispatched to it and, when told to, answers the
// next one with a snapshot of the test's own (the engine's answer), as the stdio client delivers
// it: the announcement of the answer, then the snapshot.
class RecordingBackend final : public app_ui::TembrixBackend {
public:
    RecordingBackend(PopoverSnapshot snapshot, std::ostream& command_log) : demo_(std::move(snapshot), command_log) {
        connect(&demo_, &TembrixBackend::request_answered, this, &TembrixBackend::request_answered);
        connect(&demo_, &TembrixBackend::snapshot_published, this, &TembrixBackend::snapshot_published);
    }

    [[nodiscard]] const PopoverSnapshot& current_snapshot() const override { return demo_.current_snapshot(); }
    void dispatch_action(std::string action_id, std::string target_key) override {
        actions.push_back(action_id + " " + target_key);
        if (!next_answer) return demo_.dispatch_action(std::move(action_id), std::move(target_key));
        QMetaObject::invokeMethod(
            this,
            [this, answer = *std::exchange(next_answer, std::nullopt)] {
                emit request_answered();
                emit snapshot_published(answer);
            },
            Qt::QueuedConnection);
    }
    void dispatch_command(app_ui::ShellCommand command) override { demo_.dispatch_command(command); }
    void fetch_advanced_history(std::optional<std::string> selected_key, AdvancedHistoryCompletion completion) override {
        demo_.fetch_advanced_history(std::move(selected_key), std::move(completion));
    }
    void update_refresh_interval(double seconds) override { demo_.update_refresh_interval(seconds); }
    void update_storage_mode(app_ui::SettingsStorageMode mode) override { demo_.update_storage_mode(mode); }
    void update_evidence_capture_enabled(bool enabled) override { demo_.update_evidence_capture_enabled(enabled); }

    std::vector<std::string> actions;
    std::optional<PopoverSnapshot> next_answer;

private:
    MockTembrixBackend demo_;
};

// One popover on screen: the mock backend (its unhandled commands written to `command_log`), the
// view model on a manual clock, and the root view in a window of the menu bar's width.
struct Popover {
    std::ostringstream command_log;
    std::shared_ptr<RecordingBackend> backend;
    std::shared_ptr<ManualScheduler> clock = std::make_shared<ManualScheduler>();
    std::unique_ptr<PopoverViewModel> model;
    QQuickWindow window;
    std::unique_ptr<QObject> root;

    QQuickItem* item() const { return qobject_cast<QQuickItem*>(root.get()); }
    QQuickItem* named(const QString& name) const { return find_named(item(), name); }
    QString surface() const { return root->property("shownSurface").toString(); }
    bool slot_shown(const QString& slot) const {
        auto* found = named(slot);
        return found != nullptr && found->property("shown").toBool();
    }
    bool slot_drawn(const QString& slot) const {
        auto* found = named(slot);
        return found != nullptr && found->isVisible();
    }
};

inline std::unique_ptr<Popover> open_popover(QQmlEngine& engine, const PopoverSnapshot& snapshot, int host_height = 0) {
    auto popover = std::make_unique<Popover>();
    popover->backend = std::make_shared<RecordingBackend>(snapshot, popover->command_log);
    popover->model = std::make_unique<PopoverViewModel>(popover->backend, VerdictTooltipCatalog::bundled(),
                                                        std::make_shared<MemoryVerdictTooltipDismissalStore>(),
                                                        std::chrono::seconds(10), std::chrono::seconds(4),
                                                        popover->clock);
    popover->root = tembrix::test::create_component(engine, QStringLiteral("Tembrix.Popover"),
                                                    QStringLiteral("PopoverRootView"),
                                                    {{QStringLiteral("viewModel"),
                                                      QVariant::fromValue(popover->model.get())}},
                                                    &popover->window);
    if (auto* item = popover->item()) {
        // Like the menu bar's host: the width fixed, the height the content's unless capped.
        item->setWidth(448);
        const auto fit = [item, host_height, window = &popover->window] {
            item->setHeight(host_height > 0 ? host_height : item->implicitHeight());
            window->resize(448, qMax(1, qCeil(item->height())));
        };
        QObject::connect(item, &QQuickItem::implicitHeightChanged, &popover->window, fit);
        fit();
    }
    // Away from the screen's corner, where the offscreen pointer rests: the pointer starts off the
    // popover, as it does when the tray icon opens it, so updates are shown as they come (see
    // controls_stay_under_the_pointer).
    popover->window.setPosition(300, 300);
    popover->window.show();
    QTest::mouseMove(&popover->window, QPoint(-50, -50));
    return popover;
}

// The pointer leaves the popover, as the window system tells the window.
inline void pointer_leaves(Popover& popover) {
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&popover.window, &leave);
}

// Where every control a person can click lies in the window: the buttons, pills, rows and
// footer commands that are drawn.
inline QList<QRectF> control_places(QQuickItem* root) {
    QList<QRectF> places;
    for (auto* item : all_named(root, {})) {
        if (!item->isVisible() || !(item->inherits("QQuickMouseArea") || item->inherits("QQuickAbstractButton"))) {
            continue;
        }
        places << item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    }
    return places;
}

}  // namespace tembrix::test
