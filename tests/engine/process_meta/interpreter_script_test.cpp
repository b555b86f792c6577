/*
 * Tests that find the script an interpreter runs and give it an identity. interpreter_script reads
 * past the options of a command line to the script, and keyed_script makes its path absolute and
 * gives up processes that a workload rule already names. The result is turned into a group key and
 * a display name. script_directory answers a separate question: which directory a relative script
 * should be looked up in. Only its test needs files on disk.
 */
#include "process_meta/interpreter_script.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tembrix::process_meta {
namespace {

using Strings = std::vector<std::string>;

TEST(InterpreterScript, ReadsPastEachInterpretersOptions) {
    struct Case {
        Strings args;
        std::optional<InterpreterScript> expected;
    };
    // is_path is false for a Java main class or module, which names no file and so must not be
    // joined to a directory.
    const auto script = [](std::string interpreter, std::string path, bool is_path = true) {
        return std::optional(InterpreterScript{std::move(interpreter), std::move(path), is_path});
    };
    // An option that takes a value must consume the next word, or the value would be taken for the
    // script: after "-W ignore -X dev" the script is /srv/a.py. A joined value such as -Wignore
    // consumes nothing more. In a shell cluster the o takes the next word wherever it stands, so
    // "-ovi vi run.sh" runs run.sh. Inline code, Python's -m and standard input give no script,
    // and "--" lets a script name begin with a dash.
    const std::vector<Case> cases{
        {{"python3", "leaker.py"}, script("python", "leaker.py")},
        {{"/usr/bin/python3.11", "-u", "-W", "ignore", "-X", "dev", "/srv/a.py", "--port", "8"}, script("python", "/srv/a.py")},
        {{"python2.7", "-Wignore", "-uB", "b.py"}, script("python", "b.py")},
        {{"python3", "-c", "print(1)"}, std::nullopt},
        {{"python3", "-uc", "print(1)"}, std::nullopt},  // a cluster that ends in -c
        {{"python3", "-m", "http.server"}, std::nullopt},
        {{"python3", "-"}, std::nullopt},
        {{"python3"}, std::nullopt},
        {{"python3", "--", "-odd-name.py"}, script("python", "-odd-name.py")},
        {{"node", "--require", "./hook.js", "--max-old-space-size=4096", "server.js"}, script("node", "server.js")},
        {{"nodejs", "-e", "1"}, std::nullopt},
        {{"ruby3.1", "-I", "lib", "-w", "app.rb"}, script("ruby", "app.rb")},
        {{"ruby", "-ne", "puts $_"}, std::nullopt},
        {{"perl", "-Mstrict", "tool.pl"}, script("perl", "tool.pl")},
        {{"perl5.36.0", "-E", "say 1"}, std::nullopt},
        {{"php8.2", "-d", "memory_limit=1G", "-f", "index.php"}, script("php", "index.php")},
        {{"php", "-S", "localhost:8000"}, std::nullopt},
        {{"java", "-Xmx2g", "-jar", "/opt/app/server-1.2.jar", "--serve"}, script("java", "/opt/app/server-1.2.jar")},
        {{"java", "-cp", "lib/*", "com.example.Main", "arg"}, script("java", "com.example.Main", false)},
        {{"java", "--module", "shop/com.shop.App"}, script("java", "shop/com.shop.App", false)},
        {{"java", "Hello.java"}, script("java", "Hello.java")},
        {{"java", "-version"}, std::nullopt},
        {{"/bin/bash", "-x", "-o", "pipefail", "deploy.sh"}, script("bash", "deploy.sh")},
        {{"sh", "+o", "errexit", "run.sh"}, script("sh", "run.sh")},
        {{"dash", "job.sh"}, script("sh", "job.sh")},
        {{"bash", "-c", "sleep 1"}, std::nullopt},
        {{"bash", "-xc", "sleep 1"}, std::nullopt},
        {{"bash", "-ovi", "vi", "run.sh"}, script("bash", "run.sh")},  // "-o vi", "-v", "-i"
        {{"bash", "-io", "vi", "run.sh"}, script("bash", "run.sh")},
        {{"bash", "--rcfile", "rc.sh", "run.sh"}, script("bash", "run.sh")},
        {{"bash", "-", "run.sh"}, script("bash", "run.sh")},
        {{"sh", "-s", "x"}, std::nullopt},  // commands on standard input, "x" their argument
        {{"bash", "-s", "--", "--prefix=/opt"}, std::nullopt},
        {{"bash", "-"}, std::nullopt},
        {{"bash"}, std::nullopt},     // an interactive shell runs no script
        {{"-bash"}, std::nullopt},    // nor does a login shell
        {{"zsh", "x.zsh"}, std::nullopt},
        {{"pythonista", "a.py"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        // The empty command line is one of the cases, and front() on an empty vector is undefined,
        // so it gets a text of its own.
        SCOPED_TRACE(c.args.empty() ? std::string("(no arguments)") : c.args.front() + " " +
                                                                          (c.args.size() > 1 ? c.args[1] : ""));
        EXPECT_EQ(interpreter_script(c.args), c.expected);
    }
}

TEST(InterpreterScript, VersionSuffixesNameTheInterpreter) {
    // Python 3 keeps its major version, so 3.11 and 3.12 both give python3, while python2.7 loses
    // the whole number. The suffix has to be well formed: "python3." and "python3.x" come back
    // unchanged, as does a longer word such as rubyist.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"python3.11", "python3"}, {"python3.12", "python3"}, {"python3", "python3"}, {"python2.7", "python"},
        {"ruby3.1", "ruby"},       {"perl5.36.0", "perl"},    {"php8.2", "php"},       {"nodejs", "node"},
        {"python3.", "python3."},  {"python3.x", "python3.x"}, {"rubyist", "rubyist"}, {"cargo", "cargo"},
    };
    for (const auto& [program, expected] : cases) EXPECT_EQ(without_version_suffix(program), expected) << program;
}

TEST(InterpreterScript, KeyedScriptResolvesPathsAndLeavesWorkloadsToTheirRules) {
    struct Case {
        std::string what;
        Strings args;
        std::optional<std::string> cwd;
        std::optional<std::string> key;
        std::string display;
    };
    // Dot steps are removed from the joined path: ../tools/./a.py in /home/u/jobs gives
    // /home/u/tools/a.py. Without a working directory the relative path stays in the key, so equal
    // names in unknown directories share one key. The last four cases expect no script, because a
    // workload rule names them.
    const std::vector<Case> cases{
        {"relative path from the working directory", {"python3", "leaker.py"}, "/home/u/jobs", "script:python:/home/u/jobs/leaker.py",
         "leaker.py \u2014 Python"},
        {"dot steps removed", {"python3", "../tools/./a.py"}, "/home/u/jobs", "script:python:/home/u/tools/a.py",
         "a.py \u2014 Python"},
        {"absolute path as it is", {"/usr/bin/python3.11", "/srv/b.py"}, std::nullopt, "script:python:/srv/b.py",
         "b.py \u2014 Python"},
        {"unknown directory keeps the relative path", {"node", "server.js"}, std::nullopt, "script:node:server.js",
         "server.js \u2014 Node"},
        {"a Java main class names no file", {"java", "-cp", "lib", "com.example.Main"}, "/w",
         "script:java:com.example.Main", "com.example.Main \u2014 Java"},
        {"a jar is its own script", {"java", "-jar", "app.jar"}, "/opt", "script:java:/opt/app.jar", "app.jar \u2014 Java"},
        {"a shell script", {"bash", "deploy.sh"}, "/w", "script:bash:/w/deploy.sh", "deploy.sh \u2014 Bash"},
        {"pytest keeps its test-runner rule", {"python3", "/usr/bin/pytest", "tests"}, "/w", std::nullopt, ""},
        {"an app server keeps its rule", {"python3", "/usr/bin/uvicorn", "app.main:app"}, "/w", std::nullopt, ""},
        {"a Gradle daemon keeps its rule",
         {"java", "-cp", "gradle.jar", "org.gradle.launcher.daemon.bootstrap.GradleDaemon"}, "/w", std::nullopt, ""},
        {"a Vite server keeps its rule", {"node", "/p/node_modules/.bin/vite"}, "/p", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The first argument doubles as the process name, so each case needs at least one
        // argument.
        const auto script = keyed_script(c.args.front(), "", c.args, c.cwd);
        // ASSERT ends the test on a mismatch, so past this line script and c.key are both set or
        // both empty and the dereferences below are valid.
        ASSERT_EQ(script.has_value(), c.key.has_value());
        if (!script) continue;
        EXPECT_EQ(script_group_key(*script), *c.key);
        EXPECT_EQ(script_display_name(*script), c.display);
    }
}

// Where a relative script is looked for: the directory the process started in when the script
// is there, else the working directory it has now.
TEST(ScriptDirectory, PrefersTheStartDirectoryWhereTheScriptIsFound) {
    // The pid in the name keeps test processes that run at the same time out of each other's
    // directory.
    const auto root = std::filesystem::temp_directory_path() / ("tembrix-script-dir-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "start" / "bin");
    std::ofstream(root / "start" / "worker.py") << "pass\n";
    std::ofstream(root / "start" / "bin" / "tool.py") << "pass\n";
    const std::string start = (root / "start").string();
    // This directory is never created, which gives the case of a start directory that does not
    // exist.
    const std::string elsewhere = (root / "elsewhere").string();
    struct Case {
        const char* what;
        Strings args;
        std::optional<std::string> start_directory;
        std::optional<std::string> working_directory;
        std::optional<std::string> expected;
    };
    // The start directory wins only if the script exists below it, also through a step such as
    // ../start/worker.py. Otherwise the working directory is returned as given, even when it is
    // unknown. A script with an absolute path, inline code and a Java class need no directory, so
    // they give nothing although both directories are known.
    const std::vector<Case> cases{
        {"found where it started, although it now runs in /", {"python3", "worker.py"}, start, "/", start},
        {"a path below the start directory", {"python3", "-u", "bin/tool.py"}, start, "/", start},
        {"a step up from it", {"python3", "../start/worker.py"}, start, "/", start},
        {"not found there: the working directory", {"python3", "other.py"}, start, "/srv", "/srv"},
        {"a start directory that does not exist", {"python3", "worker.py"}, elsewhere, "/srv", "/srv"},
        {"no start directory known", {"python3", "worker.py"}, std::nullopt, "/srv", "/srv"},
        {"neither directory known", {"python3", "worker.py"}, std::nullopt, std::nullopt, std::nullopt},
        {"an absolute script needs none", {"python3", start + "/worker.py"}, start, "/", std::nullopt},
        {"inline code needs none", {"python3", "-c", "print(1)"}, start, "/", std::nullopt},
        {"a Java main class names no file", {"java", "com.example.Main"}, start, "/", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(script_directory(c.args, c.start_directory, c.working_directory), c.expected) << c.what;
    }
    // A failed EXPECT does not end the test, so the directory is removed after a mismatch too.
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace tembrix::process_meta
