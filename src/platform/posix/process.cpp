#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/os_error.h"
#include "platform/posix/unique_fd.h"

extern char** environ;

namespace platform {
namespace {

using posix::UniqueFd;

Result<std::array<UniqueFd, 2>> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(last_os_error_text());
    return std::array<UniqueFd, 2>{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

class FileActions {
public:
    FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    ~FileActions() {
        if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }
    bool ok() const { return ok_; }

private:
    posix_spawn_file_actions_t actions_;
    bool ok_ = false;
};

}  // namespace

Result<ProcessResult> run_process(const std::string& program,
                                  const std::vector<std::string>& arguments) {
    auto out = make_pipe();
    if (!out) return fail(out.error());
    auto err = make_pipe();
    if (!err) return fail(err.error());

    FileActions actions;
    if (!actions.ok()) return fail(os_error_text(ENOMEM));
    // dup2 onto 1 and 2 clears close-on-exec for the child's copies only.
    int rc = ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(actions.get(), (*out)[1].get(), 1);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(actions.get(), (*err)[1].get(), 2);
    if (rc != 0) return fail(os_error_text(rc));

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawn returns its error; errno is not meaningful after it.
    rc = ::posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
    if (rc != 0) return fail(os_error_text(rc));
    (*out)[1].reset();
    (*err)[1].reset();

    ProcessResult result;
    std::string* sinks[2] = {&result.standard_output, &result.standard_error};
    UniqueFd* sources[2] = {&(*out)[0], &(*err)[0]};
    std::string read_error;
    char buffer[65536];
    while (*sources[0] || *sources[1]) {
        pollfd fds[2];
        nfds_t count = 0;
        int which[2];
        for (int i = 0; i < 2; ++i) {
            if (*sources[i]) {
                fds[count] = {sources[i]->get(), POLLIN, 0};
                which[count++] = i;
            }
        }
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            read_error = last_os_error_text();
            break;
        }
        for (nfds_t k = 0; k < count; ++k) {
            if (fds[k].revents == 0) continue;
            const int i = which[k];
            const ssize_t n = ::read(sources[i]->get(), buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                sources[i]->reset();
            }
        }
    }
    // Whatever happened to the pipes, the child is reaped so it leaves no zombie.
    (*out)[0].reset();
    (*err)[0].reset();
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, 0) == pid) break;
        if (errno != EINTR) return fail(last_os_error_text());
    }
    if (!read_error.empty()) return fail(read_error);
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.exit_code = 128 + WTERMSIG(status);
    } else {
        result.exit_code = -1;
    }
    return result;
}

}  // namespace platform
