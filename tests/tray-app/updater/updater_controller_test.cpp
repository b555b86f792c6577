// The update controller over a fake framework: start-up for eligible and ineligible installs,
// saving preferences, the signing-key fingerprint and the feed integrity callbacks.
#include "updater/updater_controller.hpp"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include "qt_test_main.hpp"

namespace fs = std::filesystem;
using tembrix::app_ui::BundleInfo;
using tembrix::app_ui::StandardUpdater;
using tembrix::app_ui::StandardUpdaterController;
using tembrix::app_ui::update_feed_url_key;
using tembrix::app_ui::update_public_key_key;
using tembrix::app_ui::UpdateError;
using tembrix::app_ui::UpdateFeed;
using tembrix::app_ui::UpdateFramework;
using tembrix::app_ui::UpdateFrameworkDelegate;
using tembrix::app_ui::UpdateIntegrityStatus;
using tembrix::app_ui::UpdaterChannel;
using tembrix::app_ui::UpdaterController;
using tembrix::app_ui::UpdaterPreferences;
using tembrix::app_ui::UpdaterRuntime;
using tembrix::app_ui::UpdaterSettings;

// Lets the status be a column type in the data tables and be fetched from them; the macro has to
// stand at global scope, outside any namespace.
Q_DECLARE_METATYPE(UpdateIntegrityStatus)

namespace {

// At 44 characters it is long enough for the fingerprint to be shortened.
const QString public_key = "pVQn3ekHrUgrEVm3tRkwO7S8fJXKpCeVYcCqTbLjxqA=";
// The first eight characters, an ellipsis (U+2026) and the last eight; the ellipsis is given by
// its code point so that it does not depend on the encoding of this source.
const QString public_key_fingerprint = QString("pVQn3ekH") + QChar(0x2026) + "TbLjxqA=";

// Records what the controller sets. An empty optional means the setter was never called, which a
// plain bool could not tell from being called with false.
class FakeUpdater final : public StandardUpdater {
public:
    std::optional<bool> checks;
    std::optional<bool> downloads;
    // Tests set this before they fire a callback, and the date in the resulting status comes from
    // here.
    std::optional<QDateTime> last_check;

    void set_automatically_checks_for_updates(bool enabled) override { checks = enabled; }
    void set_automatically_downloads_updates(bool enabled) override { downloads = enabled; }
    std::optional<QDateTime> last_update_check_date() const override { return last_check; }
};

// Plays the framework; the test keeps it, so it can still call back after the controller is gone.
class FakeFramework final : public UpdateFramework {
public:
    FakeUpdater updater;
    int controllers_made = 0;
    bool started = false;
    int user_checks = 0;
    std::shared_ptr<UpdateFrameworkDelegate> delegate;

    // Keeps both arguments for the test. Holding the shared delegate here keeps it alive after the
    // controller has let go of its own share.
    std::unique_ptr<StandardUpdaterController> make_standard_updater_controller(
        bool start_updater, std::shared_ptr<UpdateFrameworkDelegate> updater_delegate) override {
        ++controllers_made;
        started = start_updater;
        delegate = std::move(updater_delegate);
        // The returned object only refers back to this framework, so the framework must outlive
        // it; the tests declare the framework before the controller for that reason.
        return std::make_unique<Controller>(*this);
    }

    // Needs a delegate, which exists only once a controller was made for an eligible install;
    // before that the pointer is null.
    void feed_loaded(std::int64_t code) { delegate->did_finish_loading(updater, UpdateFeed{code}); }
    void aborted() { delegate->did_abort_with_error(updater, UpdateError{"download failed"}); }

private:
    class Controller final : public StandardUpdaterController {
    public:
        explicit Controller(FakeFramework& framework) : framework_(framework) {}
        StandardUpdater& updater() override { return framework_.updater; }
        void check_for_updates() override { ++framework_.user_checks; }

    private:
        FakeFramework& framework_;
    };
};

// UTC keeps the text from describe() the same in every time zone; tests tell one date from another
// by the hour alone.
QDateTime at(int hour) {
    return QDateTime(QDate(2026, 3, 14), QTime(hour, 0), Qt::UTC);
}

// Turns a status into text, so that a failed comparison prints the state, key and date instead of
// only saying that two values differ.
QString describe(const UpdateIntegrityStatus& status) {
    const auto date = [](const std::optional<QDateTime>& d) {
        return d ? d->toString(Qt::ISODate) : QStringLiteral("none");
    };
    if (const auto* verified = std::get_if<UpdateIntegrityStatus::Verified>(&status.value)) {
        return "verified " + verified->key_fingerprint + " " + date(verified->last_checked);
    }
    if (const auto* failed = std::get_if<UpdateIntegrityStatus::ValidationFailed>(&status.value)) {
        return "validationFailed " + date(failed->last_checked);
    }
    // Reached by whatever is neither of the two states above, so a state added later would also
    // read as never checked until it gets its own branch.
    return "neverChecked";
}

UpdateIntegrityStatus verified(QString key, std::optional<QDateTime> when) {
    return {UpdateIntegrityStatus::Verified{std::move(key), when}};
}
UpdateIntegrityStatus failed(std::optional<QDateTime> when) {
    return {UpdateIntegrityStatus::ValidationFailed{when}};
}
// A default-constructed status is the never-checked one.
UpdateIntegrityStatus never() {
    return {};
}

}  // namespace

class UpdaterControllerTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;

    // Opens the file anew on each call, so a test can read back what a controller saved through
    // another settings object.
    UpdaterPreferences preferences() const {
        return UpdaterPreferences{std::make_shared<QSettings>(dir_.filePath("settings.ini"), QSettings::IniFormat)};
    }

    // An installed bundle with the framework's entries and an executable engine.
    UpdaterRuntime eligible_runtime(bool with_key = true) const {
        // The engine lies in the test's temporary directory, while bundle_path below is only text
        // and nothing is created there.
        const fs::path resources = fs::path(dir_.path().toStdString()) / "Tembrix.app/Contents/Resources";
        const fs::path engine = resources / "Backend" / "tembrix";
        fs::create_directories(engine.parent_path());
        QFile file(QString::fromStdString(engine.native()));
        // Opening for writing creates the file, which setPermissions() needs to exist. It stays
        // empty: being present and executable is enough for an eligible install.
        file.open(QIODevice::WriteOnly);
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        UpdaterRuntime runtime;
        runtime.info = BundleInfo{{update_feed_url_key, QString("https://updates.example/feed.xml")},
                                  {"CFBundleShortVersionString", QString("2.1.0")},
                                  {"CFBundleVersion", QString("210")}};
        // Without the key the entry is missing altogether, not empty.
        if (with_key) {
            // Padded with blanks and line breaks on purpose: the expected fingerprint starts with
            // the key's own first character, so the controller has to trim the entry.
            runtime.info.insert(update_public_key_key, "\n  " + public_key + "  \n");
        }
        runtime.bundle_path = "/Applications/Tembrix.app";
        runtime.resource_dir = resources;
        return runtime;
    }

    UpdaterRuntime ineligible_runtime() const {
        UpdaterRuntime runtime = eligible_runtime();
        // Only the location differs from the eligible runtime, so an updater that stays off in
        // these tests does so because of the path.
        runtime.bundle_path = "/home/dev/build/Tembrix.app";
        return runtime;
    }

private slots:
    void init() {
        QVERIFY(dir_.isValid());
        // Runs before every test function and every data row. The directory is shared by all of
        // them, so settings saved by one would otherwise become the starting state of the next.
        QFile::remove(dir_.filePath("settings.ini"));
    }

    void eligible_install_starts_the_updater_with_the_preferences() {
        // Saved before the controller exists, so it has to load them at start. Downloads are off
        // here because the default is on, and a controller that ignored the file would be noticed.
        preferences().save(UpdaterSettings{UpdaterChannel::Stable, true, false});
        FakeFramework framework;
        UpdaterController controller(preferences(), eligible_runtime(), framework);

        QVERIFY(controller.is_enabled());
        QCOMPARE(framework.controllers_made, 1);
        QVERIFY(framework.started);
        QCOMPARE(framework.updater.checks, std::optional<bool>(true));
        // Holds false, not nothing: the controller has to pass the off setting on as well, not
        // merely leave it out.
        QCOMPARE(framework.updater.downloads, std::optional<bool>(false));
        QCOMPARE(controller.trusted_update_key_fingerprint(), std::optional<QString>(public_key_fingerprint));
        QCOMPARE(controller.version_summary().short_version, QString("2.1.0"));
        QCOMPARE(controller.version_summary().build_version, QString("210"));
        // Starting the updater is not yet a check; the status changes only with a callback.
        QCOMPARE(describe(controller.update_integrity()), QString("neverChecked"));

        controller.check_for_updates();
        QCOMPARE(framework.user_checks, 1);
    }

    void ineligible_install_runs_no_updater_but_keeps_preferences() {
        FakeFramework framework;
        UpdaterController controller(preferences(), ineligible_runtime(), framework);

        QVERIFY(!controller.is_enabled());
        QCOMPARE(framework.controllers_made, 0);
        QVERIFY(!controller.trusted_update_key_fingerprint().has_value());
        // No settings file exists at this point, so these two are the defaults: both on.
        QVERIFY(controller.settings().automatic_checks_enabled);
        QVERIFY(controller.settings().automatic_downloads_enabled);
        // Without an updater the request has to be harmless and go nowhere.
        controller.check_for_updates();
        QCOMPARE(framework.user_checks, 0);

        controller.save(UpdaterSettings{UpdaterChannel::Stable, false, false});
        // Read from the file through a separate settings object, which shows that saving works
        // without an updater; the line after it shows that no updater was touched.
        QVERIFY(!preferences().load().automatic_checks_enabled);
        QVERIFY(!framework.updater.checks.has_value());
    }

    void save_keeps_downloads_off_while_checks_are_off() {
        FakeFramework framework;
        UpdaterController controller(preferences(), eligible_runtime(), framework);
        // Made after the controller, so that signals from start-up do not count.
        QSignalSpy changed(&controller, &UpdaterController::state_changed);

        // The settings window's rows: checks switched off, then on again, then downloads on.
        const struct {
            bool checks;
            bool downloads;
            bool downloads_published;
        } steps[] = {{false, true, false}, {true, false, false}, {true, true, true}};
        for (const auto& step : steps) {
            controller.save(UpdaterSettings{UpdaterChannel::Stable, step.checks, step.downloads});
            QCOMPARE(controller.settings().automatic_checks_enabled, step.checks);
            // The first round asks for downloads with checks off: true goes in, and false is what
            // the controller reports, hands to the updater and stores.
            QCOMPARE(controller.settings().automatic_downloads_enabled, step.downloads_published);
            QCOMPARE(framework.updater.checks, std::optional<bool>(step.checks));
            QCOMPARE(framework.updater.downloads, std::optional<bool>(step.downloads_published));
            const UpdaterSettings stored = preferences().load();
            QCOMPARE(stored.automatic_checks_enabled, step.checks);
            QCOMPARE(stored.automatic_downloads_enabled, step.downloads_published);
        }
        // Three saves, three signals: one for each, however many fields changed.
        QCOMPARE(changed.count(), 3);
    }

    void fingerprint_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("shown");

        // Two code points that read as one character. The rows below use it to show that lengths
        // are counted in characters as seen, not in UTF-16 units.
        const QString e_acute = QString("e") + QChar(0x0301);
        // Three emoji joined by two zero-width joiners: eight UTF-16 units, one character.
        const QString family = QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467");
        // Two regional indicators that form one flag: four UTF-16 units, one character.
        const QString flag = QString::fromUtf8("\U0001F1E9\U0001F1EA");
        const QString ellipsis = QString(QChar(0x2026));

        QTest::newRow("16 characters unchanged") << "0123456789abcdef" << "0123456789abcdef";
        // The shortest input that is cut. Eight characters stay on each side and only the "8"
        // goes, so the ellipsis takes its place and the text gets no shorter.
        QTest::newRow("17 characters drop the middle one") << "0123456789abcdefg"
                                                           << "01234567" + ellipsis + "9abcdefg";
        QTest::newRow("long key") << public_key << public_key_fingerprint;
        QTest::newRow("blanks and line breaks trimmed first") << " \t\n0123456789abcdef\r\n " << "0123456789abcdef";
        QTest::newRow("no-break space and line separator trimmed")
            << QString(QChar(0x00A0)) + "0123456789abcdef" + QChar(0x2028) << "0123456789abcdef";
        // 19 characters with the blanks counted: the first eight and the last eight stay, and "7
        // 8" in the middle is dropped.
        QTest::newRow("inner blanks stay") << "0123 4567 89ab cdef" << "0123 456" + ellipsis + "9ab cdef";
        // 32 code units but 16 characters, so nothing is cut.
        QTest::newRow("combining marks are one character")
            << e_acute.repeated(16) << e_acute.repeated(16);
        QTest::newRow("combining marks cut whole")
            << e_acute.repeated(8) + "x" + e_acute.repeated(8) << e_acute.repeated(8) + ellipsis + e_acute.repeated(8);
        // 18 characters, nine of each kind: the ninth family and the first flag fall out, and no
        // sequence is split.
        QTest::newRow("emoji sequences are one character")
            << family.repeated(9) + flag.repeated(9) << family.repeated(8) + ellipsis + flag.repeated(8);
        QTest::newRow("16 emoji sequences unchanged") << family.repeated(16) << family.repeated(16);
        QTest::newRow("empty") << "" << "";
        QTest::newRow("only blanks") << " \n " << "";
    }

    void fingerprint() {
        QFETCH(QString, key);
        QFETCH(QString, shown);
        QCOMPARE(UpdaterController::short_fingerprint(key), shown);
    }

    void feed_loaded_data() {
        QTest::addColumn<qint64>("code");
        QTest::addColumn<UpdateIntegrityStatus>("expected");

        // With a key present, codes 0 and 1 give the same status; they differ only without one, as
        // the table further down shows.
        QTest::newRow("0 verified") << qint64(0) << verified(public_key_fingerprint, at(9));
        QTest::newRow("1 verified") << qint64(1) << verified(public_key_fingerprint, at(9));
        QTest::newRow("2 failed") << qint64(2) << failed(at(9));
        QTest::newRow("5 says nothing") << qint64(5) << never();
        QTest::newRow("-1 says nothing") << qint64(-1) << never();
    }

    void feed_loaded() {
        QFETCH(qint64, code);
        QFETCH(UpdateIntegrityStatus, expected);

        FakeFramework framework;
        UpdaterController controller(preferences(), eligible_runtime(), framework);
        // Set before the feed is loaded, because the status takes the date the updater reports at
        // that moment.
        framework.updater.last_check = at(9);
        framework.feed_loaded(code);
        QCOMPARE(describe(controller.update_integrity()), describe(expected));

        // A later feed replaces the status whatever it was, even with a code that says nothing.
        framework.updater.last_check = at(10);
        framework.feed_loaded(5);
        QCOMPARE(describe(controller.update_integrity()), QString("neverChecked"));
    }

    // Without a trusted key (only when the feed is handed in directly: an install without a
    // key never runs the updater) the verified status names why there is no fingerprint.
    void feed_verified_without_a_key_data() {
        QTest::addColumn<qint64>("code");
        QTest::addColumn<QString>("fingerprint");
        QTest::newRow("0") << qint64(0) << "skipped";
        QTest::newRow("1") << qint64(1) << "unknown";
    }

    void feed_verified_without_a_key() {
        QFETCH(qint64, code);
        QFETCH(QString, fingerprint);
        FakeFramework framework;
        UpdaterController controller(preferences(), eligible_runtime(false), framework);
        QVERIFY(!controller.trusted_update_key_fingerprint().has_value());
        // Called on the controller directly: without a key no updater was made, so the fake
        // framework has no delegate to call through.
        controller.handle_did_finish_loading(UpdateFeed{code}, at(9));
        QCOMPARE(describe(controller.update_integrity()), describe(verified(fingerprint, at(9))));
    }

    void feed_without_a_last_check_date() {
        FakeFramework framework;
        UpdaterController controller(preferences(), eligible_runtime(), framework);
        // The updater has no last check date here; the failure is still recorded, only without a
        // date.
        framework.feed_loaded(2);
        QCOMPARE(describe(controller.update_integrity()), describe(failed(std::nullopt)));
    }

    void aborted_update_data() {
        QTest::addColumn<qint64>("first_code");
        QTest::addColumn<UpdateIntegrityStatus>("expected");

        QTest::newRow("verified becomes failed, with the new date") << qint64(0) << failed(at(11));
        // The first failure keeps its date: a feed that failed at 9 and an abort at 11 still read
        // as failed at 9, while a verified status takes the date of the abort.
        QTest::newRow("failed keeps its older date") << qint64(2) << failed(at(9));
        QTest::newRow("never checked stays") << qint64(7) << never();
    }

    void aborted_update() {
        QFETCH(qint64, first_code);
        QFETCH(UpdateIntegrityStatus, expected);

        FakeFramework framework;
        UpdaterController controller(preferences(), eligible_runtime(), framework);
        framework.updater.last_check = at(9);
        framework.feed_loaded(first_code);
        // Moved on between the two callbacks, so that the hour in the status tells which of them
        // set it.
        framework.updater.last_check = at(11);
        framework.aborted();
        QCOMPARE(describe(controller.update_integrity()), describe(expected));
    }

    void found_update_changes_nothing() {
        FakeFramework framework;
        UpdaterController controller(preferences(), eligible_runtime(), framework);
        framework.updater.last_check = at(9);
        framework.feed_loaded(0);
        // Made only after the feed was loaded, so the change to verified is not counted and
        // anything it sees comes from the found update.
        QSignalSpy changed(&controller, &UpdaterController::state_changed);
        framework.delegate->did_find_valid_update(framework.updater);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(describe(controller.update_integrity()), describe(verified(public_key_fingerprint, at(9))));
    }

    void callbacks_after_the_controller_is_gone_are_dropped() {
        FakeFramework framework;
        {
            UpdaterController controller(preferences(), eligible_runtime(), framework);
        }
        // The framework's share keeps the delegate alive past the controller, so the calls below
        // reach a live delegate with no controller behind it.
        QVERIFY(framework.delegate != nullptr);
        // There is no state left to compare; the test passes by getting through both calls without
        // touching the destroyed controller.
        framework.feed_loaded(0);
        framework.aborted();
    }
};

TEMBRIX_QTEST_GUILESS_MAIN(UpdaterControllerTest)
#include "updater_controller_test.moc"
