// Black-box tests: each case starts the program as a child process with a
// chosen argument vector, environment, standard input and standard output.
//
// Usage: qdv_tests [gtest flags] [--newline=lf|crlf] [--command-line-limit=CHARACTERS]
//                  [--unavailable=REASON] [--broken=REASON] -- COMMAND...
// COMMAND is the program, optionally behind a launcher (an emulator, say); it
// must start with an absolute path. --unavailable skips every case with REASON,
// --broken fails every case with it. --command-line-limit is the longest
// command line of the program's system (Windows's), where it is not the host's
// execve limit.

#include "child_process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <numeric>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h> // environ, with _GNU_SOURCE

namespace qdv_test
{
namespace
{

struct Configuration
{
    std::vector<std::string> command;
    std::string newline = "\n";
    std::size_t command_line_limit = 0; // 0: the host's execve limit
    std::string unavailable;
    std::string broken;
};

Configuration &configuration()
{
    static Configuration instance;
    return instance;
}

constexpr std::string_view first_text = "QDV.";
constexpr std::string_view second_text = "Tomelvik";

// Stands in an argument list for the path of a file that exists.
constexpr std::string_view existing_file = "<existing file>";
// Stands for as many long arguments as fit the system's command line, less a
// margin for what else the start carries.
constexpr std::string_view arguments_to_the_limit = "<arguments to the limit>";

enum class Environment
{
    Inherited,
    Empty,
    DecimalCommaLocale, // a real locale whose conventions differ from "C"
    Hostile,            // what C libraries, locales and shells look at, set to odd values
    HostileRealLocale,  // the same, in that real locale
    OddEntries,         // entries no shell would make: no "=", empty, repeated, not UTF-8
    ToTheLimit          // variables that take the environment to within a margin of its limit
};

// A case that starts the program once, or once for each step of a sweep: a
// fault that fires for one count or one length only is met by some step.
enum class Sweep
{
    None,
    ArgumentCounts,    // 0 to sweep_steps arguments
    ArgumentLengths,   // one argument of each length to sweep_steps, then around powers of two
    EnvironmentCounts, // 0 to sweep_steps variables, and nothing else
};

// Well past 100, where a count that fits a byte, or a table of 100, ends.
constexpr int sweep_steps = 150;

struct Case
{
    // cppcheck-suppress unusedStructMember ; it names the test, through case_name()
    std::string name;
    std::vector<std::string> arguments{};
    Environment environment = Environment::Inherited;
    Input input = Input::EndOfFile;
    Output output = Output::Pipe;
    SigpipeDisposition sigpipe = SigpipeDisposition::Ignored;
    Sweep sweep = Sweep::None;
    // Left out under Wine, whose terminal gains its own escape codes, and where
    // signal dispositions, a POSIX matter, do not exist.
    bool native_only = false;
};

// GoogleTest names a failing case's parameter with this, not with a dump of its bytes.
void PrintTo(const Case &c, std::ostream *out) { *out << "the case " << c.name; }

std::vector<std::string> numbered_arguments(int count)
{
    std::vector<std::string> arguments;
    for (int i = 1; i <= count; ++i)
    {
        arguments.push_back("argument-" + std::to_string(i));
    }
    return arguments;
}

const std::vector<Case> &all_cases()
{
    static const std::vector<Case> cases{
        {.name = "NoArguments"},
        {.name = "OptionLikeArguments", .arguments = {"--help", "--version", "-", "-h", "/?"}},
        {.name = "FileNameArguments",
         .arguments = {std::string(existing_file), "/nonexistent/qdv-input", "."}},
        {.name = "FormatDirectiveArguments", .arguments = {"%s%n%d", "%x %p %%", "", " "}},
        {.name = "ManyArguments", .arguments = numbered_arguments(400)},
        {.name = "ArgumentsNearTheLimit", .arguments = {std::string(arguments_to_the_limit)}},
        {.name = "EmptyEnvironment", .environment = Environment::Empty},
        {.name = "DecimalCommaLocale", .environment = Environment::DecimalCommaLocale},
        {.name = "HostileEnvironment", .environment = Environment::Hostile},
        {.name = "HostileEnvironmentRealLocale", .environment = Environment::HostileRealLocale},
        {.name = "OddEnvironmentEntries", .environment = Environment::OddEntries},
        {.name = "EnvironmentToTheLimit", .environment = Environment::ToTheLimit},
        {.name = "ArgumentCountSweep", .sweep = Sweep::ArgumentCounts},
        {.name = "ArgumentLengthSweep", .sweep = Sweep::ArgumentLengths},
        {.name = "EnvironmentCountSweep", .sweep = Sweep::EnvironmentCounts},
        {.name = "InputHoldsData", .input = Input::PendingData},
        {.name = "InputAtEndOfFile", .input = Input::EndOfFile},
        {.name = "InputClosed", .input = Input::Closed},
        {.name = "InputSilentPipe", .input = Input::SilentPipe},
        {.name = "InputSilentTerminal", .input = Input::SilentTerminal, .native_only = true},
        {.name = "InputTerminalHoldsData", .input = Input::TerminalHoldsData, .native_only = true},
        {.name = "OutputToFile", .output = Output::File},
        {.name = "OutputClosed", .output = Output::Closed},
        {.name = "OutputToFullDevice", .output = Output::FullDevice},
        {.name = "OutputToBrokenPipe", .output = Output::BrokenPipe},
        {.name = "OutputToBrokenPipeDefaultSigpipe",
         .output = Output::BrokenPipe,
         .sigpipe = SigpipeDisposition::Default,
         .native_only = true},
        {.name = "OutputToTerminal", .output = Output::Terminal, .native_only = true},
    };
    // Each option a program might answer, given alone: passed together, an
    // answer to one of them would hide behind the others.
    static const std::vector<std::pair<std::string, std::string>> single_options{
        {"LongHelp", "--help"}, {"LongVersion", "--version"}, {"ShortHelp", "-h"},
        {"ShortUpperV", "-V"},  {"ShortLowerV", "-v"},        {"Dash", "-"},
        {"DoubleDash", "--"},   {"SlashQuestion", "/?"},      {"EmptyArgument", ""},
    };
    static const std::vector<Case> with_single_options = []
    {
        std::vector<Case> all = cases;
        for (const auto &[name, option] : single_options)
        {
            all.push_back({.name = "Only" + name, .arguments = {option}});
        }
        return all;
    }();
    return with_single_options;
}

std::vector<Case> cases_where(bool native_only)
{
    std::vector<Case> selected;
    std::copy_if(all_cases().begin(), all_cases().end(), std::back_inserter(selected),
                 [native_only](const Case &c) { return c.native_only == native_only; });
    return selected;
}

std::vector<std::string> inherited_environment()
{
    std::vector<std::string> inherited;
    for (char **variable = environ; *variable != nullptr; ++variable)
    {
        inherited.emplace_back(*variable);
    }
    return inherited;
}

// The absolute path of a program on PATH.
std::string find_program(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::istringstream directories(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string directory; std::getline(directories, directory, ':');)
    {
        std::filesystem::path candidate = std::filesystem::path(directory) / name;
        if (candidate.is_absolute() && ::access(candidate.c_str(), X_OK) == 0)
        {
            return candidate.string();
        }
    }
    throw std::runtime_error(name + " is not on PATH");
}

// localedef compiles a locale from its sources, which only the Debian package
// locales installs (libc-bin has the compiler alone).
constexpr const char *locale_package_note =
    "the case compiles the locale de_DE.UTF-8, whose sources come with the Debian package locales";

bool locale_sources_installed()
{
    return std::filesystem::exists("/usr/share/i18n/locales/de_DE") &&
           std::filesystem::exists("/usr/share/i18n/charmaps/UTF-8.gz");
}

bool needs_real_locale(Environment environment)
{
    return environment == Environment::DecimalCommaLocale ||
           environment == Environment::HostileRealLocale;
}

// Compiles German conventions (a decimal comma) into directory and returns
// an environment that selects them, for glibc and for Wine alike. Throws if
// the locale cannot be made or does not take effect, so that the case fails
// rather than quietly testing the "C" locale.
std::vector<std::string> decimal_comma_environment(const std::string &directory)
{
    const std::string name = "de_DE.UTF-8";
    std::vector<std::string> environment{"PATH=/usr/bin:/bin", "LOCPATH=" + directory,
                                         "LANG=" + name, "LC_ALL=" + name};
    std::filesystem::create_directory(directory);
    // Compiling a locale takes seconds of work, and many times that on a busy
    // machine; the case's own timeout is 300 s, room for this, the check
    // below and the program's own guard.
    const std::chrono::seconds localedef_guard{150};
    const auto run_tool = [&directory](std::vector<std::string> argv,
                                       std::vector<std::string> tool_environment,
                                       std::chrono::milliseconds guard)
    {
        Launch launch;
        launch.argv = std::move(argv);
        launch.environment = std::move(tool_environment);
        launch.working_directory = directory;
        launch.hang_guard = guard;
        return run(launch);
    };
    const Outcome made =
        run_tool({find_program("localedef"), "-i", "de_DE", "-f", "UTF-8", directory + "/" + name},
                 {"PATH=/usr/bin:/bin"}, localedef_guard);
    if (made.killed_by_hang_guard)
    {
        throw std::runtime_error("localedef did not finish making " + name + " within " +
                                 std::to_string(localedef_guard.count()) +
                                 " s, so time ran out (is the machine very busy?)");
    }
    const Outcome shown =
        run_tool({find_program("printf"), "%.1f", "0.5"}, environment, default_hang_guard);
    if (shown.killed_by_hang_guard)
    {
        throw std::runtime_error(
            "time ran out after " +
            std::to_string(
                std::chrono::duration_cast<std::chrono::seconds>(default_hang_guard).count()) +
            " s waiting for printf to show a number in " + name + " (is the machine very busy?)");
    }
    if (shown.output != "0,5")
    {
        throw std::runtime_error("could not make the locale " + name + " in " + directory +
                                 " (install the locales package); localedef said: " +
                                 made.output.value_or("") + made.error_output);
    }
    return environment;
}

// Variables that C libraries, locales, terminals and shells read, with odd or
// extreme values: none may change a byte of the output or the exit status.
// Locale names are nonsense unless a real locale is given; the emulator's and
// Wine's own variables are the launcher's, which sets them after these.
std::vector<std::string> hostile_environment(std::vector<std::string> locale)
{
    std::vector<std::string> environment{
        "POSIXLY_CORRECT=1",
        "TZ=<+1345>-13:45", // a zone 13 h 45 min east, as a bare rule
        "TERM=xterm-256color",
        "COLUMNS=1",
        "LINES=1",
        "NO_COLOR=1",
        "MALLOC_PERTURB_=165",
        "MALLOC_CHECK_=3",
        "MALLOC_ARENA_MAX=1",
        "MALLOC_TOP_PAD_=0",
        "MALLOC_MMAP_THRESHOLD_=0", // every allocation its own mapping
        std::string("GLIBC_TUNABLES=glibc.malloc.perturb=165:glibc.malloc.mmap_threshold=0:") +
            "glibc.malloc.tcache_count=0:glibc.mem.tagging=3",
        "HOME=/nonexistent",
        "PWD=/nonexistent",
        "IFS=%",
        "NLSPATH=/nonexistent/%N",
        "POSIX_ME_HARDER=1",
    };
    if (locale.empty())
    {
        locale = {"LANG=xx_XX.NONSENSE",
                  "LC_ALL=",
                  "LANGUAGE=xx:yy",
                  "LC_CTYPE=@nonsense.NOPE",
                  "LC_NUMERIC=@nonsense.NOPE",
                  "LC_MESSAGES=@nonsense.NOPE",
                  "LC_COLLATE=@nonsense.NOPE",
                  "LC_MONETARY=@nonsense.NOPE",
                  "LC_TIME=@nonsense.NOPE"};
    }
    environment.insert(environment.end(), locale.begin(), locale.end());
    // One variable near the kernel's bound for a single string (32 pages), and
    // thousands of others.
    constexpr std::size_t huge_length = 120'000;
    constexpr int many = 3000;
    environment.push_back("QDV_HUGE=" + std::string(huge_length, 'x'));
    for (int i = 0; i < many; ++i)
    {
        environment.push_back("QDV_MANY_" + std::to_string(i) + "=" + std::to_string(i));
    }
    return environment;
}

// Entries that execve passes as they are, though no shell would make them:
// a program that parsed its environment itself would trip over one.
std::vector<std::string> odd_environment()
{
    constexpr std::size_t long_name = 100'000;
    return {
        "",
        "NO_EQUALS_SIGN",
        "=",
        "==",
        "=STARTS_WITH_EQUALS",
        "=C:=C:\\", // how cmd.exe keeps a drive's folder
        "REPEATED=first",
        "REPEATED=second",
        "lower_case=1",
        "1LEADING_DIGIT=1",
        "WITH SPACE=1",
        "WITH-DASH.AND.DOTS=1",
        "TAB\tIN_NAME=1",
        "LINE_END=first\nsecond",
        "NOT_UTF8_\xff\xfe=\xc3\x28",
        "UTF8_\xc3\x84=\xe2\x80\xa8", // U+2028, a line separator
        "PERCENT=%PATH%%s%n",
        std::string(long_name, 'N') + "=long name",
    };
}

bool captures_output(Output output)
{
    return output == Output::Pipe || output == Output::File || output == Output::Terminal;
}

std::string expected_output(Output output)
{
    // A terminal in its default mode turns each newline into CR LF itself.
    const std::string newline = output == Output::Terminal ? "\r\n" : configuration().newline;
    return std::string(first_text) + newline + std::string(second_text);
}

// On a full disk the program's write to a file fails, and it exits with 0 as
// it must: a short file then says nothing against the program.
std::string full_disk_note(const std::string &file)
{
    constexpr std::uintmax_t room_for_a_case = std::uintmax_t{1} << 20U; // a MiB
    struct statvfs space = {};
    const std::string folder = std::filesystem::path(file).parent_path().string();
    if (::statvfs(folder.c_str(), &space) != 0 ||
        std::uintmax_t{space.f_bavail} * space.f_frsize >= room_for_a_case)
    {
        return "";
    }
    return "the file system holding " + folder + " is full (" +
           std::to_string(space.f_bavail * space.f_frsize) +
           " bytes free): free some space and run the tests again";
}

bool has_pipe_or_terminal_input(Input input) { return input != Input::Closed; }

bool uses_terminal(const Case &c) { return is_terminal(c.input) || c.output == Output::Terminal; }

std::string expected_unread(Input input)
{
    const bool holds_data = input == Input::PendingData || input == Input::TerminalHoldsData;
    return holds_data ? std::string(pending_input) : std::string();
}

std::string hexadecimal(int value)
{
    std::ostringstream out;
    out << "0x" << std::hex << value;
    return out.str();
}

std::string describe_status(int status)
{
    if (WIFEXITED(status))
    {
        return "exit status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status))
    {
        return "ended by signal " + std::to_string(WTERMSIG(status));
    }
    return "wait status " + std::to_string(status);
}

bool status_is_acceptable(const Case &c, int status)
{
    if (WIFEXITED(status))
    {
        return WEXITSTATUS(status) == 0;
    }
    // Where SIGPIPE keeps its default action, the platform may end the program by it.
    return c.output == Output::BrokenPipe && c.sigpipe == SigpipeDisposition::Default &&
           WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE;
}

// A case's own scratch space: an empty working directory, a file that exists,
// and room for the output file, all outside the working directory.
class Scratch
{
  public:
    Scratch()
        : working_directory_(directory_.path() + "/cwd"),
          existing_file_(directory_.path() + "/existing.txt"),
          output_file_(directory_.path() + "/output.txt"),
          locale_directory_(directory_.path() + "/locales")
    {
        std::filesystem::create_directory(working_directory_);
        std::ofstream(existing_file_) << "some content\n";
    }

    [[nodiscard]] const std::string &working_directory() const { return working_directory_; }
    [[nodiscard]] const std::string &existing_file() const { return existing_file_; }
    [[nodiscard]] const std::string &output_file() const { return output_file_; }
    [[nodiscard]] const std::string &locale_directory() const { return locale_directory_; }

  private:
    TemporaryDirectory directory_;
    std::string working_directory_;
    std::string existing_file_;
    std::string output_file_;
    std::string locale_directory_;
};

std::vector<std::string> environment_for(Environment kind, const Scratch &scratch)
{
    switch (kind)
    {
    case Environment::Inherited:
        return inherited_environment();
    case Environment::Empty:
        return {};
    case Environment::DecimalCommaLocale:
        return decimal_comma_environment(scratch.locale_directory());
    case Environment::Hostile:
        return hostile_environment({});
    case Environment::HostileRealLocale:
        return hostile_environment(decimal_comma_environment(scratch.locale_directory()));
    case Environment::OddEntries:
        return odd_environment();
    case Environment::ToTheLimit:
        return {}; // filled once the arguments are known
    }
    return {};
}

std::size_t size_of(const std::vector<std::string> &strings, std::size_t overhead)
{
    return std::accumulate(strings.begin(), strings.end(), std::size_t{0},
                           [overhead](std::size_t size, const std::string &s)
                           { return size + s.size() + overhead; });
}

// What execve leaves for more strings once launch's arguments and
// environment are counted, less a margin for what else the start carries:
// its bound on the strings and their pointers together.
std::size_t execve_room(const Launch &launch)
{
    constexpr std::size_t margin = std::size_t{64} * 1024;
    const auto limit = static_cast<std::size_t>(::sysconf(_SC_ARG_MAX));
    const std::size_t used =
        size_of(launch.argv, 1 + sizeof(char *)) + size_of(launch.environment, 1 + sizeof(char *));
    return limit - std::min(limit, used + margin);
}

// The kernel's bound on one string of the arguments or the environment.
constexpr std::size_t longest_linux_string = std::size_t{128} * 1024 - 1;

// Arguments that take the command line to within margin of its limit: on
// Linux, execve's bound, with each string below the kernel's 128 KiB for
// one; on Windows, the characters of the command line, which joins the
// arguments with spaces.
std::vector<std::string> arguments_to_limit(const Launch &launch)
{
    const std::size_t windows_limit = configuration().command_line_limit;
    const bool windows = windows_limit != 0;
    constexpr std::size_t windows_margin = 512;
    constexpr std::size_t windows_argument = 4096;
    std::size_t room = 0;
    if (windows)
    {
        // Only the program, not its launcher, is on the Windows command line.
        room = windows_limit - std::min(windows_limit, launch.argv.back().size() + windows_margin);
    }
    else
    {
        room = execve_room(launch);
    }
    const std::size_t overhead = windows ? 1 : 1 + sizeof(char *);
    const std::size_t longest = windows ? windows_argument : longest_linux_string;
    std::vector<std::string> arguments;
    while (room > overhead)
    {
        const std::size_t length = std::min(longest, room - overhead);
        arguments.emplace_back(length, 'x');
        room -= length + overhead;
    }
    return arguments;
}

// Variables that take the environment to within margin of execve's bound,
// which the start of a launcher (an emulator, Wine) must pass as well. A
// Windows variable holds at most 32,767 characters.
std::vector<std::string> environment_to_limit(const Launch &launch)
{
    constexpr std::size_t windows_variable = 32767;
    const std::size_t longest =
        configuration().command_line_limit != 0 ? windows_variable : longest_linux_string;
    constexpr std::size_t overhead = 1 + sizeof(char *);
    constexpr std::size_t shortest = 16; // room for a name and a number
    std::size_t room = execve_room(launch);
    std::vector<std::string> environment;
    while (room > overhead + shortest)
    {
        std::string name = "QDV_FILL_" + std::to_string(environment.size()) + "=";
        const std::size_t length = std::min(longest, room - overhead);
        name.resize(std::max(length, name.size()), 'v');
        room -= std::min(room, name.size() + overhead);
        environment.push_back(std::move(name));
    }
    return environment;
}

// The steps of a case's sweep, each an argument vector (after the command)
// and an environment, and what it is called in a failure.
struct Step
{
    std::string label;
    std::vector<std::string> arguments{};
    std::optional<std::vector<std::string>> environment{}; // the case's own where empty
};

// Lengths 0 to sweep_steps, then each power of two from 256 on, one less
// and one more, up to the longest one argument may be.
std::vector<std::size_t> argument_lengths()
{
    const std::size_t windows_limit = configuration().command_line_limit;
    constexpr std::size_t windows_margin = 4096; // the launcher's path, quotes and all
    const std::size_t longest =
        windows_limit != 0 ? windows_limit - windows_margin : longest_linux_string;
    std::vector<std::size_t> lengths;
    for (std::size_t length = 0; length <= sweep_steps; ++length)
    {
        lengths.push_back(length);
    }
    constexpr std::size_t first_power = 256;
    for (std::size_t power = first_power; power - 1 <= longest; power *= 2)
    {
        const std::array<std::size_t, 3> around{power - 1, power, power + 1};
        std::copy_if(around.begin(), around.end(), std::back_inserter(lengths),
                     [longest](std::size_t length) { return length <= longest; });
    }
    return lengths;
}

std::vector<Step> steps_of(Sweep sweep)
{
    std::vector<Step> steps;
    switch (sweep)
    {
    case Sweep::None:
        steps.push_back({.label = "one start"});
        break;
    case Sweep::ArgumentCounts:
        for (int count = 0; count <= sweep_steps; ++count)
        {
            steps.push_back({.label = std::to_string(count) + " arguments",
                             .arguments = numbered_arguments(count)});
        }
        break;
    case Sweep::ArgumentLengths:
        for (const std::size_t length : argument_lengths())
        {
            // Letters and digits in turn, so that no two steps are one byte repeated.
            constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
            std::string argument(length, 'a');
            for (std::size_t i = 0; i < length; ++i)
            {
                argument[i] = alphabet[i % alphabet.size()];
            }
            steps.push_back({.label = "one argument of " + std::to_string(length) + " bytes",
                             .arguments = {argument}});
        }
        break;
    case Sweep::EnvironmentCounts:
        for (int count = 0; count <= sweep_steps; ++count)
        {
            std::vector<std::string> environment;
            for (int i = 1; i <= count; ++i)
            {
                environment.push_back("QDV_SWEEP_" + std::to_string(i) + "=" + std::to_string(i));
            }
            steps.push_back({.label = std::to_string(count) + " environment variables",
                             .environment = std::move(environment)});
        }
        break;
    }
    return steps;
}

Launch launch_for(const Case &c, const Step &step, const Scratch &scratch)
{
    Launch launch;
    launch.argv = configuration().command;
    launch.environment =
        step.environment ? *step.environment : environment_for(c.environment, scratch);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), step.arguments.begin(), step.arguments.end());
    for (const std::string &argument : arguments)
    {
        if (argument == arguments_to_the_limit)
        {
            const std::vector<std::string> filled = arguments_to_limit(launch);
            launch.argv.insert(launch.argv.end(), filled.begin(), filled.end());
            continue;
        }
        launch.argv.push_back(argument == existing_file ? scratch.existing_file() : argument);
    }
    if (c.environment == Environment::ToTheLimit)
    {
        launch.environment = environment_to_limit(launch);
    }
    launch.working_directory = scratch.working_directory();
    launch.output_file = scratch.output_file();
    launch.input = c.input;
    launch.output = c.output;
    launch.sigpipe = c.sigpipe;
    return launch;
}

class ProgramRun : public testing::TestWithParam<Case>
{
  protected:
    void SetUp() override
    {
        if (!configuration().broken.empty())
        {
            FAIL() << configuration().broken;
        }
        if (!configuration().unavailable.empty())
        {
            GTEST_SKIP() << configuration().unavailable;
        }
        ASSERT_FALSE(configuration().command.empty()) << "no program to test: pass -- COMMAND...";
    }
};

// One start of the program, checked as every case is.
void check_start(const Case &c, const Step &step, const Scratch &scratch)
{
    const Launch launch = launch_for(c, step, scratch);

    const Outcome outcome = run(launch);

    ASSERT_FALSE(outcome.killed_by_hang_guard)
        << "time ran out after " << launch.hang_guard.count()
        << " ms waiting for the program to end: it must never wait";
    EXPECT_EQ(outcome.error_output, "") << "nothing may reach standard error";
    if (captures_output(c.output))
    {
        ASSERT_TRUE(outcome.output.has_value());
        EXPECT_EQ(*outcome.output, expected_output(c.output))
            << (c.output == Output::File ? full_disk_note(launch.output_file) : "");
    }
    EXPECT_TRUE(status_is_acceptable(c, outcome.wait_status))
        << describe_status(outcome.wait_status);
    EXPECT_THAT(directory_entries(scratch.working_directory()), testing::IsEmpty())
        << "the working directory must stay empty";

    // Standard input belongs to the caller: what it holds, and its flags, are
    // still the caller's after the program has gone.
    if (has_pipe_or_terminal_input(c.input))
    {
        ASSERT_TRUE(outcome.input.has_value());
        EXPECT_EQ(outcome.input->unread, expected_unread(c.input))
            << "standard input must be left unread";
        EXPECT_EQ(hexadecimal(outcome.input->status_flags_after),
                  hexadecimal(outcome.input->status_flags_before))
            << "the status flags of standard input (O_NONBLOCK among them) must be left alone";
    }
    if (uses_terminal(c))
    {
        ASSERT_TRUE(outcome.terminal_settings_kept.has_value());
        EXPECT_TRUE(*outcome.terminal_settings_kept)
            << "the terminal's settings must be left alone";
    }
}

TEST_P(ProgramRun, WritesBothTextsAndExitsWithZero)
{
    const Case &c = GetParam();
    if (needs_real_locale(c.environment) && !locale_sources_installed())
    {
        GTEST_SKIP() << locale_package_note;
    }
    const Scratch scratch;
    for (const Step &step : steps_of(c.sweep))
    {
        SCOPED_TRACE(step.label);
        check_start(c, step, scratch);
        // The first step that fails says enough; the rest would repeat it.
        if (HasFailure())
        {
            return;
        }
    }
}

std::string case_name(const testing::TestParamInfo<Case> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Portable, ProgramRun, testing::ValuesIn(cases_where(false)), case_name);
INSTANTIATE_TEST_SUITE_P(NativeOnly, ProgramRun, testing::ValuesIn(cases_where(true)), case_name);

// Parses what InitGoogleTest left of the command line; false on a usage error.
bool configure(int argc, char **argv)
{
    constexpr std::string_view unavailable_flag = "--unavailable=";
    constexpr std::string_view broken_flag = "--broken=";
    constexpr std::string_view limit_flag = "--command-line-limit=";
    Configuration &config = configuration();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    for (auto it = arguments.begin(); it != arguments.end(); ++it)
    {
        const std::string_view argument = *it;
        if (argument == "--")
        {
            config.command.assign(it + 1, arguments.end());
            return true;
        }
        if (argument == "--newline=lf")
        {
            config.newline = "\n";
        }
        else if (argument == "--newline=crlf")
        {
            config.newline = "\r\n";
        }
        else if (argument.starts_with(limit_flag))
        {
            config.command_line_limit = std::stoul(std::string(argument.substr(limit_flag.size())));
        }
        else if (argument.starts_with(unavailable_flag))
        {
            config.unavailable = argument.substr(unavailable_flag.size());
        }
        else if (argument.starts_with(broken_flag))
        {
            config.broken = argument.substr(broken_flag.size());
        }
        else
        {
            return false;
        }
    }
    return true;
}

} // namespace
} // namespace qdv_test

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (!qdv_test::configure(argc, argv))
    {
        std::cerr << "usage: " << argv[0]
                  << " [gtest flags] [--newline=lf|crlf] [--command-line-limit=CHARACTERS]"
                     " [--unavailable=REASON] [--broken=REASON] -- COMMAND...\n";
        return 2;
    }
    return RUN_ALL_TESTS();
}
