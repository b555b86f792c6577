// Which executables count as a packaged install, and where their bundle and resources are.
#include "lifecycle/app_bundle.hpp"

#include <QtTest>
#include "qt_test_main.hpp"

using tembrix::app_ui::app_bundle_for_executable;
using tembrix::app_ui::bundle_path_extension;

// Checks two functions: one turns an executable's path into its bundle and resource paths, the
// other reads the extension of a path. Qt Test pairs each test with the slot of the same name plus
// _data, and runs the test once for every row that slot adds.
class AppBundleTest : public QObject {
    Q_OBJECT

private slots:
    void layout_of_executable_data() {
        // Column names and types must match the QFETCH lines of the test, and each row streams its
        // values in this order.
        QTest::addColumn<QString>("executable");
        QTest::addColumn<bool>("packaged");
        QTest::addColumn<QString>("bundle");
        QTest::addColumn<QString>("resources");

        QTest::newRow("installed") << "/opt/Tembrix.app/Contents/MacOS/TembrixUIApp" << true
                                   << "/opt/Tembrix.app" << "/opt/Tembrix.app/Contents/Resources";
        QTest::newRow("build folder bundle") << "/b/Tembrix.app/Contents/MacOS/TembrixUIApp" << true
                                             << "/b/Tembrix.app" << "/b/Tembrix.app/Contents/Resources";
        // The dot segments are resolved first: /opt/x/.. folds to /opt and Contents/./MacOS to
        // Contents/MacOS, so the layout is still recognised.
        QTest::newRow("dot segments") << "/opt/x/../Tembrix.app/Contents/./MacOS/TembrixUIApp" << true
                                      << "/opt/Tembrix.app" << "/opt/Tembrix.app/Contents/Resources";
        // Without the app extension the install is not packaged, and the bundle path falls back to
        // the executable's own folder. The resources are still found, because the Contents/MacOS
        // layout is there.
        QTest::newRow("layout without .app") << "/opt/Tembrix/Contents/MacOS/TembrixUIApp" << false
                                             << "/opt/Tembrix/Contents/MacOS" << "/opt/Tembrix/Contents/Resources";
        // The extension is matched with its case, so APP gives the same fallback as no extension.
        QTest::newRow("upper-case extension") << "/opt/Tembrix.APP/Contents/MacOS/TembrixUIApp" << false
                                              << "/opt/Tembrix.APP/Contents/MacOS"
                                              << "/opt/Tembrix.APP/Contents/Resources";
        QTest::newRow("loose executable") << "/usr/local/bin/TembrixUIApp" << false << "/usr/local/bin" << "";
        QTest::newRow("MacOS without Contents") << "/opt/Tembrix.app/MacOS/TembrixUIApp" << false
                                                << "/opt/Tembrix.app/MacOS" << "";
    }

    void layout_of_executable() {
        QFETCH(QString, executable);
        QFETCH(bool, packaged);
        QFETCH(QString, bundle);
        QFETCH(QString, resources);

        const auto result = app_bundle_for_executable(executable.toStdString());
        QCOMPARE(result.packaged, packaged);
        QCOMPARE(QString::fromStdString(result.bundle_path.native()), bundle);
        // An empty resources column stands for an absent directory, not for an empty path.
        QCOMPARE(result.resource_dir.has_value(), !resources.isEmpty());
        if (result.resource_dir) {
            QCOMPARE(QString::fromStdString(result.resource_dir->native()), resources);
        }
    }

    void path_extension_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("extension");

        QTest::newRow("bundle") << "/opt/Tembrix.app" << "app";
        QTest::newRow("trailing separator") << "/opt/Tembrix.app/" << "app";
        QTest::newRow("last dot wins") << "/opt/Tembrix.tar.app" << "app";
        QTest::newRow("plain folder") << "/opt/build" << "";
        // A dot counts only in the last component of the path.
        QTest::newRow("dot in parent only") << "/opt.app/build" << "";
        // A leading dot starts a name, not an extension.
        QTest::newRow("hidden name") << "/opt/.app" << "";
    }

    void path_extension() {
        QFETCH(QString, path);
        QFETCH(QString, extension);
        QCOMPARE(QString::fromStdString(bundle_path_extension(path.toStdString())), extension);
    }
};

TEMBRIX_QTEST_GUILESS_MAIN(AppBundleTest)
#include "app_bundle_test.moc"
