/*
 * Starts a program in a forked child with a chosen standard input, output and SIGPIPE disposition,
 * and reports what it wrote, how it ended and what became of its input. run() drives it all:
 * connect() makes the descriptors before the fork, exec_child() installs them in the child, then
 * gather_output() and wait_for_exit() share one deadline. Duplicates kept in the parent let it
 * check input and terminal after the child has gone. Descriptors are owned by move-only objects,
 * so closing one at the right moment is what lets readers see end of file. A scratch directory
 * class clears up after itself and after dead runs.
 */
#include "child_process.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace qdv_test
{
namespace
{

// Call it straight after the failing call, before anything else can set errno. The value is copied
// into the exception before unwinding closes descriptors, so those closes cannot alter the
// reported error.
[[noreturn]] void throw_errno(const char *what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// An owned file descriptor.
class Descriptor
{
  public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    // The source is left at -1, so exactly one object closes the descriptor.
    Descriptor(Descriptor &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        // Without this check a self-move would close the descriptor and then keep -1.
        if (this != &other)
        {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool is_open() const { return fd_ >= 0; }
    // May be called repeatedly: after the first call fd_ is -1 and nothing is closed twice.
    void reset()
    {
        if (fd_ >= 0)
        {
            ::close(fd_);
            fd_ = -1;
        }
    }

  private:
    int fd_ = -1;
};

struct Pipe
{
    Descriptor read_end;
    Descriptor write_end;
};

Pipe make_pipe()
{
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0)
    {
        throw_errno("pipe2");
    }
    return {Descriptor(fds[0]), Descriptor(fds[1])};
}

// The copy shares the open file description, status flags included, with the original. It takes
// the lowest free number from 3 up, so it never lands on a standard stream.
Descriptor duplicate(const Descriptor &fd)
{
    Descriptor copy(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
    if (!copy.is_open())
    {
        throw_errno("dup");
    }
    return copy;
}

void write_all(const Descriptor &fd, std::string_view data, const char *what)
{
    if (::write(fd.get(), data.data(), data.size()) != static_cast<ssize_t>(data.size()))
    {
        throw_errno(what);
    }
}

Descriptor open_checked(const std::string &path, int flags)
{
    // The mode 0600 matters only when flags hold O_CREAT; otherwise open ignores it.
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0)
    {
        throw_errno(path.c_str());
    }
    return Descriptor(fd);
}

struct Terminal
{
    Descriptor master;
    Descriptor slave;
};

Terminal open_terminal()
{
    // O_NOCTTY here and on the slave keeps the test runner from gaining this as its controlling
    // terminal; the child claims it itself in prepare_child().
    Descriptor master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master.is_open() || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0)
    {
        throw_errno("posix_openpt");
    }
    constexpr std::size_t longest_name = 128;
    std::array<char, longest_name> name{};
    if (::ptsname_r(master.get(), name.data(), name.size()) != 0)
    {
        throw_errno("ptsname_r");
    }
    Descriptor slave = open_checked(name.data(), O_RDWR | O_NOCTTY);
    return {std::move(master), std::move(slave)};
}

// The pointers lead into the given strings, which must outlive the result and stay unmodified. The
// closing null is the end marker execve needs, so an empty list yields one null pointer.
std::vector<char *> null_terminated(std::vector<std::string> &strings)
{
    std::vector<char *> pointers;
    pointers.reserve(strings.size() + 1);
    std::transform(strings.begin(), strings.end(), std::back_inserter(pointers),
                   [](std::string &s) { return s.data(); });
    pointers.push_back(nullptr);
    return pointers;
}

// The descriptors the child gets as 0, 1 and 2 (-1: left closed), and the
// parent's ends that it reads from or holds open.
struct Plumbing
{
    Descriptor child_input;
    Descriptor child_output;
    Descriptor child_error;
    Descriptor held_input;  // the writer or terminal the parent keeps open
    Descriptor read_output; // pipe reader or terminal master
    Descriptor read_error;
    Descriptor input_probe;    // shares the child's standard input, to check it afterwards
    Descriptor terminal_probe; // the terminal's master: its settings are the terminal's
    bool terminal = false;     // the child becomes a session leader on child_input/output
};

Plumbing connect(const Launch &launch)
{
    Plumbing p;
    // What is not moved out of this local closes on return. That matters for the slave: a stray
    // copy in the parent would keep the master from ever reporting the end of the child's output.
    std::optional<Terminal> terminal;
    if (is_terminal(launch.input) || launch.output == Output::Terminal)
    {
        terminal = open_terminal();
        // A separate duplicate, because read_some() closes the reading master at the end of the
        // output, while the settings are still to be read after that.
        p.terminal_probe = duplicate(terminal->master);
        p.terminal = true;
    }

    switch (launch.input)
    {
    case Input::EndOfFile:
    {
        // The write end stays in this block and closes with it, so the child's first read finds
        // end of file.
        Pipe pipe = make_pipe();
        p.child_input = std::move(pipe.read_end);
        break;
    }
    case Input::PendingData:
    {
        Pipe pipe = make_pipe();
        // Nobody reads yet, so the text must fit the pipe's buffer or this would block;
        // pending_input is 31 bytes.
        write_all(pipe.write_end, pending_input, "write to standard input");
        p.child_input = std::move(pipe.read_end);
        p.held_input = std::move(pipe.write_end);
        break;
    }
    case Input::SilentPipe:
    {
        Pipe pipe = make_pipe();
        p.child_input = std::move(pipe.read_end);
        p.held_input = std::move(pipe.write_end);
        break;
    }
    case Input::Closed:
        break;
    case Input::TerminalHoldsData:
        // Bytes written to the master arrive as typed input. The newline at the end of
        // pending_input completes the line, which a terminal in its default mode needs before a
        // reader gets it.
        write_all(terminal->master, pending_input, "type on the terminal");
        [[fallthrough]];
    case Input::SilentTerminal:
        p.child_input = duplicate(terminal->slave);
        break;
    }
    if (p.child_input.is_open())
    {
        // This copy keeps the read end open after the child exits, so unread data survives, and it
        // shows flag changes the child makes, since both share one file description.
        p.input_probe = duplicate(p.child_input);
    }

    switch (launch.output)
    {
    case Output::Pipe:
    {
        Pipe pipe = make_pipe();
        p.child_output = std::move(pipe.write_end);
        p.read_output = std::move(pipe.read_end);
        break;
    }
    case Output::File:
        p.child_output = open_checked(launch.output_file, O_WRONLY | O_CREAT | O_TRUNC);
        break;
    case Output::Closed:
        break;
    case Output::FullDevice:
        p.child_output = open_checked("/dev/full", O_WRONLY);
        break;
    case Output::BrokenPipe:
    {
        Pipe pipe = make_pipe();
        p.child_output = std::move(pipe.write_end);
        break; // the read end closes here, before the child starts
    }
    case Output::Terminal:
        p.child_output = std::move(terminal->slave);
        break;
    }

    // With terminal input the master is only held open, because read_output may already be the
    // reader of an output pipe and must not be replaced. Otherwise the terminal serves output and
    // its master is the reader.
    if (terminal && is_terminal(launch.input))
    {
        p.held_input = std::move(terminal->master);
    }
    else if (terminal)
    {
        p.read_output = std::move(terminal->master);
    }

    Pipe error = make_pipe();
    p.child_error = std::move(error.write_end);
    p.read_error = std::move(error.read_end);
    return p;
}

// Runs in the forked child: only async-signal-safe calls from here to execve.
bool prepare_child(const Plumbing &p, const Launch &launch)
{
    if (p.terminal)
    {
        // Only a session leader without a controlling terminal can claim one, hence setsid()
        // before TIOCSCTTY. setsid() also makes the child a group leader, so the kill by negative
        // pid in run() works for this branch too.
        const int tty = is_terminal(launch.input) ? p.child_input.get() : p.child_output.get();
        if (::setsid() < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0)
        {
            return false;
        }
    }
    else if (::setpgid(0, 0) != 0) // so that the hang guard can end the whole group
    {
        return false;
    }

    // A blocked signal mask and ignored signals both survive execve, so the runner's own state
    // would otherwise reach the program. SIGPIPE is set either way for the same reason.
    sigset_t none;
    if (sigemptyset(&none) != 0 || ::sigprocmask(SIG_SETMASK, &none, nullptr) != 0 ||
        ::signal(SIGPIPE, launch.sigpipe == SigpipeDisposition::Ignored ? SIG_IGN : SIG_DFL) ==
            SIG_ERR)
    {
        return false;
    }

    // Every descriptor the parent made is at 3 or above, so these cannot clobber each other.
    if ((p.child_input.is_open() && ::dup2(p.child_input.get(), STDIN_FILENO) < 0) ||
        (p.child_output.is_open() && ::dup2(p.child_output.get(), STDOUT_FILENO) < 0) ||
        ::dup2(p.child_error.get(), STDERR_FILENO) < 0)
    {
        return false;
    }
    // Without a replacement, descriptor 0 is still the one inherited from the runner; leaving it
    // closed takes an explicit close.
    if (!p.child_input.is_open())
    {
        ::close(STDIN_FILENO);
    }
    if (!p.child_output.is_open())
    {
        ::close(STDOUT_FILENO);
    }
    // Nothing the test runner left open may leak into the program.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    // Descriptors from 3 up were only marked to close on exec, so the error pipe still works if
    // this fails. A relative output file is unaffected by the change, having been opened in the
    // parent.
    return ::chdir(launch.working_directory.c_str()) == 0;
}

// The argument and environment arrays come ready-made, as allocating memory after the fork is not
// async-signal-safe. A successful execve does not return, so the code after it runs only on
// failure. It leaves by _exit, which skips exit handlers and does not flush stdio buffers copied
// from the runner.
[[noreturn]] void exec_child(const Plumbing &p, const Launch &launch, const char *path,
                             char *const *argv, char *const *envp, int exec_error_fd)
{
    if (prepare_child(p, launch))
    {
        ::execve(path, argv, envp);
    }
    // The parent reads errno from here; there is nothing to do if that fails too.
    const int error = errno;
    const ssize_t ignored = ::write(exec_error_fd, &error, sizeof error);
    static_cast<void>(ignored);
    constexpr int could_not_start = 127; // what a shell reports for a command it cannot run
    ::_exit(could_not_start);
}

using Clock = std::chrono::steady_clock;

// Clamped at zero because poll takes a negative timeout as "wait forever": 5 ms past the deadline
// gives 0, not -5. Fractions are cut off, so 0.9 ms left also counts as none.
std::chrono::milliseconds time_left(Clock::time_point deadline)
{
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                    std::chrono::milliseconds::zero());
}

// Appends what one read brings; closes the descriptor at end of file or on an
// error (a terminal master reports EIO once the last slave has closed).
void read_some(Descriptor &fd, std::string &into)
{
    // One read of at most this much; callers poll first, so that it does not block, and loop for
    // the rest.
    constexpr std::size_t chunk = 4096;
    std::array<char, chunk> buffer{};
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n > 0)
    {
        into.append(buffer.data(), static_cast<std::size_t>(n));
    }
    else if (n == 0 || errno != EINTR)
    {
        fd.reset();
    }
}

// A parent-side reader and where what it reads goes.
using Reader = std::pair<Descriptor *, std::string *>;

// Reads until every writer has closed its end; false if the deadline came first.
bool gather_output(const std::array<Reader, 2> &readers, Clock::time_point deadline)
{
    const auto any_open = [&readers]
    {
        return std::any_of(readers.begin(), readers.end(),
                           [](const Reader &r) { return r.first->is_open(); });
    };
    while (any_open())
    {
        // Rebuilt each round, since a reader may have closed in the last one. poll skips an entry
        // whose descriptor is -1 and leaves its revents at 0, so one finished reader does not
        // disturb the other.
        std::array<pollfd, 2> fds{};
        std::transform(readers.begin(), readers.end(), fds.begin(),
                       [](const Reader &r) {
                           return pollfd{r.first->is_open() ? r.first->get() : -1, POLLIN, 0};
                       });
        const int ready =
            ::poll(fds.data(), fds.size(), static_cast<int>(time_left(deadline).count()));
        if (ready == 0)
        {
            return false;
        }
        // An interrupted poll leaves revents at 0, so the loop below reads nothing and the next
        // round polls with the time that remains.
        if (ready < 0 && errno != EINTR)
        {
            throw_errno("poll");
        }
        for (std::size_t i = 0; i < readers.size(); ++i)
        {
            // Any event counts, not just POLLIN: a pipe whose writers have gone may report POLLHUP
            // alone, and only the read that follows closes it. Ignoring that would make the loop
            // spin until the deadline.
            if (fds.at(i).fd >= 0 && fds.at(i).revents != 0)
            {
                read_some(*readers.at(i).first, *readers.at(i).second);
            }
        }
    }
    return true;
}

// Reaps the child; false if the deadline came first.
bool wait_for_exit(pid_t pid, int &status, Clock::time_point deadline)
{
    constexpr std::chrono::milliseconds poll_interval{2};
    while (true)
    {
        // WNOHANG returns 0 while the child runs. Asking before looking at the clock means a child
        // that has already ended is reaped even when the deadline has just passed.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
        {
            return true;
        }
        if (done < 0 && errno != EINTR)
        {
            throw_errno("waitpid");
        }
        if (time_left(deadline) == std::chrono::milliseconds::zero())
        {
            return false;
        }
        std::this_thread::sleep_for(poll_interval);
    }
}

// What can be read from fd now, without waiting and without changing its
// flags; closes fd once it is drained.
std::string read_available(Descriptor &fd)
{
    std::string data;
    pollfd ready{fd.get(), POLLIN, 0};
    // POLLIN is required here, so an empty pipe with its writer gone (POLLHUP alone) ends the loop
    // with an empty string. For held-open input, the first round takes the 31 bytes and the second
    // poll returns 0. is_open() comes first because read_some() may have closed fd.
    while (fd.is_open() && ::poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0)
    {
        read_some(fd, data);
    }
    fd.reset();
    return data;
}

int status_flags(const Descriptor &fd)
{
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0)
    {
        throw_errno("F_GETFL");
    }
    return flags;
}

termios terminal_settings(const Descriptor &fd)
{
    termios settings{};
    if (::tcgetattr(fd.get(), &settings) != 0)
    {
        throw_errno("tcgetattr");
    }
    return settings;
}

// Compared field by field, since comparing raw memory would take in padding bytes as well.
bool same_settings(const termios &a, const termios &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag &&
           std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc), std::end(b.c_cc)) &&
           ::cfgetispeed(&a) == ::cfgetispeed(&b) && ::cfgetospeed(&a) == ::cfgetospeed(&b);
}

// A file that cannot be opened gives an empty string, not an exception.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

Outcome run(const Launch &launch)
{
    // execve does no PATH search, and a relative path would be resolved after the child's change
    // of directory.
    if (launch.argv.empty() || !launch.argv.front().starts_with('/'))
    {
        throw std::invalid_argument("the program to start must be an absolute path");
    }
    // Copies, because execve wants pointers to non-const characters while launch is const. They
    // must live until the child has called execve.
    std::vector<std::string> argv_storage = launch.argv;
    std::vector<std::string> env_storage = launch.environment;
    const std::vector<char *> argv = null_terminated(argv_storage);
    const std::vector<char *> envp = null_terminated(env_storage);

    Plumbing plumbing = connect(launch);
    // Both ends close on exec, which is how a successful start shows itself to the parent.
    Pipe exec_error = make_pipe();
    std::optional<InputAfterwards> input;
    if (plumbing.input_probe.is_open())
    {
        // Read before the fork, as the child could change the shared flags as soon as it runs.
        input.emplace().status_flags_before = status_flags(plumbing.input_probe);
    }
    std::optional<termios> settings_before;
    if (plumbing.terminal_probe.is_open())
    {
        settings_before = terminal_settings(plumbing.terminal_probe);
    }

    // One deadline covers both gathering the output and waiting for the exit, so the two together
    // cannot take twice the guard.
    const Clock::time_point deadline = Clock::now() + launch.hang_guard;
    const pid_t pid = ::fork();
    if (pid < 0)
    {
        throw_errno("fork");
    }
    if (pid == 0)
    {
        exec_child(plumbing, launch, argv_storage.front().c_str(), argv.data(), envp.data(),
                   exec_error.write_end.get());
    }

    // The parent must drop its copies of the write ends: with one left open, gather_output() would
    // wait for an end of file until the deadline, and the read from exec_error below would never
    // return.
    plumbing.child_input.reset();
    plumbing.child_output.reset();
    plumbing.child_error.reset();
    exec_error.write_end.reset();

    // The pipe closes at a successful exec; before that, the child sends errno.
    int exec_errno = 0;
    if (::read(exec_error.read_end.get(), &exec_errno, sizeof exec_errno) > 0)
    {
        ::waitpid(pid, nullptr, 0);
        throw std::system_error(exec_errno, std::generic_category(), "starting " + launch.argv[0]);
    }

    Outcome outcome;
    std::string captured;
    // The exit is awaited only once the output has ended, so a child with much to write is not
    // stuck on a full pipe. If the deadline comes first, the || skips wait_for_exit(). A
    // descendant that keeps an output pipe open also counts as still running.
    outcome.killed_by_hang_guard = !gather_output({{{&plumbing.read_output, &captured},
                                                    {&plumbing.read_error, &outcome.error_output}}},
                                                  deadline) ||
                                   !wait_for_exit(pid, outcome.wait_status, deadline);
    // In this branch the child has not been reaped, so its pid cannot have been reused for another
    // process. Output gathered before the kill is kept.
    if (outcome.killed_by_hang_guard)
    {
        ::kill(-pid, SIGKILL); // the child leads its own process group
        ::waitpid(pid, &outcome.wait_status, 0);
    }

    if (input)
    {
        // The flags come first, because read_available() closes the probe.
        input->status_flags_after = status_flags(plumbing.input_probe);
        input->unread = read_available(plumbing.input_probe);
        outcome.input = std::move(input);
    }
    if (settings_before)
    {
        outcome.terminal_settings_kept =
            same_settings(*settings_before, terminal_settings(plumbing.terminal_probe));
    }

    // Where nothing can be captured, output stays without a value, which differs from an empty
    // string: that means the child wrote nothing.
    switch (launch.output)
    {
    case Output::Pipe:
    case Output::Terminal:
        outcome.output = std::move(captured);
        break;
    case Output::File:
        outcome.output = read_file(launch.output_file);
        break;
    case Output::Closed:
    case Output::FullDevice:
    case Output::BrokenPipe:
        break;
    }
    return outcome;
}

namespace
{

constexpr std::string_view scratch_prefix = "qdv-test-";

// Removes the directories left by runs that were ended before their
// destructors ran (by ctest's timeout, say): each name holds its owner's pid.
void remove_abandoned(const std::filesystem::path &base)
{
    std::error_code ignored;
    for (const auto &entry : std::filesystem::directory_iterator(base, ignored))
    {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(scratch_prefix))
        {
            continue;
        }
        pid_t owner = 0;
        const char *first = name.data() + scratch_prefix.size();
        const char *last = name.data() + name.size();
        // For "qdv-test-4711-a1B2c3" owner becomes 4711 and end points at the second part's "-". A
        // name such as "qdv-test-12", with nothing after the number, is left alone, and testing
        // end == last first keeps *end within the name.
        const auto [end, error] = std::from_chars(first, last, owner);
        // kill() takes 0 and negative numbers for process groups.
        if (error != std::errc() || end == last || *end != '-' || owner <= 0)
        {
            continue;
        }
        // Signal 0 only asks whether the process exists. Any failure but ESRCH, such as EPERM for
        // another user's process, means the directory is kept; so is one belonging to this very
        // process.
        if (::kill(owner, 0) == -1 && errno == ESRCH)
        {
            std::filesystem::remove_all(entry.path(), ignored);
        }
    }
}

} // namespace

TemporaryDirectory::TemporaryDirectory()
{
#ifdef QDV_SCRATCH_DIRECTORY
    const std::filesystem::path base = QDV_SCRATCH_DIRECTORY;
#else
    const char *tmpdir = std::getenv("TMPDIR");
    const std::filesystem::path base = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
#endif
    // Must come before both the scan and mkdtemp, which does not create missing parents.
    std::filesystem::create_directories(base);
    remove_abandoned(base);
    // mkdtemp overwrites the six X's in place, so the string must be modifiable and afterwards
    // holds the real path. The pid in the name is what remove_abandoned() reads in later runs.
    std::string pattern =
        (base / (std::string(scratch_prefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
    {
        throw_errno("mkdtemp");
    }
    path_ = std::move(pattern);
}

TemporaryDirectory::~TemporaryDirectory()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// Lists one level only, in no particular order, and throws if the directory cannot be opened.
std::vector<std::string> directory_entries(const std::string &path)
{
    std::vector<std::string> names;
    std::transform(std::filesystem::directory_iterator(path), std::filesystem::directory_iterator(),
                   std::back_inserter(names),
                   [](const std::filesystem::directory_entry &entry)
                   { return entry.path().filename().string(); });
    return names;
}

} // namespace qdv_test
