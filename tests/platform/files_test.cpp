/*
 * Exercises the file layer on real files: joining paths, copying, renaming, linking, reading
 * within a bound, and creating files over whatever is in the way. Each test that touches the disk
 * builds its files in its own TempDir, calls the platform function, then checks both the returned
 * Result and what is left on disk, since a failed call must not leave a partial target. Symbolic
 * links, FIFOs and device paths are tested only where the system has them, under HM2_TEST_POSIX.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/os_error.h"
#include "platform/volume.h"
#include "support/test_support.h"

namespace platform {
namespace {

using testing_support::file_exists;
using testing_support::read_bytes;
using testing_support::separate_regular_file;
using testing_support::TempDir;
using testing_support::write_bytes;

TEST(JoinPath, AddsOneSeparatorOnlyWhereNeeded) {
    // The separator is taken from the platform, so the same expectations hold on each system. A
    // folder that already ends in either slash gets no second one, an empty folder yields a
    // leading separator, and ".." is left unresolved.
    const std::string s(1, path_separator());
    EXPECT_EQ(join_path("a", "b"), "a" + s + "b");
    EXPECT_EQ(join_path("a\\", "b"), "a\\b");
    EXPECT_EQ(join_path("a/", "b"), "a/b");
    EXPECT_EQ(join_path("", "b"), s + "b");
    EXPECT_EQ(join_path("C:/x/../y", "z"), "C:/x/../y" + s + "z");
}

TEST(OsError, SystemTextThenCode) {
    // Code 2 means a missing file on both Windows and POSIX systems. The wording depends on the
    // system and its language, so only the suffix and the presence of some text before it are
    // checked.
    const std::string text = os_error_text(2);
    EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
    EXPECT_GT(text.size(), std::string(" (os error 2)").size());
    // Windows ends its system messages with a line break, which has to be gone before the code is
    // appended.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(Files, CopyRenameRemoveReplaceWhatIsThere) {
    TempDir dir;
    const std::string a = dir / "a", b = dir / "b", c = dir / "c";
    std::string big(3u << 20, '\0');
    // The i / 4096 term shifts the pattern by one at each 4096-byte block: byte 0 is 0 and byte
    // 4096 is 1. Without it each block would be the same, and a copy that repeated or swapped
    // neighbouring blocks would pass.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
    write_bytes(a, big);
    // The target exists beforehand, so the copy has to replace it, as the rename further down
    // does.
    write_bytes(b, "old and longer than nothing");
    ASSERT_TRUE(copy_file(a, b));
    EXPECT_EQ(read_bytes(b), big);
    write_bytes(c, "c");
    ASSERT_TRUE(rename_file(c, b));
    EXPECT_EQ(read_bytes(b), "c");
    EXPECT_FALSE(exists(c));
    ASSERT_TRUE(remove_file(b));
    EXPECT_FALSE(exists(b));
    // Removing a file that is already gone is reported as a failure, not taken as done.
    EXPECT_FALSE(remove_file(b));
    EXPECT_FALSE(copy_file(dir / "missing", b));
    EXPECT_FALSE(exists(b));
}

// A second name leads to the same file, whose bytes and identity it shares;
// nothing is written through it, and a name that is taken is refused. The
// folder's probe for links says yes here (every file system the tests run
// on takes them) and leaves no file behind.
TEST(Files, ASecondNameIsTheSameFile) {
    TempDir dir;
    // The space, the quotes and the non-ASCII letter check that the path reaches the system
    // unchanged.
    const std::string a = dir / "a ñ 'b'", b = dir / "b.gamebak", c = dir / "c";
    write_bytes(a, "the original");
    ASSERT_TRUE(link_file(a, b));
    EXPECT_TRUE(same_file(a, b));
    EXPECT_EQ(file_id(a).value(), file_id(b).value());
    EXPECT_EQ(read_bytes(b), "the original");
    write_bytes(c, "taken");
    EXPECT_FALSE(link_file(a, c));
    EXPECT_EQ(read_bytes(c), "taken");
    EXPECT_FALSE(link_file(dir / "missing", dir / "d"));
    EXPECT_FALSE(exists(dir / "d"));
    // Renaming another file over one name leaves the other with the bytes.
    ASSERT_TRUE(rename_file(c, a));
    EXPECT_EQ(read_bytes(b), "the original");
    // The name `a` now leads to the file that was `c`, while `b` still holds the original. A
    // rename swaps the name and does not write into the old file.
    EXPECT_FALSE(same_file(a, b));

    // The Result says whether the probe could run, and the bool inside it whether links are taken.
    // A missing folder is therefore an error, not a "no".
    const auto links = makes_links(dir.path(), ".probe-", ".probe");
    ASSERT_TRUE(links) << links.error();
    EXPECT_TRUE(*links);
    // Two entries remain, `a` and `b`: `c` was renamed away, and a leftover probe file would make
    // it three.
    EXPECT_EQ(list_folder(dir.path()).value().size(), 2u);
    EXPECT_FALSE(makes_links(dir / "missing", ".probe-", ".probe"));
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
    // Creating folders that already exist succeeds, so callers need not check first. A regular
    // file in the middle of the path is a failure.
    EXPECT_TRUE(create_directories(dir / "x/y/z"));
    EXPECT_FALSE(create_directories(dir / "file/sub"));
}

TEST(Files, WriteReadAndNonAsciiNames) {
    TempDir dir;
    const std::string folder = dir / "Жук 日本 ñ";
    ASSERT_TRUE(create_directories(folder));
    const std::string path = join_path(folder, "archivo ü");
    // The length is given because the literal holds a NUL. The count of 5 also shows that the CR
    // LF pair is written and read without translation.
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
        // A read of zero bytes marks the end of the file; a failure comes through the Result
        // instead.
        if (*n == 0) break;
        total += *n;
        ++reads;
    }
    EXPECT_EQ(total, 100000u);
    // 100000 bytes do not fit the 65536-byte buffer, so at least two reads are needed. The exact
    // number is left open because a read may return less than was asked for.
    EXPECT_GE(reads, 2u);
    EXPECT_FALSE(InputFile::open(dir / "missing"));
}

TEST(Files, SameFileAndRegularFile) {
    TempDir dir;
    write_bytes(dir / "a", "a");
    testing_support::hard_link(dir / "a", dir / "hard");
    // The copy holds the same byte as `a`, so same_file can tell them apart only by identity, not
    // by content.
    write_bytes(dir / "copy", "a");
    EXPECT_TRUE(same_file(dir / "a", dir / "a"));
    EXPECT_TRUE(same_file(dir / "a", dir / "hard"));
    EXPECT_FALSE(same_file(dir / "a", dir / "copy"));
    EXPECT_FALSE(same_file(dir / "a", dir / "none"));
    // A path that leads nowhere is not the same file even as itself.
    EXPECT_FALSE(same_file(dir / "none", dir / "none"));
    EXPECT_TRUE(is_regular_file(dir / "a"));
    EXPECT_TRUE(is_regular_file(dir / "hard"));
    EXPECT_FALSE(is_regular_file(dir.path()));
    EXPECT_FALSE(is_regular_file(dir / "none"));
#ifdef HM2_TEST_POSIX
    testing_support::symbolic_link(dir / "a", dir / "link");
    testing_support::make_fifo(dir / "fifo");
    // same_file follows a symbolic link to its target, while is_regular_file looks at the link
    // itself and says no.
    EXPECT_TRUE(same_file(dir / "link", dir / "a"));
    EXPECT_FALSE(is_regular_file(dir / "link"));
    EXPECT_FALSE(is_regular_file(dir / "fifo"));
#endif
}

// Every way a file is made (OutputFile::create, write_file, copy_file)
// makes a new file: whatever stood at the path is removed, a link there is
// never followed, and a folder there is an error that leaves it be.
TEST(Files, MadeAfreshWithoutFollowingWhatStoodThere) {
    // Each maker runs against each leftover, so a new way of making files needs only one more row.
    // All of them produce "new", the same content as the source, so that one set of checks serves
    // them all.
    struct Maker {
        const char* name;
        std::function<Result<void>(const std::string& to, const std::string& source)> make;
    };
    const std::vector<Maker> makers = {
        {"OutputFile",
         [](const std::string& to, const std::string&) -> Result<void> {
             auto file = OutputFile::create(to);
             if (!file) return fail(file.error());
             const std::string text = "new";
             // A failed write is returned before close, so its error is not hidden by the result
             // of closing.
             if (auto r = file->write(std::as_bytes(std::span(text.data(), text.size()))); !r)
                 return r;
             return file->close();
         }},
        {"write_file",
         [](const std::string& to, const std::string&) {
             const std::string text = "new";
             return write_file(to, std::as_bytes(std::span(text.data(), text.size())));
         }},
        {"copy_file",
         [](const std::string& to, const std::string& source) { return copy_file(source, to); }},
    };
    struct Leftover {
        const char* name;
        std::function<void(const TempDir&, const std::string& to)> plant;
        // Says whether the maker is expected to succeed over this leftover; only the folder makes
        // it fail.
        bool made;
    };
    const std::vector<Leftover> leftovers = {
        {"nothing", [](const TempDir&, const std::string&) {}, true},
        {"an older, longer file",
         [](const TempDir&, const std::string& to) { write_bytes(to, "an older and longer file"); },
         true},
        {"a hard link to the source",
         [](const TempDir& dir, const std::string& to) {
             // Opening this path and truncating it would empty the source before it was copied,
             // since both names share one file.
             testing_support::hard_link(dir / "source", to);
         },
         true},
        {"a hard link to a file elsewhere",
         [](const TempDir& dir, const std::string& to) {
             // Writing in place here would change the file elsewhere through its second name.
             testing_support::hard_link(dir / "elsewhere", to);
         },
         true},
#ifdef HM2_TEST_POSIX
        {"a link to the source",
         [](const TempDir& dir, const std::string& to) {
             testing_support::symbolic_link(dir / "source", to);
         },
         true},
        {"a link to a file elsewhere",
         [](const TempDir& dir, const std::string& to) {
             testing_support::symbolic_link(dir / "elsewhere", to);
         },
         true},
        {"a link to where a file could be made",
         [](const TempDir& dir, const std::string& to) {
             // Nothing exists at "made" yet. Creating a file through this link would put it there
             // instead of at `to`, which the last check in the loop would show.
             testing_support::symbolic_link(dir / "made", to);
         },
         true},
        {"a FIFO", [](const TempDir&, const std::string& to) { testing_support::make_fifo(to); },
         true},
#endif
        {"a folder",
         [](const TempDir&, const std::string& to) { ASSERT_TRUE(create_directories(to)); }, false},
    };
    for (const auto& maker : makers) {
        for (const auto& leftover : leftovers) {
            SCOPED_TRACE(std::string(maker.name) + " over " + leftover.name);
            // A new folder for each pair keeps one maker's result from becoming the next one's
            // leftover.
            TempDir dir;
            write_bytes(dir / "source", "new");
            write_bytes(dir / "elsewhere", "not to be touched");
            const std::string to = dir / "made here";
            leftover.plant(dir, to);
            const auto r = maker.make(to, dir / "source");
            EXPECT_EQ(bool(r), leftover.made) << (r ? "" : r.error());
            if (leftover.made) {
                // The content alone proves nothing, because a link to the source would also read
                // "new". The target has to be a regular file of its own.
                EXPECT_TRUE(separate_regular_file(to, dir / "source"));
                EXPECT_EQ(read_bytes(to), "new");
            } else {
                EXPECT_TRUE(is_directory(to));
            }
            // These checks also run when the maker failed, so a refused call must leave the other
            // files alone too.
            EXPECT_EQ(read_bytes(dir / "source"), "new");
            EXPECT_EQ(read_bytes(dir / "elsewhere"), "not to be touched");
            EXPECT_FALSE(file_exists(dir / "made"));
        }
    }
}

// Only regular files are read, and anything else is refused at once: a
// FIFO without a writer, or a device that never ends, must not block.
TEST(Files, OnlyRegularFilesAreRead) {
    TempDir dir;
    struct Case {
        const char* what;
        std::string path;
        std::string error;  // exact, or empty for the system's text
    };
    // The folder's refusal is worded by the system, so its text is left empty and only the code
    // suffix is looked for.
    std::vector<Case> cases = {{"a folder", dir.path(), ""}};
#ifdef HM2_TEST_POSIX
    testing_support::make_fifo(dir / "fifo");
    // The link is followed when reading, and it is the device behind it that gets refused.
    testing_support::symbolic_link("/dev/zero", dir / "zero");
    cases.push_back(
        {"a FIFO", dir / "fifo", "es una tubería con nombre (FIFO), no un archivo normal"});
    cases.push_back(
        {"a link to /dev/zero", dir / "zero", "es un dispositivo, no un archivo normal"});
    cases.push_back({"/dev/null", "/dev/null", "es un dispositivo, no un archivo normal"});
#else
    cases.push_back({"NUL", "NUL", "es un dispositivo, no un archivo normal"});
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // InputFile::open, read_file and copy_file must all refuse a path with the same text, so
        // the comparison is shared.
        const auto expect_refused = [&](const std::string& error) {
            if (c.error.empty()) {
                EXPECT_NE(error.find(" (os error "), std::string::npos) << error;
            } else {
                EXPECT_EQ(error, c.error);
            }
        };
        const auto in = InputFile::open(c.path);
        ASSERT_FALSE(in);
        expect_refused(in.error());
        const auto whole = read_file(c.path);
        ASSERT_FALSE(whole);
        expect_refused(whole.error());
        const auto copy = copy_file(c.path, dir / "copy");
        ASSERT_FALSE(copy);
        expect_refused(copy.error());
        // The source is refused before any target is left behind.
        EXPECT_FALSE(exists(dir / "copy"));
    }
}

TEST(Files, ReadFileRefusesMoreThanItsBound) {
    TempDir dir;
    write_bytes(dir / "ten", "0123456789");
    // The bound is inclusive: ten bytes pass with a bound of 10 and fail with 9. The error names
    // the bound, not the size of the file.
    EXPECT_EQ(read_file(dir / "ten", 10).value_or("!"), "0123456789");
    const auto r = read_file(dir / "ten", 9);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "el archivo pasa de 9 bytes");
}

// A copy that ends short of the size the source had when it was opened is a
// failure. A sysfs attribute shows it for real: its size says a page, its
// content is a few bytes. (Under Wine the same file is seen on drive Z:.)
TEST(Files, ACopyThatEndsShortOfTheSourceSizeFails) {
#ifdef HM2_TEST_POSIX
    const std::string source = "/sys/kernel/uevent_seqnum";
#else
    const std::string source = "Z:\\sys\\kernel\\uevent_seqnum";
#endif
    const auto size = file_size(source);
    const auto content = read_file(source);
    // The test needs a file whose stated size exceeds its content. Where the system offers none,
    // it is skipped rather than failed.
    if (!size || !content || content->size() >= *size)
        GTEST_SKIP() << source << " is not there, or holds what its size says";
    TempDir dir;
    const auto r = copy_file(source, dir / "copy");
    ASSERT_FALSE(r);
    // The number of bytes copied is left unchecked between the two parts, because the attribute's
    // content can change between reads.
    EXPECT_TRUE(r.error().starts_with("copia incompleta (")) << r.error();
    EXPECT_TRUE(r.error().ends_with(" de " + std::to_string(*size) +
                                    " bytes): el archivo cambió mientras se copiaba"))
        << r.error();
    // The short copy is removed, so it cannot be mistaken for a whole one.
    EXPECT_FALSE(exists(dir / "copy"));
}

}  // namespace
}  // namespace platform
