#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

/// Drive C:, a host directory. No path leads out of it, by "..", a link or otherwise.
///
/// Either slash separates, "c:" may lead, and a relative path starts at the root. Names match without
/// regard to case. A call that fails leaves the reason in `errno`. Nothing here waits or switches.
namespace pc {

/// An open file, closed when it goes out of scope.
///
/// In text mode "\n" is written as CR LF, CR LF is read as "\n", and a Ctrl-Z that ends the file is
/// dropped. Offsets and sizes are bytes on disk. A failure sticks: `flush`, `commit` and `close` report
/// any write that was lost before them, so a run of writes needs one check, at its end.
class File {
 public:
  File();
  File(File&&) noexcept;
  File& operator=(File&&) noexcept;
  ~File();

  explicit operator bool() const { return state_ != nullptr; }

  /// The next byte, or -1 at the end or on failure.
  int get();
  size_t read(std::span<uint8_t> into);

  /// The next line with its "\n", if it has one. Of a longer line, the next `limit` bytes.
  std::optional<std::string> read_line(size_t limit = SIZE_MAX);

  bool put(char c);
  bool write(std::string_view text);
  bool write(std::span<const uint8_t> bytes);
  [[gnu::format(printf, 2, 3)]] bool printf(const char* format, ...);

  bool seek(int64_t offset);
  bool seek_end();
  int64_t tell() const;
  int64_t size();
  bool truncate(int64_t size);

  /// From now on reads and writes translate as in binary, or as in text: what DOS's setmode does to an
  /// open file. Bytes already written keep the form that they were written in.
  void set_binary(bool binary);

  /// Whether a read or a write has failed. The end of the file is no failure.
  bool failed() const;

  /// Hands what is buffered to the host.
  bool flush();

  /// Puts the file on the disk. It comes before a peer is told that anything is stored.
  bool commit();
  bool close();

  /// As it was given to `open`.
  const std::string& path() const;

  struct State;
  explicit File(std::unique_ptr<State> state);

 private:
  std::unique_ptr<State> state_;
};

/// The mode is that of fopen: "r", "w" or "a", then any of "+", "b" (binary; text is the default, and
/// "t" says so), "x" (fail if the file exists, atomically) and "p" (create it for the owner only).
File open(std::string_view path, std::string_view mode);

/// A nameless file in that directory, open for update and gone when it is closed.
File open_temporary(std::string_view directory, bool binary);

struct FileInfo {
  std::string name;  ///< the last component, spelt as on the disk
  bool is_directory = false;
  int64_t size = 0;
  std::time_t modified = 0;
  int64_t modified_ns = 0;  ///< since 1970, for telling which of two files is the newer
};

std::optional<FileInfo> file_info(std::string_view path);
bool same_file(std::string_view a, std::string_view b);

/// The entries that the last component matches, with "*" and "?" as under DOS, sorted by name.
/// "." and ".." are not among them.
std::vector<FileInfo> find_files(std::string_view pattern);

bool remove_file(std::string_view path);
bool make_directory(std::string_view path);
bool remove_directory(std::string_view path);

/// Fails when the target exists.
bool rename_file(std::string_view from, std::string_view to);

/// Commits and closes the work file and gives it the target's name, in one step that a crash cannot
/// split. On failure the target is as it was and the work file is gone.
bool replace(File work, std::string_view target);

struct DriveSpace {
  uint64_t free = 0;
  uint64_t total = 0;
};
DriveSpace drive_space();

struct OpenFile {
  std::string path;
  int64_t size = 0;
  int64_t position = 0;
  bool reads = false;
  bool writes = false;
};
std::vector<OpenFile> open_files();

/// Hands what every open file holds in its buffer to the host, as the end of the program does.
void flush_files();

/// Makes that host directory the drive, in place of PC_DRIVE.
bool mount_drive(const std::string& host_directory);

/// For tests: the disk is full after that many more bytes. No value makes room again.
void fail_writes_after(std::optional<size_t> bytes);

}  // namespace pc
