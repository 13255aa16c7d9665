#pragma once
// Running a child program to its end.
//
// The program is named by its full path (no search through PATH) and gets an
// argument vector, never a shell. Standard input is the null device; standard
// output and standard error are pipes that are drained together, so a child
// that fills one cannot stall while the other is read. The environment and the
// working folder are the caller's.
//
// POSIX: posix_spawn with close-on-exec pipes, poll, waitpid retried on EINTR.
// A child ended by a signal reports 128 + the signal number.
// Win32: CreateProcessW with only CREATE_UNICODE_ENVIRONMENT and
// STARTF_USESTDHANDLES; the command line is quoted by the standard rules
// (quote_windows_argument); the parent's pipe ends are not inheritable and are
// read with overlapped reads waited on together.

#include <string>
#include <vector>

#include "platform/result.h"

namespace platform {

struct ProcessResult {
    int exit_code = 0;
    std::string standard_output;
    std::string standard_error;
};

// Fails when the child cannot be started, or waiting for it or reading its
// exit code fails; the error is the system's text.
Result<ProcessResult> run_process(const std::string& program,
                                  const std::vector<std::string>& arguments);

// One argument as the Windows C runtime's parser reads it back: quoted when it
// holds a space or a tab or is empty, backslashes doubled only where they come
// before a quote (written or closing), quotes escaped. Pure text; both
// platforms compile it so that the rule is tested everywhere.
std::string quote_windows_argument(const std::string& argument);

}  // namespace platform
