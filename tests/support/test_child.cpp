// A stand-in child program for the process and decoder tests.
//
// Its actions come from its arguments, or, when it is started the way the
// installer starts xdelta3 (first argument "-d"), from the environment
// variable HM2_TEST_CHILD. Actions, separated by spaces, run in order:
//   out:TEXT  err:TEXT    write TEXT to standard output / standard error
//   errhex:HEX            write raw bytes to standard error
//   flood:N               write N bytes to each stream, interleaved in chunks
//   outn:N                write N bytes ('x') to standard output, in chunks
//   in  in:N              read standard input to its end / N bytes of it
//   cat                   copy standard input to standard output
//   lines                 the same, a line at a time, each as soon as it came
//   kill                  end by SIGKILL where the system has it, else _Exit
//   fd:N                  write "open" or "closed": descriptor N (Linux)
//
// Standard input and output are the C runtime's: on Windows in text mode, so
// what a test feeds through `cat` holds no '\r', '\n' or 0x1A.
//   args                  write each argument on its own line to standard output
//   argsto:PATH           write each argument on its own line into PATH
//   exit:N                end with exit code N
//   env:NAME              write NAME's value, or "(unset)", and a line break
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/args.h"

int main(int argc, char** argv) {
    // On Windows the arguments come from the UTF-16 command line, so that
    // letters outside the ANSI code page arrive intact.
    std::vector<std::string> args = platform::program_arguments(argc, argv);
    args.erase(args.begin());
    std::vector<std::string> actions;
    if (!args.empty() && args[0] == "-d") {
        const char* env = std::getenv("HM2_TEST_CHILD");
        std::string text = env != nullptr ? env : "";
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find(' ', start);
            if (end == std::string::npos) end = text.size();
            if (end > start) actions.push_back(text.substr(start, end - start));
            start = end + 1;
        }
    } else {
        actions = args;
    }
    for (const auto& action : actions) {
        const std::size_t colon = action.find(':');
        const std::string verb = action.substr(0, colon);
        const std::string value = colon == std::string::npos ? "" : action.substr(colon + 1);
        if (verb == "out") {
            std::fwrite(value.data(), 1, value.size(), stdout);
            std::fflush(stdout);
        } else if (verb == "err") {
            std::fwrite(value.data(), 1, value.size(), stderr);
            std::fflush(stderr);
        } else if (verb == "fd") {
            // Whether descriptor N is open in this process (Linux).
            std::error_code ec;
            const bool open = std::filesystem::exists("/proc/self/fd/" + value, ec);
            std::fputs(open ? "open" : "closed", stdout);
            std::fflush(stdout);
        } else if (verb == "errhex") {
            for (std::size_t i = 0; i + 1 < value.size(); i += 2) {
                const char byte = static_cast<char>(std::stoi(value.substr(i, 2), nullptr, 16));
                std::fwrite(&byte, 1, 1, stderr);
            }
        } else if (verb == "flood") {
            const std::size_t total = static_cast<std::size_t>(std::stoull(value));
            const std::string chunk(4096, 'x');
            for (std::size_t done = 0; done < total; done += chunk.size()) {
                const std::size_t n = std::min(chunk.size(), total - done);
                std::fwrite(chunk.data(), 1, n, stdout);
                std::fflush(stdout);
                std::fwrite(chunk.data(), 1, n, stderr);
                std::fflush(stderr);
            }
        } else if (verb == "outn") {
            const std::size_t total = static_cast<std::size_t>(std::stoull(value));
            const std::string chunk(65536, 'x');
            for (std::size_t done = 0; done < total; done += chunk.size()) {
                std::fwrite(chunk.data(), 1, std::min(chunk.size(), total - done), stdout);
                std::fflush(stdout);
            }
        } else if (verb == "in") {
            std::size_t left =
                value.empty() ? SIZE_MAX : static_cast<std::size_t>(std::stoull(value));
            char buffer[65536];
            while (left > 0) {
                const std::size_t n = std::fread(buffer, 1, std::min(sizeof buffer, left), stdin);
                if (n == 0) break;
                left -= n;
            }
        } else if (verb == "cat") {
            char buffer[65536];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;)
                std::fwrite(buffer, 1, n, stdout);
            std::fflush(stdout);
        } else if (verb == "lines") {
            char buffer[65536];
            while (std::fgets(buffer, sizeof buffer, stdin) != nullptr) {
                std::fputs(buffer, stdout);
                std::fflush(stdout);
            }
        } else if (verb == "kill") {
            std::fflush(stdout);
            std::fflush(stderr);
#ifdef SIGKILL
            std::raise(SIGKILL);
#endif
            std::_Exit(137);
        } else if (verb == "args" || verb == "argsto") {
            FILE* f = verb == "args" ? stdout : std::fopen(value.c_str(), "wb");
            if (f == nullptr) return 90;
            for (const auto& a : args) std::fprintf(f, "%s\n", a.c_str());
            if (f != stdout) std::fclose(f);
        } else if (verb == "env") {
            const char* found = std::getenv(value.c_str());
            std::fprintf(stdout, "%s\n", found != nullptr ? found : "(unset)");
            std::fflush(stdout);
        } else if (verb == "exit") {
            std::fflush(stdout);
            std::fflush(stderr);
            return std::atoi(value.c_str());
        }
    }
    return 0;
}
