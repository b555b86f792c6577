// The popover over the real engine, for the tests that act on real programs: the engine runs in a
// home of its own, with a clipboard tool of the test's that writes each copy on a line of a file;
// the programs are Python scripts of the test's, each noting its pid in pids.log beside itself.
// The view model and the root view sit in a window of the menu bar's width whose height follows
// the content. The waits are on conditions with generous bounds: the engine samples every second,
// and the machine may be loaded (a sanitizer build, other tests beside this one).
//
// The helpers report failures as Qt Test does, from where they are called: a caller checks
// QTest::currentTestFailed() after a helper that may fail before it goes on.
#pragma once

#include <signal.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <QDir>
#include <QMap>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtMath>
#include <QtTest/QTest>

#include "app/popover_view_model.hpp"
#include "app/verdict_tooltips.hpp"
#include "backend/stdio_backend.hpp"
#include "qml_test_support.hpp"

namespace tembrix::test {

// Each wait on its own: a test function's bound (300 s) takes several.
inline constexpr int long_wait_ms = 60'000;

inline QStringList lines_of(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// The heights of the visible named items with their texts (empty for an item without), by name and
// rank among the same name: what says why a control moved (a text that took another line, or a
// block that came, pushes down what lies below it).
using TextHeights = QMap<QString, std::pair<qreal, QString>>;

inline TextHeights text_heights(QQuickItem* root) {
    TextHeights heights;
    QMap<QString, int> seen;
    for (auto* item : all_named(root, QString())) {
        if (!item->isVisible() || item->objectName().isEmpty()) continue;
        const QString name = item->objectName();
        heights.insert(name + u'#' + QString::number(seen[name]++), {item->height(), item->property("text").toString()});
    }
    return heights;
}

// The items whose height changed, that came or that went, one a line.
inline QString grown_texts(const TextHeights& before, const TextHeights& now) {
    QStringList grown;
    for (auto it = now.begin(); it != now.end(); ++it) {
        if (!before.contains(it.key())) grown << QStringLiteral("%1 came (%2 px)").arg(it.key()).arg(it->first);
    }
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (!now.contains(it.key())) grown << QStringLiteral("%1 went (%2 px)").arg(it.key()).arg(it->first);
        const auto later = now.value(it.key(), it.value());
        if (later.first == it->first) continue;
        grown << QStringLiteral("%1 %2 -> %3 px: \"%4\" -> \"%5\"")
                     .arg(it.key())
                     .arg(it->first)
                     .arg(later.first)
                     .arg(it->second, later.second);
    }
    return grown.join(u'\n');
}

// Calls `look` after each frame the window shows, for as long as it lives; a call still on its way
// when it goes is dropped with it.
class FrameWatch {
public:
    FrameWatch(QQuickWindow& window, std::function<void()> look) : look_(std::move(look)) {
        QObject::connect(&window, &QQuickWindow::frameSwapped, &context_, [this] { look_(); }, Qt::QueuedConnection);
    }

private:
    std::function<void()> look_;
    QObject context_;
};

// Notes its pid beside itself. Started again (a pid is noted already), it waits a few seconds
// before it takes its memory, as a program that starts small and grows, so that the engine has
// no group for it meanwhile.
inline constexpr const char* kRestartedScript = R"py(import os, time
here = os.path.dirname(os.path.abspath(__file__))
log = os.path.join(here, "pids.log")
again = os.path.exists(log)
with open(log, "a") as f:
    f.write(f"{os.getpid()}\n")
if again:
    time.sleep(4)
held = b"x" * (48 << 20)
while True:
    time.sleep(1)
)py";

// Notes its pid beside itself, then grows by `step_mib` MiB twice a second up to `cap_mib`; ends
// on SIGTERM.
inline QByteArray growing_script(int step_mib, int cap_mib) {
    return QStringLiteral(R"py(import os, time
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "pids.log"), "a") as f:
    f.write(f"{os.getpid()}\n")
held = []
while True:
    if len(held) < %1:
        held.append(bytearray(b"\x01" * (%2 << 20)))
    time.sleep(0.5)
)py")
        .arg(cap_mib / step_mib)
        .arg(step_mib)
        .toUtf8();
}

// How a person comes to the popover: new to it, with the verdicts' explanations still to read (the
// first verdict a program reaches brings its explanation above the surface), or having read them.
enum class Explanations { Unread, Read };

class RealEnginePopover {
public:
    RealEnginePopover() { qml_.addImportPath(QStringLiteral("qrc:/qt/qml")); }
    ~RealEnginePopover() { close(); }
    RealEnginePopover(const RealEnginePopover&) = delete;
    RealEnginePopover& operator=(const RealEnginePopover&) = delete;

    // The home, the job folder and the clipboard tool.
    void prepare() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        for (const auto* folder : {"job", "home", "bin"}) {
            QVERIFY(QDir(dir_->path()).mkpath(QString::fromLatin1(folder)));
        }
        QFile copier(path("bin/wl-copy"));
        QVERIFY(copier.open(QIODevice::WriteOnly));
        copier.write("#!/bin/sh\n/bin/cat >> \"${0%/*}/clipboard\"\necho >> \"${0%/*}/clipboard\"\n");
        copier.close();
        copier.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Writes the script job/<name>.py; its group's key is script_key(name).
    void write_script(const QString& name, const char* text) {
        QFile script(script_path(name));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(text);
    }
    QString script_path(const QString& name) const { return path(QStringLiteral("job/%1.py").arg(name)); }
    std::string script_key(const QString& name) const { return "script:python:" + script_path(name).toStdString(); }

    // Starts the script as the person would, from the job folder of a terminal they then closed:
    // it runs on its own, not as a child of the test, which would wait for it (a program whose
    // parent waits for it is not restarted behind that parent's back).
    void start_program(const QString& name, const QStringList& arguments = {}) {
        QProcess shell;
        shell.setWorkingDirectory(path("job"));
        shell.setProcessChannelMode(QProcess::ForwardedChannels);
        shell.start(QStringLiteral("/bin/sh"), QStringList{QStringLiteral("-c"), QStringLiteral("\"$@\" & exit 0"),
                                                           QStringLiteral("sh"), QStringLiteral("/usr/bin/python3"),
                                                           script_path(name)} +
                                                   arguments);
        QVERIFY(shell.waitForFinished(long_wait_ms));
        QCOMPARE(shell.exitCode(), 0);
    }

    // The pids the scripts noted, in the order they started (the engine's relaunches included).
    QStringList pids() const { return lines_of(path("job/pids.log")); }
    QStringList clipboard() const { return lines_of(path("bin/clipboard")); }

    // Ends every process a script was started as: each names its file under the job folder (the
    // engine's relaunches included, which are nobody's children here).
    void end_programs() {
        if (!dir_) return;
        const QByteArray job = path("job").toUtf8() + '/';
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool numeric = false;
            const int pid = entry.toInt(&numeric);
            if (!numeric || pid <= 0) continue;
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(job)) ::kill(pid, SIGKILL);
        }
    }

    // Kills the engine the app runs; the app starts the next one.
    void kill_engine() const {
        const qint64 pid = backend_ ? backend_->engine_pid() : 0;
        QVERIFY(pid > 0);
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    qint64 engine_pid() const { return backend_ ? backend_->engine_pid() : 0; }

    // The engine, the view model and the root view in a shown window at `position`.
    void open(QPoint position, Explanations explanations = Explanations::Unread) {
        app_ui::StdioBackendOptions options;
        options.launch_environment[QStringLiteral("HOME")] = path("home");
        options.launch_environment[QStringLiteral("XDG_DATA_HOME")] = path("home/.local/share");
        options.launch_environment[QStringLiteral("XDG_CONFIG_HOME")] = path("home/.config");
        options.launch_environment[QStringLiteral("PATH")] = path("bin") + u':' + qEnvironmentVariable("PATH");
        // A loaded machine with a sanitizer build: answers may take a while, which is no fault here.
        options.quick_reply_bound = std::chrono::seconds(60);
        options.first_reply_bound = std::chrono::seconds(120);
        qputenv("TEMBRIX_BACKEND_BIN", QByteArray(TEMBRIX_REAL_ENGINE));
        backend_ = std::make_shared<app_ui::StdioTembrixBackend>(std::move(options));
        auto dismissed = std::make_shared<app_ui::MemoryVerdictTooltipDismissalStore>();
        if (explanations == Explanations::Read) {
            for (const auto& [id, tooltip] : app_ui::VerdictTooltipCatalog::bundled().tooltips) dismissed->dismiss(id);
        }
        model_ = std::make_unique<app_ui::PopoverViewModel>(backend_, app_ui::VerdictTooltipCatalog::bundled(),
                                                            std::move(dismissed), std::chrono::seconds(10),
                                                            std::chrono::seconds(4));
        banners_.clear();
        QObject::connect(model_.get(), &app_ui::PopoverViewModel::visible_action_feedback_changed, &context_,
                         [this] { note_banners(); });
        QObject::connect(model_.get(), &app_ui::PopoverViewModel::visible_action_note_changed, &context_,
                         [this] { note_banners(); });
        QObject::connect(backend_.get(), &app_ui::StdioTembrixBackend::request_answered, &context_,
                         [this] { banners_ << QStringLiteral("(answer)"); });
        root_ = create_component(qml_, QStringLiteral("Tembrix.Popover"), QStringLiteral("PopoverRootView"),
                                 {{QStringLiteral("viewModel"), QVariant::fromValue(model_.get())}}, &window_);
        QVERIFY(item());
        item()->setWidth(448);
        QObject::connect(item(), &QQuickItem::implicitHeightChanged, &context_, [this] { fit(); });
        fit();
        if (!placement_) window_.setPosition(position);
        window_.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window_));
    }

    // Opens the detail of `key` once the engine has a group for it, as a click on its row does:
    // through the root view, which then shows the answer whole even while the pointer rests on
    // it. Asked of the view model alone, the detail would wait for the pointer to leave.
    void open_detail(const std::string& key) {
        auto* live = find_named(item(), QStringLiteral("liveSurface"));
        QVERIFY(live);
        const auto detail_open = [&] {
            const auto& detail = model_->snapshot().selected_detail;
            if (detail && detail->key == key) return true;
            QMetaObject::invokeMethod(live, "openDetail", Q_ARG(QString, QString::fromStdString(key)));
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(detail_open() && shown_surface() == u"detail", long_wait_ms);
    }

    // The window frameless, where `placement` puts it for content of a size (as the app places
    // its popover under the tray icon; the content scrolls when it gets less height). Called
    // before open(), whose position it stands in for.
    void place_as(std::function<QRect(QSize)> placement) {
        placement_ = std::move(placement);
        window_.setFlags(window_.flags() | Qt::FramelessWindowHint);
    }

    void close() {
        root_.reset();
        model_.reset();
        backend_.reset();
        end_programs();
        qunsetenv("TEMBRIX_BACKEND_BIN");
        dir_.reset();
    }

    QString path(const QString& name) const { return dir_->filePath(name); }
    QQuickWindow& window() { return window_; }
    QQuickItem* item() const { return qobject_cast<QQuickItem*>(root_.get()); }
    QObject* root() const { return root_.get(); }
    app_ui::PopoverViewModel& model() const { return *model_; }
    QString shown_surface() const { return root_->property("shownSurface").toString(); }
    QString program_state(const std::string& key) const {
        return model_->property("programStates").toMap().value(QString::fromStdString(key)).toString();
    }

    // The Copy chip of the suggested command that starts with `prefix`, and that command as shown.
    std::pair<QQuickItem*, QString> copy_chip(const QString& prefix) const {
        // Rows a new command list replaced wait for deletion: they are no longer on screen.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (auto* row : all_named(item(), QStringLiteral("next-command-row"))) {
            auto* line = find_named(row, QStringLiteral("next-command-line"));
            const QString command = line ? line->property("text").toString() : QString();
            if (!row->isVisible() || !command.startsWith(prefix)) continue;
            return {find_named(row, QStringLiteral("detail-action-chip")), command};
        }
        return {nullptr, {}};
    }

    QStringList commands_shown() const {
        QStringList shown;
        for (auto* line : all_named(item(), QStringLiteral("next-command-line"))) {
            shown << line->property("text").toString();
        }
        return shown;
    }

    // Every banner shown, for a failure's message.
    QString banners() const { return banners_.join(u'\n'); }

    // Returns just after the next update of the engine is laid out: the time until the one after
    // it is the surest for a look at the layout and a click that goes by it.
    void wait_next_update(const QQuickItem* control) {
        QSignalSpy updated(model_.get(), &app_ui::PopoverViewModel::snapshot_changed);
        QVERIFY(updated.wait(long_wait_ms));
        wait_settled(control);
    }

    // Sends a Restart of `key` as the card's or the detail's button does, and waits until the
    // program started again has noted its pid.
    void restart_as_its_button_does(const std::string& key) {
        const QVariant restart = QVariantMap{{"id", "restart"},
                                             {"label", "Restart"},
                                             {"style", "warning"},
                                             {"targetKey", QString::fromStdString(key)}};
        QVERIFY(QMetaObject::invokeMethod(root(), "dispatch", Q_ARG(QVariant, restart)));
        QTRY_COMPARE_WITH_TIMEOUT(pids().size(), 2, long_wait_ms);
    }

    // The layout settled: no section slides in or out, and the item lies inside the window and
    // stays where it is across two looks (a surface slides in from the side, and on a loaded
    // machine a slide can stall long enough to look still). An update that replaces the item
    // ends the wait: the caller looks it up anew.
    void wait_settled(const QQuickItem* control) {
        const QPointer<const QQuickItem> watched(control);
        QPointF last(-1, -1);
        const auto settled = [&] {
            if (!watched) return true;
            const QPointF now = control->mapToScene(QPointF(0, 0));
            const bool inside = now.x() >= 0 && now.x() + control->width() <= window_.width();
            return transitions_settled(item()) && std::exchange(last, now) == now && inside;
        };
        QTRY_VERIFY_WITH_TIMEOUT(settled(), long_wait_ms);
    }

private:
    void fit() {
        const qreal content = item()->implicitHeight();
        if (placement_) {
            const QRect place = placement_(QSize(448, qCeil(content)));
            item()->setHeight(place.height());
            window_.setGeometry(place);
            return;
        }
        item()->setHeight(content);
        window_.resize(448, qMax(1, qCeil(item()->height())));
    }

    void note_banners() {
        for (const auto& banner : {model_->visible_action_feedback(), model_->visible_action_note()}) {
            if (banner) banners_ << QString::fromStdString(banner->title + ": " + banner->message);
        }
    }

    std::unique_ptr<QTemporaryDir> dir_;
    std::shared_ptr<app_ui::StdioTembrixBackend> backend_;
    std::unique_ptr<app_ui::PopoverViewModel> model_;
    // The receiver of the fixture's connections.
    QObject context_;
    QQmlEngine qml_;
    QQuickWindow window_;
    std::unique_ptr<QObject> root_;
    QStringList banners_;
    std::function<QRect(QSize)> placement_;
};

}  // namespace tembrix::test
