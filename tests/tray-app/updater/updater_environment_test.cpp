// Which installs may update themselves, and the version shown for a bundle.
#include "updater/update_framework.hpp"
#include "updater/updater_environment.hpp"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include "qt_test_main.hpp"

namespace fs = std::filesystem;
using tembrix::app_ui::BundleInfo;
using tembrix::app_ui::is_updater_eligible_runtime;
using tembrix::app_ui::update_feed_url_key;
using tembrix::app_ui::update_public_key_key;
using tembrix::app_ui::UpdaterRuntime;
using tembrix::app_ui::UpdaterVersionSummary;

namespace {

// A complete set: both entries present and held as text. The entry cases below spoil one of them,
// so a refusal there can be put down to that entry alone.
BundleInfo configured_info() {
    return BundleInfo{{update_feed_url_key, QString("https://updates.example/feed.xml")},
                      {update_public_key_key, QString("pVQn3ekHrUgrEVm3tRkwO7S8fJXKpCeVYcCqTbLjxqA=")}};
}

}  // namespace

// The eligibility rows assemble a runtime by hand from entries, an engine on disk and a bundle
// path, so their results do not hang on where the test itself runs. One slot reads the real
// runtime instead.
class UpdaterEnvironmentTest : public QObject {
    Q_OBJECT

private:
    // Qt Test runs all rows on one object, so they share this folder; it is deleted along with the
    // object.
    QTemporaryDir dir_;

    fs::path root() const { return fs::path(dir_.path().toStdString()); }

    // Resources folders with an executable engine, a plain file, a folder in its place, or nothing.
    fs::path resources(const QString& engine) const {
        // The engine word is also a folder name, which keeps the kinds apart: "plain" gives
        // plain/Resources/Backend/tembrix under the root, untouched by the "executable" rows. Rows
        // with the same word reuse and rewrite the same file.
        const fs::path folder = root() / engine.toStdString() / "Resources";
        const fs::path binary = folder / "Backend" / "tembrix";
        // Done for "missing" too, so that in that case the binary alone is absent, not the folders
        // leading to it.
        fs::create_directories(binary.parent_path());
        if (engine == "executable" || engine == "plain") {
            QFile file(QString::fromStdString(binary.native()));
            file.open(QIODevice::WriteOnly);
            file.write("#!/bin/sh\n");
            // Permissions are set outright rather than left to the process's umask: the two files
            // differ in the owner's execute bit and in nothing else.
            file.setPermissions(engine == "executable" ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                       : QFile::ReadOwner | QFile::WriteOwner);
        } else if (engine == "folder") {
            // Folders normally carry execute permission as well, so this case fails a check that
            // looks at permissions without asking for a regular file.
            fs::create_directories(binary);
        }
        return folder;
    }

private slots:
    void eligibility_data() {
        QTest::addColumn<QString>("entries");   // "both", "no feed", "no key", "key not text"
        QTest::addColumn<QString>("engine");    // "executable", "plain", "folder", "missing", "no resources"
        QTest::addColumn<QString>("bundle");
        QTest::addColumn<QString>("enable_in_dev");
        QTest::addColumn<bool>("eligible");

        const QString installed = "/Applications/Tembrix.app";
        QTest::newRow("installed") << "both" << "executable" << installed << "" << true;
        QTest::newRow("installed in a user's Applications") << "both" << "executable"
                                                            << "/home/me/Applications/Tembrix.app" << "" << true;
        // This row and the other spoiled ones pair an installed path with the dev switch on, so
        // the location cannot be the reason for the refusal and the switch is shown not to make up
        // for a missing part.
        QTest::newRow("no feed entry") << "no feed" << "executable" << installed << "1" << false;
        QTest::newRow("no key entry") << "no key" << "executable" << installed << "1" << false;
        QTest::newRow("key is not text") << "key not text" << "executable" << installed << "1" << false;
        QTest::newRow("no resources") << "both" << "no resources" << installed << "1" << false;
        QTest::newRow("engine missing") << "both" << "missing" << installed << "1" << false;
        QTest::newRow("engine not executable") << "both" << "plain" << installed << "1" << false;
        QTest::newRow("folder in the engine's place") << "both" << "folder" << installed << "1" << false;
        // The bundle and its engine are as complete as in the installed rows; only the lack of an
        // Applications folder in the path makes the difference.
        QTest::newRow("build folder") << "both" << "executable" << "/home/dev/build/Tembrix.app" << "" << false;
        QTest::newRow("build folder, dev switch") << "both" << "executable" << "/home/dev/build/Tembrix.app" << "1"
                                                  << true;
        // The switch lifts the demand for an .app as well as the one for an Applications folder.
        QTest::newRow("loose executable, dev switch") << "both" << "executable" << "/home/dev/build" << "1" << true;
        // Only the exact text "1" turns the switch on; this row and the next two hold other
        // spellings to the same refusal as an empty value.
        QTest::newRow("dev switch true") << "both" << "executable" << "/home/dev/build/Tembrix.app" << "true" << false;
        QTest::newRow("dev switch yes") << "both" << "executable" << "/home/dev/build/Tembrix.app" << "yes" << false;
        QTest::newRow("dev switch with a blank") << "both" << "executable" << "/home/dev/build/Tembrix.app" << " 1"
                                                 << false;
        // The path starts with "/Applications" and ends in ".app", so a prefix test that forgets
        // the separator would accept it.
        QTest::newRow("Applications without separator after") << "both" << "executable" << "/Applications.app" << ""
                                                               << false;
        QTest::newRow("under Applications, not an .app") << "both" << "executable" << "/Applications/Tembrix" << ""
                                                         << false;
    }

    void eligibility() {
        QFETCH(QString, entries);
        QFETCH(QString, engine);
        QFETCH(QString, bundle);
        QFETCH(QString, enable_in_dev);
        QFETCH(bool, eligible);

        UpdaterRuntime runtime;
        runtime.info = configured_info();
        if (entries == "no feed") {
            runtime.info.remove(update_feed_url_key);
        } else if (entries == "no key") {
            runtime.info.remove(update_public_key_key);
        } else if (entries == "key not text") {
            // Replaces the text with a byte array under the same key: the entry is still there, so
            // checking for its presence is not enough, its type must be checked too.
            runtime.info.insert(update_public_key_key, QByteArray("pVQn3ekHrUgrEVm3"));
        }
        // For "no resources" the field keeps its default, which differs from "missing", where a
        // folder is given but holds no engine.
        if (engine != "no resources") {
            runtime.resource_dir = resources(engine);
        }
        // Nothing is created at this path, so the expected results must follow from its text
        // alone.
        runtime.bundle_path = bundle.toStdString();
        runtime.enable_in_dev = enable_in_dev;

        QCOMPARE(is_updater_eligible_runtime(runtime), eligible);
    }

    // Run against the real runtime: without the two entries it is refused wherever the test binary
    // lies, as the "no feed entry" and "no key entry" rows show for a built one.
    void this_platform_names_no_update_feed() {
        const UpdaterRuntime runtime = UpdaterRuntime::current();
        QVERIFY(!runtime.info.contains(update_feed_url_key));
        QVERIFY(!runtime.info.contains(update_public_key_key));
        QVERIFY(!is_updater_eligible_runtime(runtime));
    }

    void version_summary_data() {
        QTest::addColumn<BundleInfo>("info");
        QTest::addColumn<QString>("short_version");
        QTest::addColumn<QString>("build_version");

        QTest::newRow("both") << BundleInfo{{"CFBundleShortVersionString", QString("1.4.2")},
                                            {"CFBundleVersion", QString("142")}}
                              << "1.4.2" << "142";
        QTest::newRow("none") << BundleInfo{} << "0.0.0" << "0";
        // A QVariant would gladly turn these numbers into "1.4" and "142"; the expected fallbacks
        // require that numbers are not converted.
        QTest::newRow("not text") << BundleInfo{{"CFBundleShortVersionString", 1.4}, {"CFBundleVersion", 142}}
                                  << "0.0.0" << "0";
        // The fallback depends on the type, not on the content: a null and an empty QString both
        // stay empty, and the two compare equal, so "" matches either.
        QTest::newRow("empty texts are texts") << BundleInfo{{"CFBundleShortVersionString", QString()},
                                                             {"CFBundleVersion", QString("")}}
                                               << "" << "";
    }

    void version_summary() {
        QFETCH(BundleInfo, info);
        QFETCH(QString, short_version);
        QFETCH(QString, build_version);
        const UpdaterVersionSummary summary = UpdaterVersionSummary::from_info(info);
        QCOMPARE(summary.short_version, short_version);
        QCOMPARE(summary.build_version, build_version);
    }
};

TEMBRIX_QTEST_GUILESS_MAIN(UpdaterEnvironmentTest)
#include "updater_environment_test.moc"
