#include "platform/files.h"

#include <gtest/gtest.h>

#include "platform/os_error.h"
#include "support/test_support.h"

namespace platform {
namespace {

using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;

TEST(JoinPath, AddsOneSeparatorOnlyWhereNeeded) {
    const std::string s(1, path_separator());
    EXPECT_EQ(join_path("a", "b"), "a" + s + "b");
    EXPECT_EQ(join_path("a\\", "b"), "a\\b");
    EXPECT_EQ(join_path("a/", "b"), "a/b");
    EXPECT_EQ(join_path("", "b"), s + "b");
    EXPECT_EQ(join_path("C:/x/../y", "z"), "C:/x/../y" + s + "z");
}

TEST(OsError, SystemTextThenCode) {
    const std::string text = os_error_text(2);
    EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
    EXPECT_GT(text.size(), std::string(" (os error 2)").size());
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(Files, CopyRenameRemoveReplaceWhatIsThere) {
    TempDir dir;
    const std::string a = dir / "a", b = dir / "b", c = dir / "c";
    std::string big(3u << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
    write_bytes(a, big);
    write_bytes(b, "old and longer than nothing");
    ASSERT_TRUE(copy_file(a, b));
    EXPECT_EQ(read_bytes(b), big);
    write_bytes(c, "c");
    ASSERT_TRUE(rename_file(c, b));
    EXPECT_EQ(read_bytes(b), "c");
    EXPECT_FALSE(exists(c));
    ASSERT_TRUE(remove_file(b));
    EXPECT_FALSE(exists(b));
    EXPECT_FALSE(remove_file(b));
    EXPECT_FALSE(copy_file(dir / "missing", b));
    EXPECT_FALSE(exists(b));
}

TEST(Files, ExistenceAndDirectoryTests) {
    TempDir dir;
    write_bytes(dir / "file", "x");
    EXPECT_TRUE(exists(dir / "file"));
    EXPECT_TRUE(exists(dir.path()));
    EXPECT_FALSE(exists(dir / "none"));
    EXPECT_TRUE(is_directory(dir.path()));
    EXPECT_FALSE(is_directory(dir / "file"));
    EXPECT_FALSE(is_directory(dir / "none"));
    ASSERT_TRUE(create_directories(dir / "x/y/z"));
    EXPECT_TRUE(is_directory(dir / "x/y/z"));
    EXPECT_TRUE(create_directories(dir / "x/y/z"));
    EXPECT_FALSE(create_directories(dir / "file/sub"));
}

TEST(Files, WriteReadAndNonAsciiNames) {
    TempDir dir;
    const std::string folder = dir / "Жук 日本 ñ";
    ASSERT_TRUE(create_directories(folder));
    const std::string path = join_path(folder, "archivo ü");
    const std::string bytes = std::string("a\0b\r\n", 5);
    ASSERT_TRUE(write_file(path, std::as_bytes(std::span(bytes.data(), bytes.size()))));
    const auto back = read_file(path);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, bytes);
    EXPECT_EQ(file_size(path).value_or(0), 5u);
    EXPECT_TRUE(flush_file(path));
    EXPECT_FALSE(read_file(folder + "-missing"));
}

TEST(Files, InputFileReadsInChunksToTheEnd) {
    TempDir dir;
    write_bytes(dir / "f", std::string(100000, 'q'));
    auto file = InputFile::open(dir / "f");
    ASSERT_TRUE(file) << file.error();
    std::byte buffer[65536];
    std::size_t total = 0, reads = 0;
    for (;;) {
        auto n = file->read(buffer);
        ASSERT_TRUE(n);
        if (*n == 0) break;
        total += *n;
        ++reads;
    }
    EXPECT_EQ(total, 100000u);
    EXPECT_GE(reads, 2u);
    EXPECT_FALSE(InputFile::open(dir / "missing"));
}

}  // namespace
}  // namespace platform
