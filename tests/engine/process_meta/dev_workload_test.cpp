/*
 * Checks how a command line is turned into a label and a kind of development work, without
 * starting any process. Each test is a table of argument lists with the expected answer, grouped
 * by tool family, and expect_workloads() passes the rows one at a time to classify_dev_workload().
 * A row without an expected workload is as telling as the others: it marks where a rule must not
 * apply. Several rows pin down which of two possible rules wins, so a change in the order of rules
 * shows up here.
 */
#include "process_meta/dev_workload.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tembrix::process_meta {
namespace {

using Strings = std::vector<std::string>;

// Rows are written as plain braces, so the member order is part of every table: arguments,
// expected answer, then the process name. Name and path default to empty, which means most rows
// are judged by their arguments alone. An empty expected value stands for "no workload".
struct Case {
    Strings args;
    std::optional<DevWorkload> expected;
    std::string name = {};
    std::string path = {};
};

// The quotes make empty and blank arguments visible in a failure message. Arguments are cut to 80
// bytes because one test passes some of a megabyte and more.
std::string describe(const Case& c) {
    std::string out = c.name + " [";
    for (const auto& a : c.args) out += "'" + a.substr(0, 80) + "' ";
    return out + "]";
}

void expect_workloads(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c));
        const auto got = classify_dev_workload(c.name, c.path, c.args);
        // Has to be fatal: the lines below read c.expected, which is empty if just the classifier
        // found something. It leaves this function, so the rows after a mismatch of this sort are
        // not tried, while a wrong label or kind lets the table go on.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << (got ? got->label + " / " + got->kind : "none");
        if (got) {
            EXPECT_EQ(got->label, c.expected->label);
            EXPECT_EQ(got->kind, c.expected->kind);
        }
    }
}

DevWorkload w(std::string label, std::string kind) { return {std::move(label), std::move(kind)}; }

TEST(DevWorkload, NoToolMeansNoWorkload) {
    // The first row holds a build tool's name, but inside the script text of a shell, where it
    // does not count. The second has neither name nor arguments and must simply give nothing.
    expect_workloads({
        {{"bash", "-c", "make"}, std::nullopt, "bash"},
        {{}, std::nullopt, ""},
        {{}, std::nullopt, "containerd"},  // a tool that no group handles
    });
}

// The Swift rows show an option's value being passed over: in "swift -c release build" the task is
// build, not release. A subcommand run as a program of its own, swift-build, gets the same label.
// Simulator services are recognised by process name with no arguments at all.
TEST(DevWorkload, AppleToolchain) {
    // For xcodebuild the label comes from the scheme, target, workspace or project and the kind
    // from the action. With none of the former, the action moves into the label and the kind
    // becomes the general "Xcode task". The compiler rows prefer a source file to the module name.
    // For the language server, a DerivedData folder such as Shop-abcdefghijklmnop loses its suffix
    // and gives Shop, while a prefix map is read from its right-hand side, so "/p/My-App/Build=/x"
    // gives x.
    expect_workloads({
        {{"swift", "repl"}, std::nullopt},
        {{"swift", "foo.swift"}, std::nullopt},
        {{"swift", "-c", "release", "build"}, w("swift build", "package task")},
        {{"swift-build", "--product", "x"}, w("swift build", "package task")},
        {{"xcrun", "simctl", "boot", "X"}, w("boot", "simulator task")},
        {{"simctl"}, w("simctl", "simulator task")},
        {{}, w("iOS Simulator", "simulator runtime"), "Simulator"},
        {{}, w("CoreSimulator", "simulator runtime"), "CoreSimulatorService"},
        {{"xcodebuild", "-scheme", "App", "clean", "build"}, w("App", "Xcode clean")},
        {{"xcodebuild", "-scheme", "App", "test"}, w("App", "Xcode test")},
        {{"xcodebuild", "-target=Kit", "archive"}, w("Kit", "Xcode archive")},
        {{"xcodebuild", "-workspace", "/p/App.xcworkspace", "analyze"}, w("App", "Xcode analyze")},
        {{"xcodebuild", "install"}, w("install", "Xcode task")},
        {{"xcodebuild"}, w("build", "Xcode task")},
        {{"xcodebuild", "-project", "/p/App.xcodeproj", "install"}, w("App", "Xcode build")},
        {{"/usr/bin/swift-frontend", "-frontend", "-c", "-primary-file", "/p/Sources/A.swift", "-module-name", "Core"},
         w("A.swift", "compile source")},
        {{"swiftc", "-frontend", "-c", "/p/B.SWIFT", "-module-name", "Core"}, w("B.SWIFT", "compile source")},
        {{"swift-frontend", "-frontend", "-c", "-module-name", "Core"}, w("Core", "compile module")},
        {{"swift-frontend", "-frontend"}, w("Swift", "compile module")},
        {{"sourcekit-lsp", "--scratch-path", "/w/Library/Developer/Xcode/DerivedData/Shop-abcdefghijklmnop/Build"},
         w("Shop", "Swift workspace")},
        {{"sourcekit-lsp", "--build-path", "/p/Shop/.build/debug"}, w("Shop", "Swift workspace")},
        {{"sourcekit-lsp", "-index-prefix-map", "/p/My-App/Build=/x"}, w("x", "Swift workspace")},
        {{"sourcekit-lsp", "-index-prefix-map", "noequals"}, w("Swift", "language server")},
        {{"sourcekit-lsp"}, w("Swift", "language server")},
    });
}

// Words are compared whole, and the words of file names count too. That is why "eslint
// src/App.tsx" comes out as TSX, the word after the dot, while "eslint src" comes out as ESLint. A
// change to the order of the rules, or to how arguments are split into words, moves rows from one
// answer to another.
TEST(DevWorkload, JavaScriptRulesInOrder) {
    // For turbo the word run is skipped, so "run build" and a bare "build" are labelled alike, and
    // "run" with nothing after it falls back to the tool's name.
    expect_workloads({
        {{"node", "node_modules/.bin/vite"}, w("Vite", "dev server")},
        {{"node", "/p/node_modules/.bin/vite"}, w("Vite", "dev server")},
        // "vite-node" is one word, not the word "vite"; with the tool node the rules go on.
        {{"node", "/p/node_modules/vite-node/dist/cli.mjs"}, std::nullopt},
        {{"vite-node", "x.ts"}, w("Vite", "dev server")},
        {{"node", "/p/node_modules/next/dist/bin/next", "dev"}, w("Next.js", "dev server")},
        {{"node", "/p/.pnpm/next@14/node_modules/next/dist/server/lib/start-server.js"}, w("Next.js", "dev server")},
        // A word of a file name is tried before a later tool.
        {{"npx", "vitest", "--config", "vite.config.ts"}, w("Vite", "dev server")},
        {{"npx", "vitest"}, w("Vitest", "test runner")},
        {{"npx", "eslint", "src/App.tsx"}, w("TSX", "runner")},
        {{"npx", "eslint", "src"}, w("ESLint", "linter")},
        {{"node", "esbuild"}, w("esbuild", "bundler")},
        {{"npx", "rollup", "-c"}, w("Rollup", "bundler")},
        {{"npx", "parcel"}, w("Parcel", "bundler")},
        {{"node", "/p/webpack-cli/bin/cli.js"}, std::nullopt},  // "webpack-cli" is one word
        {{"node", "/p/webpack/bin/webpack.js"}, w("webpack", "bundler")},
        {{"npx", "playwright", "test", "--ui"}, w("playwright test", "browser test")},
        {{"node", "/p/node_modules/@playwright/test/cli.js", "test"}, w("playwright test", "browser test")},
        {{"npx", "playwright"}, w("Playwright", "browser test")},
        {{"npx", "turbo", "run", "build"}, w("turbo build", "build orchestrator")},
        {{"npx", "turbo", "lint"}, w("turbo lint", "build orchestrator")},
        {{"npx", "turbo", "run"}, w("Turborepo", "build orchestrator")},
        {{"node", "/p/typescript/lib/tsserver.js"}, w("TypeScript", "language server")},
        {{"npx", "tsc", "--watch"}, w("TypeScript", "compiler")},
        {{"npx", "prettier", "--write", "."}, w("Prettier", "formatter")},
        {{"node", "server.js"}, std::nullopt},
    });
}

// The label is the package followed by the script. Script names are not all accepted: "npm run
// deploy" gives nothing where test, typecheck, dev, build, lint and start are recognised. A
// package selector is reduced first: "./packages/web..." loses its dots and its folders and
// becomes web, but "@acme/api..." keeps its scope.
TEST(DevWorkload, PackageScripts) {
    // A selector of "*" picks no particular package, so the script stands alone in the label. In
    // the last row both the empty option value and the argument holding just a no-break space are
    // passed over, and start is still found.
    expect_workloads({
        {{"pnpm", "--filter", "./packages/web...", "run", "dev"}, w("web dev", "package script")},
        {{"pnpm", "--filter=@acme/api...", "dev"}, w("@acme/api dev", "package script")},
        {{"pnpm", "--filter=...\"@acme/api\"", "dev"}, w("api dev", "package script")},  // quotes go before dots
        {{"pnpm", "-F", "'./apps/site'", "build"}, w("site build", "package script")},
        {{"yarn", "workspace", "@acme/web", "build"}, w("@acme/web build", "package script")},
        {{"yarn", "workspace", "@acme/web", "run", "lint"}, w("@acme/web lint", "package script")},
        {{"yarn", "workspace"}, std::nullopt},
        {{"npm", "run", "deploy"}, std::nullopt},
        {{"npm", "test"}, w("test", "package script")},
        {{"npm", "run-script", "typecheck"}, w("typecheck", "package script")},
        {{"npm", "run"}, std::nullopt},
        {{"pnpm", "--filter=dev", "dev"}, w("dev", "package script")},  // scope equal to script
        {{"pnpm", "--filter", "*", "dev"}, w("dev", "package script")},
        {{"npm", "--workspace"}, std::nullopt},                       // option at the end, no words
        {{"bun", "-w=", "\u00a0", "start"}, w("start", "package script")},
    });
}

// Options before the task are skipped, so "cargo -v test" is a test, but a toolchain such as
// +nightly does not start with a dash and is taken for the task. For the C compilers the label is
// the source file, known by its extension in either case: "x.o" after -o is passed over for
// "src/x.c", and a command with object files alone, which links, gives nothing.
TEST(DevWorkload, CargoAndCompilers) {
    // Both layers of quotes around the crate name are removed. For sccache and ccache the wrapped
    // compiler decides the answer, and without one, as in "ccache -s", there is none.
    expect_workloads({
        {{"cargo", "test"}, w("cargo test", "cargo task")},
        {{"cargo", "+nightly", "build"}, w("cargo +nightly", "cargo task")},
        {{"cargo", "-v", "test"}, w("cargo test", "cargo task")},
        {{"cargo", "-v"}, std::nullopt},
        {{"rustc", "--crate-name", "\"'shop_core'\"", "src/lib.rs"}, w("shop_core", "compile crate")},
        {{"rustc", "--crate-name"}, std::nullopt},
        {{"rustc", "-", "--crate-type=lib"}, std::nullopt},
        {{"clang", "-c", "-o", "x.o", "src/x.c"}, w("x.c", "compile source")},
        {{"/usr/bin/clang++", "-c", "src/main.CPP", "-o", "main.o"}, w("main.CPP", "compile source")},
        {{"gcc", "-o", "a.out", "a.o"}, std::nullopt},
        {{"sccache", "rustc", "--crate-name", "serde"}, w("serde", "compile crate")},
        {{"ccache", "clang", "-c", "k.m"}, w("k.m", "compile source")},
        {{"ccache", "-s"}, std::nullopt},
        {{"rust-analyzer"}, w("Rust", "language server")},
    });
}

// The hard part for pytest is telling a test path from an option's value: in "-k login tests/..."
// login must not become the label. Empty arguments are dropped before options take their values.
// In the row with "-m", "", "slow" the value of -m is therefore slow, and the quoted test_x.py is
// left as the path.
TEST(DevWorkload, PythonTestRunnersNotebooksAndServers) {
    // A path of "." or "*" says nothing and is left out of the label. Long paths are shortened
    // from the left: notebooks and apps keep two parts here, so "analysis/2024/q1.ipynb" gives
    // "2024/q1.ipynb", and the absolute test path keeps three. In "gunicorn -w 4" the 4 belongs to
    // the option and does not name an app.
    expect_workloads({
        {{"python", "-m", "pytest", "-k", "x"}, w("pytest", "test runner")},
        {{"python3", "-m", "pytest", "-k", "login", "tests/api/test_auth.py::TestLogin::test_ok"},
         w("pytest tests/api/test_auth.py::TestLogin::test_ok", "test runner")},
        {{"pytest", "/home/u/p/tests/api/test_auth.py::test_ok"}, w("pytest tests/api/test_auth.py::test_ok", "test runner")},
        {{"pytest", "--maxfail=2", "."}, w("pytest", "test runner")},
        {{"pytest", "--tb", "short", "-x", "tests/"}, w("pytest tests", "test runner")},
        {{"pytest", "", "-m", "", "slow", "'test_x.py'"}, w("pytest test_x.py", "test runner")},
        {{"pytest", "::", "foo"}, w("pytest foo", "test runner")},  // a "::" with no path is passed over
        {{"pytest", "\"*\"", "-q"}, w("pytest", "test runner")},
        {{"uv", "run", "pytest"}, w("pytest", "test runner")},
        {{"python", "manage.py", "runserver"}, std::nullopt},
        {{"jupyter", "lab", "--notebook-dir=/w/work/notebooks"}, w("work/notebooks", "notebook")},
        {{"jupyter", "notebook", "analysis/2024/q1.ipynb"}, w("2024/q1.ipynb", "notebook")},
        {{"jupyter", "lab"}, w("Jupyter", "notebook")},
        {{"python", "-m", "ipykernel_launcher", "-f", "/run/kernel-1.json"}, std::nullopt},
        {{"ruff", "server"}, w("Ruff", "linter")},
        {{"python", "-m", "mypy", "."}, w("mypy", "type checker")},
        {{"node", "/p/basedpyright/langserver.index.js"}, std::nullopt},  // a JavaScript tool runs it
        {{"basedpyright-langserver"}, std::nullopt},
        {{"pyright"}, w("Pyright", "type checker")},
        {{"uvicorn", "app.main:app", "--reload"}, w("app.main:app", "app server")},
        {{"fastapi", "dev", "src/shop/main.py"}, w("shop/main.py", "app server")},
        {{"gunicorn", "-w", "4"}, w("Gunicorn", "app server")},
        {{"python", "-m", "uvicorn"}, w("Uvicorn", "app server")},
    });
}

// Build tools called without a goal still get a label, lifecycle for Maven and build for Gradle,
// and the wrapper scripts count as the tools themselves. For "java -jar" the label is the file
// name without its extension; a path ending in ".." has no such name and gives nothing. The Gradle
// daemon is also started through java, but its main class decides.
TEST(DevWorkload, GoJavaAndJvmBuilds) {
    expect_workloads({
        {{"go", "test", "./..."}, w("go test", "go task")},
        {{"go"}, w("go command", "go task")},
        {{"gopls", "serve"}, w("Go", "language server")},
        {{"javac", "A.java"}, w("Java", "compiler")},
        {{"java", "-cp", "gradle-daemon.jar", "org.gradle.launcher.daemon.bootstrap.GradleDaemon"},
         w("Gradle", "build daemon")},
        {{"java", "-jar", "/opt/tool/server-1.2.jar"}, w("server-1.2", "jar")},
        {{"java", "-jar", "/opt/tool/.."}, std::nullopt},
        {{"java", "Main"}, std::nullopt},
        {{"mvn", "-q", "package"}, w("package", "build goal")},
        {{"./mvnw"}, w("lifecycle", "build goal")},
        {{"./gradlew"}, w("build", "build task")},
        {{"gradle", "--offline", "assemble"}, w("assemble", "build task")},
    });
}

// The label is built from "compose", the project if one is named, and the action. The project may
// be written as "-p shop", "-pshop" or "--project-name=shop", and the last one given wins. Options
// that take a file must consume it: otherwise "-f x.yml logs" would show x.yml as the action.
TEST(DevWorkload, ContainersAndComposeFiles) {
    expect_workloads({
        {{"docker", "compose", "-p", "shop", "up", "-d"}, w("compose project shop up", "container task")},
        {{"docker", "compose", "--project-name=shop"}, w("compose project shop", "container task")},
        {{"docker", "compose", "-f", "x.yml", "logs"}, w("compose logs", "container task")},
        {{"docker", "compose", "--file", "deploy/compose.yaml", "--env-file", ".env", "up"}, w("compose up", "container task")},
        {{"docker", "compose", "-pshop", "ps"}, w("compose project shop ps", "container task")},
        {{"docker", "compose", "-p", "a", "-p", "b", "up"}, w("compose project b up", "container task")},
        {{"docker", "compose", "-p", "a", "-p"}, w("compose", "container task")},  // a later empty project resets it
        {{"docker", "compose"}, w("compose", "container task")},
        {{"podman", "run", "-it", "alpine"}, w("run", "container task")},
        {{"docker", "run", "-it", "alpine"}, w("run", "container task")},
        {{"docker"}, std::nullopt},
        {{"docker", "--debug"}, std::nullopt},
    });
}

// These processes come without arguments, so the process name has to be enough.
TEST(DevWorkload, DockerDesktopComponents) {
    expect_workloads({
        {{}, w("backend", "runtime component"), "com.docker.backend"},
        {{}, w("Linux VM", "runtime component"), "com.docker.hyperkit"},
        {{}, w("virtualization engine", "runtime component"), "com.docker.virtualization"},
    });
}

// Looks at the edges: options that end the line without their value, where reading the next
// argument would run past the end of the list, arguments of a megabyte, bytes that are not UTF-8,
// and paths with no usable name. In the fallback rows the tool is still recognised and the general
// label is used, as with the project "/", which has no stem.
TEST(DevWorkload, HostileArgumentsGiveAnAnswerWithoutCrashing) {
    const std::string huge(1 << 20, 'a');
    // Long text is not shortened by the classifier, so the first label carries all 1048576
    // letters. An argument made of two quotes counts as empty, but a lone "=" is ordinary text and
    // becomes the label's path.
    expect_workloads({
        {{"pytest", huge}, w("pytest " + huge, "test runner")},
        {{"pytest", huge + "::" + huge}, w("pytest", "test runner")},  // no path before "::"
        {{"cargo", ""}, w("cargo ", "cargo task")},  // an empty argument names the task as written
        {{"pytest", "\"\"", "--rootdir=", "="}, w("pytest =", "test runner")},
        {{"pytest", "file://"}, w("pytest file://", "test runner")},
        {{"xcodebuild", "-scheme"}, w("build", "Xcode task")},
        {{"xcodebuild", "-project", "/"}, w("build", "Xcode task")},
        {{"xcodebuild", "-project", "\xff\xfe.xcodeproj"}, w("build", "Xcode task")},  // stem not UTF-8
        {{"jupyter", "--notebook-dir", "file:///", "../.."}, w("Jupyter", "notebook")},
        {{"docker", "compose", "-f"}, w("compose", "container task")},
        {{"npm", "--filter"}, std::nullopt},
        {{"sourcekit-lsp", "--build-path", "/build/debug/.x"}, w("Swift", "language server")},
    });
}

}  // namespace
}  // namespace tembrix::process_meta
