// The settings window's decisions: which switches can be used, how the update switches save,
// the update integrity line with its time in the user's locale, the storage preset requests.
#include "settings_rules.hpp"

#include <QtTest>
#include "qt_test_main.hpp"

using tembrix::app_ui::checks_toggle_enabled;
using tembrix::app_ui::downloads_toggle_enabled;
using tembrix::app_ui::login_toggle_enabled;
using tembrix::app_ui::requests_storage_mode;
using tembrix::app_ui::SettingsRules;
using tembrix::app_ui::storage_presets;
using tembrix::app_ui::update_integrity_failed;
using tembrix::app_ui::update_integrity_value;
using tembrix::app_ui::updater_settings_after;
using tembrix::app_ui::UpdaterSettings;
using tembrix::app_ui::UpdaterToggle;
using tembrix::app_ui::version_line;

Q_DECLARE_METATYPE(UpdaterToggle)

class SettingsRulesTest : public QObject {
    Q_OBJECT

private slots:
    void update_switches_save_whole_settings_data() {
        QTest::addColumn<UpdaterToggle>("toggle");
        QTest::addColumn<bool>("value");
        QTest::addColumn<bool>("checks");
        QTest::addColumn<bool>("downloads");
        QTest::addColumn<bool>("saved_checks");
        QTest::addColumn<bool>("saved_downloads");

        const auto checks = UpdaterToggle::AutomaticChecks;
        const auto downloads = UpdaterToggle::AutomaticDownloads;
        QTest::newRow("checks off also turns downloads off") << checks << false << true << true << false << false;
        QTest::newRow("checks on keeps downloads off") << checks << true << false << false << true << false;
        QTest::newRow("checks on keeps downloads on") << checks << true << true << true << true << true;
        QTest::newRow("downloads on with checks on") << downloads << true << true << false << true << true;
        QTest::newRow("downloads on without checks stays off") << downloads << true << false << false << false
                                                               << false;
        QTest::newRow("downloads off keeps checks") << downloads << false << true << true << true << false;
    }

    void update_switches_save_whole_settings() {
        QFETCH(UpdaterToggle, toggle);
        QFETCH(bool, value);
        QFETCH(bool, checks);
        QFETCH(bool, downloads);
        UpdaterSettings current;
        current.automatic_checks_enabled = checks;
        current.automatic_downloads_enabled = downloads;
        const UpdaterSettings saved = updater_settings_after(toggle, value, current);
        QTEST(saved.automatic_checks_enabled, "saved_checks");
        QTEST(saved.automatic_downloads_enabled, "saved_downloads");
        QVERIFY(saved.channel == tembrix::app_ui::UpdaterChannel::Stable);
    }

    void switches_enabled_data() {
        QTest::addColumn<bool>("can_configure");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("updater_enabled");
        QTest::addColumn<bool>("checks");
        QTest::addColumn<bool>("login_enabled");
        QTest::addColumn<bool>("checks_enabled");
        QTest::addColumn<bool>("downloads_enabled");

        QTest::newRow("all usable") << true << false << true << true << true << true << true;
        QTest::newRow("login item not found") << false << false << true << true << false << true << true;
        QTest::newRow("login change on") << true << true << true << true << false << true << true;
        QTest::newRow("no updater") << true << false << false << true << true << false << false;
        QTest::newRow("automatic checks off") << true << false << true << false << true << true << false;
    }

    void switches_enabled() {
        QFETCH(bool, can_configure);
        QFETCH(bool, busy);
        QFETCH(bool, updater_enabled);
        QFETCH(bool, checks);
        QTEST(login_toggle_enabled(can_configure, busy), "login_enabled");
        QTEST(checks_toggle_enabled(updater_enabled), "checks_enabled");
        QTEST(downloads_toggle_enabled(updater_enabled, checks), "downloads_enabled");
    }

    void update_integrity_line_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QDateTime>("last_checked");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("failed");

        // Local time, so the expected text does not depend on the machine's zone.
        const QDateTime checked(QDate(2026, 3, 14), QTime(9, 5));
        QTest::newRow("verified, US English") << "verified" << checked << "en_US"
                                              << QString::fromUtf8("Verified • last checked 3/14/26 9:05 AM") << false;
        QTest::newRow("verified, German") << "verified" << checked << "de_DE"
                                          << QString::fromUtf8("Verified • last checked 14.03.26 09:05") << false;
        QTest::newRow("verified without a date") << "verified" << QDateTime() << "en_US"
                                                 << QString::fromUtf8("Verified • last checked never") << false;
        QTest::newRow("failed, British English")
            << "validationFailed" << checked << "en_GB"
            << QString::fromUtf8("Validation failed • last checked 14/03/2026 09:05") << true;
        QTest::newRow("failed without a date") << "validationFailed" << QDateTime() << "en_US"
                                               << QString::fromUtf8("Validation failed • last checked never") << true;
        QTest::newRow("never checked ignores a date") << "neverChecked" << checked << "en_US" << "Not yet checked"
                                                      << false;
        QTest::newRow("unknown word reads as never checked") << "other" << QDateTime() << "en_US"
                                                             << "Not yet checked" << false;
    }

    void update_integrity_line() {
        QFETCH(QString, kind);
        QFETCH(QDateTime, last_checked);
        QFETCH(QString, locale);
        const QLocale previous;
        QLocale::setDefault(QLocale(locale));
        // The QML entry point reads the default locale and takes an invalid time as none.
        const QString value = SettingsRules::updateIntegrityValue(kind, last_checked);
        QLocale::setDefault(previous);
        QTEST(value, "value");
        QTEST(update_integrity_failed(kind), "failed");
        const std::optional<QDateTime> time = last_checked.isValid() ? std::optional(last_checked) : std::nullopt;
        QTEST(update_integrity_value(kind, time, QLocale(locale)), "value");
    }

    void storage_mode_requests_data() {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<bool>("requested");
        QTest::newRow("another mode") << "balanced" << "deep_investigation" << true;
        QTest::newRow("the selected mode") << "low" << "low" << false;
        QTest::newRow("an unknown word") << "low" << "Deep" << false;
        QTest::newRow("from a snapshot without a mode") << "" << "balanced" << true;
    }

    void storage_mode_requests() {
        QFETCH(QString, current);
        QFETCH(QString, chosen);
        QTEST(requests_storage_mode(current, chosen), "requested");
    }

    void storage_presets_in_order() {
        QStringList titles;
        QStringList modes;
        for (const auto& preset : storage_presets()) {
            titles << preset.title;
            modes << preset.mode;
        }
        QCOMPARE(titles, (QStringList{"Low", "Balanced", "Deep"}));
        QCOMPARE(modes, (QStringList{"low", "balanced", "deep_investigation"}));
    }

    void version_line_joins_version_and_build() {
        QCOMPARE(version_line("0.0.0", "0"), QString("Version 0.0.0 (0)"));
        QCOMPARE(SettingsRules::open_data_folder_command(), QString("open_data_folder"));
    }
};

TEMBRIX_QTEST_MAIN(SettingsRulesTest)
#include "settings_rules_test.moc"
