// Assumptions about the system, and what breaks if one is wrong:
// - Anonymous pipes cannot be read or written overlapped, so each stream is a
//   named pipe with a name unique to this process and call; its server end is
//   the installer's (overlapped, not inheritable), its client end the child's.
// - With bInheritHandles TRUE a child inherits every inheritable handle of the
//   process unless a PROC_THREAD_ATTRIBUTE_HANDLE_LIST names the ones it gets.
//   In window mode the web view runtime lives in this process and may make
//   inheritable handles of its own; the list keeps them from the child.
// - xdelta3 for Windows treats ERROR_BROKEN_PIPE on a read as the end of its
//   input, but retries a write that fails that way for ever: a decoder whose
//   reader is gone never ends by itself. The child is put in a job object
//   that ends it when the job's last handle closes, which also happens when
//   this process is ended from outside ("End task"). Processes the child
//   starts leave the job silently (a console host, Wine's desktop process),
//   so that only the child itself is ended with it.
#include "platform/process.h"
#include "platform/process_feed_queue.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/os_error.h"
#include "platform/quote.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

using win32::to_wide;
using win32::UniqueHandle;

constexpr DWORD kChunk = 1u << 20;
constexpr DWORD kPipeBuffer = 1u << 20;

// One end of a named pipe that this process serves overlapped.
struct Pipe {
    UniqueHandle pipe;   // installer's end, overlapped
    UniqueHandle event;  // signalled when the operation in flight completes
    OVERLAPPED overlapped{};
    bool open = true;
    bool pending = false;
};

Result<void> make_pipe(Pipe& p, UniqueHandle& child_end, bool child_reads) {
    static std::atomic<unsigned> counter{0};
    const std::wstring name = L"\\\\.\\pipe\\child-stdio-" +
                              std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(counter++);
    const DWORD direction = child_reads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND;
    p.pipe.reset(::CreateNamedPipeW(
        name.c_str(), direction | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, kPipeBuffer, kPipeBuffer, 0,
        nullptr));
    if (!p.pipe) return fail(last_os_error_text());
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    child_end.reset(::CreateFileW(name.c_str(), child_reads ? GENERIC_READ : GENERIC_WRITE, 0,
                                  &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!child_end) return fail(last_os_error_text());
    p.event.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!p.event) return fail(last_os_error_text());
    return {};
}

bool ended(DWORD e) {
    // The other end closed: the end of a stream, or a reader that is gone.
    return e == ERROR_BROKEN_PIPE || e == ERROR_NO_DATA || e == ERROR_PIPE_NOT_CONNECTED;
}

// A stream the child writes, read into `buffer` and handed to `take`.
struct Reader : Pipe {
    std::unique_ptr<char[]> buffer{new char[kChunk]};
    std::function<Result<void>(std::span<const std::byte>)> take;
};

// Starts reads until one is pending or the stream ends. Reads that complete
// at once are taken in directly.
Result<void> start_read(Reader& r) {
    while (r.open) {
        r.overlapped = OVERLAPPED{};
        r.overlapped.hEvent = r.event.get();
        // With an OVERLAPPED the count is not given here (the system may
        // write it later); it is read from the finished operation instead.
        DWORD n = 0;
        if (::ReadFile(r.pipe.get(), r.buffer.get(), kChunk, nullptr, &r.overlapped) &&
            ::GetOverlappedResult(r.pipe.get(), &r.overlapped, &n, FALSE)) {
            if (auto t = r.take({reinterpret_cast<const std::byte*>(r.buffer.get()), n}); !t)
                return t;
            continue;
        }
        const DWORD e = ::GetLastError();
        if (e == ERROR_IO_PENDING) {
            r.pending = true;
            return {};
        }
        r.open = false;
        if (!ended(e)) return fail(os_error_text(static_cast<int>(e)));
    }
    return {};
}

Result<void> finish_read(Reader& r) {
    r.pending = false;
    DWORD n = 0;
    if (::GetOverlappedResult(r.pipe.get(), &r.overlapped, &n, FALSE)) {
        if (auto t = r.take({reinterpret_cast<const std::byte*>(r.buffer.get()), n}); !t) return t;
        return start_read(r);
    }
    const DWORD e = ::GetLastError();
    r.open = false;
    if (!ended(e)) return fail(os_error_text(static_cast<int>(e)));
    return {};
}

}  // namespace

// What waits for the child, and the event (auto-reset) that rouses the run's
// wait.
struct ProcessFeed::State : FeedQueue {
    UniqueHandle event;

    void wake() { ::SetEvent(event.get()); }
};

ProcessFeed::ProcessFeed() : state_(std::make_unique<State>()) {
    state_->event.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!state_->event) state_->ended = true;  // a run cannot wait for it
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

namespace {

// The child's standard input, fed from memory or from a feed, and closed at
// its end so that the child reads the end of its input.
struct Writer : Pipe {
    std::span<const std::byte> input;
    ProcessFeed::State* source = nullptr;
    std::string queued;   // from the feed, not yet being written
    std::string writing;  // from the feed, the write in flight reads it
    bool source_closed = true;
    std::size_t fed = 0;
    const std::function<void(std::uint64_t)>* on_input = nullptr;

    void close() {
        open = false;
        pipe.reset();
        if (source != nullptr) {
            source->end();
            source_closed = true;
        }
    }
    // The bytes the next write starts from.
    std::span<const std::byte> rest() {
        if (source == nullptr) return input.subspan(fed);
        if (writing.empty()) writing.swap(queued);
        return {reinterpret_cast<const std::byte*>(writing.data()), writing.size()};
    }
    void took(DWORD n) {
        fed += n;
        if (source != nullptr) writing.erase(0, n);
        if (*on_input) (*on_input)(fed);
    }
};

Result<void> start_write(Writer& w) {
    while (w.open) {
        const std::span<const std::byte> rest = w.rest();
        if (rest.empty()) break;
        w.overlapped = OVERLAPPED{};
        w.overlapped.hEvent = w.event.get();
        const DWORD size = static_cast<DWORD>(std::min<std::size_t>(kChunk, rest.size()));
        DWORD n = 0;
        if (::WriteFile(w.pipe.get(), rest.data(), size, nullptr, &w.overlapped) &&
            ::GetOverlappedResult(w.pipe.get(), &w.overlapped, &n, FALSE)) {
            w.took(n);
            continue;
        }
        const DWORD e = ::GetLastError();
        if (e == ERROR_IO_PENDING) {
            w.pending = true;
            return {};
        }
        w.close();
        if (!ended(e)) return fail(os_error_text(static_cast<int>(e)));
        return {};  // the child stopped reading: the rest is dropped
    }
    // All written: the input ends here, unless a feed may bring more.
    if (w.open && w.source_closed) w.close();
    return {};
}

Result<void> finish_write(Writer& w) {
    w.pending = false;
    DWORD n = 0;
    if (::GetOverlappedResult(w.pipe.get(), &w.overlapped, &n, FALSE)) {
        w.took(n);
        return start_write(w);
    }
    const DWORD e = ::GetLastError();
    w.close();
    if (!ended(e)) return fail(os_error_text(static_cast<int>(e)));
    return {};
}

// Owner of a process-thread attribute list.
class AttributeList {
public:
    explicit AttributeList(DWORD count) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, count, 0, &size);
        storage_.reset(new char[size]);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
        if (!::InitializeProcThreadAttributeList(list_, count, 0, &size)) list_ = nullptr;
    }
    ~AttributeList() {
        if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
    }
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::unique_ptr<char[]> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// A job that ends its processes when its last handle closes; none when the
// system refuses one (the child then runs as before, outside any job).
UniqueHandle make_job() {
    UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job) return job;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits))
        job.reset();
    return job;
}

// The caller's environment block without the variables named, for
// CreateProcessW; empty when none is left out (the child then gets the
// caller's own).
std::wstring environment_without(const std::vector<std::string>& names) {
    if (names.empty()) return {};
    std::vector<std::wstring> wide_names;
    for (const auto& name : names) wide_names.push_back(to_wide(name));
    std::wstring block;
    wchar_t* strings = ::GetEnvironmentStringsW();
    if (strings != nullptr) {
        for (const wchar_t* entry = strings; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
            const std::wstring_view variable(entry);
            // The current folder of a drive is kept under a name that begins
            // with '=' ("=C:=C:\\Games"): a name ends at the next '='.
            const std::wstring_view name = variable.substr(0, variable.find(L'=', 1));
            const bool dropped =
                std::any_of(wide_names.begin(), wide_names.end(), [&](const std::wstring& n) {
                    return ::CompareStringOrdinal(name.data(), static_cast<int>(name.size()),
                                                  n.data(), static_cast<int>(n.size()),
                                                  TRUE) == CSTR_EQUAL;
                });
            if (!dropped) {
                block.append(variable);
                block.push_back(L'\0');
            }
        }
        ::FreeEnvironmentStringsW(strings);
    }
    // The block ends with an empty entry; an empty block is two nulls.
    if (block.empty()) block.push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

}  // namespace

Result<ProcessResult> run_process(const std::string& program,
                                  const std::vector<std::string>& arguments,
                                  const ProcessStreams& streams) {
    ProcessResult result;
    Reader readers[2];
    Reader& out = readers[0];
    Reader& err = readers[1];
    Writer feed;
    Result<void> taken;  // what on_output answered last
    out.take = [&](std::span<const std::byte> piece) -> Result<void> {
        if (streams.on_output && !piece.empty()) {
            taken = streams.on_output(piece);
            return taken;
        }
        return {};
    };
    err.take = [&](std::span<const std::byte> piece) -> Result<void> {
        result.standard_error.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        return {};
    };
    UniqueHandle child_in, child_out, child_err;
    if (auto r = make_pipe(out, child_out, false); !r) return fail(r.error());
    if (auto r = make_pipe(err, child_err, false); !r) return fail(r.error());
    if (auto r = make_pipe(feed, child_in, true); !r) return fail(r.error());
    feed.input = streams.input;
    feed.on_input = &streams.on_input;
    // However the run ends, its feed takes nothing more.
    struct FeedEnd {
        ProcessFeed* feed;
        ~FeedEnd() {
            if (feed != nullptr) feed->state().end();
        }
    } feed_end{streams.feed};
    if (streams.feed != nullptr) {
        feed.source = &streams.feed->state();
        feed.source_closed = false;
        if (!feed.source->event) return fail("no event to wait for the child's input on");
    }

    std::string command_line = "\"" + program + "\"";
    for (const auto& a : arguments) command_line += " " + quote_windows_argument(a);
    std::wstring wide_command = to_wide(command_line);

    // The child inherits these three handles and nothing else.
    HANDLE inherited[3] = {child_in.get(), child_out.get(), child_err.get()};
    AttributeList attributes(1);
    if (attributes.get() == nullptr ||
        !::UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                     inherited, sizeof inherited, nullptr, nullptr))
        return fail(last_os_error_text());
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = child_in.get();
    startup.StartupInfo.hStdOutput = child_out.get();
    startup.StartupInfo.hStdError = child_err.get();
    startup.lpAttributeList = attributes.get();

    // Started suspended so that it is in its job before it runs a single
    // instruction (and before it can start anything).
    UniqueHandle job = make_job();
    const DWORD flags =
        CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | (job ? CREATE_SUSPENDED : 0);
    std::wstring environment = environment_without(streams.without_environment);
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(to_wide(program).c_str(), wide_command.data(), nullptr, nullptr, TRUE,
                          flags, environment.empty() ? nullptr : environment.data(), nullptr,
                          &startup.StartupInfo, &info))
        return fail(last_os_error_text());
    UniqueHandle process(info.hProcess);
    UniqueHandle thread(info.hThread);
    if (job) {
        // A process already in a job that allows no other (older systems)
        // runs outside ours.
        if (!::AssignProcessToJobObject(job.get(), process.get())) job.reset();
        ::ResumeThread(thread.get());
    }
    child_in.reset();
    child_out.reset();
    child_err.reset();

    std::string pipe_error;
    const auto note = [&](const Result<void>& r) {
        if (!r && taken && pipe_error.empty()) pipe_error = r.error();
    };
    if (feed.source == nullptr && feed.input.empty()) {
        if (feed.open) feed.close();
    } else {
        note(start_write(feed));
    }
    for (auto& r : readers) {
        if (pipe_error.empty() && taken) note(start_read(r));
    }
    // The streams normally end when the child exits. A process the child
    // started may have inherited their write ends and keep them open (under
    // Wine the first window of a session starts explorer.exe that way), so
    // once the child itself has exited, reading goes on only while output
    // keeps arriving.
    bool exited = false;
    while (pipe_error.empty() && taken) {
        HANDLE events[5];
        Pipe* owners[3];
        DWORD count = 0;
        // The output first: when several are ready, the child is let go on
        // writing before it is given more to read.
        for (Pipe* p :
             {static_cast<Pipe*>(&out), static_cast<Pipe*>(&err), static_cast<Pipe*>(&feed)}) {
            if (p->pending) {
                events[count] = p->event.get();
                owners[count++] = p;
            }
        }
        // A fed child's run ends with its output, whatever the feed does.
        if (count == 0 || (feed.source != nullptr && !out.pending && !err.pending)) break;
        DWORD waits = count;
        const bool fed_later = feed.open && !feed.source_closed;
        if (fed_later) events[waits++] = feed.source->event.get();
        const DWORD process_at = waits;
        if (!exited) events[waits++] = process.get();
        const DWORD w = ::WaitForMultipleObjects(waits, events, FALSE, exited ? 200 : INFINITE);
        if (w == WAIT_TIMEOUT) break;
        if (fed_later && w == WAIT_OBJECT_0 + count) {
            feed.source_closed = feed.source->take(feed.queued);
            if (!feed.pending) note(start_write(feed));
            continue;
        }
        if (w == WAIT_OBJECT_0 + process_at && !exited) {
            exited = true;
            continue;
        }
        if (w >= WAIT_OBJECT_0 + waits) {
            pipe_error = last_os_error_text();
            break;
        }
        Pipe* done = owners[w - WAIT_OBJECT_0];
        if (done == &feed) {
            note(finish_write(feed));
        } else {
            note(finish_read(*static_cast<Reader*>(done)));
        }
    }
    // A run given up half-way ends its child: nothing it does any more can
    // be taken.
    if (!pipe_error.empty() || !taken) ::TerminateProcess(process.get(), 1);
    // Pending operations end with the pipes; the child sees a broken pipe if
    // it still reads or writes, and is waited for all the same.
    for (Pipe* p :
         {static_cast<Pipe*>(&feed), static_cast<Pipe*>(&out), static_cast<Pipe*>(&err)}) {
        if (p->pending) {
            ::CancelIoEx(p->pipe.get(), &p->overlapped);
            DWORD n = 0;
            ::GetOverlappedResult(p->pipe.get(), &p->overlapped, &n, TRUE);
            p->pending = false;
        }
        p->pipe.reset();
    }
    if (::WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0)
        return fail(last_os_error_text());
    DWORD code = 0;
    if (!::GetExitCodeProcess(process.get(), &code)) return fail(last_os_error_text());
    if (!taken) return fail(taken.error());
    if (!pipe_error.empty()) return fail(pipe_error);
    result.exit_code = static_cast<int>(code);
    return result;
}

}  // namespace platform
