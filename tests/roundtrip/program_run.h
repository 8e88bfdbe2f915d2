// One run of a built program, as the program tests make it: in a folder of
// its own, with its standard streams caught in files.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace test_sources {

// Runs `args` in `dir` with standard output to `out` and standard error to
// `err` (an empty path: /dev/null); returns the exit status, -1 on a signal.
inline int run_in(const std::filesystem::path& dir, const std::vector<std::string>& args,
                  const std::filesystem::path& out, const std::filesystem::path& err)
{
    const pid_t pid = ::fork();
    if (pid < 0) {
        std::perror("fork");
        std::exit(2);
    }
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0 || !std::freopen(out.empty() ? "/dev/null" : out.c_str(), "wb", stdout) ||
            !std::freopen(err.empty() ? "/dev/null" : err.c_str(), "wb", stderr))
            std::_Exit(127);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        std::_Exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace test_sources
