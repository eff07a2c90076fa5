/* Times process starts, interleaved: every round starts each command once, in a
 * fresh random order, with stdout on a pipe that is drained and stdin on
 * /dev/null. A round's timings are printed as one line, in nanoseconds, in the
 * order the commands were given, so that slow stretches of a shared machine
 * fall on every command alike.
 *
 *     interleave ROUNDS WARMUP SEED -- COMMAND... [-- COMMAND...]...
 *
 * Exits 1 when a command cannot be started or exits with a status other than 0.
 * Part of the benchmark only; bench/startup.py builds it. */

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

enum
{
    max_commands = 64
};

static void fail(const char *what, const char *command)
{
    fprintf(stderr, "interleave: %s: %s\n", command, what);
    exit(1);
}

static long long now_ns(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

/* Waits for the child by its pidfd as well as for the end of the pipe: Wine
 * hands the pipe to its server, which keeps it open after the program exits. */
static long long run_once(char **argv)
{
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        fail(strerror(errno), argv[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);

    pid_t pid = 0;
    long long start = now_ns();
    int error = posix_spawn(&pid, argv[0], &actions, NULL, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    if (error != 0)
        fail(strerror(error), argv[0]);
    int pidfd = (int)syscall(SYS_pidfd_open, pid, 0);
    if (pidfd < 0)
        fail(strerror(errno), "pidfd_open");

    char buffer[4096];
    int pipe_open = 1;
    for (;;)
    {
        struct pollfd fds[2] = {{pidfd, POLLIN, 0}, {pipe_fds[0], POLLIN, 0}};
        if (poll(fds, pipe_open ? 2 : 1, -1) < 0 && errno != EINTR)
            fail(strerror(errno), "poll");
        if (pipe_open && fds[1].revents != 0)
        {
            if (read(pipe_fds[0], buffer, sizeof buffer) <= 0)
                pipe_open = 0;
        }
        if (fds[0].revents != 0)
            break;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        fail(strerror(errno), argv[0]);
    long long elapsed = now_ns() - start;

    /* Drains what was written before the exit. */
    fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
    while (pipe_open && read(pipe_fds[0], buffer, sizeof buffer) > 0)
    {
    }
    close(pipe_fds[0]);
    close(pidfd);

    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("did not exit with status 0", argv[0]);
    return elapsed;
}

/* xorshift64*: a shuffle needs no better, and the seed makes a run repeatable. */
static unsigned long long next_random(unsigned long long *state)
{
    *state ^= *state >> 12;
    *state ^= *state << 25;
    *state ^= *state >> 27;
    return *state * 2685821657736338717ULL;
}

int main(int argc, char **argv)
{
    if (argc < 6 || strcmp(argv[4], "--") != 0)
    {
        fputs("usage: interleave ROUNDS WARMUP SEED -- COMMAND... [-- COMMAND...]...\n", stderr);
        return 2;
    }
    long rounds = strtol(argv[1], NULL, 10);
    long warmup = strtol(argv[2], NULL, 10);
    unsigned long long state = strtoull(argv[3], NULL, 10) | 1U;

    char **commands[max_commands];
    int count = 0;
    for (int i = 4; i < argc; ++i)
    {
        if (strcmp(argv[i], "--") != 0)
            continue;
        argv[i] = NULL; /* ends the command before it */
        if (i + 1 < argc && strcmp(argv[i + 1], "--") != 0)
        {
            if (count == max_commands)
                fail("too many commands", "interleave");
            commands[count++] = &argv[i + 1];
        }
    }
    if (count == 0)
        fail("no command", "interleave");

    int order[max_commands];
    long long times[max_commands];
    for (int i = 0; i < count; ++i)
        order[i] = i;
    for (long round = -warmup; round < rounds; ++round)
    {
        for (int i = count - 1; i > 0; --i)
        {
            int j = (int)(next_random(&state) % (unsigned long long)(i + 1));
            int swap = order[i];
            order[i] = order[j];
            order[j] = swap;
        }
        for (int i = 0; i < count; ++i)
            times[order[i]] = run_once(commands[order[i]]);
        if (round < 0)
            continue;
        for (int i = 0; i < count; ++i)
            printf("%lld%c", times[i], i + 1 < count ? ' ' : '\n');
    }
    return fflush(stdout) == 0 ? 0 : 1;
}
