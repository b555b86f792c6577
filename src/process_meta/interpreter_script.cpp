#include "process_meta/interpreter_script.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include <fmt/format.h>

#include "common/text.hpp"
#include "process_meta/dev_workload.hpp"
#include "process_meta/shell_words.hpp"
#include "process_meta/tool_names.hpp"

namespace tembrix::process_meta {

namespace {

using Names = std::span<const std::string_view>;

// How one interpreter's command line reads: which options give the program inline or on
// standard input (no script then), which take the next argument as their value, which name the
// script (or a main class) in the next argument, and which single letters of a cluster of short
// flags ("-uc") mean inline code or take a value.
struct Grammar {
    std::string_view interpreter;
    Names inline_options;
    Names value_options;
    Names script_options;  // the next argument is the script file
    Names main_options;    // the next argument is a main class or module, not a file
    std::string_view inline_letters;
    std::string_view value_letters;
};

constexpr std::array<std::string_view, 3> kPythonInline{"-c", "-m", "-"};
constexpr std::array<std::string_view, 3> kPythonValues{"-W", "-X", "--check-hash-based-pycs"};
constexpr std::array<std::string_view, 5> kNodeInline{"-e", "--eval", "-p", "--print", "-"};
constexpr std::array<std::string_view, 9> kNodeValues{"-r",         "--require",     "--import",
                                                      "--loader",   "--experimental-loader", "-C",
                                                      "--conditions", "--inspect-port", "--title"};
constexpr std::array<std::string_view, 2> kRubyInline{"-e", "-"};
constexpr std::array<std::string_view, 4> kRubyValues{"-I", "-r", "-C", "-E"};
constexpr std::array<std::string_view, 3> kPerlInline{"-e", "-E", "-"};
constexpr std::array<std::string_view, 4> kPhpInline{"-r", "-S", "-a", "-"};
constexpr std::array<std::string_view, 3> kPhpValues{"-c", "-d", "-z"};
constexpr std::array<std::string_view, 1> kPhpScript{"-f"};
constexpr std::array<std::string_view, 13> kJavaValues{
    "-cp",          "-classpath",    "--class-path",    "-p",           "--module-path",
    "--add-modules", "--add-opens",  "--add-exports",   "--add-reads",  "--patch-module",
    "--limit-modules", "--upgrade-module-path", "--source"};
constexpr std::array<std::string_view, 1> kJavaScript{"-jar"};
constexpr std::array<std::string_view, 2> kJavaMain{"-m", "--module"};

constexpr std::array<Grammar, 6> kGrammars{{
    {"python", kPythonInline, kPythonValues, {}, {}, "cm", "WX"},
    {"node", kNodeInline, kNodeValues, {}, {}, "", ""},
    {"ruby", kRubyInline, kRubyValues, {}, {}, "e", ""},
    {"perl", kPerlInline, {}, {}, {}, "eE", ""},
    {"php", kPhpInline, kPhpValues, kPhpScript, {}, "", ""},
    {"java", {}, kJavaValues, kJavaScript, kJavaMain, "", ""},
}};

bool listed(Names names, std::string_view arg) { return std::ranges::find(names, arg) != names.end(); }

bool all_version_characters(std::string_view s) {
    return !s.empty() && s.front() >= '0' && s.front() <= '9' && s.back() >= '0' && s.back() <= '9' &&
           std::ranges::all_of(s, [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// The interpreter family of a program name, versions removed; nothing for other programs.
std::optional<std::string_view> interpreter_family(std::string_view program) {
    const std::string_view base = without_version_suffix(program);
    if (base == "python" || base == "python3") return "python";
    if (base == "bash") return "bash";
    if (base == "sh" || base == "dash") return "sh";
    for (const Grammar& grammar : kGrammars) {
        if (grammar.interpreter == base) return grammar.interpreter;
    }
    return std::nullopt;
}

const Grammar& grammar_of(std::string_view interpreter) {
    return *std::ranges::find(kGrammars, interpreter, &Grammar::interpreter);
}

enum class Cluster { Flags, Inline, TakesValue };

// A cluster of short flags ("-uB", "-uc", "-W" with its value attached or next).
Cluster read_cluster(const Grammar& grammar, std::string_view arg) {
    for (std::size_t i = 1; i < arg.size(); ++i) {
        if (grammar.inline_letters.find(arg[i]) != std::string_view::npos) return Cluster::Inline;
        if (grammar.value_letters.find(arg[i]) != std::string_view::npos) {
            // The rest of the cluster is the value; without a rest the value is the next argument.
            return i + 1 == arg.size() ? Cluster::TakesValue : Cluster::Flags;
        }
    }
    return Cluster::Flags;
}

}  // namespace

std::string_view without_version_suffix(std::string_view program) {
    if (program == "nodejs") return "node";
    for (const std::string_view stem : {"python", "ruby", "perl", "php"}) {
        if (program.size() > stem.size() && program.starts_with(stem) &&
            all_version_characters(program.substr(stem.size()))) {
            if (stem == "python") return program[stem.size()] == '3' ? "python3" : "python";
            return stem;
        }
    }
    return program;
}

std::optional<InterpreterScript> interpreter_script(std::span<const std::string> args) {
    if (args.empty()) return std::nullopt;
    const std::string program = text::to_lower_ascii(normalize_basename(args.front()));
    const auto interpreter = interpreter_family(program);
    if (!interpreter) return std::nullopt;

    const auto script_at = [&](std::size_t i, bool is_path) -> std::optional<InterpreterScript> {
        if (i >= args.size() || args[i].empty()) return std::nullopt;
        return InterpreterScript{std::string(*interpreter), args[i], is_path};
    };
    if (*interpreter == "bash" || *interpreter == "sh") {
        // A shell's words are read as every other question about a shell reads them.
        const auto command = shell_command(args);
        if (!command || command->source != ShellSource::Script) return std::nullopt;
        return script_at(command->script, true);
    }
    const Grammar& grammar = grammar_of(*interpreter);
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--") return script_at(i + 1, true);
        if (listed(grammar.script_options, arg)) return script_at(i + 1, true);
        if (listed(grammar.main_options, arg)) return script_at(i + 1, false);
        if (listed(grammar.inline_options, arg)) return std::nullopt;
        if (listed(grammar.value_options, arg)) {
            ++i;
            continue;
        }
        if (arg.starts_with("--")) continue;
        const bool option = arg.size() > 1 && arg.front() == '-';
        if (option) {
            // Java's options are words ("-Xmx2g", "-Dkey=value"), never clusters of letters.
            if (grammar.interpreter == "java") continue;
            switch (read_cluster(grammar, arg)) {
                case Cluster::Inline: return std::nullopt;
                case Cluster::TakesValue: ++i; break;
                case Cluster::Flags: break;
            }
            continue;
        }
        // The first plain argument: the script file, or Java's main class (a source file when it
        // ends in ".java").
        const bool is_path = grammar.interpreter != "java" || arg.ends_with(".java");
        return script_at(i, is_path);
    }
    return std::nullopt;
}

std::string script_name(const InterpreterScript& script) {
    if (!script.is_path) return script.script;
    const std::string name = std::filesystem::path(script.script).filename().string();
    return name.empty() ? script.script : name;
}

std::string_view interpreter_label(std::string_view interpreter) {
    if (interpreter == "python") return "Python";
    if (interpreter == "node") return "Node";
    if (interpreter == "ruby") return "Ruby";
    if (interpreter == "perl") return "Perl";
    if (interpreter == "php") return "PHP";
    if (interpreter == "java") return "Java";
    if (interpreter == "bash") return "Bash";
    return "Shell";
}

std::string script_display_name(const InterpreterScript& script) {
    return fmt::format("{} \u2014 {}", script_name(script), interpreter_label(script.interpreter));
}

std::optional<InterpreterScript> keyed_script(std::string_view name, std::string_view executable_path,
                                              std::span<const std::string> args,
                                              const std::optional<std::string>& working_directory) {
    auto script = interpreter_script(args);
    if (!script) return std::nullopt;
    // What a workload rule names (pytest, uvicorn, a notebook, a Gradle daemon) stays keyed by
    // that rule; a jar is itself the script its workload names.
    if (const auto workload = classify_dev_workload(name, executable_path, args); workload && workload->kind != "jar") {
        return std::nullopt;
    }
    if (script->is_path) {
        std::filesystem::path path(script->script);
        if (path.is_relative() && working_directory && !working_directory->empty()) {
            path = std::filesystem::path(*working_directory) / path;
        }
        script->script = path.lexically_normal().string();
    }
    return script;
}

std::optional<std::string> script_directory(std::span<const std::string> args,
                                            const std::optional<std::string>& start_directory,
                                            const std::optional<std::string>& working_directory) {
    const auto script = interpreter_script(args);
    if (!script || !script->is_path || !std::filesystem::path(script->script).is_relative()) return std::nullopt;
    if (start_directory && !start_directory->empty()) {
        const std::string candidate = (std::filesystem::path(*start_directory) / script->script).string();
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0) return start_directory;
    }
    if (working_directory && !working_directory->empty()) return working_directory;
    return std::nullopt;
}

std::string script_group_key(const InterpreterScript& script) {
    return fmt::format("script:{}:{}", script.interpreter, script.script);
}

}  // namespace tembrix::process_meta
