// Assumptions about the system, and what breaks if one is wrong:
// - A write to a pipe whose reader has gone raises SIGPIPE on the thread that
//   wrote (a synchronous, thread-directed signal) and fails with EPIPE. With
//   SIGPIPE blocked on that thread the signal stays pending there and is taken
//   back with sigtimedwait; were it sent to the process instead, another
//   thread with SIGPIPE unblocked could receive it.
// - posix_spawn's dup2 onto the same descriptor clears close-on-exec (glibc
//   2.29 and later); the pipe ends are moved above 2 all the same, so that no
//   dup2 onto 0, 1 or 2 can close a pipe end that another one still needs.
// - F_SETPIPE_SZ may be refused (a per-user limit on pipe memory); the pipes
//   then keep the system's size and only the number of wake-ups changes.
// - posix_spawn_file_actions_addclosefrom_np exists from glibc 2.34. A build
//   against older headers (the portable one, glibc 2.31) looks it up in the
//   running C library; where that is older too, a descriptor that a library
//   opened without close-on-exec reaches the decoder, which only holds it
//   open while it runs.
#include "platform/process.h"
#include "platform/process_feed_queue.h"

#include <dlfcn.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/os_error.h"
#include "platform/posix/unique_fd.h"

extern char** environ;

namespace platform {
namespace {

using posix::UniqueFd;

// One read or write on a pipe: large pipes and large reads mean fewer
// wake-ups of this thread and of the child for the same bytes.
constexpr std::size_t kChunk = 1u << 20;
constexpr int kPipeSize = 1 << 20;

// Moves a descriptor above the three standard ones, close-on-exec.
int above_standard(int fd) {
    if (fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

Result<std::array<UniqueFd, 2>> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(last_os_error_text());
    std::array<UniqueFd, 2> ends{UniqueFd(above_standard(fds[0])),
                                 UniqueFd(above_standard(fds[1]))};
    if (!ends[0] || !ends[1]) return fail(last_os_error_text());
    return ends;
}

// The C library's posix_spawn_file_actions_addclosefrom_np, or null where it
// has none.
using AddCloseFrom = int (*)(posix_spawn_file_actions_t*, int);
AddCloseFrom add_closefrom() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    return &::posix_spawn_file_actions_addclosefrom_np;
#else
    static const auto found = reinterpret_cast<AddCloseFrom>(
        ::dlsym(RTLD_DEFAULT, "posix_spawn_file_actions_addclosefrom_np"));
    return found;
#endif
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

class SpawnAttributes {
public:
    SpawnAttributes() { ok_ = ::posix_spawnattr_init(&attr_) == 0; }
    ~SpawnAttributes() {
        if (ok_) ::posix_spawnattr_destroy(&attr_);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attr_; }
    bool ok() const { return ok_; }

private:
    posix_spawnattr_t attr_;
    bool ok_ = false;
};

// SIGPIPE blocked on the calling thread while it exists. A SIGPIPE that a
// write of this thread raised (reported with raised()) is taken back before
// the mask is restored, unless one was already pending before: then it is
// not ours to take.
class SigpipeBlocked {
public:
    SigpipeBlocked() {
        ::sigemptyset(&set_);
        ::sigaddset(&set_, SIGPIPE);
        sigset_t pending;
        ::sigemptyset(&pending);
        was_pending_ = ::sigpending(&pending) == 0 && ::sigismember(&pending, SIGPIPE) == 1;
        blocked_ = ::pthread_sigmask(SIG_BLOCK, &set_, &old_) == 0;
    }
    ~SigpipeBlocked() {
        if (!blocked_) return;
        if (raised_ && !was_pending_) {
            const timespec now{};
            while (::sigtimedwait(&set_, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeBlocked(const SigpipeBlocked&) = delete;
    SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;
    void raised() { raised_ = true; }

private:
    sigset_t set_;
    sigset_t old_;
    bool blocked_ = false;
    bool was_pending_ = false;
    bool raised_ = false;
};

}  // namespace

// What waits for the child, and the wake-up pipe: the run sleeps in poll(),
// and a byte on that pipe rouses it.
struct ProcessFeed::State : FeedQueue {
    UniqueFd wake_read, wake_write;
    int error = 0;  // why the wake-up pipe could not be made

    void wake() {
        const char byte = 1;
        // A full pipe already holds a wake-up.
        static_cast<void>(::write(wake_write.get(), &byte, 1));
    }
    // Empties the wake-up pipe, then takes what waits into `into`; true when
    // nothing more will come.
    bool take(std::string& into) {
        char bytes[64];
        while (::read(wake_read.get(), bytes, sizeof bytes) > 0) {
        }
        return FeedQueue::take(into);
    }
};

ProcessFeed::ProcessFeed() : state_(std::make_unique<State>()) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        state_->wake_read.reset(fds[0]);
        state_->wake_write.reset(fds[1]);
    } else {
        state_->error = errno;
        state_->ended = true;  // a run cannot wait for it: every push is refused
    }
}

ProcessFeed::~ProcessFeed() = default;

bool ProcessFeed::push(std::string_view bytes) {
    if (!state_->push(bytes, kLimit)) return false;
    state_->wake();
    return true;
}

void ProcessFeed::close() {
    state_->close();
    state_->wake();
}

Result<ProcessResult> run_process(const std::string& program,
                                  const std::vector<std::string>& arguments,
                                  const ProcessStreams& streams) {
    // However the run ends, its feed takes nothing more.
    struct FeedEnd {
        ProcessFeed* feed;
        ~FeedEnd() {
            if (feed != nullptr) feed->state().end();
        }
    } feed_end{streams.feed};
    ProcessFeed::State* source = streams.feed != nullptr ? &streams.feed->state() : nullptr;
    if (source != nullptr && !source->wake_read) return fail(os_error_text(source->error));
    auto in = make_pipe();
    if (!in) return fail(in.error());
    auto out = make_pipe();
    if (!out) return fail(out.error());
    auto err = make_pipe();
    if (!err) return fail(err.error());
    static_cast<void>(::fcntl((*in)[1].get(), F_SETPIPE_SZ, kPipeSize));
    static_cast<void>(::fcntl((*out)[0].get(), F_SETPIPE_SZ, kPipeSize));
    // Only the installer's end is non-blocking; the child's end is a file
    // description of its own.
    const int flags = ::fcntl((*in)[1].get(), F_GETFL);
    if (flags < 0 || ::fcntl((*in)[1].get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return fail(last_os_error_text());

    FileActions actions;
    if (!actions.ok()) return fail(os_error_text(ENOMEM));
    // dup2 onto 0, 1 and 2 clears close-on-exec for the child's copies only.
    int rc = ::posix_spawn_file_actions_adddup2(actions.get(), (*in)[0].get(), 0);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(actions.get(), (*out)[1].get(), 1);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(actions.get(), (*err)[1].get(), 2);
    // Whatever a library of this process opened without close-on-exec (the
    // window's toolkit does) stays out of the child.
    if (rc == 0 && add_closefrom() != nullptr) rc = add_closefrom()(actions.get(), 3);
    if (rc != 0) return fail(os_error_text(rc));

    // The child starts with the default action for SIGPIPE even when this
    // process ignores it, so that a decoder whose reader is gone ends.
    SpawnAttributes attributes;
    if (!attributes.ok()) return fail(os_error_text(ENOMEM));
    sigset_t default_signals;
    ::sigemptyset(&default_signals);
    ::sigaddset(&default_signals, SIGPIPE);
    rc = ::posix_spawnattr_setsigdefault(attributes.get(), &default_signals);
    if (rc == 0) rc = ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGDEF);
    if (rc != 0) return fail(os_error_text(rc));

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // The caller's environment without the variables left out.
    std::vector<char*> envp;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        const std::string_view name = variable.substr(0, variable.find('='));
        if (std::find(streams.without_environment.begin(), streams.without_environment.end(),
                      name) == streams.without_environment.end())
            envp.push_back(*entry);
    }
    envp.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawn returns its error; errno is not meaningful after it.
    rc = ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(),
                       envp.data());
    if (rc != 0) return fail(os_error_text(rc));
    (*in)[0].reset();
    (*out)[1].reset();
    (*err)[1].reset();

    SigpipeBlocked sigpipe;
    ProcessResult result;
    // What is to be written: the rest of `input`, or what the feed has
    // handed over and the child has not taken yet.
    const std::span<const std::byte> input = streams.input;
    std::string queued;
    bool feed_closed = source == nullptr;
    std::size_t fed = 0;
    const auto to_write = [&]() -> std::span<const std::byte> {
        if (source == nullptr) return input.subspan(fed);
        return {reinterpret_cast<const std::byte*>(queued.data()), queued.size()};
    };
    UniqueFd& feed = (*in)[1];
    if (source == nullptr && input.empty()) feed.reset();
    UniqueFd& output = (*out)[0];
    UniqueFd& errors = (*err)[0];
    const std::unique_ptr<std::byte[]> buffer(new std::byte[kChunk]);
    std::string pipe_error;
    Result<void> taken;  // what on_output answered last
    // A fed child's run ends with its output; otherwise with its input too.
    const auto running = [&] { return output || errors || (source == nullptr && feed); };

    while (pipe_error.empty() && taken && running()) {
        pollfd fds[4];
        UniqueFd* owners[4];
        nfds_t count = 0;
        if (feed && !to_write().empty()) {
            fds[count] = {feed.get(), POLLOUT, 0};
            owners[count++] = &feed;
        }
        for (UniqueFd* stream : {&output, &errors}) {
            if (*stream) {
                fds[count] = {stream->get(), POLLIN, 0};
                owners[count++] = stream;
            }
        }
        if (!feed_closed) {
            fds[count] = {source->wake_read.get(), POLLIN, 0};
            owners[count++] = &source->wake_read;
        }
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            pipe_error = last_os_error_text();
            break;
        }
        for (nfds_t k = 0; k < count && pipe_error.empty() && taken; ++k) {
            if (fds[k].revents == 0) continue;
            if (source != nullptr && owners[k] == &source->wake_read) {
                feed_closed = source->take(queued);
                if (feed_closed && queued.empty()) feed.reset();
                continue;
            }
            if (owners[k] == &feed) {
                const std::span<const std::byte> rest = to_write();
                const ssize_t n = ::write(feed.get(), rest.data(), std::min(kChunk, rest.size()));
                if (n > 0) {
                    fed += static_cast<std::size_t>(n);
                    if (source != nullptr) queued.erase(0, static_cast<std::size_t>(n));
                    if (streams.on_input) streams.on_input(fed);
                    if (to_write().empty() && feed_closed) feed.reset();
                } else if (n < 0 && errno == EPIPE) {
                    // The child closed its input or ended: the rest is dropped.
                    sigpipe.raised();
                    feed.reset();
                    if (source != nullptr) {
                        source->end();
                        feed_closed = true;
                    }
                } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    pipe_error = last_os_error_text();
                }
                continue;
            }
            const ssize_t n = ::read(owners[k]->get(), buffer.get(), kChunk);
            if (n > 0) {
                const std::span<const std::byte> piece(buffer.get(), static_cast<std::size_t>(n));
                if (owners[k] == &errors) {
                    result.standard_error.append(reinterpret_cast<const char*>(piece.data()),
                                                 piece.size());
                } else if (streams.on_output) {
                    taken = streams.on_output(piece);
                }
            } else if (n == 0) {
                owners[k]->reset();
            } else if (errno != EINTR && errno != EAGAIN) {
                pipe_error = last_os_error_text();
            }
        }
    }
    // A run given up half-way ends its child: nothing it does any more can
    // be taken.
    if (!pipe_error.empty() || !taken) ::kill(pid, SIGKILL);
    // Whatever happened to the pipes, the child is reaped so it leaves no zombie.
    feed.reset();
    output.reset();
    errors.reset();
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, 0) == pid) break;
        if (errno != EINTR) return fail(last_os_error_text());
    }
    if (!taken) return fail(taken.error());
    if (!pipe_error.empty()) return fail(pipe_error);
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.exit_code = 128 + WTERMSIG(status);
        result.signal = WTERMSIG(status);
    } else {
        result.exit_code = -1;
    }
    return result;
}

}  // namespace platform
