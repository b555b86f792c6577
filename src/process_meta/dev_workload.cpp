/*
 * Turns the command line of a developer tool into a short label and a kind, such as "cargo build"
 * and "cargo task". classify_dev_workload first has the tool detected, then puts the arguments,
 * their lower-cased joined text and the tool into one Facts value and hands it to the rules of the
 * group that lists the tool. Rules look for words in the joined text and for positions, values and
 * labels in the arguments as given. The order of tests inside a rule decides between several
 * matches. The group's answer is final, so an empty result is not followed by a try at another
 * group.
 */
#include "process_meta/dev_workload.hpp"

#include <algorithm>
#include <array>

#include "common/text.hpp"
#include "process_meta/name_text.hpp"
#include "process_meta/tool_names.hpp"
#include "process_meta/workload_args.hpp"

namespace tembrix::process_meta {

namespace {

using detail::trim;

using Result = std::optional<DevWorkload>;

// Kinds that more than one rule gives.
constexpr std::string_view kPackageTask = "package task";
constexpr std::string_view kSimulatorRuntime = "simulator runtime";
constexpr std::string_view kCompileSource = "compile source";
constexpr std::string_view kCompileModule = "compile module";
constexpr std::string_view kLanguageServer = "language server";
constexpr std::string_view kDevServer = "dev server";
constexpr std::string_view kBundler = "bundler";
constexpr std::string_view kTestRunner = "test runner";
constexpr std::string_view kCompiler = "compiler";
constexpr std::string_view kLinter = "linter";
constexpr std::string_view kCompileCrate = "compile crate";
constexpr std::string_view kTypeChecker = "type checker";
constexpr std::string_view kAppServer = "app server";
constexpr std::string_view kNotebook = "notebook";
constexpr std::string_view kContainerTask = "container task";
constexpr std::string_view kRuntimeComponent = "runtime component";

// Copies both views into strings, so a rule may pass literals, temporaries or parts of an argument
// without keeping them alive.
Result workload(std::string_view label, std::string_view kind) { return DevWorkload{std::string(label), std::string(kind)}; }

// What every rule may read: the arguments, their lower-cased joined text and the tool.
struct Facts {
    // Keeps the spelling as given, which labels need; the joined text has lost both the case and
    // the borders between arguments.
    Args args;
    std::string joined;
    std::string tool;

    [[nodiscard]] bool token(std::string_view needle) const { return has_token(joined, needle); }
    [[nodiscard]] bool tool_is(std::string_view name) const { return tool == name; }
    [[nodiscard]] bool tool_in(Names names) const { return std::ranges::find(names, tool) != names.end(); }
};

// Compares whole words and their case, so callers that want "LAB" to match "lab" have to
// lower-case first.
bool is_in(std::string_view s, Names names) { return std::ranges::find(names, s) != names.end(); }

// The first non-option argument after `index` whose value is one of `words`; other non-option
// arguments are passed over.
std::optional<std::string> first_word_after(Args args, std::size_t index, Names words) {
    // Each round goes on from the index of the last word found, so the walk moves forward and
    // ends. With the words "run" and "test", "swift extra test" passes over "extra" and gives
    // "test".
    for (auto found = first_non_option_after(args, index); found; found = first_non_option_after(args, found->index)) {
        if (is_in(found->value, words)) return std::move(found->value);
    }
    return std::nullopt;
}

// ---- Apple toolchain ----

Result swift_package_task(const Facts& f) {
    const auto element = find_element(f.args, {"swift"});
    if (!element) return std::nullopt;
    const auto action = first_word_after(f.args, *element, {"run", "test", "build", "package"});
    // A call without one of the four actions, such as running a script file directly, has no
    // package task to name.
    if (!action) return std::nullopt;
    return workload("swift " + *action, kPackageTask);
}

Result xcodebuild_task(const Facts& f) {
    // "build" stands when no action is given, as it does for xcodebuild itself. With several
    // actions the first one counts: "xcodebuild -scheme Shop clean test" becomes "Shop" with the
    // kind "Xcode clean".
    std::string action = "build";
    if (const auto element = find_element(f.args, {"xcodebuild"})) {
        if (auto found = first_word_after(f.args, *element, {"archive", "analyze", "install", "build", "clean", "test"})) {
            action = std::move(*found);
        }
    }
    // Goes from the most telling name to the least: the scheme, then the target, then the file
    // name of the workspace or project.
    std::optional<std::string> name = option_value(f.args, {"-scheme"});
    if (!name) name = option_value(f.args, {"-target"});
    if (!name) name = option_file_stem(f.args, {"-workspace", "-project"});
    // With nothing to name the build by, the action itself becomes the label and the kind stays
    // general.
    if (!name) return workload(action, "Xcode task");

    std::string_view kind = "Xcode build";  // build and install
    if (action == "archive") kind = "Xcode archive";
    else if (action == "analyze") kind = "Xcode analyze";
    else if (action == "clean") kind = "Xcode clean";
    else if (action == "test") kind = "Xcode test";
    return workload(*name, kind);
}

Result swift_compile(const Facts& f) {
    if (const auto element = find_element(f.args, {"swift-frontend", "swiftc"})) {
        std::optional<std::string> file;
        // The frontend may be given many files of a module while compiling one of them;
        // -primary-file says which, so it goes before the first source file in the list.
        if (const auto primary = option_value(f.args, {"-primary-file"})) file = file_with_extension(*primary, {"swift"});
        // Runs while no file has been found, so a usable primary file skips it. Options are passed
        // over, and so are arguments without the "swift" extension.
        for (std::size_t i = *element + 1; !file && i < f.args.size(); ++i) {
            const std::string_view trimmed = trim(f.args[i]);
            if (!trimmed.empty() && trimmed.front() == '-') continue;
            file = file_with_extension(f.args[i], {"swift"});
        }
        if (file) return workload(*file, kCompileSource);
    }
    // Reached when no source file could be named. The module is the next best label, and plain
    // "Swift" the last one.
    if (const auto module = option_value(f.args, {"-module-name"})) return workload(*module, kCompileModule);
    return workload("Swift", kCompileModule);
}

Result sourcekit_workspace(const Facts& f) {
    std::optional<std::string> name;
    if (const auto path = option_value(f.args, {"--scratch-path", "--build-path", "--generated-files-path"})) {
        name = swift_workspace_from_path(*path);
    }
    if (!name) {
        // The value has the form "from=to", and the workspace is looked for in the part after the
        // first '=': "/a=/b" gives "/b". Without a '=' the name stays unset and the general
        // language server label is used.
        if (const auto map = option_value(f.args, {"-index-prefix-map"})) {
            if (const std::size_t eq = map->find('='); eq != std::string::npos) {
                name = swift_workspace_from_path(std::string_view(*map).substr(eq + 1));
            }
        }
    }
    if (name) return workload(*name, "Swift workspace");
    return workload("Swift", kLanguageServer);
}

// The last return serves whatever is left of kAppleTools, so a tool added to that list needs its
// own test above it or it will be labelled as a SourceKit server.
Result apple_toolchain(const Facts& f) {
    if (f.tool_is("swift")) return swift_package_task(f);
    if (f.tool_is("swift-build")) return workload("swift build", kPackageTask);
    if (f.tool_is("simctl")) {
        std::string label = "simctl";
        // For "xcrun simctl boot" the label is "boot", the word after simctl; with no word there
        // it stays "simctl".
        if (const auto element = find_element(f.args, {"simctl"})) {
            if (auto found = first_non_option_after(f.args, *element)) label = std::move(found->value);
        }
        return workload(label, "simulator task");
    }
    if (f.tool_is("simulator")) return workload("iOS Simulator", kSimulatorRuntime);
    if (f.tool_is("coresimulatorservice")) return workload("CoreSimulator", kSimulatorRuntime);
    if (f.tool_is("xcodebuild")) return xcodebuild_task(f);
    if (f.tool_in({"swiftc", "swift-frontend"})) return swift_compile(f);
    return sourcekit_workspace(f);  // sourcekit-lsp, sourcekitservice
}

// ---- JavaScript ----

Result javascript(const Facts& f) {
    // Order matters: a word of a file name ("vite.config.ts") is tried before later tools.
    if (f.token("vite") || f.tool_in({"vite", "vite-node"})) return workload("Vite", kDevServer);
    // The path text catches Next.js when node is started on a file inside the package, where the
    // name is one part of a longer path.
    if (f.token("next") || text::contains(f.joined, "next/dist") || f.tool_is("next")) return workload("Next.js", kDevServer);
    // Both halves of these tests are needed: node can be the tool while an argument names the
    // program it runs, and the program can be the tool while the arguments do not name it.
    if (f.token("esbuild") || f.tool_is("esbuild")) return workload("esbuild", kBundler);
    if (f.token("rollup") || f.tool_is("rollup")) return workload("Rollup", kBundler);
    if (f.token("parcel") || f.tool_is("parcel")) return workload("Parcel", kBundler);
    if (f.token("webpack") || f.tool_is("webpack")) return workload("webpack", kBundler);
    if (f.token("vitest") || f.tool_is("vitest")) return workload("Vitest", kTestRunner);
    // The label comes from the arguments where they give one, else it is the product's name; turbo
    // below works the same way.
    if (f.token("playwright") || f.tool_is("playwright")) {
        return workload(playwright_label(f.args).value_or("Playwright"), "browser test");
    }
    if (f.token("turbo") || f.tool_is("turbo")) {
        return workload(turbo_label(f.args).value_or("Turborepo"), "build orchestrator");
    }
    if (f.token("tsserver") || f.tool_is("tsserver")) return workload("TypeScript", kLanguageServer);
    if (f.token("tsc") || f.tool_is("tsc")) return workload("TypeScript", kCompiler);
    if (f.token("tsx") || f.tool_is("tsx")) return workload("TSX", "runner");
    if (f.token("eslint") || f.tool_is("eslint")) return workload("ESLint", kLinter);
    if (f.token("prettier") || f.tool_is("prettier")) return workload("Prettier", "formatter");
    // Comes last, so "npm run eslint" is reported as ESLint and a script counts as a package
    // script when no tool known above is mentioned. A plain node program with neither gets no
    // workload.
    if (const auto script = package_script_label(f.args)) return workload(*script, "package script");
    return std::nullopt;
}

// ---- Cargo and C compilers ----

Result cargo_and_c(const Facts& f) {
    if (f.tool_is("cargo")) {
        const auto element = find_element(f.args, {"cargo"});
        if (!element) return std::nullopt;
        // The first argument that does not begin with '-' names the task: "cargo --quiet build"
        // gives "cargo build".
        for (std::size_t i = *element + 1; i < f.args.size(); ++i) {
            // Taken as written: "+nightly" and even an empty argument name the task.
            if (!f.args[i].starts_with('-')) return workload("cargo " + f.args[i], "cargo task");
        }
        return std::nullopt;
    }
    if (f.tool_is("rustc")) {
        if (const auto crate = crate_name(f.args)) return workload(*crate, kCompileCrate);
        return std::nullopt;
    }
    // These caches can stand in front of rustc as well as a C compiler. A crate name settles it;
    // without one the call goes on to the next test, which looks for a source file.
    if (f.tool_in({"ccache", "sccache"})) {
        if (const auto crate = crate_name(f.args)) return workload(*crate, kCompileCrate);
    }
    if (f.tool_in({"clang", "clang++", "gcc", "g++", "ccache", "sccache"})) {
        if (const auto file = compile_source_file(f.args)) return workload(*file, kCompileSource);
        // A call with no source file to name, a link step for example, gets no workload instead of
        // a vague label.
        return std::nullopt;
    }
    return workload("Rust", kLanguageServer);  // rust-analyzer
}

// ---- Python ----

Result pytest_run(const Facts& f) {
    // Options whose value may be the next argument. Without this list "pytest -k login tests"
    // would take "login" for the thing being tested. An option that takes a separate value has to
    // be added here to keep that value out of the label.
    static const Names kValueOptions = {"-k",          "-m",          "-o",           "--tb",         "--cov",
                                            "--ignore",    "--rootdir",   "--maxfail",    "--capture",    "--basetemp",
                                            "--deselect",  "--junitxml",  "--log-file",   "--confcutdir", "--cov-report",
                                            "--cov-config", "--ignore-glob"};
    const auto element = find_element(f.args, {"pytest"});
    // pytest can be the detected tool without being an argument of its own; then there is no place
    // to start looking for a target.
    if (!element) return workload("pytest", kTestRunner);

    bool next_is_value = false;
    for (std::size_t i = *element + 1; i < f.args.size(); ++i) {
        const std::string_view arg = trim(f.args[i]);
        if (arg.empty()) continue;
        if (next_is_value) {
            next_is_value = false;
            continue;
        }
        const std::size_t eq = arg.find('=');
        // Only the part before '=' is looked up. "--cov=src" carries its value, so the next
        // argument is read normally, while "--cov" alone makes the loop skip the next one. When
        // there is no '=', eq is npos and the whole argument is compared.
        if (is_in(arg.substr(0, eq), kValueOptions)) {
            next_is_value = eq == std::string_view::npos;
            continue;
        }
        // Flags without a separate value, and options not in the list, are passed over by
        // themselves.
        if (arg.front() == '-') continue;
        const std::string_view candidate = strip_quotes(arg);
        // Tested again after the quotes are gone, since they can hide a '-' or leave nothing. "."
        // and "*" say nothing about what is tested, so the search goes on.
        if (candidate.empty() || candidate.front() == '-' || candidate == "." || candidate == "*") continue;

        std::string label;
        // "tests/test_a.py::TestA::test_b" is split at the first "::", index 15, into
        // "tests/test_a.py" and "TestA::test_b". The path is shortened to its tail and the rest is
        // put back whole.
        if (const std::size_t sep = candidate.find("::"); sep != std::string_view::npos) {
            const std::string_view path = trim(candidate.substr(0, sep));
            const std::string_view rest = trim(candidate.substr(sep + 2));
            auto tail = path_tail_with_extension(path, "py", 3);
            if (!tail) tail = directory_tail(path, 3);
            // A test id whose path gives no tail is passed over, while a plain argument in the
            // other branch falls back to its own text.
            if (!tail || tail->empty()) continue;
            label = std::move(*tail);
            if (!rest.empty()) {
                label += "::";
                label += rest;
            }
        } else {
            auto tail = path_tail_with_extension(candidate, "py", 3);
            if (!tail) tail = directory_tail(candidate, 3);
            label = tail ? std::move(*tail) : std::string(candidate);
        }
        // Returns at the first usable target, so further paths on the command line do not show in
        // the label.
        return workload("pytest " + label, kTestRunner);
    }
    return workload("pytest", kTestRunner);
}

Result notebook(const Facts& f) {
    // A directory given by option says what the server works on and goes before any argument. If
    // no tail can be made from it, the arguments are searched after all.
    if (const auto dir = option_value(f.args, {"--notebook-dir", "--NotebookApp.notebook_dir", "--ServerApp.notebook_dir",
                                               "--ServerApp.root_dir", "--LabApp.notebook_dir", "--root-dir"})) {
        if (const auto tail = path_tail(*dir, 2)) return workload(*tail, kNotebook);
    }
    static const Names kLaunchers = {"jupyter", "ipykernel", "jupyter-lab", "jupyter-notebook"};
    // Words that belong to the command itself. They are compared by lower-cased base name, so a
    // path to jupyter-lab is passed over just like the word.
    static const Names kNotFiles = {"lab", "server", "jupyter", "notebook", "ipykernel", "jupyter-lab", "jupyter-notebook"};
    // Without a launcher argument the walk begins with the second argument.
    const std::size_t start = find_element(f.args, kLaunchers).value_or(0);
    for (std::size_t i = start + 1; i < f.args.size(); ++i) {
        const std::string_view value = trim(f.args[i]);
        if (value.empty() || value.front() == '-') continue;
        const std::string base = text::to_lower_ascii(normalize_basename(value));
        if (is_in(base, kNotFiles)) continue;
        // In "jupyter notebook work/plan.ipynb" the word "notebook" is skipped and the file gives
        // the label. An argument that is not a notebook file is tried as a directory before the
        // walk goes on.
        auto found = path_tail_with_extension(value, "ipynb", 2);
        if (!found) found = directory_tail(value, 2);
        if (found) return workload(*found, kNotebook);
    }
    return workload("Jupyter", kNotebook);
}

// The tool is often just python or uv, and the arguments tell what it runs: "uv run pytest" is a
// pytest run. The first match decides, and an ordinary script such as "python app.py" gets no
// workload.
Result python(const Facts& f) {
    if (f.token("pytest") || f.tool_is("pytest")) return pytest_run(f);
    if (f.token("jupyter") || f.token("jupyter-lab") || f.token("jupyter-notebook") || f.token("ipykernel") ||
        f.tool_in({"jupyter", "jupyter-lab", "jupyter-notebook", "ipykernel"})) {
        return notebook(f);
    }
    if (f.token("ruff") || f.tool_is("ruff")) return workload("Ruff", kLinter);
    if (f.token("mypy") || f.tool_is("mypy")) return workload("mypy", kTypeChecker);
    if (f.token("pyright") || f.token("basedpyright") || f.tool_in({"pyright", "basedpyright"})) {
        return workload("Pyright", kTypeChecker);
    }
    // The three app servers share one pattern: the application they serve is the label when the
    // arguments name it, else the server's own name.
    if (f.token("uvicorn") || f.tool_is("uvicorn")) return workload(app_server_target(f.args).value_or("Uvicorn"), kAppServer);
    if (f.token("gunicorn") || f.tool_is("gunicorn")) {
        return workload(app_server_target(f.args).value_or("Gunicorn"), kAppServer);
    }
    if (f.token("fastapi") || f.tool_is("fastapi")) return workload(app_server_target(f.args).value_or("FastAPI"), kAppServer);
    return std::nullopt;
}

// ---- Go, Java compiler ----

Result go_and_javac(const Facts& f) {
    // Without a subcommand the label becomes "go command".
    if (f.tool_is("go")) return workload("go " + subcommand_after(f.args, {"go"}).value_or("command"), "go task");
    if (f.tool_is("gopls")) return workload("Go", kLanguageServer);
    return workload("Java", kCompiler);  // javac
}

// ---- Containers ----

std::string compose_label(Args args) {
    // Starting at the end means that without a "compose" argument the second loop has nothing to
    // walk and the label is plain "compose".
    std::size_t start = args.size();
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (detail::iequals_ascii(trim(args[i]), "compose")) {
            start = i;
            break;
        }
    }
    // Options that take the next argument as their value, which must not be mistaken for the
    // subcommand: in "compose -f dev.yml up" the subcommand is "up".
    static const Names kOptionsWithValue = {"-f",         "--file",     "--ansi",     "--profile",
                                                "--env-file", "--parallel", "--progress", "--project-directory"};
    std::optional<std::string> project;
    std::string subcommand = "compose";
    for (std::size_t i = start + 1; i < args.size(); ++i) {
        const std::string_view arg = trim(args[i]);
        if (arg.empty()) continue;
        constexpr std::string_view kLongProject = "--project-name=";
        // The length test leaves a bare "--project-name=" out; it is then passed over like other
        // options.
        const bool long_form = arg.size() > kLongProject.size() && arg.starts_with(kLongProject);
        if (long_form || arg.starts_with("-p=")) {
            // Cuts 15 bytes for "--project-name=" or 3 for "-p=", so "-p=shop" gives "shop".
            const std::string_view value = trim(arg.substr(long_form ? kLongProject.size() : 3));
            if (!value.empty()) {
                project = std::string(value);
                continue;
            }
        }
        // Has to come after the test for "-p=", or "-p=shop" would give the project "=shop". The
        // length keeps a lone "-p" for the next test.
        if (arg.starts_with("-p") && arg.size() > 2) {
            project = std::string(trim(arg.substr(2)));  // attached form "-pshop"
            continue;
        }
        if (arg == "-p" || arg == "--project-name") {
            // A later option replaces an earlier one, and one whose value is missing or blank
            // clears the project.
            project.reset();
            if (i + 1 < args.size()) {
                const std::string_view value = trim(args[i + 1]);
                if (!value.empty()) project = std::string(value);
            }
            // Steps over the value, which would otherwise be read as the subcommand.
            ++i;
            continue;
        }
        if (is_in(arg, kOptionsWithValue)) {
            ++i;
            continue;
        }
        // Also covers options with an attached value, such as "--file=dev.yml", which the list
        // above does not match and which use up no further argument.
        if (arg.front() == '-') continue;
        // Stops at the subcommand, because what follows belongs to it: a "-p" after "run"
        // publishes a port and is not a project name.
        subcommand = std::string(arg);
        break;
    }
    // "docker compose -p shop up web" takes "shop" as the project and "up" as the subcommand,
    // which gives "compose project shop up". Without the project it is "compose up", and without
    // either "compose".
    if (project) return subcommand == "compose" ? "compose project " + *project : "compose project " + *project + " " + subcommand;
    return subcommand == "compose" ? subcommand : "compose " + subcommand;
}

Result containers(const Facts& f) {
    const auto element = find_element(f.args, {"docker", "podman"});
    if (!element) return std::nullopt;
    const auto command = first_non_option_after(f.args, *element);
    if (!command) return std::nullopt;
    // Other commands are their own label, so "docker run nginx" gives "run". Compose needs the
    // longer walk, as its options stand between it and the subcommand.
    if (command->value != "compose") return workload(command->value, kContainerTask);
    return workload(compose_label(f.args), kContainerTask);
}

// ---- JVM builds ----

Result jvm_builds(const Facts& f) {
    // With no goal in the arguments the label is "lifecycle"; for Gradle it is "build".
    if (f.tool_in({"mvn", "mvnw"})) return workload(subcommand_after(f.args, {"mvn", "mvnw"}).value_or("lifecycle"), "build goal");
    if (f.tool_in({"gradle", "gradlew"})) {
        return workload(subcommand_after(f.args, {"gradle", "gradlew"}).value_or("build"), "build task");
    }
    // java
    if (text::contains(f.joined, "org.gradle.launcher.daemon")) return workload("Gradle", "build daemon");
    // Tried after the Gradle daemon, which is a java process too. A java program that is neither
    // the daemon nor started with -jar gets no workload.
    if (const auto jar = option_file_stem(f.args, {"-jar"})) return workload(*jar, "jar");
    return std::nullopt;
}

// ---- Docker Desktop ----

Result docker_desktop(const Facts& f) {
    if (f.tool_is("docker-desktop-backend")) return workload("backend", kRuntimeComponent);
    if (f.tool_is("docker-desktop-hyperkit")) return workload("Linux VM", kRuntimeComponent);
    // Reached by docker-desktop-virtualization, the one tool of this group not tested above.
    return workload("virtualization engine", kRuntimeComponent);
}

using GroupRules = Result (*)(const Facts&);

// The names have to match the detected tool exactly. The size is part of the type: with more names
// than it says the array does not compile, and with fewer the rest would be empty names.
constexpr std::array<std::string_view, 10> kAppleTools{"swift",          "swift-build",   "simctl",
                                                       "simulator",      "coresimulatorservice",
                                                       "xcodebuild",     "swiftc",        "swift-frontend",
                                                       "sourcekit-lsp",  "sourcekitservice"};
constexpr std::array<std::string_view, 24> kJavaScriptTools{
    "npx",    "tsx",    "tsc",    "bun",     "npm",     "node",     "vite",     "next",      "bunx",      "deno",
    "pnpm",   "yarn",   "turbo",  "vitest",  "rollup",  "parcel",   "eslint",   "esbuild",   "webpack",   "tsserver",
    "prettier", "corepack", "vite-node", "playwright"};
constexpr std::array<std::string_view, 9> kCargoAndCTools{"cargo", "rustc",  "clang",   "clang++",      "gcc",
                                                          "g++",   "ccache", "sccache", "rust-analyzer"};
constexpr std::array<std::string_view, 15> kPythonTools{"uv",        "python",           "python3", "pytest",
                                                        "jupyter",   "jupyter-lab",      "jupyter-notebook",
                                                        "ipykernel", "ruff",             "mypy",    "pyright",
                                                        "basedpyright", "uvicorn",       "gunicorn", "fastapi"};
constexpr std::array<std::string_view, 3> kGoAndJavacTools{"go", "gopls", "javac"};
constexpr std::array<std::string_view, 2> kContainerTools{"docker", "podman"};
constexpr std::array<std::string_view, 5> kJvmBuildTools{"mvn", "mvnw", "gradle", "gradlew", "java"};
constexpr std::array<std::string_view, 3> kDockerDesktopTools{"docker-desktop-backend", "docker-desktop-hyperkit",
                                                              "docker-desktop-virtualization"};

// Ties a list of tools to the function that labels them. The span points at the constant arrays
// above, which live as long as the program, so nothing is copied or owned here.
struct ToolGroup {
    std::span<const std::string_view> tools;
    GroupRules rules;
};

// Each tool belongs to at most one group; "containerd" belongs to none.
constexpr std::array<ToolGroup, 8> kToolGroups{{
    {kAppleTools, apple_toolchain},
    {kJavaScriptTools, javascript},
    {kCargoAndCTools, cargo_and_c},
    {kPythonTools, python},
    {kGoAndJavacTools, go_and_javac},
    {kContainerTools, containers},
    {kJvmBuildTools, jvm_builds},
    {kDockerDesktopTools, docker_desktop},
}};

}  // namespace

std::optional<DevWorkload> classify_dev_workload(std::string_view name, std::string_view executable_path,
                                                 std::span<const std::string> args) {
    auto tool = detect_dev_tool(name, executable_path, args);
    // A process that is not a known developer tool ends here, before the arguments are joined.
    if (!tool) return std::nullopt;
    Facts facts{args, {}, std::move(*tool)};
    // Joins with single spaces and no quoting: "node" and "Server.JS" become "node server.js". An
    // argument with a space in it looks like two here, so rules that depend on positions use the
    // arguments instead.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) facts.joined += ' ';
        facts.joined += text::to_lower_ascii(args[i]);
    }
    for (const auto& group : kToolGroups) {
        // The rules see the complete facts, so the joined text must be built before this call.
        // Whatever they return, even nothing, ends the search.
        if (std::ranges::find(group.tools, facts.tool) != group.tools.end()) return group.rules(facts);
    }
    // A tool can be detected and still have no rules, as "containerd" does; it gets no workload.
    return std::nullopt;
}

}  // namespace tembrix::process_meta
