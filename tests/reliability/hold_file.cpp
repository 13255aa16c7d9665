// Holds one file open the way a running game holds its data files, until its
// standard input closes (the test that started it closes its end).
//
//   hm2_hold_file PATH none|read
//
// "none" shares nothing with other programs; "read" lets them read but not
// write, rename or delete. Prints "held" and a line feed once the file is
// open, or "error N" with the GetLastError code and exits with 1.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fputs("usage: hm2_hold_file PATH none|read\n", stderr);
        return 2;
    }
    const DWORD share = std::wcscmp(argv[2], L"read") == 0 ? FILE_SHARE_READ : 0;
    const HANDLE file = ::CreateFileW(argv[1], GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::printf("error %lu\n", ::GetLastError());
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    char byte;
    DWORD got = 0;
    while (::ReadFile(input, &byte, 1, &got, nullptr) && got > 0) {
    }
    ::CloseHandle(file);
    return 0;
}
