// Assumptions about the system, and what breaks if one is wrong:
// - Anonymous pipes cannot be read overlapped, so each output stream is a
//   named pipe with a name unique to this process and call; its server end is
//   the installer's (overlapped, not inheritable), its client end the child's.
// - With bInheritHandles TRUE the child inherits every inheritable handle of
//   the installer; the installer makes none but the three it hands over, and
//   runs one child at a time on one thread.
#include "platform/process.h"

#include <windows.h>

#include <atomic>

#include "platform/os_error.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

using win32::to_wide;
using win32::UniqueHandle;

struct Stream {
    UniqueHandle pipe;   // installer's end, overlapped
    UniqueHandle event;  // signalled when a read completes
    OVERLAPPED overlapped{};
    char buffer[65536];
    std::string* sink = nullptr;
    bool open = true;
    bool pending = false;
};

Result<void> make_pipe(Stream& stream, UniqueHandle& child_end) {
    static std::atomic<unsigned> counter{0};
    const std::wstring name = L"\\\\.\\pipe\\hollowmere2-parche-" +
                              std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(counter++);
    stream.pipe.reset(::CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536, 65536, 0, nullptr));
    if (!stream.pipe) return fail(last_os_error_text());
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    child_end.reset(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!child_end) return fail(last_os_error_text());
    stream.event.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stream.event) return fail(last_os_error_text());
    return {};
}

// Starts reads until one is pending or the stream ends. Reads that complete
// at once are taken in directly.
Result<void> start_read(Stream& s) {
    while (s.open) {
        s.overlapped = OVERLAPPED{};
        s.overlapped.hEvent = s.event.get();
        DWORD n = 0;
        if (::ReadFile(s.pipe.get(), s.buffer, sizeof s.buffer, &n, &s.overlapped)) {
            s.sink->append(s.buffer, n);
            continue;
        }
        const DWORD e = ::GetLastError();
        if (e == ERROR_IO_PENDING) {
            s.pending = true;
            return {};
        }
        s.open = false;
        if (e != ERROR_BROKEN_PIPE) return fail(os_error_text(static_cast<int>(e)));
    }
    return {};
}

Result<void> finish_read(Stream& s) {
    s.pending = false;
    DWORD n = 0;
    if (::GetOverlappedResult(s.pipe.get(), &s.overlapped, &n, FALSE)) {
        s.sink->append(s.buffer, n);
        return start_read(s);
    }
    const DWORD e = ::GetLastError();
    s.open = false;
    if (e != ERROR_BROKEN_PIPE) return fail(os_error_text(static_cast<int>(e)));
    return {};
}

}  // namespace

Result<ProcessResult> run_process(const std::string& program,
                                  const std::vector<std::string>& arguments) {
    ProcessResult result;
    Stream streams[2];
    streams[0].sink = &result.standard_output;
    streams[1].sink = &result.standard_error;
    UniqueHandle child_out, child_err;
    if (auto r = make_pipe(streams[0], child_out); !r) return fail(r.error());
    if (auto r = make_pipe(streams[1], child_err); !r) return fail(r.error());
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    UniqueHandle child_in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!child_in) return fail(last_os_error_text());

    std::string command_line = "\"" + program + "\"";
    for (const auto& a : arguments) command_line += " " + quote_windows_argument(a);
    std::wstring wide_command = to_wide(command_line);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_in.get();
    startup.hStdOutput = child_out.get();
    startup.hStdError = child_err.get();
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(to_wide(program).c_str(), wide_command.data(), nullptr, nullptr, TRUE,
                          CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &info))
        return fail(last_os_error_text());
    UniqueHandle process(info.hProcess);
    UniqueHandle thread(info.hThread);
    child_in.reset();
    child_out.reset();
    child_err.reset();

    std::string read_error;
    for (auto& s : streams) {
        if (auto r = start_read(s); !r && read_error.empty()) read_error = r.error();
    }
    // The streams normally end when the child exits. A process the child
    // started may have inherited their write ends and keep them open (under
    // Wine the first window of a session starts explorer.exe that way), so
    // once the child itself has exited, reading goes on only while output
    // keeps arriving.
    bool exited = false;
    for (;;) {
        HANDLE events[3];
        Stream* owners[2];
        DWORD count = 0;
        for (auto& s : streams) {
            if (s.pending) {
                events[count] = s.event.get();
                owners[count++] = &s;
            }
        }
        if (count == 0) break;
        DWORD waits = count;
        if (!exited) events[waits++] = process.get();
        const DWORD w = ::WaitForMultipleObjects(waits, events, FALSE, exited ? 200 : INFINITE);
        if (w == WAIT_TIMEOUT) break;
        if (w == WAIT_OBJECT_0 + count && !exited) {
            exited = true;
            continue;
        }
        if (w >= WAIT_OBJECT_0 + count) {
            read_error = last_os_error_text();
            break;
        }
        if (auto r = finish_read(*owners[w - WAIT_OBJECT_0]); !r && read_error.empty())
            read_error = r.error();
    }
    // Pending reads end with the pipes; the child sees a broken pipe if it
    // still writes, and is waited for all the same.
    for (auto& s : streams) {
        if (s.pending) {
            ::CancelIoEx(s.pipe.get(), &s.overlapped);
            DWORD n = 0;
            ::GetOverlappedResult(s.pipe.get(), &s.overlapped, &n, TRUE);
        }
        s.pipe.reset();
    }
    if (::WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0)
        return fail(last_os_error_text());
    DWORD code = 0;
    if (!::GetExitCodeProcess(process.get(), &code)) return fail(last_os_error_text());
    if (!read_error.empty()) return fail(read_error);
    result.exit_code = static_cast<int>(code);
    return result;
}

}  // namespace platform
