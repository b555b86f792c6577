// The manager's published state for every login-item status, and how a change ends when the
// system answers with or without an error.
#include "lifecycle/launch_at_login_manager.hpp"

#include <QSignalSpy>
#include <QtTest>

#include <cerrno>
#include <functional>
#include <system_error>
#include "qt_test_main.hpp"

using tembrix::app_ui::LaunchAtLoginManager;
using tembrix::app_ui::LaunchAtLoginState;
using tembrix::app_ui::LaunchAtLoginStatus;
using tembrix::app_ui::LoginItemControlling;
using tembrix::app_ui::LoginItemError;
using tembrix::app_ui::LoginItemResult;
using tembrix::app_ui::UnavailableLoginItemController;

// Lets the status be a column type in the data tables. The macro has to stand at global scope,
// outside the namespace below.
Q_DECLARE_METATYPE(LaunchAtLoginStatus)

namespace {

// The expected texts are spelled out here rather than taken from the manager, so a change of
// wording there fails these tests until it is made here too.
const QString not_registered_text = "Tembrix only opens when you launch it.";
const QString enabled_text = "Tembrix will open automatically after you sign in.";
const QString approval_text = "Tembrix has a desktop autostart entry, but the desktop still needs approval.";
const QString packaged_not_found_text = "This install cannot register launch-at-login right now.";
const QString loose_not_found_text = "Launch at login is only available from the packaged Tembrix.app.";
const QString failure_text = "the login item service said no";

// Plays the system: a status, and what a register or unregister call does to it.
class FakeLoginItemController final : public LoginItemControlling {
public:
    // What status() answers now; a test may set it directly, and each register or unregister call
    // overwrites it.
    LaunchAtLoginStatus current = LaunchAtLoginStatus::NotRegistered;
    // The status the next call leaves behind, whether or not that call reports an error.
    LaunchAtLoginStatus after_call = LaunchAtLoginStatus::NotRegistered;
    bool call_fails = false;
    int register_calls = 0;
    int unregister_calls = 0;
    // Runs inside a register or unregister call, before the status changes, so a test can look at
    // the manager halfway through a change.
    std::function<void()> during_call;

    LaunchAtLoginStatus status() const override { return current; }
    LoginItemResult register_item() override {
        ++register_calls;
        return call();
    }
    LoginItemResult unregister_item() override {
        ++unregister_calls;
        return call();
    }

private:
    LoginItemResult call() {
        if (during_call) {
            during_call();
        }
        // The status moves before the result is decided. A call can therefore fail and still leave
        // the item enabled, which the manager has to cope with.
        current = after_call;
        if (call_fails) {
            return std::unexpected(LoginItemError{failure_text});
        }
        return {};
    }
};

// The manager owns the controller, so the plain pointer to the fake is valid only as long as the
// manager lives.
struct ManagerWithFake {
    FakeLoginItemController* fake;
    std::unique_ptr<LaunchAtLoginManager> manager;
};

ManagerWithFake make_manager(const char* bundle_path = "/opt/Tembrix.app") {
    auto fake = std::make_unique<FakeLoginItemController>();
    // Taken before the move below, which leaves the unique_ptr empty.
    FakeLoginItemController* raw = fake.get();
    return {raw, std::make_unique<LaunchAtLoginManager>(std::move(fake), bundle_path)};
}

// Builds an expected state at rest: busy is fixed to false, since no change is running once apply
// or set_enabled has returned. The values follow the member order of LaunchAtLoginState.
LaunchAtLoginState shown(bool is_enabled, bool can_configure, bool requires_approval, QString text,
                         std::optional<QString> error = std::nullopt) {
    return LaunchAtLoginState{is_enabled, false, can_configure, requires_approval, std::move(text), std::move(error)};
}

// Tests compare states through this text, so a failed QCOMPARE prints every field of both sides.
QString describe(const LaunchAtLoginState& s) {
    return QStringLiteral("enabled=%1 busy=%2 configure=%3 approval=%4 text=\"%5\" error=%6")
        .arg(s.is_enabled)
        .arg(s.is_busy)
        .arg(s.can_configure)
        .arg(s.requires_approval)
        .arg(s.status_text, s.error_text ? "\"" + *s.error_text + "\"" : QStringLiteral("none"));
}

}  // namespace

// Lets a whole expected state travel as a column of the data tables.
Q_DECLARE_METATYPE(LaunchAtLoginState)

class LaunchAtLoginManagerTest : public QObject {
    Q_OBJECT

private slots:
    void starts_with_initial_values_without_asking_the_controller() {
        auto [fake, manager] = make_manager();
        // The fake says enabled, yet the state below stays off: reading it does not ask the
        // controller. Its text also differs from the one for NotRegistered, the fake's status at
        // construction, so asking there would show as well.
        fake->current = LaunchAtLoginStatus::Enabled;
        QCOMPARE(describe(manager->state()),
                 describe(shown(false, true, false, "Launch Tembrix automatically when you sign in.")));
        QCOMPARE(manager->property("statusText").toString(), "Launch Tembrix automatically when you sign in.");
        // The property has no way to say "no error" other than an empty string, while error_text()
        // returns an empty optional.
        QCOMPARE(manager->property("errorText").toString(), QString());
    }

    void apply_shows_the_status_data() {
        QTest::addColumn<LaunchAtLoginStatus>("status");
        QTest::addColumn<QString>("bundle");
        QTest::addColumn<LaunchAtLoginState>("expected");

        QTest::newRow("not registered") << LaunchAtLoginStatus::NotRegistered << "/opt/Tembrix.app"
                                        << shown(false, true, false, not_registered_text);
        QTest::newRow("enabled") << LaunchAtLoginStatus::Enabled << "/opt/Tembrix.app"
                                 << shown(true, true, false, enabled_text);
        // Pending approval counts as enabled, with the approval flag set on top, and the switch
        // stays usable.
        QTest::newRow("requires approval") << LaunchAtLoginStatus::RequiresApproval << "/opt/Tembrix.app"
                                           << shown(true, true, true, approval_text);
        // Not found is the one status here that makes the switch unusable. It is also the only one
        // whose text depends on the bundle path: an app extension gives the packaged text,
        // anything else the loose one.
        QTest::newRow("not found, packaged") << LaunchAtLoginStatus::NotFound << "/opt/Tembrix.app"
                                             << shown(false, false, false, packaged_not_found_text);
        QTest::newRow("not found, trailing separator") << LaunchAtLoginStatus::NotFound << "/opt/Tembrix.app/"
                                                       << shown(false, false, false, packaged_not_found_text);
        QTest::newRow("not found, build folder") << LaunchAtLoginStatus::NotFound << "/home/dev/build"
                                                 << shown(false, false, false, loose_not_found_text);
        // App is not app: the case of the extension matters here too.
        QTest::newRow("not found, other extension") << LaunchAtLoginStatus::NotFound << "/opt/Tembrix.App"
                                                    << shown(false, false, false, loose_not_found_text);
        // Outside a bundle an enabled item is still shown as enabled, because the path is not
        // consulted for this status.
        QTest::newRow("enabled, loose copy") << LaunchAtLoginStatus::Enabled << "/home/dev/build"
                                             << shown(true, true, false, enabled_text);
    }

    void apply_shows_the_status() {
        QFETCH(LaunchAtLoginStatus, status);
        QFETCH(QString, bundle);
        QFETCH(LaunchAtLoginState, expected);

        auto [fake, manager] = make_manager(bundle.toUtf8().constData());
        // Leave an error behind first: apply must clear it.
        fake->call_fails = true;
        // The fake stays at NotRegistered and reports an error, so enabling fails and the error
        // text is set.
        manager->set_enabled(true);
        QVERIFY(manager->error_text().has_value());

        manager->apply(status);
        QCOMPARE(describe(manager->state()), describe(expected));
    }

    // An error is shown only if the call failed and the final status is not what was asked for.
    // Enabling is satisfied by Enabled or RequiresApproval, disabling only by NotRegistered;
    // NotFound satisfies neither. The other fields follow the final status alone.
    void set_enabled_ends_in_what_the_system_reports_data() {
        QTest::addColumn<bool>("enable");
        QTest::addColumn<LaunchAtLoginStatus>("before");
        QTest::addColumn<bool>("call_fails");
        QTest::addColumn<LaunchAtLoginStatus>("after");
        QTest::addColumn<LaunchAtLoginState>("expected");

        using S = LaunchAtLoginStatus;
        QTest::newRow("enable succeeds") << true << S::NotRegistered << false << S::Enabled
                                         << shown(true, true, false, enabled_text);
        QTest::newRow("enable needs approval") << true << S::NotRegistered << false << S::RequiresApproval
                                               << shown(true, true, true, approval_text);
        // The call fails but the item now waits for approval, which is as far as enabling can get
        // by itself, so the error is dropped.
        QTest::newRow("enable fails, approval pending anyway")
            << true << S::NotRegistered << true << S::RequiresApproval << shown(true, true, true, approval_text);
        QTest::newRow("enable fails, enabled anyway") << true << S::NotRegistered << true << S::Enabled
                                                      << shown(true, true, false, enabled_text);
        QTest::newRow("enable fails, still off") << true << S::NotRegistered << true << S::NotRegistered
                                                 << shown(false, true, false, not_registered_text, failure_text);
        QTest::newRow("enable fails, not found") << true << S::NotRegistered << true << S::NotFound
                                                 << shown(false, false, false, packaged_not_found_text, failure_text);
        // Errors come from the call's result, not from the status: without a reported failure the
        // switch just goes back to off, with no error text.
        QTest::newRow("enable reports success, still off")
            << true << S::NotRegistered << false << S::NotRegistered << shown(false, true, false, not_registered_text);
        QTest::newRow("disable succeeds") << false << S::Enabled << false << S::NotRegistered
                                          << shown(false, true, false, not_registered_text);
        QTest::newRow("disable fails, still on") << false << S::Enabled << true << S::Enabled
                                                 << shown(true, true, false, enabled_text, failure_text);
        // The same pending status that satisfies enabling is a failure here, because the item is
        // still registered.
        QTest::newRow("disable fails, approval still pending")
            << false << S::RequiresApproval << true << S::RequiresApproval
            << shown(true, true, true, approval_text, failure_text);
        QTest::newRow("disable fails, off anyway") << false << S::Enabled << true << S::NotRegistered
                                                   << shown(false, true, false, not_registered_text);
        // The item is not enabled any more, but not found is no proof that it was removed, so the
        // error stays.
        QTest::newRow("disable fails, not found") << false << S::Enabled << true << S::NotFound
                                                  << shown(false, false, false, packaged_not_found_text, failure_text);
    }

    void set_enabled_ends_in_what_the_system_reports() {
        QFETCH(bool, enable);
        QFETCH(LaunchAtLoginStatus, before);
        QFETCH(bool, call_fails);
        QFETCH(LaunchAtLoginStatus, after);
        QFETCH(LaunchAtLoginState, expected);

        auto [fake, manager] = make_manager();
        fake->current = before;
        // Puts the manager into the starting state without a register or unregister call, so the
        // counts checked below belong to set_enabled alone.
        manager->apply(before);
        fake->call_fails = call_fails;
        fake->after_call = after;

        manager->set_enabled(enable);

        // Exactly one call goes out, in the direction asked for; a failure leads neither to a
        // retry nor to the opposite call.
        QCOMPARE(fake->register_calls, enable ? 1 : 0);
        QCOMPARE(fake->unregister_calls, enable ? 0 : 1);
        QCOMPARE(describe(manager->state()), describe(expected));
    }

    void set_enabled_is_busy_and_error_free_while_it_calls_the_system() {
        auto [fake, manager] = make_manager();
        // A first failing change leaves an error, so the second one has something to clear before
        // it calls the system.
        fake->call_fails = true;
        manager->set_enabled(true);
        QVERIFY(manager->error_text().has_value());

        // Both flags start at the wrong value, so the test also fails if the hook never runs.
        bool busy_during_call = false;
        bool error_during_call = true;
        // Captures the plain pointer under the same name, since the hook only needs to read the
        // manager while set_enabled is running.
        fake->during_call = [&, manager = manager.get()] {
            busy_during_call = manager->is_busy();
            error_during_call = manager->error_text().has_value();
        };
        fake->call_fails = false;
        fake->after_call = LaunchAtLoginStatus::Enabled;
        // Attached after the failing change, so that only signals of the second change are
        // counted.
        QSignalSpy changed(manager.get(), &LaunchAtLoginManager::state_changed);
        manager->set_enabled(true);

        QVERIFY(busy_during_call);
        QVERIFY(!error_during_call);
        QVERIFY(!manager->is_busy());
        QVERIFY(manager->is_enabled());
        // A lower bound only: how many signals a change sends on its way through busy and back is
        // left open.
        QVERIFY(changed.count() >= 1);
    }

    void apply_of_an_unchanged_state_notifies_nobody() {
        auto [fake, manager] = make_manager();
        // Moves the manager away from its initial state before the spy listens; the second apply
        // then changes nothing.
        manager->apply(LaunchAtLoginStatus::Enabled);
        QSignalSpy changed(manager.get(), &LaunchAtLoginManager::state_changed);
        manager->apply(LaunchAtLoginStatus::Enabled);
        QCOMPARE(changed.count(), 0);
        // A real change sends exactly one signal, which also shows that the spy is connected and
        // the zero above means silence.
        manager->apply(LaunchAtLoginStatus::NotRegistered);
        QCOMPARE(changed.count(), 1);
    }

    // With this controller the manager shows the not-found state, even though the path is that of
    // a packaged install.
    void unavailable_controller_disables_the_switch() {
        LaunchAtLoginManager manager(std::make_unique<UnavailableLoginItemController>(), "/opt/Tembrix.app");
        manager.apply(manager.controller().status());
        QCOMPARE(describe(manager.state()), describe(shown(false, false, false, packaged_not_found_text)));

        manager.set_enabled(true);
        QVERIFY(manager.error_text().has_value());
        // The expected text is built from the error code, because the wording of system messages
        // differs between platforms.
        QCOMPARE(*manager.error_text(), QString::fromStdString(std::generic_category().message(ENOTSUP)));
        QVERIFY(!manager.can_configure());

        // Turning it off ends without an error, so the message left by the failed attempt to turn
        // it on is gone.
        manager.set_enabled(false);
        QCOMPARE(describe(manager.state()), describe(shown(false, false, false, packaged_not_found_text)));
    }
};

TEMBRIX_QTEST_GUILESS_MAIN(LaunchAtLoginManagerTest)
#include "launch_at_login_manager_test.moc"
