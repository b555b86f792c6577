// The update preferences as the settings file holds them: what loads from hand-written and
// foreign values, and what a save writes.
#include "updater/updater_preferences.hpp"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include "qt_test_main.hpp"

using tembrix::app_ui::UpdaterChannel;
using tembrix::app_ui::UpdaterPreferences;
using tembrix::app_ui::UpdaterSettings;

namespace {

// The literal key names are repeated here so that a renamed key, which would orphan settings
// already stored, makes these tests fail.
const QString checks_key = "TembrixAutomaticallyChecksForUpdates";
const QString downloads_key = "TembrixAutomaticallyDownloadsUpdates";
const QString channel_key = "TembrixUpdaterChannel";

}  // namespace

class UpdaterPreferencesTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    // A new file for every case: QSettings caches a file by path and may miss a rewrite of the
    // same size within its timestamp's resolution.
    int case_number_ = 0;

    // Depends on the number that init() raises, so within one case every helper reaches the same
    // file, settings-1.ini in the first.
    QString settings_path() const { return dir_.filePath(QStringLiteral("settings-%1.ini").arg(case_number_)); }
    UpdaterPreferences preferences() const {
        // Each call opens its own QSettings, which writes pending changes when it is destroyed; a
        // save through one temporary is thus on disk before the next reads.
        return UpdaterPreferences{std::make_shared<QSettings>(settings_path(), QSettings::IniFormat)};
    }
    void write_settings_file(const QString& lines) {
        QFile file(settings_path());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // QSettings reads keys of the General section without a group prefix, so they are found
        // under their bare names.
        file.write(("[General]\n" + lines).toUtf8());
    }
    // Reads past UpdaterPreferences, to check the words in the file rather than what load() makes
    // of them.
    QString stored_text(const QString& key) const {
        return QSettings(settings_path(), QSettings::IniFormat).value(key).toString();
    }

private slots:
    void init() {
        QVERIFY(dir_.isValid());
        // Qt Test calls init() before each data row as well as each plain test, so no row sees
        // another's file.
        ++case_number_;
    }

    // Settings file lines, with "-" for a key that is not there.
    void load_data() {
        QTest::addColumn<QString>("checks");
        QTest::addColumn<QString>("downloads");
        QTest::addColumn<bool>("checks_loaded");
        QTest::addColumn<bool>("downloads_loaded");

        QTest::newRow("first run") << "-" << "-" << true << true;
        QTest::newRow("both stored on") << "true" << "true" << true << true;
        QTest::newRow("downloads off") << "true" << "false" << true << false;
        // Downloads cannot be on without checks: a stored "true" gives way.
        QTest::newRow("checks off keeps downloads off") << "false" << "true" << false << false;
        QTest::newRow("checks off, downloads absent") << "false" << "-" << false << false;
        QTest::newRow("checks on, downloads absent") << "true" << "-" << true << true;
        QTest::newRow("checks yes is not a Boolean") << "yes" << "-" << true << true;
        // QVariant's own conversion would take 0, FALSE and an empty text for false; these rows
        // require that anything but the exact words true and false counts as not stored, which
        // leaves checks on.
        QTest::newRow("checks 0 is not a Boolean") << "0" << "-" << true << true;
        QTest::newRow("checks FALSE is not a Boolean") << "FALSE" << "-" << true << true;
        QTest::newRow("checks empty is not a Boolean") << "" << "false" << true << false;
        QTest::newRow("downloads 0 follows checks") << "true" << "0" << true << true;
        // An unreadable downloads value takes the loaded checks value, here off; in the row above,
        // the same rule gives on.
        QTest::newRow("downloads garbage follows checks off") << "false" << "garbage" << false << false;
        // QSettings turns comma-separated values into a string list, so this is not a text,
        // although both of its parts say false.
        QTest::newRow("a list is not a Boolean") << "\"false\", \"false\"" << "-" << true << true;
        // The quotes are INI syntax and are dropped on reading, leaving the plain word false.
        QTest::newRow("quoted texts are read as texts") << "\"false\"" << "-" << false << false;
    }

    void load() {
        QFETCH(QString, checks);
        QFETCH(QString, downloads);
        QFETCH(bool, checks_loaded);
        QFETCH(bool, downloads_loaded);

        // Every row stores a channel other than stable, and the load must still answer Stable.
        QString lines = channel_key + "=beta\n";
        // An empty column still writes "key=", a present but empty value; only "-" leaves the line
        // out.
        if (checks != "-") {
            lines += checks_key + "=" + checks + "\n";
        }
        if (downloads != "-") {
            lines += downloads_key + "=" + downloads + "\n";
        }
        write_settings_file(lines);

        const UpdaterSettings loaded = preferences().load();
        QCOMPARE(loaded.channel, UpdaterChannel::Stable);
        QCOMPARE(loaded.automatic_checks_enabled, checks_loaded);
        QCOMPARE(loaded.automatic_downloads_enabled, downloads_loaded);
    }

    void save_data() {
        QTest::addColumn<bool>("checks");
        QTest::addColumn<bool>("downloads");
        QTest::addColumn<QString>("checks_stored");
        QTest::addColumn<QString>("downloads_stored");

        QTest::newRow("both on") << true << true << "true" << "true";
        QTest::newRow("downloads off") << true << false << "true" << "false";
        // The save itself applies the rule that downloads need checks, so the file never holds
        // "true" for downloads beside "false" for checks.
        QTest::newRow("checks off, downloads asked on") << false << true << "false" << "false";
        QTest::newRow("both off") << false << false << "false" << "false";
    }

    void save() {
        QFETCH(bool, checks);
        QFETCH(bool, downloads);
        QFETCH(QString, checks_stored);
        QFETCH(QString, downloads_stored);
        // Starts from a foreign channel, to prove that saving overwrites it instead of leaving the
        // old word.
        write_settings_file(channel_key + "=nightly\n");

        preferences().save(UpdaterSettings{UpdaterChannel::Stable, checks, downloads});

        QCOMPARE(stored_text(channel_key), QString("stable"));
        QCOMPARE(stored_text(checks_key), checks_stored);
        QCOMPARE(stored_text(downloads_key), downloads_stored);
        const UpdaterSettings loaded = preferences().load();
        QCOMPARE(loaded.automatic_checks_enabled, checks);
        // What comes back may differ from what was passed in: checks off with downloads on loads
        // as both off.
        QCOMPARE(loaded.automatic_downloads_enabled, checks && downloads);
    }
};

TEMBRIX_QTEST_GUILESS_MAIN(UpdaterPreferencesTest)
#include "updater_preferences_test.moc"
