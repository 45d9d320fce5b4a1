// Helpers for the tests that run without Qt: files read whole, what the process prints, a
// private folder with the fixture PDFs, and running a real process with its output captured.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace pxtest {

namespace fs = std::filesystem;

// A file's bytes; empty when it cannot be read.
inline std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sends this process's stdout and stderr into `file` until text() or the end of the scope.
class OutputCapture {
public:
    explicit OutputCapture(const fs::path& file) : m_file(file) {
        std::fflush(stdout);
        std::fflush(stderr);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        m_out = dup(STDOUT_FILENO);
        m_err = dup(STDERR_FILENO);
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~OutputCapture() { restore(); }
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    // What was printed; printing goes to the old places again.
    std::string text() {
        restore();
        return readText(m_file);
    }

private:
    void restore() {
        if (m_out < 0)
            return;
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(m_out, STDOUT_FILENO);
        dup2(m_err, STDERR_FILENO);
        ::close(m_out);
        ::close(m_err);
        m_out = m_err = -1;
    }
    fs::path m_file;
    int m_out = -1;
    int m_err = -1;
};

// In a child after fork: becomes argv[0] with its arguments (no shell); exit status 127 when
// that fails.
[[noreturn]] inline void execOrExit(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

// What a descriptor gives until its end; it is closed then.
inline std::string readToEnd(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return text;
}

struct RunResult {
    int exitCode = -1; // 128 + signal when killed
    std::string output;
    long peakKb = 0; // the largest resident size the process reached
};

// Runs argv[0] with its arguments (no shell), stdout and stderr into one captured text. `input`
// (a few bytes at most: it is written before the output is read) is its standard input, which
// is empty otherwise.
inline RunResult run(const std::vector<std::string>& args, const std::string& input = {}) {
    RunResult result;
    int fds[2], in[2];
    if (pipe(fds) != 0)
        return result;
    // A socket, so that writing to a process that already ended raises no SIGPIPE here.
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, in) != 0) {
        close(fds[0]);
        close(fds[1]);
        return result;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        close(in[0]);
        close(in[1]);
        close(fds[0]);
        close(fds[1]);
        execOrExit(args);
    }
    close(in[0]);
    close(fds[1]);
    if (!input.empty() && send(in[1], input.data(), input.size(), MSG_NOSIGNAL) < 0)
        result.output = "(standard input not written)";
    close(in[1]);
    result.output += readToEnd(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.peakKb = usage.ru_maxrss;
    return result;
}

// A fresh folder named `pattern` with six X at its end replaced, that every user can enter and
// read: the permission tests run parts of themselves as an unprivileged user. Empty on failure.
inline fs::path makeReachableFolder(std::string pattern) {
    if (!mkdtemp(pattern.data()))
        return {};
    const fs::path folder(pattern);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    return folder;
}

// A fresh folder under the temporary folder, holding the fixture PDFs in "pdf/".
inline fs::path makeFixtureFolder(const std::string& script) {
    const fs::path root =
        makeReachableFolder((fs::temp_directory_path() / "pxtest-XXXXXX").string());
    if (root.empty())
        return {};
    const RunResult made_pdfs = run({"/usr/bin/python3", script, (root / "pdf").string()});
    if (made_pdfs.exitCode != 0)
        return {};
    return root;
}

// One PDF written to `target` by a call of the fixture script's own functions, such as
// "big_page_tree()"; false when that failed.
inline bool makeFixturePdf(const std::string& script, const fs::path& target,
                           const std::string& call) {
    const std::string code = "import sys; sys.path.insert(0, sys.argv[1]); "
                             "import make_fixtures as m; open(sys.argv[2], 'wb').write(m." +
                             call + ")";
    return run({"/usr/bin/python3", "-c", code, fs::path(script).parent_path().string(),
                target.string()})
               .exitCode == 0;
}

} // namespace pxtest
