// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Child processes for the tests, started with posix_spawn: QProcess's way of starting
// them upsets ThreadSanitizer's view of the parent, which then reports races that are not there.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

class ChildProcess {
public:
    // Runs `argv` (looked up on PATH) with standard output to `outputFile`, or inherited.
    explicit ChildProcess(std::vector<std::string> argv, const std::string& outputFile = {}) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!outputFile.empty())
            posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> args;
        for (std::string& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ChildProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            wait();
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // The exit status once it has ended, -1 when it did not exit normally.
    int wait() {
        int status = 0;
        if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_)
            return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void terminate() {
        if (pid_ > 0)
            ::kill(pid_, SIGTERM);
    }

private:
    pid_t pid_ = -1;
};

// Runs a command to its end; its exit status.
inline int runToEnd(std::vector<std::string> argv) {
    return ChildProcess(std::move(argv)).wait();
}
