/*
 * Implements open files with one buffer each, over a host descriptor. Reads take bytes out of the
 * buffer and translate them on the way out; writes translate first and leave the result pending
 * until the buffer fills or something flushes it. `begin_writing` and `fill` switch the buffer
 * between the two uses, and the first error stays in the state for later calls to report. Each
 * state lists itself in `open_states`, through which `flush_files` and `open_files` reach it.
 * `replace` combines commit, close and rename to swap in a finished file.
 */
#include <fcntl.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <list>

#include "platform/drive.h"
#include "platform/drive_path.h"
#include "platform/wiring.h"

namespace pc {
namespace {

constexpr char end_of_text = 0x1A;
constexpr size_t buffer_size = 32 * 1024;

struct Mode {
  bool reads = false;
  bool writes = false;
  bool appends = false;
  bool text = true;
};

// Shared by all files and counted down in `write_to_host`; without a value there is no limit.
std::optional<size_t> room_on_disk;

/// Never destroyed, since a global `File` may outlive any other global.
std::list<File::State*>& open_states() {
  static auto* states = new std::list<File::State*>;
  return *states;
}

}  // namespace

/// The buffer holds either bytes read ahead or bytes still to be written, never both.
struct File::State {
  Descriptor descriptor;
  std::string path;
  Mode mode;
  bool name_is_new = false;  ///< its directory entry has not been committed
  int error = 0;             ///< the first failure

  int64_t buffer_offset = 0;  ///< where in the file the buffer begins
  size_t next = 0;            ///< the next byte to read
  size_t filled = 0;          ///< bytes read into the buffer
  size_t pending = 0;         ///< bytes waiting to be written
  char buffer[buffer_size];

  // The list holds this object's address, so a state must never move. `File` moves only the
  // pointer to it.
  std::list<State*>::iterator listed = open_states().insert(open_states().end(), this);

  State(Descriptor opened, std::string_view given_path, Mode given_mode)
      : descriptor(std::move(opened)), path(given_path), mode(given_mode) {}

  // A failure of this last flush is reported to nobody, so a writer that cares calls `close`
  // first. After `close` nothing is pending and the flush does nothing.
  ~State() {
    const int reason = errno;
    flush();
    open_states().erase(listed);
    errno = reason;
  }

  // One of `next` and `pending` is always zero. A buffer that begins at 1000 gives 1300 after 300
  // bytes were read from it, or 1020 with 20 bytes waiting.
  int64_t position() const { return buffer_offset + static_cast<int64_t>(next + pending); }

  // Returns false and puts the first reason back into `errno`, so callers can return its result
  // directly.
  bool fail(int reason) {
    if (error == 0) error = reason;
    return healthy();
  }

  bool healthy() const {
    if (error != 0) errno = error;
    return error == 0;
  }

  int64_t size_on_host() const {
    struct stat status;
    return fstat(descriptor.get(), &status) == 0 ? status.st_size : -1;
  }

  // Forgets what was read ahead. Pending bytes must have been flushed before, or they would be
  // written at the new offset.
  void move_to(int64_t offset) {
    buffer_offset = offset;
    next = filled = 0;
  }

  bool write_to_host(const char* bytes, size_t count) {
    while (count > 0) {
      // A limit can split a write: of 100 bytes with room for 60, 60 are written and the next
      // round fails with `ENOSPC`, as on a disk that fills up.
      const size_t allowed = std::min(count, room_on_disk.value_or(count));
      if (allowed == 0) return fail(ENOSPC);
      // In append mode the host chooses the end of the file for each write, and `buffer_offset`
      // only keeps count.
      const ssize_t written = mode.appends ? ::write(descriptor.get(), bytes, allowed)
                                           : pwrite(descriptor.get(), bytes, allowed, buffer_offset);
      if (written < 0 && errno == EINTR) continue;
      // A write of zero bytes is taken for a full disk, since trying again could loop for ever.
      if (written <= 0) return fail(written < 0 ? errno : ENOSPC);
      if (room_on_disk) *room_on_disk -= static_cast<size_t>(written);
      buffer_offset += written;
      bytes += written;
      count -= static_cast<size_t>(written);
    }
    return true;
  }

  bool flush() {
    // The count is cleared before the attempt, so bytes that failed are dropped and not tried
    // again by a later flush or by the destructor.
    if (pending > 0) write_to_host(buffer, std::exchange(pending, 0));
    return healthy();
  }

  /// Nothing is written after a failure, so a file may be short but never has a hole.
  bool begin_writing() {
    if (!mode.writes) return fail(EBADF);
    if (!healthy()) return false;
    // Turns a reading buffer into a writing one. If 10 of 4096 buffered bytes were taken, the
    // write starts at offset 10 and the rest of the read-ahead is forgotten; an appending file
    // goes to its end instead.
    if (pending == 0) move_to(mode.appends ? size_on_host() : position());
    return true;
  }

  bool append(std::string_view bytes) {
    while (!bytes.empty()) {
      // Flushes only when more bytes arrive for a full buffer, so a write that just fills it makes
      // no host call yet.
      if (pending == buffer_size && !flush()) return false;
      const size_t count = bytes.copy(buffer + pending, buffer_size - pending);
      pending += count;
      bytes.remove_prefix(count);
    }
    return true;
  }

  /// Reads on, keeping what has not been taken. False when nothing more came.
  bool fill() {
    if (!mode.reads) return fail(EBADF);
    // Pending bytes must reach the host first, both because the buffer is about to be reused and
    // so that the read sees them.
    flush();
    const size_t kept = filled - next;
    std::memmove(buffer, buffer + next, kept);
    move_to(position());
    filled = kept;
    ssize_t count;
    do {
      count = pread(descriptor.get(), buffer + kept, buffer_size - kept,
                    buffer_offset + static_cast<int64_t>(kept));
    } while (count < 0 && errno == EINTR);
    if (count < 0) return fail(errno);
    filled += static_cast<size_t>(count);
    return count > 0;
  }

  // While writes are pending, `next` and `filled` are both zero, so a read after a write ends up
  // in `fill`, which flushes.
  bool has_byte() { return next < filled || fill(); }

  int get() {
    if (!has_byte()) return -1;
    // Copied out first, because the look-ahead below may refill the buffer and overwrite it.
    const char c = buffer[next++];
    // The look-ahead works across a buffer's end. A CR without an LF after it is returned as it
    // stands.
    if (mode.text && c == '\r' && has_byte() && buffer[next] == '\n') return buffer[next++];
    // The mark counts as the end only when nothing follows it; in the middle of a file it is data.
    if (mode.text && c == end_of_text && !has_byte()) return -1;
    // Without the cast, byte 0xFF would come out as -1 where `char` is signed and look like the
    // end.
    return static_cast<unsigned char>(c);
  }

  /// Takes buffered bytes that need no translation, up to a line's end at most if that is asked for.
  std::string_view take_plain(size_t limit, bool within_line) {
    // The view points into the buffer and must be used before the next read or write. It never
    // refills, so it may be empty.
    const char* first = buffer + next;
    size_t count = std::min(filled - next, limit);
    // Each search shortens `count`, so the nearest stop wins whatever the order. The stopping byte
    // stays in the buffer for `get` to translate.
    const auto stop_at = [&](char c) {
      if (const void* found = std::memchr(first, c, count)) count = static_cast<const char*>(found) - first;
    };
    if (within_line) stop_at('\n');
    if (mode.text) {
      stop_at('\r');
      stop_at(end_of_text);
    }
    next += count;
    return {first, count};
  }

  /// What is appended after an old editor's end mark would otherwise turn that mark into data.
  void drop_end_mark() {
    const int64_t size = size_on_host();
    char last = 0;
    if (size > 0 && pread(descriptor.get(), &last, 1, size - 1) == 1 && last == end_of_text &&
        ftruncate(descriptor.get(), size - 1) != 0)
      fail(errno);
  }
};

File::File() = default;
File::File(std::unique_ptr<State> state) : state_(std::move(state)) {}
File::File(File&&) noexcept = default;
File& File::operator=(File&&) noexcept = default;
// The special members are defined here because deleting the state needs its full type, which the
// header does not have.
File::~File() = default;

int File::get() { return state_ ? state_->get() : -1; }

size_t File::read(std::span<uint8_t> into) {
  size_t count = 0;
  while (count < into.size()) {
    const int c = get();
    if (c < 0) break;
    into[count++] = static_cast<uint8_t>(c);
    // `get` has refilled the buffer if needed and dealt with one translated byte; the plain run
    // after it is copied in one go. Its success also proves that `state_` is not null.
    const std::string_view run = state_->take_plain(into.size() - count, false);
    std::memcpy(into.data() + count, run.data(), run.size());
    count += run.size();
  }
  return count;
}

std::optional<std::string> File::read_line(size_t limit) {
  std::string line;
  // With a limit of 4, "abcdef\n" comes back as "abcd" and then "ef\n". A limit of 0 gives
  // nothing, just as the end of the file does.
  while (line.size() < limit) {
    const int c = get();
    if (c < 0) break;
    line += static_cast<char>(c);
    if (c == '\n') break;
    line += state_->take_plain(limit - line.size(), true);
  }
  if (line.empty()) return std::nullopt;
  return line;
}

void File::set_binary(bool binary) {
  // Takes effect at once even for bytes read ahead, since the buffer holds them untranslated.
  if (state_) state_->mode.text = !binary;
}

bool File::put(char c) { return write(std::string_view(&c, 1)); }

bool File::write(std::string_view text) {
  // True means only that the text was accepted into the buffer; a host error may surface at a
  // later flush.
  if (!state_ || !state_->begin_writing()) return false;
  if (state_->mode.text) {
    // "a\nb" is stored as the four bytes a, CR, LF, b. A CR that is already in the text is kept,
    // so "\r\n" becomes CR CR LF.
    for (size_t end; (end = text.find('\n')) != text.npos; text.remove_prefix(end + 1)) {
      if (!state_->append(text.substr(0, end)) || !state_->append("\r\n")) return false;
    }
  }
  return state_->append(text);
}

bool File::write(std::span<const uint8_t> bytes) {
  return write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool File::printf(const char* format, ...) {
  if (!state_) return false;
  va_list arguments;
  va_start(arguments, format);
  char* text = nullptr;
  const int length = vasprintf(&text, format, arguments);
  va_end(arguments);
  if (length < 0) return state_->fail(ENOMEM);
  const bool written = write(std::string_view(text, static_cast<size_t>(length)));
  std::free(text);
  return written;
}

bool File::seek(int64_t offset) {
  if (!state_) return false;
  // A bad offset is refused without marking the file as failed, unlike a host error.
  if (offset < 0) {
    errno = EINVAL;
    return false;
  }
  const bool flushed = state_->flush();
  // Moves even when the flush failed. In append mode this affects reads only, as `begin_writing`
  // goes back to the end.
  state_->move_to(offset);
  return flushed;
}

bool File::seek_end() { return seek(size()); }

int64_t File::tell() const { return state_ ? state_->position() : -1; }

int64_t File::size() {
  if (!state_) return -1;
  // Pending bytes are not in the host's figure until they are flushed.
  state_->flush();
  return state_->size_on_host();
}

bool File::truncate(int64_t size) {
  if (!state_) return false;
  // It also serves to take back a write that failed, so an earlier failure does not stop it.
  state_->flush();
  // Drops the read-ahead, which may hold bytes that are about to be cut off. The position stays,
  // even beyond the new end.
  state_->move_to(state_->position());
  return ftruncate(state_->descriptor.get(), size) == 0 || state_->fail(errno);
}

bool File::failed() const { return !state_ || state_->error != 0; }

bool File::flush() { return state_ && state_->flush(); }

bool File::commit() {
  if (!flush()) return false;
  if (fdatasync(state_->descriptor.get()) != 0) return state_->fail(errno);
  // The data alone is not enough for a new file, because its directory entry could still be lost
  // in a crash. The flag is cleared so that this is done once.
  if (std::exchange(state_->name_is_new, false)) {
    const auto place = locate(state_->path);
    if (place && !commit_directory(*place)) return state_->fail(errno);
  }
  return true;
}

bool File::close() {
  if (!state_) return false;
  // The `File` is empty from here on, even if closing fails. The local pointer destroys the state
  // on return, and its destructor preserves `errno`.
  const auto state = std::move(state_);
  state->flush();
  // Released first, so that the destructor does not close the same number again. On Linux the
  // descriptor is gone even after `EINTR`.
  if (::close(state->descriptor.release()) != 0 && errno != EINTR) return state->fail(errno);
  return state->healthy();
}

const std::string& File::path() const {
  static const std::string none;
  return state_ ? state_->path : none;
}

File open(std::string_view path, std::string_view mode) {
  const auto has = [&](char letter) { return mode.find(letter) != mode.npos; };
  // "r" only reads and "w" or "a" only writes, unless "+" adds the other: "a+b" reads, writes,
  // appends and does not translate.
  const Mode wanted{
      .reads = has('r') || has('+'), .writes = !has('r') || has('+'), .appends = has('a'), .text = !has('b')};
  const auto place = has('r') ? locate_existing(path) : locate(path);
  if (!place) return {};
  // The host would open a directory for reading without complaint, so it is refused here.
  if (place->status && S_ISDIR(place->status->st_mode)) {
    errno = EISDIR;
    return {};
  }

  // Without O_NONBLOCK a FIFO put there since the look-up would stop the program.
  int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  // Appending opens for reading too, because `drop_end_mark` has to look at the last byte.
  flags |= !wanted.writes ? O_RDONLY : wanted.reads || wanted.appends ? O_RDWR : O_WRONLY;
  if (has('w')) flags |= O_CREAT | O_TRUNC;
  if (has('a')) flags |= O_CREAT | O_APPEND;
  if (has('x')) flags |= O_EXCL;
  Descriptor descriptor(openat(place->directory, place->name.c_str(), flags, has('p') ? 0600 : 0666));
  if (!descriptor) return {};

  auto state = std::make_unique<File::State>(std::move(descriptor), path, wanted);
  state->name_is_new = !place->status;
  // Must precede the move to the end, as it may shorten the file by one byte.
  if (wanted.appends && wanted.text) state->drop_end_mark();
  // Makes `tell` right before the first write. With "a+" reading starts at 0 instead.
  if (wanted.appends && !wanted.reads) state->move_to(state->size_on_host());
  return File(std::move(state));
}

File open_temporary(std::string_view directory, bool binary) {
  const auto place = locate_existing(directory);
  if (!place) return {};
  Descriptor descriptor(
      openat(place->directory, place->name.c_str(), O_TMPFILE | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (descriptor) {
    const Mode mode{.reads = true, .writes = true, .text = !binary};
    return File(std::make_unique<File::State>(std::move(descriptor), "", mode));
  }
  if (errno != EOPNOTSUPP && errno != EISDIR) return {};

  // This file system has no nameless files, so one gets a name for a moment.
  const std::string path = std::string(directory) + "/tmp" + std::to_string(getpid()) + ".$$$";
  // "x" refuses a name that is in use and "p" keeps others out while the name exists. Once it is
  // removed, the file lives on until its descriptor closes.
  File file = open(path, binary ? "w+bxp" : "w+xp");
  if (file) remove_file(path);
  return file;
}

namespace {

bool move_over(const std::string& work_path, std::string_view target_path) {
  const auto work = locate_existing(work_path);
  // Both look-ups follow links, so if the target is a link, the file that it points to is replaced
  // and the link stays.
  const auto target = work ? locate(target_path) : std::nullopt;
  if (!target) return false;
  // A file that its owner has hidden from others stays hidden.
  if (target->status)
    fchmodat(work->directory, work->name.c_str(), work->status->st_mode & target->status->st_mode & 0777, 0);
  // Comes after the change of mode, so the target never appears with wider rights: a work file of
  // 0644 over a target of 0600 is 0600 by now.
  if (renameat(work->directory, work->name.c_str(), target->directory, target->name.c_str()) != 0)
    return false;
  // The target has changed by now, so a failure here cannot be reported as one that left it alone.
  commit_directory(*target);
  return true;
}

}  // namespace

bool replace(File work, std::string_view target) {
  if (!work) return false;
  // Copied, since `close` empties the `File` and its path with it.
  const std::string work_path = work.path();
  // The order matters: the contents are on the disk before the name changes, so a crash cannot
  // leave the target's name on unwritten data.
  if (work.commit() && work.close() && move_over(work_path, target)) return true;
  // Removing the work file may overwrite `errno`, and the caller needs the first reason.
  const int reason = errno;
  remove_file(work_path);
  errno = reason;
  return false;
}

std::vector<OpenFile> open_files() {
  std::vector<OpenFile> files;
  for (const File::State* state : open_states()) {
    // Counts bytes that the host has not seen: with 100 on the host and a write pending up to 120,
    // the size is given as 120.
    const int64_t written = state->pending > 0 ? state->position() : 0;
    files.push_back({.path = state->path,
                     .size = std::max(state->size_on_host(), written),
                     .position = state->position(),
                     .reads = state->mode.reads,
                     .writes = state->mode.writes});
  }
  return files;
}

void flush_files() {
  // Results are not collected here; a failure stays in its own file's state.
  for (File::State* state : open_states()) state->flush();
}

void fail_writes_after(std::optional<size_t> bytes) { room_on_disk = bytes; }

}  // namespace pc
