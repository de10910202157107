#include "zorv/services/store/append.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "zorv/kernel/files/guarded.h"
#include "zorv/kernel/text/text.h"
#include "zorv/services/store/index.h"
#include "zorv/services/store/index_writer.h"

namespace zorv {
namespace {

/// The file's last bytes as they are on the disk.
std::string tail_of(const std::string& path) {
  constexpr int64_t length = 3;
  pc::File file = pc::open(path, "rb");
  file.seek(std::max<int64_t>(file.size() - length, 0));
  std::string tail;
  for (int c = file.get(); c >= 0; c = file.get()) tail += static_cast<char>(c);
  return tail;
}

bool ends_in_mid_line(const std::string& path) {
  const std::string tail = tail_of(path);
  return !tail.empty() && !tail.ends_with('\n');
}

bool end_with_empty_line(const std::string& path) {
  pc::File text = fopen_guarded(path, "at");  // first, because it drops an editor's end mark
  const std::string tail = tail_of(path);
  if (tail.empty() || tail.ends_with("\n\n") || tail.ends_with("\n\r\n")) return text.close();
  return text.write(tail.ends_with('\n') ? "\n" : "\n\n") && text.commit();
}

}  // namespace

bool repair_area(const AreaLock& area) {
  const bool closed_off = !pc::file_info(area.path("txt")) || end_with_empty_line(area.path("txt"));
  if (area.indexed() && !rebuild_index(area)) delete_index(area);
  return closed_off;
}

AreaAppender::AreaAppender(const AreaLock& area)
    : area_(area), public_area_(is_public_area(area.name)), builder_(public_area_) {
  const std::string path = area.path("txt");
  if (!area || (ends_in_mid_line(path) && !repair_area(area))) return;
  index_in_step_ = area.indexed() && sync_index(area);
  if (const auto info = pc::file_info(path)) old_size_ = info->size;
  text_ = fopen_guarded(path, "at");
}

AreaAppender::~AreaAppender() {
  if (text_ && !settled_) cut_back();
}

void AreaAppender::begin_message(std::string_view separator) {
  end_message();
  start_ = text_.tell();
  classifier_ = LineClassifier(Section::header);
  builder_ = RecordBuilder(public_area_);
  after_empty_line_ = false;

  // A line end in the sender's name must not start a line of its own.
  std::string line(trim(separator));
  std::replace_if(line.begin(), line.end(), is_space, ' ');
  text_.write(is_separator(line) ? line : "From ");
  text_.put('\n');
}

void AreaAppender::write(std::string_view text) {
  while (!text.empty()) {
    const size_t room = MessageLine::longest - unfinished_line_.size();
    const size_t length = std::min(std::min(text.find('\n'), text.size() - 1) + 1, room);
    unfinished_line_ += text.substr(0, length);
    text.remove_prefix(length);
    if (length == room || unfinished_line_.ends_with('\n')) put_line(std::exchange(unfinished_line_, {}));
  }
}

void AreaAppender::put_line(std::string piece) {
  if (classifier_.at_line_start() && is_separator(piece)) piece.insert(0, 1, '>');
  const MessageLine line = classifier_.classify(std::move(piece));
  builder_.take(line);
  after_empty_line_ = line.starts_line && is_empty_line(line.text);
  text_.write(line.text);
}

void AreaAppender::end_message() {
  if (!start_) return;
  if (!unfinished_line_.empty() || !classifier_.at_line_start()) write("\n");
  if (!after_empty_line_) write("\n");
  builder_.record.size = static_cast<uint32_t>(text_.tell() - *start_);
  records_.push_back(std::move(builder_.record));
  start_.reset();
}

/// A message that the index cannot count or point to could never be read.
bool AreaAppender::index_has_room() const {
  if (!area_.indexed()) return true;
  const auto count = static_cast<size_t>(area_message_count(area_.name)) + records_.size();
  if (count <= most_index_records && text_.tell() <= UINT32_MAX) return true;
  errno = EFBIG;
  return false;
}

bool AreaAppender::commit() {
  if (!text_) return false;
  end_message();
  settled_ = true;
  if (!index_has_room() || !text_.commit()) {
    cut_back();
    return false;
  }
  if (index_in_step_) index_in_step_ = append_index_records(area_, records_);
  // It may bear the same time as the text, and would then pass for current.
  if (index_failed()) delete_index(area_);
  return true;
}

void AreaAppender::cut_back() {
  const int reason = errno;
  if (!old_size_) {
    pc::remove_file(text_.path());
  } else if (text_.truncate(*old_size_) && index_in_step_) {
    // The index is still right, but now looks older than the text, and a full disk could not hold a new one.
    pc::File index = pc::open(area_.path("ind"), "r+b");
    index.truncate(index.size());
  }
  errno = reason;
}

}  // namespace zorv
