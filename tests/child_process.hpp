#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qdv_test
{

// What the child's standard input is connected to. The parent holds the
// pipes and the terminal open until the child has ended, so a child that read
// from them would wait until the hang guard ends it.
enum class Input
{
    EndOfFile,         // an empty pipe whose writer is already closed
    PendingData,       // a pipe holding pending_input, writer kept open
    SilentPipe,        // a pipe that never sends anything, writer kept open
    Closed,            // descriptor 0 not open
    SilentTerminal,    // a pseudo-terminal that is the controlling terminal and never sends
    TerminalHoldsData, // the same terminal with pending_input typed, waiting to be read
};

inline bool is_terminal(Input input)
{
    return input == Input::SilentTerminal || input == Input::TerminalHoldsData;
}

// The line that PendingData and TerminalHoldsData offer.
inline constexpr std::string_view pending_input = "a line that nobody should read\n";

// What the child's standard output is connected to.
enum class Output
{
    Pipe,       // read by the parent
    File,       // a regular file outside the working directory
    Closed,     // descriptor 1 not open
    FullDevice, // /dev/full: every write fails with ENOSPC
    BrokenPipe, // a pipe whose reader has gone before the child starts
    Terminal    // a pseudo-terminal, in its default (cooked) mode
};

enum class SigpipeDisposition
{
    Default,
    Ignored
};

// Far above any normal run, even a first start under an emulator on a busy
// machine of two cores: only a hang reaches it.
inline constexpr std::chrono::seconds default_hang_guard{60};

struct Launch
{
    std::vector<std::string> argv; // argv[0] is an absolute path; no PATH search
    std::vector<std::string> environment;
    std::string working_directory;
    std::string output_file; // used with Output::File
    Input input = Input::EndOfFile;
    Output output = Output::Pipe;
    SigpipeDisposition sigpipe = SigpipeDisposition::Ignored;
    std::chrono::milliseconds hang_guard = default_hang_guard;
};

// A pipe or terminal on standard input as the parent finds it once the child
// has ended. The child shares its open file description with the parent, so
// its status flags (O_NONBLOCK among them) are the parent's too.
struct InputAfterwards
{
    int status_flags_before = 0;
    int status_flags_after = 0;
    std::string unread; // what the parent can still read from it
};

struct Outcome
{
    std::optional<std::string> output; // what reached a pipe, file or terminal
    std::string error_output;
    int wait_status = 0;
    bool killed_by_hang_guard = false;
    std::optional<InputAfterwards> input; // for a pipe or terminal on standard input
    // Whether a terminal the child was given kept its settings (termios).
    std::optional<bool> terminal_settings_kept;
};

// Starts the child as Launch describes, waits for it and gathers its output.
// Throws std::system_error when the harness itself fails.
Outcome run(const Launch &launch);

// A fresh directory in QDV_SCRATCH_DIRECTORY (else $TMPDIR or /tmp), removed
// with all it holds; making one also removes those whose process has gone.
class TemporaryDirectory
{
  public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory &) = delete;
    TemporaryDirectory &operator=(const TemporaryDirectory &) = delete;
    TemporaryDirectory(TemporaryDirectory &&) = delete;
    TemporaryDirectory &operator=(TemporaryDirectory &&) = delete;

    [[nodiscard]] const std::string &path() const { return path_; }

  private:
    std::string path_;
};

// The names in a directory, without "." and "..".
std::vector<std::string> directory_entries(const std::string &path);

} // namespace qdv_test
