// The duplicate-launch guard: its runtime directory, a second launch of the real app against a
// guard held by this test, two real copies of the app, and a lock left by a copy that ended.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <sys/stat.h>
#include <unistd.h>

#include "shell/duplicate_guard.hpp"
#include "qt_test_main.hpp"

using namespace tembrix::app_ui;

namespace {

// Points the runtime, config and data directories into temporary ones, so that the launched app
// meets neither the guard nor the settings of a real session. Copies given the same runtime
// directory compete for the same guard. The smoke-test variable is removed in case the test run
// itself inherited it.
QProcessEnvironment app_environment(const QTemporaryDir& runtime, const QTemporaryDir& home, const QString& record) {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", runtime.path());
    environment.insert("HOME", home.path());
    environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
    environment.insert("XDG_DATA_HOME", home.filePath("data"));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("TEMBRIX_BACKEND_BIN", TEMBRIX_SHELL_FAKE_ENGINE);
    environment.insert("TEMBRIX_FAKE_RECORD", record);
    environment.remove("TEMBRIX_UI_SMOKE_TEST");
    return environment;
}

// Counts line ends, one for each engine start. A file that does not exist yet counts as 0, so the
// function can be polled before the first start.
int recorded_starts(const QString& record) {
    QFile file(record);
    if (!file.open(QIODevice::ReadOnly)) return 0;
    return static_cast<int>(file.readAll().count('\n'));
}

}  // namespace

class DuplicateGuardTest : public QObject {
    Q_OBJECT

private slots:
    void the_runtime_directory() {
        QCOMPARE(*instance_runtime_dir(std::string("/run/user/1000"), 1000), std::filesystem::path("/run/user/1000"));
        // Unset or empty: our own directory under /tmp, private to the user.
        const uid_t uid = ::getuid();
        const auto own = instance_runtime_dir(std::string(), uid);
        QVERIFY(own.has_value());
        QCOMPARE(*own, std::filesystem::path("/tmp/tembrix-" + std::to_string(uid)));
        struct stat info {};
        // lstat looks at the entry itself and does not follow a symbolic link. The mask drops the
        // file-type bits, leaving just the permissions to compare with 0700.
        QCOMPARE(::lstat(own->c_str(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0700u);
        // A directory under that name owned by someone else is refused.
        const uid_t stranger = 3999999;
        const auto path = "/tmp/tembrix-" + std::to_string(stranger);
        // Clears what an earlier run may have left, since mkdir fails on an existing path. The new
        // directory belongs to the user running the test, while the call below asks on behalf of
        // another uid, so the owner does not match. The condition covers a run under exactly that
        // uid.
        std::filesystem::remove_all(path);
        QCOMPARE(::mkdir(path.c_str(), 0700), 0);
        if (::getuid() != stranger) QVERIFY(!instance_runtime_dir(std::nullopt, stranger).has_value());
        std::filesystem::remove_all(path);
        QCOMPARE(QString::fromStdString(duplicate_launch_line(4321)),
                 QString("TembrixUIApp: duplicate UI launch detected; keeping existing instance pid 4321"));
    }

    void a_second_launch_defers_to_the_holder_and_starts_no_engine() {
        QTemporaryDir runtime;
        QTemporaryDir home;
        // This process becomes the holder. The outcome owns the guard and primary only points into
        // it, so it must stay alive until the second launch has ended.
        auto outcome = DuplicateInstanceGuard::acquire(runtime.path().toStdString());
        auto* primary = std::get_if<DuplicateInstanceGuard::Primary>(&outcome);
        QVERIFY(primary != nullptr);
        QSignalSpy activations(primary->guard.get(), &DuplicateInstanceGuard::activation_requested);

        const QString record = home.filePath("engine-starts");
        QProcess second;
        second.setProcessEnvironment(app_environment(runtime, home, record));
        second.start(TEMBRIX_UI_APP, {});
        // The app blocks on its request while our event loop must answer it, so wait by spinning.
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 60000);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        // The whole error output is compared, so any further message from the second launch would
        // fail too. The pid must be that of this test, as the holder.
        QCOMPARE(QString::fromUtf8(second.readAllStandardError()),
                 QString("TembrixUIApp: duplicate UI launch detected; keeping existing instance pid %1\n").arg(::getpid()));
        // The second launch asks the holder exactly once to come forward and leaves no engine
        // start in the record.
        QCOMPARE(activations.count(), 1);
        QCOMPARE(recorded_starts(record), 0);
    }

    void two_copies_of_the_app() {
        QTemporaryDir runtime;
        QTemporaryDir home;
        const QString record = home.filePath("engine-starts");
        QProcess first;
        first.setProcessEnvironment(app_environment(runtime, home, record));
        first.start(TEMBRIX_UI_APP, {});
        QVERIFY(first.waitForStarted(30000));
        // The first copy has its engine once it holds the guard.
        QTRY_COMPARE_WITH_TIMEOUT(recorded_starts(record), 1, 60000);

        QProcess second;
        second.setProcessEnvironment(app_environment(runtime, home, record));
        second.start(TEMBRIX_UI_APP, {});
        // A blocking wait is fine here, unlike in the test above: the holder is a separate process
        // and answers from its own event loop.
        QVERIFY(second.waitForFinished(60000));
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(second.readAllStandardError()),
                 QString("TembrixUIApp: duplicate UI launch detected; keeping existing instance pid %1\n").arg(first.processId()));
        // The count is still the first copy's single start, and that copy must have survived the
        // request from the second.
        QCOMPARE(recorded_starts(record), 1);
        QCOMPARE(first.state(), QProcess::Running);

        // Asks the app to quit and waits for it, so that the temporary directories are removed
        // only after it has stopped using them.
        first.terminate();
        QVERIFY(first.waitForFinished(60000));
    }

    void a_lock_left_behind_is_taken_over() {
        QTemporaryDir runtime;
        // Recreates what a copy that ended abruptly leaves: a lock file naming a pid and an entry
        // at the socket path. No process holds a lock on the file, so its mere existence must not
        // count as a running instance.
        QFile stale(runtime.filePath("tembrix-ui.lock"));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("99999\n");
        stale.close();
        QFile socket(runtime.filePath("tembrix-ui.sock"));
        QVERIFY(socket.open(QIODevice::WriteOnly));
        socket.close();
        auto outcome = DuplicateInstanceGuard::acquire(runtime.path().toStdString());
        QVERIFY(std::holds_alternative<DuplicateInstanceGuard::Primary>(outcome));
        QFile lock(runtime.filePath("tembrix-ui.lock"));
        QVERIFY(lock.open(QIODevice::ReadOnly));
        // The old content must be gone, not just overwritten from the start. Writing pid 123 over
        // the old text without truncating would leave "123", a line end, then a stray "9" and
        // another line end.
        QCOMPARE(lock.readAll(), QByteArray::number(::getpid()) + "\n");
    }
};

TEMBRIX_QTEST_MAIN(DuplicateGuardTest)
#include "duplicate_guard_test.moc"
