// Making an area's index from its text.

#include "zorv/kernel/core/process.h"
#include "zorv/kernel/files/guarded.h"
#include "zorv/services/store/index.h"
#include "zorv/services/store/index_writer.h"
#include "zorv/services/store/work_file.h"

namespace zorv {
namespace {

/// A message whose end has not been reached.
struct PendingMessage {
  int64_t start;
  RecordBuilder builder;
};

bool index_text(pc::File& text, IndexWriter& index, bool public_area) {
  LineClassifier classifier(Section::body);
  std::optional<PendingMessage> pending;
  for (;; proc_yield()) {
    const int64_t at = text.tell();
    auto piece = text.read_line(MessageLine::longest);
    if (!piece || (classifier.at_line_start() && is_separator(*piece))) {
      if (pending) {
        pending->builder.record.size = static_cast<uint32_t>(at - pending->start);
        if (!index.add(pending->builder.record)) return false;
      }
      if (!piece) return !text.failed();
      classifier = LineClassifier(Section::separator);
      pending = PendingMessage{at, RecordBuilder(public_area)};
    }
    const MessageLine line = classifier.classify(std::move(*piece));
    if (pending) pending->builder.take(line);
  }
}

}  // namespace

bool rebuild_index(const AreaLock& area) {
  pc::File text = fopen_guarded(area.path("txt"), "rb");
  if (!text) return false;
  // Readers take no lock, so they must never meet half an index.
  WorkFile work(area.path("idn"), new_index_mode);
  if (!work) return false;
  IndexWriter index(work.file());
  return index_text(text, index, is_public_area(area.name)) && index.finish() &&
         work.replace(area.path("ind"));
}

bool index_is_stale(std::string_view area) {
  const auto text = pc::file_info(area_path(area, "txt"));
  const auto index = pc::file_info(area_path(area, "ind"));
  return text && (!index || index->modified_ns < text->modified_ns);
}

bool sync_index(const AreaLock& area) {
  if (!pc::file_info(area.path("txt"))) delete_index(area);
  return !index_is_stale(area.name) || rebuild_index(area);
}

}  // namespace zorv
