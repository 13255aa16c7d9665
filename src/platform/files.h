#pragma once
// File-system services. Paths are UTF-8 text in the platform's own form.
//
// Two rules hold for every file opened here:
// - Only regular files are read. A folder, a named pipe (FIFO), a device or
//   a socket at a path, or a link to one, is refused at once with an error,
//   never waited on: an open for reading never blocks.
// - Nothing is written through a path that already exists. Every file made
//   here is created afresh by OutputFile::create: whatever stood at its path
//   is removed first (a link is removed, never followed), then the file is
//   created exclusively without following links. A link planted at a
//   temporary name, pointing at a game file or at a file elsewhere, so
//   never gets written into.
//
// Win32: every path goes to the wide-character API (…W functions); files are
// opened sharing read, write and delete, the way other programs expect.
// POSIX: paths are passed as bytes; no locks are taken.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform {

// The separator that join_path puts between components ('\\' or '/').
char path_separator();

// True where the file system compares names ignoring letter case, so that
// two spellings of a name that differ only in case name the same file.
// Win32: true (NTFS and FAT ignore the case of at least the ASCII letters;
// callers compare so, as a folder marked case-sensitive is rare). POSIX:
// false (the native file systems compare bytes).
bool paths_ignore_case();

// `base` and `rest` joined with one separator unless `base` already ends in
// '\\' or '/' (an empty `base` gets one too). Nothing else in either text
// changes.
std::string join_path(std::string_view base, std::string_view rest);

// A relative path as the patch manifest writes it (components separated by
// '\\') in this platform's form. Win32: unchanged. POSIX: '\\' becomes '/'.
std::string native_relative_path(std::string_view manifest_path);

// The file name of a program called `stem` on this platform
// (Win32: stem + ".exe"; POSIX: stem).
std::string executable_name(std::string_view stem);

// True when the path's attributes can be read, whatever it names (a folder
// counts). Links are not followed.
bool exists(const std::string& path);

// True when the path names an existing directory, following links.
bool is_directory(const std::string& path);

// True when the path itself is a regular file: not a link (even one to a
// regular file), a folder, or a special file. Links are not followed.
// Win32: attributes without FILE_ATTRIBUTE_DIRECTORY, _REPARSE_POINT or
// _DEVICE. (Wine shows a Unix symbolic link as what it leads to.)
bool is_regular_file(const std::string& path);

// True when both paths can be examined and lead to the same file: one a
// hard link or a symbolic link to the other, or the same path twice. Links
// are followed. POSIX: the same st_dev and st_ino. Win32: the same volume
// serial number and file index (GetFileInformationByHandle).
bool same_file(const std::string& a, const std::string& b);

// The size in bytes of the file at `path`, links followed.
Result<std::uint64_t> file_size(const std::string& path);

// A complete copy of the regular file `from`, made as a new file at `to`
// through OutputFile::create (whatever stood at `to` is removed first, so a
// hard link to `from` there is unlinked, never emptied). A copy that ends
// short of the size `from` had when it was opened is a failure, never a
// success: the file shrank, or was changed, while it was copied. On any
// failure `to` is removed again. The copy is not flushed.
// POSIX: copy_file_range, falling back to read/write where the kernel or
// file system cannot; the copy gets the source's permission bits.
// Win32: CopyFileExW with COPY_FILE_FAIL_IF_EXISTS once `to` is removed (so
// it never writes into, or through, what stood there; it clones blocks where
// the volume offers it), the copy's attributes then made normal; where it
// fails, read and write through this file's InputFile and OutputFile.
Result<void> copy_file(const std::string& from, const std::string& to);

// Renames `from` to `to`, replacing an existing `to`.
// Win32: MoveFileExW with MOVEFILE_REPLACE_EXISTING. POSIX: rename.
Result<void> rename_file(const std::string& from, const std::string& to);

Result<void> remove_file(const std::string& path);

// Gives the file at `existing` a second name `to` (a hard link): no byte is
// copied, and both names lead to the same file until one is renamed over or
// removed. Fails when anything stands at `to`, and where the file system
// has no hard links (FAT32, exFAT, some network shares) or refuses this one.
// A link at `existing` is not followed: the link itself gets the name.
// POSIX: linkat without AT_SYMLINK_FOLLOW. Win32: CreateHardLinkW.
Result<void> link_file(const std::string& existing, const std::string& to);

// Creates the folder and any missing parents; an existing folder is success.
Result<void> create_directories(const std::string& path);

// Writes `bytes` to `path` as a new file (OutputFile::create: what stood
// there is removed first). `executable` makes the file runnable by its owner
// alone on POSIX (mode 0700); on Win32 it changes nothing.
Result<void> write_file(const std::string& path, std::span<const std::byte> bytes,
                        bool executable = false);

// The whole of a regular file as bytes. A file longer than `max_bytes`
// (when it is opened, or by what it turns out to hold) is refused with an
// error rather than read: where the size is not ours to choose, the bound
// keeps a huge or endless file from taking all memory.
Result<std::string> read_file(const std::string& path, std::uint64_t max_bytes = UINT64_MAX);

// Forces the file's data to stable storage (fsync / FlushFileBuffers).
Result<void> flush_file(const std::string& path);

// Forces a folder's entries (the names renamed into it) to stable storage.
// POSIX: fsync of the folder; a file system that cannot sync a folder
// (EINVAL) keeps its entries with its files, which is no failure. Win32:
// nothing to do (NTFS journals its entries; FAT's are written with the
// file's own flush).
Result<void> flush_folder(const std::string& path);

// Gives `to` the permission bits of `from` (links followed), so that a file
// made in another's place keeps what it allowed: a game file read-only
// (0444) or executable (0755) stays so. POSIX: chmod with st_mode & 07777.
// Win32: nothing (a file's rights come from its folder there).
Result<void> copy_permissions(const std::string& from, const std::string& to);

// True when `path` is a regular file that its owner may run. POSIX: a
// regular file (links followed) with the owner's execute bit. Win32: a
// regular file.
bool is_executable(const std::string& path);

// The names in `folder`, without "." and "..", in no particular order.
Result<std::vector<std::string>> list_folder(const std::string& folder);

// The user's temporary folder. Win32: GetTempPath2W where the system has it,
// else GetTempPathW. POSIX: $TMPDIR when set and not empty, else /tmp.
std::string temp_directory();

// Makes sure `path` is a folder that only the current user can reach.
// POSIX: created with mode 0700 (parents as usual); an existing one must be a
// real folder, not a link, owned by the user, without any access for group or
// others; otherwise the error says which of these fails and what the user can
// do (remove it when it is theirs; otherwise ask its owner or the
// administrator, or set TMPDIR to another folder).
// Win32: the user's temporary folder is already private to the user, so this
// only tries to create the folder and reports nothing; a folder that could not
// be made shows as a failed write into it.
Result<void> ensure_private_directory(const std::string& path);

// Which file a path names or an open file is: equal values are the same file.
// POSIX: the device and the inode. Win32: the volume's serial number and the
// file index.
struct FileId {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    bool operator==(const FileId&) const = default;
};

// The file at `path`, itself when it is a link.
Result<FileId> file_id(const std::string& path);

// A regular file opened for reading while other processes may read, write,
// rename or delete it. Closed when the object goes.
// Anything else is refused by open without blocking: POSIX opens with
// O_NONBLOCK, refuses what fstat does not show as S_ISREG (a folder with the
// system's EISDIR text, a FIFO, device or socket with a Spanish text saying
// what it is), then clears O_NONBLOCK. Win32 refuses a handle whose
// GetFileType is not FILE_TYPE_DISK (a device such as NUL, a pipe).
class InputFile {
public:
    static Result<InputFile> open(const std::string& path);

    // Reads up to buffer.size() bytes; 0 means the end of the file.
    Result<std::size_t> read(std::span<std::byte> buffer);
    // Which file this is. While it is open, no other file can be given the
    // same identity (an inode number is reused only once its file is gone),
    // and the file can still be renamed or deleted by name.
    Result<FileId> id() const;
    // The file's size when it was opened.
    std::uint64_t size_at_open() const;

private:
    // The backend's state, deleted by the backend, where it is complete; the
    // moves and the destructor are then the implicit ones.
    struct Handle;
    struct HandleDelete {
        void operator()(Handle* handle) const noexcept;
    };
    explicit InputFile(std::unique_ptr<Handle, HandleDelete> handle) : handle_(std::move(handle)) {}
    std::unique_ptr<Handle, HandleDelete> handle_;
};

// A new file created for writing, that other processes may read meanwhile.
// Closed when the object goes.
//
// create is the one way a file is made here. Whatever stands at `path` is
// removed first: a leftover file, or a link, which is removed itself and
// never followed (a hard link to a game file loses only that name). Then the
// file is created exclusively, without following a link: if anything
// appears at `path` between the two steps, create fails rather than write
// into it. A folder at `path` cannot be removed and is an error.
// POSIX: unlink, then open with O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC, mode
// 0666 (0700 when `executable`) less the umask.
// Win32: DeleteFileW, then CreateFileW with CREATE_NEW and
// FILE_FLAG_OPEN_REPARSE_POINT, so that a reparse point there is neither
// followed nor written; shared for reading. `executable` changes nothing.
class OutputFile {
public:
    static Result<OutputFile> create(const std::string& path, bool executable = false);

    // Appends all of `bytes`.
    Result<void> write(std::span<const std::byte> bytes);
    // Asks the system to start writing what was written so far to the disk,
    // without waiting for it, so that a flush to come has less to wait for.
    // A hint: failures show at the flush. POSIX (Linux): sync_file_range.
    // Win32: nothing.
    void start_writeback();
    // Closes the file now; some file systems report a failed write only here.
    Result<void> close();
    // Which file this is, while it is open.
    Result<FileId> id() const;

private:
    struct Handle;
    struct HandleDelete {
        void operator()(Handle* handle) const noexcept;
    };
    explicit OutputFile(std::unique_ptr<Handle, HandleDelete> handle)
        : handle_(std::move(handle)) {}
    std::unique_ptr<Handle, HandleDelete> handle_;
};

// `path` made absolute against the current folder, so that it means the same
// to a child program and cannot be taken for an option ("-dash").
// POSIX: the current folder joined in front of a relative path, nothing else
// changed. Win32: GetFullPathNameW.
Result<std::string> absolute_path(const std::string& path);

// The name of a folder of the current user's own inside a temporary folder
// that several users may share: `stem`, then on POSIX "-" and the user's id,
// so that users sharing /tmp each get a folder of their own (one that another
// user made first under that name is refused by ensure_private_directory).
// Win32: `stem`, since the temporary folder is the user's own.
std::string per_user_name(std::string_view stem);

}  // namespace platform
