// The autostart entry in a temporary configuration folder: register, status and unregister,
// and paths that must reach the Exec line unchanged whatever characters they hold.
#include "lifecycle/xdg_autostart.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>
#include <optional>
#include <string>
#include "qt_test_main.hpp"

namespace fs = std::filesystem;
using tembrix::app_ui::app_bundle_for_executable;
using tembrix::app_ui::LaunchAtLoginStatus;
using tembrix::app_ui::XdgAutostartLoginItemController;

// Drives the login item controller against a throwaway configuration folder and judges it by the
// file it leaves behind and the status it reports. Before each test or data row, init points
// XDG_CONFIG_HOME and HOME below the temporary folder; cleanup restores both and deletes what was
// written, so no row sees the entry of another. Functions ending in _data fill the table for the
// test of the same name, which fetches the columns by name. Written Exec values are read back by a
// separate parser, launcher_arguments, so a mistake in the escaping cannot hide behind the same
// mistake in the reading.
Q_DECLARE_METATYPE(LaunchAtLoginStatus)

namespace {

// Sets or unsets one environment variable for a test and puts the old value back.
class ScopedEnv {
public:
    // The old value is copied into a string before set runs, because the pointer from getenv may
    // no longer be valid once the variable changes. A nullopt value unsets the variable, which is
    // not the same as setting it to an empty string.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            previous_ = old;
        }
        set(value);
    }
    // A variable that did not exist before left previous_ empty, so this unsets it again. Scopes
    // over the same variable must end in reverse order of their start, or an older value comes
    // back last.
    ~ScopedEnv() { set(previous_); }
    // A copy would restore the variable a second time, at a moment nobody expects.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_, value->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    // Only the pointer is kept, so the name must outlive the object; the callers here pass string
    // literals.
    const char* name_;
    std::optional<std::string> previous_;
};

// An Exec value read back the way a session launcher does it, independent of the code under
// test: string escapes first, then "%%", then shell-style words where a backslash inside
// double quotes escapes only $ ` " and \.
QStringList launcher_arguments(const QString& value) {
    QString line;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // A backslash with nothing after it has no escape to form and stays as it is.
        if (value[i] != u'\\' || i + 1 == value.size()) {
            line += value[i];
            continue;
        }
        // The increment consumes the escaped character too, so in a run of four backslashes the
        // pairs become two and none is read twice.
        switch (value[++i].unicode()) {
        case u's': line += u' '; break;
        case u'n': line += u'\n'; break;
        case u't': line += u'\t'; break;
        case u'r': line += u'\r'; break;
        case u'\\': line += u'\\'; break;
        // An unknown escape keeps its backslash, which leaves it visible to the quoting pass
        // below.
        default: line += u'\\'; line += value[i]; break;
        }
    }
    // Field codes are not expanded here: "100%%" becomes "100%", while a single "%f" would stay
    // "%f". The literal values in the data table are what pin the doubling.
    line.replace("%%", "%");

    QStringList words;
    QString word;
    // Tells an empty quoted word from no word at all: "" sets this flag although word stays empty.
    bool have_word = false;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            if (c == u'"') {
                quoted = false;
            } else if (c == u'\\' && i + 1 < line.size() && QStringLiteral("$`\"\\").contains(line[i + 1])) {
                // Takes the character after the backslash literally, so an escaped quote does not
                // close the quoted part.
                word += line[++i];
            } else {
                word += c;
            }
        } else if (c == u' ') {
            // Runs of spaces and leading spaces add no empty words, because the flag is still
            // false there.
            if (have_word) {
                words << word;
            }
            word.clear();
            have_word = false;
        } else if (c == u'"') {
            // A quote may open in the middle of a word: a"b c"d gives the single word ab cd.
            quoted = true;
            have_word = true;
        } else {
            // Outside quotes only a space ends a word; a backslash, tab or line break is kept as
            // an ordinary character.
            word += c;
            have_word = true;
        }
    }
    // The marker cannot equal an executable path, so an unclosed quote fails the comparison
    // instead of passing as a shortened word.
    if (quoted) {
        return {"<open quote>"};
    }
    if (have_word) {
        words << word;
    }
    return words;
}

// A file that cannot be opened reads as an empty text, so callers see a missing entry as a failed
// comparison and not as an error.
QString read_file(const fs::path& path) {
    QFile file(QString::fromStdString(path.native()));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

// Takes the first Exec line of whatever group. The split at line breaks means that a raw line
// break in a path would cut the value short and show up in the comparison.
QString exec_value_in(const QString& entry) {
    for (const QString& line : entry.split(u'\n')) {
        if (line.startsWith("Exec=")) {
            return line.mid(5);
        }
    }
    return {};
}

// Creates missing parent folders and replaces an existing file. The QFile closes on return, so the
// text is on disk before the caller goes on. QVERIFY needs a void function and leaves only this
// helper when it fails, not the calling test.
void write_file(const fs::path& path, const QString& text) {
    fs::create_directories(path.parent_path());
    QFile file(QString::fromStdString(path.native()));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
}

}  // namespace

// One temporary folder serves all tests of the object, so each test may only write below config
// and home, the two folders that cleanup removes.
class XdgAutostartTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    // Optional so that init can start the override and cleanup can end it around each single test,
    // while the fixture object lives through all of them.
    std::optional<ScopedEnv> config_home_;
    std::optional<ScopedEnv> home_;

    fs::path root() const { return fs::path(dir_.path().toStdString()); }
    fs::path config() const { return root() / "config"; }
    fs::path entry() const { return config() / "autostart" / "tembrix.desktop"; }
    // Builds the path inside a bundle below the given install folder; the tests vary only that
    // folder.
    fs::path executable(const std::string& install = "/opt") const {
        return fs::path(install) / "Tembrix.app/Contents/MacOS/TembrixUIApp";
    }
    XdgAutostartLoginItemController controller(const std::string& install = "/opt") const {
        return XdgAutostartLoginItemController(app_bundle_for_executable(executable(install)));
    }

private slots:
    // Runs before every row of a data-driven test as well. Neither folder is created here, so
    // registering has to create the missing ones itself.
    void init() {
        QVERIFY(dir_.isValid());
        config_home_.emplace("XDG_CONFIG_HOME", config().native());
        home_.emplace("HOME", (root() / "home").native());
    }

    void cleanup() {
        home_.reset();
        config_home_.reset();
        // Removing a folder that was never created is no error, so tests that write nothing pass
        // through here too.
        fs::remove_all(config());
        fs::remove_all(root() / "home");
    }

    void register_status_unregister() {
        auto login_item = controller();
        // With a usable folder but no file the answer is NotRegistered; NotFound is kept for cases
        // where registering cannot work.
        QCOMPARE(login_item.status(), LaunchAtLoginStatus::NotRegistered);

        QVERIFY(login_item.register_item().has_value());
        QCOMPARE(login_item.status(), LaunchAtLoginStatus::Enabled);
        const QString text = read_file(entry());
        QVERIFY(text.startsWith("[Desktop Entry]\n"));
        // The leading line break ties the key to the start of a line, so it cannot match inside a
        // longer one.
        QVERIFY(text.contains("\nType=Application\n"));
        const QString quoted_executable = R"("/opt/Tembrix.app/Contents/MacOS/TembrixUIApp")";
        QCOMPARE(exec_value_in(text), quoted_executable);
        // Written through a temporary file renamed into place: nothing else is left behind.
        QCOMPARE(QDir(QString::fromStdString((config() / "autostart").native())).entryList(QDir::Files),
                 QStringList{"tembrix.desktop"});

        QVERIFY(login_item.unregister_item().has_value());
        QCOMPARE(login_item.status(), LaunchAtLoginStatus::NotRegistered);
        QVERIFY(!fs::exists(entry()));
        // Removing an entry that is already gone counts as success.
        QVERIFY(login_item.unregister_item().has_value());
    }

    // An empty exec_value means that the exact text is not compared and only the read-back counts.
    void any_install_path_round_trips_data() {
        QTest::addColumn<QString>("install");
        QTest::addColumn<QString>("exec_value");

        QTest::newRow("space") << "/opt/My Apps" << R"("/opt/My Apps/Tembrix.app/Contents/MacOS/TembrixUIApp")";
        QTest::newRow("percent") << "/opt/100%" << R"("/opt/100%%/Tembrix.app/Contents/MacOS/TembrixUIApp")";
        QTest::newRow("field code") << "/opt/%f %u" << R"("/opt/%%f %%u/Tembrix.app/Contents/MacOS/TembrixUIApp")";
        // Two layers of escaping meet here: the quoted argument turns " into \", then the string
        // value doubles the backslash, giving \\".
        QTest::newRow("double quote") << R"(/opt/"q")" << R"("/opt/\\"q\\"/Tembrix.app/Contents/MacOS/TembrixUIApp")";
        QTest::newRow("dollar") << "/opt/$HOME" << R"("/opt/\\$HOME/Tembrix.app/Contents/MacOS/TembrixUIApp")";
        // One backslash becomes two for the quoted argument and four for the string value.
        QTest::newRow("backslash") << R"(/opt/a\b)" << R"("/opt/a\\\\b/Tembrix.app/Contents/MacOS/TembrixUIApp")";
        QTest::newRow("backtick") << "/opt/`id`" << R"("/opt/\\`id\\`/Tembrix.app/Contents/MacOS/TembrixUIApp")";
        QTest::newRow("shell words") << "/opt/a;b|c&d'e'(f)<g>*?~#" << "";
        // The install path holds a real line break and tab, while the raw string on the right
        // holds a backslash followed by a letter. These need only the string layer, hence a single
        // backslash.
        QTest::newRow("line break and tab") << "/opt/a\nb\tc" << R"("/opt/a\nb\tc/Tembrix.app/Contents/MacOS/TembrixUIApp")";
        QTest::newRow("not ASCII") << "/opt/Ünïcødé 应用" << "";
        // The last characters mix both rules: reading back turns \\\\%%%% into \\%%%%, then \\%%,
        // then \%%.
        QTest::newRow("all at once") << "/tmp/x \"$(rm -rf ~)\" `y` \\%%" << "";
    }

    void any_install_path_round_trips() {
        QFETCH(QString, install);
        QFETCH(QString, exec_value);
        const std::string install_bytes = install.toStdString();
        auto login_item = controller(install_bytes);

        QVERIFY(login_item.register_item().has_value());
        const QString value = exec_value_in(read_file(entry()));
        if (!exec_value.isEmpty()) {
            QCOMPARE(value, exec_value);
        }
        // The whole list is compared, so a path split at a space fails just like one with a
        // changed character.
        QCOMPARE(launcher_arguments(value), QStringList{QString::fromStdString(executable(install_bytes).native())});
        QCOMPARE(login_item.status(), LaunchAtLoginStatus::Enabled);
        // Another install of the app does not take the entry for its own.
        QCOMPARE(controller("/elsewhere").status(), LaunchAtLoginStatus::NotRegistered);
    }

    void status_of_entries_data() {
        QTest::addColumn<QString>("entry_text");
        // QTest can carry the enum in a column only because it is declared as a metatype above.
        QTest::addColumn<LaunchAtLoginStatus>("status");

        const QString ours = R"(Exec="/opt/Tembrix.app/Contents/MacOS/TembrixUIApp")";
        QTest::newRow("ours") << "[Desktop Entry]\n" + ours + "\n" << LaunchAtLoginStatus::Enabled;
        // Only the program word decides; neither quotes nor later arguments matter.
        QTest::newRow("ours, unquoted, with an argument")
            << "[Desktop Entry]\nExec=/opt/Tembrix.app/Contents/MacOS/TembrixUIApp --x\n" << LaunchAtLoginStatus::Enabled;
        QTest::newRow("hidden") << "[Desktop Entry]\n" + ours + "\nHidden=true\n" << LaunchAtLoginStatus::NotRegistered;
        QTest::newRow("explicitly not hidden") << "[Desktop Entry]\n" + ours + "\nHidden=false\n"
                                               << LaunchAtLoginStatus::Enabled;
        QTest::newRow("another install") << "[Desktop Entry]\nExec=\"/usr/Tembrix.app/Contents/MacOS/TembrixUIApp\"\n"
                                         << LaunchAtLoginStatus::NotRegistered;
        // Dropping the five characters of "Exec=" leaves the quoted path, which makes sh the
        // program and ours its argument.
        QTest::newRow("our path as an argument only") << "[Desktop Entry]\nExec=sh " + ours.mid(5) + "\n"
                                                      << LaunchAtLoginStatus::NotRegistered;
        // The Exec line counts only inside the [Desktop Entry] group, even when the other group
        // names our path.
        QTest::newRow("Exec in another group") << "[Desktop Entry]\nName=x\n[Desktop Action a]\n" + ours + "\n"
                                               << LaunchAtLoginStatus::NotRegistered;
        QTest::newRow("open quote") << "[Desktop Entry]\nExec=\"/opt/Tembrix.app/Contents/MacOS/TembrixUIApp\n"
                                    << LaunchAtLoginStatus::NotRegistered;
        QTest::newRow("empty file") << "" << LaunchAtLoginStatus::NotRegistered;
    }

    void status_of_entries() {
        QFETCH(QString, entry_text);
        QFETCH(LaunchAtLoginStatus, status);
        write_file(entry(), entry_text);
        QCOMPARE(controller().status(), status);
    }

    void register_replaces_a_hidden_or_foreign_entry_and_unregister_leaves_foreign_ones() {
        const QString foreign = "[Desktop Entry]\nExec=\"/usr/Tembrix.app/Contents/MacOS/TembrixUIApp\"\n";
        write_file(entry(), foreign);
        auto login_item = controller();
        // Success here means only that our entry is not present: the file of the other install
        // must survive byte for byte.
        QVERIFY(login_item.unregister_item().has_value());
        QCOMPARE(read_file(entry()), foreign);

        QVERIFY(login_item.register_item().has_value());
        QCOMPARE(login_item.status(), LaunchAtLoginStatus::Enabled);

        // Hides the entry the way a desktop tool might, by a key added to the text that
        // registering wrote.
        write_file(entry(), read_file(entry()) + "Hidden=true\n");
        QCOMPARE(login_item.status(), LaunchAtLoginStatus::NotRegistered);
        QVERIFY(login_item.register_item().has_value());
        QCOMPARE(login_item.status(), LaunchAtLoginStatus::Enabled);
        // Registering again writes the entry anew instead of editing it, so the old key may not
        // survive.
        QVERIFY(!read_file(entry()).contains("Hidden"));
    }

    void where_the_entry_lives_data() {
        QTest::addColumn<QString>("xdg_config_home");  // "-" for unset
        QTest::addColumn<QString>("home");             // "-" for unset
        QTest::addColumn<QString>("expected");         // relative to the temporary folder, "" for none

        QTest::newRow("configured") << "config" << "home" << "config/autostart/tembrix.desktop";
        QTest::newRow("unset falls back to HOME") << "-" << "home" << "home/.config/autostart/tembrix.desktop";
        QTest::newRow("empty falls back to HOME") << "" << "home" << "home/.config/autostart/tembrix.desktop";
        // The @ marks a value passed on as it stands after the mark is cut off, here
        // "relative/config"; values without it are joined to the temporary folder.
        QTest::newRow("relative is ignored") << "@relative/config" << "home" << "home/.config/autostart/tembrix.desktop";
        QTest::newRow("no usable folder") << "-" << "-" << "";
        QTest::newRow("relative HOME is ignored") << "-" << "@relative" << "";
    }

    void where_the_entry_lives() {
        QFETCH(QString, xdg_config_home);
        QFETCH(QString, home);
        QFETCH(QString, expected);
        const auto env_value = [this](const QString& v) -> std::optional<std::string> {
            if (v == "-") {
                return std::nullopt;
            }
            // An empty text gives an empty value, not nullopt, so the variable is set but empty,
            // which is a case apart from "-".
            if (v.isEmpty() || v.startsWith('@')) {
                return v.mid(1).toStdString();
            }
            return (root() / v.toStdString()).native();
        };
        // These override the values from init for this test only and end before cleanup runs,
        // which keeps the restores nested.
        ScopedEnv config_home("XDG_CONFIG_HOME", env_value(xdg_config_home));
        ScopedEnv home_env("HOME", env_value(home));

        auto login_item = controller();
        const auto path = login_item.entry_path();
        // Without a folder, registering must fail, yet unregistering succeeds because there is
        // nothing to remove.
        if (expected.isEmpty()) {
            QVERIFY(!path.has_value());
            QCOMPARE(login_item.status(), LaunchAtLoginStatus::NotFound);
            QVERIFY(!login_item.register_item().has_value());
            QVERIFY(login_item.unregister_item().has_value());
            return;
        }
        QVERIFY(path.has_value());
        QCOMPARE(*path, root() / expected.toStdString());
        QVERIFY(login_item.register_item().has_value());
        QVERIFY(fs::exists(*path));
        QCOMPARE(login_item.status(), LaunchAtLoginStatus::Enabled);
    }

    // The path has no .app folder around the executable, so there is no bundle to start at login,
    // and no file may be written.
    void loose_executable_cannot_register() {
        XdgAutostartLoginItemController login_item(app_bundle_for_executable("/home/dev/build/TembrixUIApp"));
        QCOMPARE(login_item.status(), LaunchAtLoginStatus::NotFound);
        QVERIFY(!login_item.register_item().has_value());
        QVERIFY(!fs::exists(entry()));
    }

    // The column holds bytes because a QString could not carry the invalid sequence through
    // unchanged.
    void unwritable_paths_fail_without_writing_data() {
        QTest::addColumn<QByteArray>("install");
        // The literal is split because \x1bb would be read as one longer hex escape.
        QTest::newRow("control character") << QByteArray("/opt/a\x1b" "b");
        QTest::newRow("not UTF-8") << QByteArray("/opt/caf\xe9");
    }

    void unwritable_paths_fail_without_writing() {
        QFETCH(QByteArray, install);
        auto login_item = controller(install.toStdString());
        const auto result = login_item.register_item();
        QVERIFY(!result.has_value());
        QVERIFY(!result.error().description.isEmpty());
        QVERIFY(!fs::exists(entry()));
    }

    // The regular file blocks the creation of a folder with the same name, which fails even for a
    // user with full rights.
    void unwritable_folder_reports_the_failure() {
        // A file where the autostart folder should be.
        write_file(config() / "autostart", "");

        const auto result = controller().register_item();
        QVERIFY(!result.has_value());
        QVERIFY(result.error().description.contains("autostart"));
    }
};

// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header; without it the slots have no meta-object to be found through.
TEMBRIX_QTEST_GUILESS_MAIN(XdgAutostartTest)
#include "xdg_autostart_test.moc"
