#include <algorithm>
#include <cerrno>
#include <utility>

#include "mirt/services/store/store.h"

namespace mirt {
namespace {

constexpr std::string_view separator_start = "From ";
constexpr char separator_quote = '>';

}  // namespace

bool is_separator_line(std::string_view line) { return line.starts_with(separator_start); }

MailAppender::MailAppender(std::string path) {
  if (const auto info = pc::file_info(path)) {
    existed_ = true;
    old_size_ = info->size;
  }
  file_ = pc::open(path, "a");
}

MailAppender::~MailAppender() {
  if (file_ && !settled_) cut_back();
}

void MailAppender::begin_message(std::string_view separator) {
  if (!at_line_start_ || !pending_.empty()) write("\n");
  std::string line(separator);
  if (!line.ends_with('\n')) line += '\n';
  file_.write(line);
  at_line_start_ = true;
}

void MailAppender::write(std::string_view text) {
  while (!text.empty()) {
    if (!at_line_start_) {
      const size_t end = text.find('\n');
      const size_t length = end == text.npos ? text.size() : end + 1;
      file_.write(text.substr(0, length));
      at_line_start_ = end != text.npos;
      text.remove_prefix(length);
      continue;
    }
    // At a line start the first five characters decide; they may come in pieces.
    const size_t wanted = separator_start.size() - pending_.size();
    const size_t end = text.substr(0, wanted).find('\n');
    const size_t length = end == text.npos ? std::min(wanted, text.size()) : end + 1;
    pending_ += text.substr(0, length);
    text.remove_prefix(length);
    if (pending_.size() < separator_start.size() && !pending_.ends_with('\n')) continue;
    if (is_separator_line(pending_)) file_.put(separator_quote);
    file_.write(pending_);
    at_line_start_ = pending_.ends_with('\n');
    pending_.clear();
  }
}

bool MailAppender::commit() {
  if (!file_ || settled_) return false;
  if (!pending_.empty()) {
    file_.write(pending_);
    pending_.clear();
  }
  settled_ = true;
  if (file_.commit() && file_.close()) return true;
  cut_back();
  return false;
}

void MailAppender::cut_back() {
  settled_ = true;
  const int reason = errno;
  const std::string path = file_.path();
  file_ = {};
  if (!existed_) {
    pc::remove_file(path);
  } else if (pc::File again = pc::open(path, "r+b")) {
    again.truncate(old_size_);
    again.commit();
  }
  errno = reason;
}

bool rewrite_mail_file(const std::string& path, const std::function<bool(pc::File& out)>& write) {
  const std::string work_path = path.substr(0, path.rfind('.')) + ".$$$";
  pc::File work = pc::open(work_path, "w");
  if (!work) return false;
  if (!write(work) || work.failed()) {
    work = {};
    pc::remove_file(work_path);
    return false;
  }
  return pc::replace(std::move(work), path);
}

}  // namespace mirt
