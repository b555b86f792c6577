/*
 * Checks how the engine's executable is chosen, using real files in a temporary directory. A
 * helper writes small scripts with or without the execute bit, and the test passes each as an
 * override next to the application directory. A usable override wins, any other falls back to the
 * bundled engine, and with no usable engine there the result is empty.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "backend/executable_resolver.hpp"

namespace tembrix::app_ui {
namespace {

void write_file(const QString& path, bool executable) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n");
    file.close();
    QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
    if (executable) permissions |= QFile::ExeOwner;
    // Sets the exact permissions, so the execute bit does not depend on the umask.
    file.setPermissions(permissions);
}

// A bundle laid out as the build lays it out, with an engine in it and a few would-be overrides.
TEST(BackendExecutableResolver, OverrideFirstThenTheBundle) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString app_dir = dir.filePath("Tembrix.app/Contents/MacOS");
    QDir().mkpath(app_dir);
    const QString bundled = dir.filePath("Tembrix.app/Contents/Resources/Backend/tembrix");
    write_file(bundled, true);
    const QString usable = dir.filePath("usable");
    write_file(usable, true);
    const QString plain = dir.filePath("plain");
    write_file(plain, false);

    namespace resolver = backend_executable_resolver;
    EXPECT_EQ(resolver::resolve(usable, app_dir), usable);
    EXPECT_EQ(resolver::resolve(plain, app_dir), bundled);
    EXPECT_EQ(resolver::resolve(dir.filePath("missing"), app_dir), bundled);
    EXPECT_EQ(resolver::resolve(dir.path(), app_dir), bundled);  // a directory is no executable
    EXPECT_EQ(resolver::resolve(QString(), app_dir), bundled);
    EXPECT_EQ(resolver::resolve(std::nullopt, app_dir), bundled);

    // With its execute bit gone the bundled engine no longer counts, so the fallback fails too.
    QFile::setPermissions(bundled, QFile::ReadOwner);
    EXPECT_EQ(resolver::resolve(plain, app_dir), std::nullopt);
    EXPECT_EQ(resolver::resolve(std::nullopt, dir.filePath("elsewhere/bin")), std::nullopt);
}

}  // namespace
}  // namespace tembrix::app_ui
