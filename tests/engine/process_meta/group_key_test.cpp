/*
 * Tests that turn facts about one process into the key and label of its group. Most tests describe
 * the process as a Proc, and key_of derives its role and script from the same facts before calling
 * process_group_key, so role, script and key rules are tested as one chain. Process and registry
 * tables are passed only where a parent matters; with the empty defaults there is no parent to
 * join. Family fills both tables, so that a parent's sample and the registry entry under its key
 * agree.
 */
#include "process_meta/group_key.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "process_meta/process_role.hpp"
#include "process_meta/workspace.hpp"
#include "support/temp_dir.hpp"

namespace tembrix::process_meta {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// An absent root and an empty one stay distinct: ws(std::nullopt, "") has a configured root
// without text. The fixed kind and source let a later test tell a child's own workspace from an
// inherited one.
WorkspaceMatch ws(std::optional<std::string> project, std::optional<std::string> configured = std::nullopt) {
    WorkspaceMatch m;
    m.project_root = std::move(project);
    m.configured_root = std::move(configured);
    m.kind = WorkspaceMatch::kKindFound;
    m.source = WorkspaceMatch::kSourceWorkingDirectory;
    return m;
}

// One process as the sampler would key it: its role is classified from the same facts.
struct Proc {
    // Cases fill this struct by position, so moving a member changes the meaning of the brace
    // lists below. A new member belongs at the end, with a default.
    Archetype archetype = Archetype::GenericApp;
    std::string name;
    std::string path;
    std::optional<std::string> bundle_id;
    Strings args;
    WorkspaceMatch workspace;
    std::int32_t parent_pid = 0;
    std::optional<std::string> cwd = std::nullopt;
};

GroupKey key_of(const Proc& p, const ProcessTable& processes = {}, const GroupRegistry& registry = {}) {
    GroupKeyInput in;
    in.archetype = p.archetype;
    in.name = p.name;
    in.executable_path = p.path;
    in.bundle_id = p.bundle_id;
    in.args = p.args;
    in.workspace = p.workspace;
    in.role = classify_helper_role(p.archetype, p.name, p.path, p.bundle_id, p.args);
    in.parent_pid = p.parent_pid;
    // The working directory is not part of the key input; it serves only to make a relative script
    // path absolute before the key is built.
    in.script = keyed_script(p.name, p.path, p.args, p.cwd);
    return process_group_key(in, processes, registry);
}

// Outside a workspace group the key is the first of these that exists: bundle identifier, family
// key of a known application, executable path, process name. A browser's tab or extension adds
// "::" and a label to the family key.
TEST(ProcessGroupKey, IdentityAndInstanceKeys) {
    struct Case {
        std::string what;
        Proc proc;
        std::string expected;
    };
    // An empty bundle identifier or root counts as absent, so neither gives an empty key or a bare
    // "workspace:" prefix. The terminal case has a project root and still gets its executable
    // path: a root alone is not enough, the archetype must allow workspace keys too.
    const std::vector<Case> cases{
        {"bundle identifier first, whatever the archetype",
         {Archetype::Browser, "chrome", "/A.app/Contents/MacOS/chrome", "com.example.B"}, "com.example.B"},
        {"same bundle for a helper", {Archetype::GenericApp, "helper", "/A.app/Contents/Helpers/h", "com.example.B"},
         "com.example.B"},
        {"family key", {Archetype::Browser, "Google Chrome", "/opt/google/chrome/chrome"}, "canonical.browser.chrome"},
        {"executable path", {Archetype::GenericApp, "foo", "/usr/local/bin/foo"}, "/usr/local/bin/foo"},
        {"name when nothing else", {Archetype::GenericApp, "foo", ""}, "foo"},
        {"empty bundle identifier does not count", {Archetype::GenericApp, "foo", "/bin/foo", ""}, "/bin/foo"},
        {"a tab is a group of its own",
         {Archetype::Browser, "chrome", "/opt/chrome/chrome", std::nullopt, {"--type=renderer", "--app=https://x.org/a"}},
         "canonical.browser.chrome::tab-https-x-org"},
        {"an extension too",
         {Archetype::Browser, "chrome", "/opt/chrome/chrome", std::nullopt, {"--type=renderer", "--extension-id=abc"}},
         "canonical.browser.chrome::extension-abc"},
        {"a terminal in a project keeps its identity",
         {Archetype::Terminal, "kitty", "/usr/bin/kitty", std::nullopt, {}, ws("/w/app")}, "/usr/bin/kitty"},
        {"a developer archetype with a workspace but no root text",
         {Archetype::BuildTool, "cargo", "/usr/bin/cargo", std::nullopt, {"cargo", "build"}, ws(std::nullopt, "")},
         "/usr/bin/cargo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(key_of(c.proc).app_group_key, c.expected);
    }
}

// The key is "workspace:", the root, "::" and a slug of tool and workload. The configured root is
// used only when there is no project root, so ws(std::nullopt, "/w") with "go test" gives
// workspace:/w::go-test.
TEST(ProcessGroupKey, WorkspaceKeysOfDeveloperTools) {
    struct Case {
        std::string what;
        Proc proc;
        std::string expected;
    };
    // The tool is put in front only when the workload slug does not already begin with it: "cargo
    // build" becomes cargo-build, while node running vite becomes node-vite. A slug equal to the
    // tool appears once, as ruff. In the accented application name the last letter of the first
    // word and the space each give a dash, hence caf--bar. Without a known tool, the program name
    // or bundle identifier supplies the slug.
    const std::vector<Case> cases{
        {"tool with a workload whose slug begins with the tool",
         {Archetype::BuildTool, "cargo", "/usr/bin/cargo", std::nullopt, {"cargo", "build"}, ws("/w/app")},
         "workspace:/w/app::cargo-build"},
        {"tool without a workload", {Archetype::BuildTool, "cargo", "/usr/bin/cargo", std::nullopt, {"cargo"}, ws("/w/app")},
         "workspace:/w/app::cargo"},
        {"tool and workload joined",
         {Archetype::BuildTool, "node", "/usr/bin/node", std::nullopt, {"node", "node_modules/.bin/vite"}, ws("/w/app")},
         "workspace:/w/app::node-vite"},
        {"workload slug equal to the tool",
         {Archetype::BuildTool, "ruff", "/usr/bin/ruff", std::nullopt, {"ruff", "server"}, ws("/w/app")},
         "workspace:/w/app::ruff"},
        {"non-ASCII workload label",
         {Archetype::BuildTool, "cargo", "/usr/bin/cargo", std::nullopt, {"cargo", "b\u00e9nch"}, ws("/w/app")},
         "workspace:/w/app::cargo-b-nch"},
        {"Electron extension host inside a workspace",
         {Archetype::ElectronShell, "Code Helper (Plugin)", "/usr/share/code/code", std::nullopt,
          {"--type=renderer", "--extension-id=abc"}, ws("/w/app")},
         "workspace:/w/app::code-extension-abc"},
        {"Electron app outside the needle table, named by its bundle",
         {Archetype::ElectronShell, "Caf\u00e9", "/Applications/Caf\u00e9 Bar.app/Contents/MacOS/Caf\u00e9", std::nullopt,
          {"--type=renderer", "https://a.io"}, ws("/w/app")},
         "workspace:/w/app::caf--bar-tab-https-a-io"},
        {"editor without a tool: its program name",
         {Archetype::Editor, "nvim", "/usr/bin/nvim", std::nullopt, {"nvim", "."}, ws("/w/app")}, "workspace:/w/app::nvim"},
        {"IDE known by bundle identifier",
         {Archetype::IDE, "idea", "/opt/idea/bin/idea", "com.jetbrains.IntelliJ", {}, ws("/w/app")},
         "workspace:/w/app::com-jetbrains-intellij"},
        {"configured root stands in for a missing project root",
         {Archetype::BuildTool, "go", "/usr/bin/go", std::nullopt, {"go", "test", "./..."}, ws(std::nullopt, "/w")},
         "workspace:/w::go-test"},
        {"wrapped target is a developer archetype",
         {Archetype::WrappedDevTarget, "python3", "/usr/bin/python3", std::nullopt, {"python3", "-m", "pytest"}, ws("/w/app")},
         "workspace:/w/app::python3-pytest"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(key_of(c.proc).app_group_key, c.expected);
    }
}

// Uses the real resolver instead of a hand-made match. The working directory lies two levels below
// the manifest, so the resolver has to climb from shop/src/bin to shop to find the project root.
TEST(ProcessGroupKey, WorkspaceKeyFromAProjectDirectoryOnDisk) {
    const testing::TempDir tmp;
    // The expected strings are built from this text, so symbolic links in the temporary path are
    // resolved first; otherwise one directory could be spelled in two ways.
    const std::string base = fs::canonical(tmp.path()).string();
    fs::create_directories(base + "/shop/src/bin");
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // manifest before the resolver looks for it.
    std::ofstream(base + "/shop/Cargo.toml") << "[package]\n";

    WorkspaceResolver resolver({base});
    // The arguments after "cargo test" must leave no trace in the key suffix or in the label
    // checked below.
    Proc cargo{Archetype::BuildTool, "cargo", "/usr/bin/cargo", std::nullopt, {"cargo", "test", "--", "--nocapture"}};
    cargo.workspace = workspace_root_for_cwd(resolver, base + "/shop/src/bin", WorkspaceMatch::kSourceWorkingDirectory);
    const GroupKey key = key_of(cargo);
    EXPECT_EQ(key.app_group_key, "workspace:" + base + "/shop::cargo-test");
    EXPECT_EQ(key.workspace.configured_root, base);
    EXPECT_EQ(key.registry_label, "Cargo \u2192 cargo task: cargo test");
}

// A parent already keyed into a workspace group, and the registry entry of its key.
struct Family {
    ProcessTable processes;
    GroupRegistry registry;

    // The archetype goes only into the registry entry, so varying it changes what the registry
    // says of the group, not the sample. A second call with the same pid or key replaces what the
    // first one stored there.
    void add_parent(std::int32_t pid, Archetype entry_archetype, std::string key, WorkspaceMatch workspace) {
        ProcessSample parent;
        parent.pid = pid;
        parent.app_group_key = key;
        parent.workspace = std::move(workspace);
        processes[pid] = parent;
        registry[key] = GroupRegistryEntry{{pid}, "parent", entry_archetype};
    }
};

// A child joins when its parent is in the process table, has a key beginning with "workspace:" and
// a workspace that is not none, and the registry entry of that key has the child's archetype. The
// child must have no role detail, and if it has a workspace, its root must match. Otherwise it
// gets the key it would have had without a parent.
TEST(ProcessGroupKey, ChildJoinsItsParentsWorkspaceGroup) {
    const std::string parent_key = "workspace:/w/app::cargo-build";
    Family family;
    family.add_parent(10, Archetype::BuildTool, parent_key, ws("/w/app", "/w"));
    family.add_parent(20, Archetype::IDE, "workspace:/w/app::idea", ws("/w/app"));
    family.add_parent(30, Archetype::BuildTool, "/usr/bin/make", ws("/w/app"));
    family.add_parent(40, Archetype::BuildTool, "workspace:/w::cargo", ws(std::nullopt, "/w"));
    family.add_parent(50, Archetype::BuildTool, "workspace:/w/none::x", WorkspaceMatch::none());
    // The key is the bare prefix of ten characters, the shortest that can pass a test for
    // "workspace:", so an off-by-one in a length check would show here.
    family.add_parent(60, Archetype::BuildTool, "workspace:", ws("/w/app"));

    // A build child that tells nothing of itself: no tool, so no role texts.
    const auto child = [](std::int32_t parent, WorkspaceMatch workspace = WorkspaceMatch::none(),
                          Archetype archetype = Archetype::BuildTool, Strings args = {"cc1", "-quiet"}) {
        // A child that does not join gets /usr/lib/gcc/cc1 or a key ending in ::cc1, so the
        // expected key tells at once whether a join took place.
        return Proc{archetype, "cc1", "/usr/lib/gcc/cc1", std::nullopt, std::move(args), std::move(workspace), parent};
    };
    struct Case {
        std::string what;
        Proc proc;
        std::string expected_key;
    };
    // Project roots are compared first: ws("/w/app") joins parent 10 although only the parent has
    // a configured root. Configured roots decide only when neither side has a project root. That
    // is why the last case stays apart: both share /w, but the parent also has /w/app.
    const std::vector<Case> cases{
        {"inherits the key", child(10), parent_key},
        {"not when the parent's entry is of another archetype", child(20), "/usr/lib/gcc/cc1"},
        {"not when the parent's key is no workspace key", child(30), "/usr/lib/gcc/cc1"},
        {"not when the parent's workspace is none", child(50), "/usr/lib/gcc/cc1"},
        {"a bare \"workspace:\" key is long enough", child(60), "workspace:"},
        {"not when the parent is unknown", child(99), "/usr/lib/gcc/cc1"},
        {"not for a wrapped target", child(10, WorkspaceMatch::none(), Archetype::WrappedDevTarget), "/usr/lib/gcc/cc1"},
        {"not when the child's role has a detail", child(10, WorkspaceMatch::none(), Archetype::BuildTool, {"cargo", "check"}),
         "/usr/lib/gcc/cc1"},
        {"same project root: joins", child(10, ws("/w/app")), parent_key},
        {"other project root: its own key", child(10, ws("/w/lib")), "workspace:/w/lib::cc1"},
        {"both only configured roots, equal: joins", child(40, ws(std::nullopt, "/w")), "workspace:/w::cargo"},
        {"configured roots differ: its own key", child(40, ws(std::nullopt, "/v")), "workspace:/v::cc1"},
        {"child without project root under a parent with one", child(10, ws(std::nullopt, "/w")), "workspace:/w::cc1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(key_of(c.proc, family.processes, family.registry).app_group_key, c.expected_key);
    }

    // Joining without a workspace of its own takes an inherited copy of the parent's.
    const GroupKey joined = key_of(child(10), family.processes, family.registry);
    // Both roots come from the parent, while kind and source are replaced to record that the match
    // was not found from the child's own directory.
    WorkspaceMatch inherited = ws("/w/app", "/w");
    inherited.kind = WorkspaceMatch::kKindInherited;
    inherited.source = WorkspaceMatch::kSourceParent;
    EXPECT_EQ(joined.workspace, inherited);
    // Joining with a workspace of its own keeps it.
    EXPECT_EQ(key_of(child(10, ws("/w/app")), family.processes, family.registry).workspace, ws("/w/app"));
}

// Builds the input by hand, because key_of would let the classifier set the role and this test
// needs exact role texts.
TEST(ProcessGroupKey, BlankRoleTextsStillJoin) {
    Family family;
    family.add_parent(10, Archetype::ElectronShell, "workspace:/w/app::code", ws("/w/app"));
    GroupKeyInput in;
    in.archetype = Archetype::ElectronShell;
    in.name = "Code Helper";
    in.executable_path = "/usr/share/code/code";
    in.role.owner = "Code";
    // A space and a no-break space: not empty, yet nothing to show. It has to count as blank, so a
    // check for an empty string or for ASCII spaces alone would refuse the join.
    in.role.helper = " \u00a0";
    in.parent_pid = 10;
    EXPECT_EQ(process_group_key(in, family.processes, family.registry).app_group_key, "workspace:/w/app::code");
    // Only the helper text changes, so the switch from the parent's key to the family key is due
    // to the role detail alone.
    in.role.helper = "gpu";
    EXPECT_EQ(process_group_key(in, family.processes, family.registry).app_group_key, "canonical.electron.code");
}

// The first case has a role detail, so its label is owner, arrow and detail. The other two fall
// back to the application's name, which for foo comes from the directory "Foo Bar.app" and not
// from the process name.
TEST(ProcessGroupKey, RegistryLabelIsTheRoleLabelWithTheAppNameAsFallback) {
    EXPECT_EQ(key_of({Archetype::Browser, "Google Chrome Helper (Renderer)", "/opt/chrome/chrome", std::nullopt,
                      {"--type=renderer", "--app=https://x.org"}})
                  .registry_label,
              "Chrome \u2192 tab: https://x.org");
    EXPECT_EQ(key_of({Archetype::GenericApp, "foo", "/Applications/Foo Bar.app/Contents/MacOS/foo"}).registry_label,
              "Foo Bar");
    EXPECT_EQ(key_of({Archetype::BuildTool, "bash", "/bin/bash", "org.gnu.Bash", {"bash"}}).registry_label, "Bash");
}

// Every Python program runs /usr/bin/python3.11; keyed by that alone they would be one family,
// and a restart of the leaker would end them all.
TEST(ProcessGroupKey, ScriptsAreFamiliesOfTheirOwn) {
    const auto python = [](std::string interpreter, Strings args, std::optional<std::string> cwd,
                           WorkspaceMatch workspace = WorkspaceMatch::none()) {
        Proc p{Archetype::BuildTool, interpreter, "/usr/bin/python3.11", std::nullopt, std::move(args), std::move(workspace)};
        // Set by name because parent_pid lies between workspace and cwd in the positional list.
        p.cwd = std::move(cwd);
        return p;
    };
    struct Case {
        std::string what;
        Proc proc;
        std::string key;
        std::string label;
    };
    // Without a workspace a relative script is resolved against the working directory: leaker.py
    // in /home/u gets the same key as its full path started from /tmp. Inside a workspace the path
    // is relative to the root, or whole when it lies outside. It is not slugged, since
    // tools/a-b.py and tools/a_b.py would both become tools-a-b-py. A process with a workload
    // rule, such as pytest, takes the slug form instead.
    const std::vector<Case> cases{
        {"a script outside any workspace", python("python3", {"python3", "leaker.py"}, "/home/u"),
         "script:python:/home/u/leaker.py", "leaker.py \u2014 Python"},
        {"another copy of it, started by path under a versioned name",
         python("python3.11", {"/usr/bin/python3.11", "/home/u/leaker.py"}, "/tmp"), "script:python:/home/u/leaker.py",
         "leaker.py \u2014 Python"},
        {"another script", python("python3", {"python3", "sawtooth.py"}, "/home/u"), "script:python:/home/u/sawtooth.py",
         "sawtooth.py \u2014 Python"},
        {"the same name in another directory", python("python3", {"python3", "leaker.py"}, "/home/u/other"),
         "script:python:/home/u/other/leaker.py", "leaker.py \u2014 Python"},
        {"inside a workspace the key names the script",
         python("python3", {"python3", "tools/a-b.py"}, "/w/app", ws("/w/app")), "workspace:/w/app::python3:tools/a-b.py",
         "a-b.py \u2014 Python"},
        {"a script whose slug would collide stays apart",
         python("python3", {"python3", "tools/a_b.py"}, "/w/app", ws("/w/app")), "workspace:/w/app::python3:tools/a_b.py",
         "a_b.py \u2014 Python"},
        {"a script outside the workspace keeps its whole path",
         python("python3", {"python3", "/opt/x.py"}, "/w/app", ws("/w/app")), "workspace:/w/app::python3:/opt/x.py",
         "x.py \u2014 Python"},
        {"a workload rule still names what pytest runs",
         python("python3", {"python3", "-m", "pytest", "tests/test_api.py"}, "/w/app", ws("/w/app")),
         "workspace:/w/app::python3-pytest-tests-test-api-py", "Python \u2192 test runner: pytest tests/test_api.py"},
        {"an interpreter no tool rule knows",
         {Archetype::GenericApp, "ruby", "/usr/bin/ruby3.1", std::nullopt, {"ruby", "worker.rb"}, {}, 0, "/srv"},
         "script:ruby:/srv/worker.rb", "worker.rb \u2014 Ruby"},
        {"two jars are two families",
         {Archetype::BuildTool, "java", "/usr/lib/jvm/bin/java", std::nullopt, {"java", "-jar", "/opt/a.jar"}},
         "script:java:/opt/a.jar", "a.jar \u2014 Java"},
        {"python without a script keeps the executable",
         python("python3", {"python3", "-c", "pass"}, "/home/u"), "/usr/bin/python3.11", "Python"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const GroupKey key = key_of(c.proc);
        EXPECT_EQ(key.app_group_key, c.key);
        EXPECT_EQ(key.registry_label, c.label);
    }
}

// The step that joins a child to its parent's workspace family never merges two scripts.
TEST(ProcessGroupKey, AChildRunningAnotherScriptKeepsItsOwnFamily) {
    const std::string parent_key = "workspace:/w/app::python3:main.py";
    Family family;
    family.add_parent(10, Archetype::BuildTool, parent_key, ws("/w/app"));
    family.processes[10].script = "script:python:/w/app/main.py";

    // Child and parent share the project root /w/app, so the roots cannot be what keeps them
    // apart. The working directory makes main.py resolve to /w/app/main.py, the script the parent
    // is recorded with.
    const auto child = [](Strings args) {
        Proc p{Archetype::BuildTool, "python3", "/usr/bin/python3.11", std::nullopt, std::move(args), ws("/w/app"), 10};
        p.cwd = "/w/app";
        return p;
    };
    EXPECT_EQ(key_of(child({"python3", "worker.py"}), family.processes, family.registry).app_group_key,
              "workspace:/w/app::python3:worker.py");
    EXPECT_EQ(key_of(child({"python3", "main.py"}), family.processes, family.registry).app_group_key, parent_key);
    // A child that runs no script of its own still joins, as before.
    EXPECT_EQ(key_of(child({"python3", "-c", "pass"}), family.processes, family.registry).app_group_key, parent_key);
}

}  // namespace
}  // namespace tembrix::process_meta
