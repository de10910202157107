#include "zorv/services/store/rewrite.h"

#include <cerrno>

#include "zorv/kernel/core/process.h"
#include "zorv/kernel/files/guarded.h"
#include "zorv/kernel/text/text.h"
#include "zorv/services/store/index.h"
#include "zorv/services/store/index_writer.h"
#include "zorv/services/store/work_file.h"

namespace zorv {
namespace {

/// Changes the record, and returns the header lines that will say the same to a rebuild.
std::string apply_edit(const MessageEdit& edit, index_record& record, std::string_view line_end) {
  std::string lines;
  const auto add = [&](HeaderType type, std::string_view value) {
    const std::string line = header_name(type) + std::string(strip_eol(value));
    parse_header_line(line, record, type);
    lines.append(line).append(line_end);
  };
  if (!edit.forwarded_to.empty()) add(HeaderType::forwarded_to, edit.forwarded_to);
  if (edit.mark_read && !record.is_read()) add(HeaderType::status, "R");
  return lines;
}

/// Both texts are binary, so that a message keeps its bytes whatever its line ends are.
class Rewriter {
 public:
  Rewriter(const AreaLock& area, const MessageEditor& edit) : area_(area), edit_(edit) {}

  RewriteResult run() {
    if (open_text() && check_index()) write_new_files();
    return result_;
  }

 private:
  bool fail(RewriteError error, std::string path = {}) {
    result_.error = error;
    result_.error_number = errno;
    result_.path = std::move(path);
    return false;
  }

  bool cannot_open(std::string_view extension) {
    const int reason = errno;
    std::string path = area_.path(extension);
    errno = reason;
    return fail(RewriteError::cannot_open, std::move(path));
  }

  bool open_text() {
    text_ = fopen_guarded(area_.path("txt"), "rb");
    return text_ || cannot_open("txt");
  }

  /// Only what the index describes is copied, so it must describe everything.
  bool check_index() {
    IndexReader index(area_.name);
    if (!index.exists()) return cannot_open("ind");
    if (!index) return fail(RewriteError::index_unreadable);
    int64_t total = 0;
    for (result_.message = 1; result_.message <= index.header().count; ++result_.message) {
      const auto record = index.next();
      if (!record) return fail(RewriteError::index_unreadable);
      total += record->size;
      proc_yield();
    }
    result_.message = -1;
    return total == text_.size() || fail(RewriteError::out_of_step);
  }

  bool write_new_files() {
    WorkFile text(area_.path("new"), "wb");
    if (!text) return cannot_open("new");
    WorkFile index_file(area_.path("idn"), new_index_mode);
    if (!index_file) return cannot_open("idn");

    IndexWriter index(index_file.file());
    if (!copy_messages(text.file(), index)) return false;
    if (result_.kept == 0) return delete_area();

    if (!text.file().commit()) return fail(RewriteError::text_unwritable);
    if (!index.finish()) return fail(RewriteError::index_unwritable);
    if (!text.replace(area_.path("txt"))) return fail(RewriteError::text_unwritable);
    if (!index_file.replace(area_.path("ind"))) delete_index(area_);
    return true;
  }

  bool copy_messages(pc::File& text, IndexWriter& index) {
    IndexReader old_index(area_.name);
    if (!old_index) return fail(RewriteError::index_unreadable);
    for (result_.message = 1; result_.message <= old_index.header().count; ++result_.message) {
      auto record = old_index.next();
      if (!record) return fail(RewriteError::index_unreadable);
      const MessageEdit edit = edit_(result_.message, *record);
      if (!(edit.drop ? drop(*record) : keep(*record, edit, text, index))) return false;
    }
    result_.message = -1;
    return true;
  }

  bool was_whole(const MessageReader& reader) {
    return reader.complete() ||
           fail(text_.failed() ? RewriteError::text_unreadable : RewriteError::no_separator);
  }

  /// It is read all the same: a wrong size would take another message with it.
  bool drop(const index_record& record) {
    MessageReader reader(text_, record.offset, record.size);
    while (reader.next()) continue;
    if (!was_whole(reader)) return false;
    ++result_.dropped;
    return true;
  }

  bool keep(index_record& record, const MessageEdit& edit, pc::File& text, IndexWriter& index) {
    const int64_t start = text.tell();
    MessageReader reader(text_, record.offset, record.size);
    while (const auto line = reader.next()) {
      if (line->section == Section::end_of_header) text.write(apply_edit(edit, record, line->text));
      if (!text.write(line->text)) return fail(RewriteError::text_unwritable);
    }
    if (!was_whole(reader)) return false;
    record.size = static_cast<uint32_t>(text.tell() - start);
    if (!index.add(record)) return fail(RewriteError::index_unwritable);
    ++result_.kept;
    return true;
  }

  bool delete_area() {
    if (!pc::remove_file(area_.path("txt"))) return fail(RewriteError::text_unwritable);
    delete_index(area_);
    pc::remove_file(area_.path("inf"));
    return true;
  }

  const AreaLock& area_;
  const MessageEditor& edit_;
  pc::File text_;
  RewriteResult result_;
};

}  // namespace

RewriteResult rewrite_area(const AreaLock& area, const MessageEditor& edit) {
  return Rewriter(area, edit).run();
}

}  // namespace zorv
