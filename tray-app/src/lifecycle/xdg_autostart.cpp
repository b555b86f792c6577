/*
 * Keeps the login item as a desktop file in the user's autostart folder. The path is worked out
 * from the environment at each call and nothing read from disk is cached, so changes made by the
 * user or another program show up at the next status. status and unregister_item read the file and
 * let is_ours decide whether it starts this executable, while register_item replaces whatever is
 * there. Failures come back as a LoginItemError, mostly the path or folder concerned followed by
 * the reason.
 */
#include "lifecycle/xdg_autostart.hpp"

#include "lifecycle/desktop_entry.hpp"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

#include <cstdlib>
#include <utility>

namespace tembrix::app_ui {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absolute_env_path(const char* name) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset, so an empty XDG_CONFIG_HOME falls back to HOME.
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    fs::path path(value);
    // The XDG base directory rules say to ignore a relative path.
    if (!path.is_absolute()) {
        return std::nullopt;
    }
    return path;
}

// A path's bytes as text, only when they are valid UTF-8: a desktop file is UTF-8, and Qt's
// file functions would otherwise name a different file.
std::optional<QString> utf8_text(const fs::path& path) {
    const std::string& bytes = path.native();
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

LoginItemError error_for(const QString& what, const QString& why) {
    return LoginItemError{what + QStringLiteral(": ") + why};
}

// A missing file, an unreadable one and a path that is not UTF-8 all give none, which status
// reports as NotRegistered. An empty file gives empty text instead, and is_ours then rejects it
// for lack of an Exec key.
std::optional<QString> read_entry(const fs::path& path) {
    const std::optional<QString> name = utf8_text(path);
    if (!name) {
        return std::nullopt;
    }
    QFile file(*name);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return QString::fromUtf8(file.readAll());
}

// exec_value goes in as it is, so it must come from exec_value_for: a raw line feed in it would
// start a new key.
QString entry_text(const QString& exec_value) {
    return QStringLiteral("[Desktop Entry]\nType=Application\nName=Tembrix\nExec=") + exec_value +
           QStringLiteral("\nTerminal=false\n");
}

}  // namespace

XdgAutostartLoginItemController::XdgAutostartLoginItemController(AppBundle bundle, std::string app_id)
    : bundle_(std::move(bundle)), app_id_(std::move(app_id)) {}

// With XDG_CONFIG_HOME set to the relative path conf and HOME to /home/u, the default app id gives
// /home/u/.config/autostart/tembrix.desktop. Whether the folder exists is not checked here.
std::optional<fs::path> XdgAutostartLoginItemController::entry_path() const {
    std::optional<fs::path> config_home = absolute_env_path("XDG_CONFIG_HOME");
    if (!config_home) {
        const std::optional<fs::path> home = absolute_env_path("HOME");
        if (!home) {
            return std::nullopt;
        }
        config_home = *home / ".config";
    }
    return *config_home / "autostart" / (app_id_ + ".desktop");
}

bool XdgAutostartLoginItemController::is_ours(const std::map<QString, QString>& keys) const {
    const std::optional<QString> executable = utf8_text(bundle_.executable);
    if (!executable) {
        return false;
    }
    const auto exec = keys.find(QStringLiteral("Exec"));
    if (exec == keys.end()) {
        return false;
    }
    const std::optional<QStringList> arguments = exec_arguments_of(exec->second);
    // Compares the first argument as exact text and ignores any after it, so an entry with added
    // options is still ours. Links are not resolved: another path to the same executable does not
    // match.
    return arguments && !arguments->isEmpty() && arguments->front() == *executable;
}

LaunchAtLoginStatus XdgAutostartLoginItemController::status() const {
    if (!bundle_.packaged) {
        return LaunchAtLoginStatus::NotFound;
    }
    const std::optional<fs::path> path = entry_path();
    if (!path) {
        return LaunchAtLoginStatus::NotFound;
    }
    const std::optional<QString> entry = read_entry(*path);
    if (!entry) {
        return LaunchAtLoginStatus::NotRegistered;
    }
    const auto keys = desktop_entry_group(*entry);
    if (!is_ours(keys)) {
        return LaunchAtLoginStatus::NotRegistered;
    }
    // Hidden=true turns an entry off without deleting it, so the switch shows off. Registering
    // again writes an entry without this key, which turns it back on.
    const auto hidden = keys.find(QStringLiteral("Hidden"));
    if (hidden != keys.end() && hidden->second == u"true") {
        return LaunchAtLoginStatus::NotRegistered;
    }
    return LaunchAtLoginStatus::Enabled;
}

LoginItemResult XdgAutostartLoginItemController::register_item() {
    if (!bundle_.packaged) {
        return std::unexpected(login_item_unsupported_error());
    }
    const std::optional<fs::path> path = entry_path();
    if (!path) {
        return std::unexpected(LoginItemError{
            QStringLiteral("Cannot find the autostart folder: neither XDG_CONFIG_HOME nor HOME is an absolute path")});
    }
    // The names and the Exec value are checked before mkpath, so a path that cannot be written
    // down correctly is refused before anything on disk changes.
    const std::optional<QString> file_name = utf8_text(*path);
    const std::optional<QString> folder = utf8_text(path->parent_path());
    if (!file_name || !folder) {
        // decodeName may replace the bad bytes, which is acceptable because the result is used in
        // the message and not to open a file.
        return std::unexpected(error_for(QFile::decodeName(path->c_str()),
                                         QStringLiteral("the autostart path is not valid UTF-8")));
    }
    const std::optional<QString> executable = utf8_text(bundle_.executable);
    if (!executable) {
        return std::unexpected(error_for(QFile::decodeName(bundle_.executable.c_str()),
                                         QStringLiteral("the app's path is not valid UTF-8")));
    }
    const std::expected<QString, QString> exec = exec_value_for({*executable});
    if (!exec) {
        return std::unexpected(error_for(*executable, exec.error()));
    }
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(*folder)) {
        return std::unexpected(error_for(*folder, QStringLiteral("could not create the folder")));
    }
    // A temporary file renamed into place: a session starting meanwhile never reads half an entry.
    QSaveFile file(*file_name);
    if (!file.open(QIODevice::WriteOnly)) {
        return std::unexpected(error_for(*file_name, file.errorString()));
    }
    const QByteArray bytes = entry_text(*exec).toUtf8();
    // A short write counts as a failure. The entry is replaced only by commit; returning before it
    // discards the temporary file and leaves the old entry in place.
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        return std::unexpected(error_for(*file_name, file.errorString()));
    }
    return {};
}

// Unlike register_item, this does not ask for a packaged app. No path, no readable entry and
// another install's entry all count as success, as there is nothing of ours to remove.
LoginItemResult XdgAutostartLoginItemController::unregister_item() {
    const std::optional<fs::path> path = entry_path();
    if (!path) {
        return {};
    }
    const std::optional<QString> entry = read_entry(*path);
    if (!entry || !is_ours(desktop_entry_group(*entry))) {
        return {};
    }
    // The dereference holds because read_entry gave text, which it does only when this same path
    // decodes as UTF-8.
    QFile file(*utf8_text(*path));
    if (!file.remove()) {
        return std::unexpected(error_for(file.fileName(), file.errorString()));
    }
    return {};
}

}  // namespace tembrix::app_ui
