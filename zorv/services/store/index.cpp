/*
 * Reads an area's index from front to back, writes one, and checks a record against the text it
 * describes. The file is three 16-bit numbers (version, count, new count) followed by records of
 * varying length, each behind its own length field. A reader therefore has to pass all earlier
 * records to reach a later one. A writer counts the records as they are added, and only its
 * finish() puts the true counts into the header.
 */
#include "zorv/services/store/index.h"

#include <cerrno>

#include "zorv/kernel/files/guarded.h"
#include "zorv/services/store/index_writer.h"
#include "zorv/services/store/little_endian.h"

namespace zorv {
namespace {

constexpr uint16_t index_version = 1;

std::optional<std::string> read_bytes(pc::File& file, size_t count) {
  std::string bytes(count, '\0');
  if (file.read({reinterpret_cast<uint8_t*>(bytes.data()), count}) != count) return std::nullopt;
  return bytes;
}

std::optional<uint16_t> read_number(pc::File& file) {
  const auto bytes = read_bytes(file, sizeof(uint16_t));
  if (!bytes) return std::nullopt;
  return get_little_endian<uint16_t>(*bytes);
}

std::optional<index_header> read_index_header(pc::File& file) {
  const auto version = read_number(file);
  const auto count = read_number(file);
  const auto new_count = read_number(file);
  // A version that could not be read is an empty optional, which also differs from
  // `index_version`.
  if (version != index_version || !count || !new_count) return std::nullopt;
  return index_header{*count, *new_count};
}

std::optional<index_record> read_index_record(pc::File& file) {
  const auto length = read_number(file);
  // Checked before any memory is set aside, so a damaged length field cannot ask for more than the
  // limit.
  if (!length || *length > longest_index_record) return std::nullopt;
  const auto bytes = read_bytes(file, *length);
  return bytes ? decode_index_record(*bytes) : std::nullopt;
}

}  // namespace

IndexReader::IndexReader(std::string_view area) : file_(fopen_guarded(area_path(area, "ind"), "rb")) {
  const auto header = read_index_header(file_);
  readable_ = header.has_value();
  header_ = header.value_or(index_header{});
  left_ = header_.count;
}

std::optional<index_record> IndexReader::next() {
  auto record = left_ > 0 ? read_index_record(file_) : std::nullopt;
  // One bad record ends the reading for good: without its size, the offsets of those after it are
  // unknown.
  left_ = record ? left_ - 1 : 0;
  if (!record) return std::nullopt;
  // With sizes 500 and 300, the first two records get offsets 0 and 500, and a third gets 800.
  record->offset = offset_;
  offset_ += record->size;
  return record;
}

std::optional<index_record> read_index_record_at(int n, std::string_view area) {
  IndexReader index(area);
  if (n < 1 || n > index.header().count) return std::nullopt;
  while (--n > 0) index.next();
  return index.next();
}

int area_message_count(std::string_view area) { return IndexReader(area).header().count; }

// Runs the message's header through the same builder that made the record, then looks at what
// follows its last byte: another separator, or the end of the file, for which "From " stands in.
bool text_holds_message(pc::File& text, const index_record& record) {
  MessageReader reader(text, record.offset, record.size);
  RecordBuilder found(false);
  while (const auto line = reader.next()) found.take(*line);
  // Returned mail has no number, and a long Message-Id is cut in the index.
  return reader.complete() && found.record.number == record.number &&
         found.record.message_id.starts_with(record.message_id) &&
         is_separator(text.read_line(MessageLine::longest).value_or("From "));
}

// Writing the header with zero counts reserves its place, so that the first record lands behind
// it.
IndexWriter::IndexWriter(pc::File& file) : file_(file) { write_index_header(); }

IndexWriter::IndexWriter(pc::File& file, index_header header) : file_(file), header_(header) {
  file_.seek_end();
}

bool IndexWriter::add(const index_record& record) {
  // The count is stored in 16 bits, and one more than 65535 would wrap to 0.
  if (header_.count == most_index_records) {
    errno = EFBIG;
    return false;
  }
  ++header_.count;
  if (!record.is_read() && !record.is_held()) ++header_.new_count;
  return file_.write(encode_index_record(record));
}

bool IndexWriter::finish() { return write_index_header() && file_.commit(); }

bool IndexWriter::write_index_header() {
  std::string bytes;
  for (const uint16_t field : {index_version, header_.count, header_.new_count})
    put_little_endian(bytes, field);
  return file_.seek(0) && file_.write(bytes);
}

bool append_index_records(const AreaLock& area, std::span<const index_record> records) {
  const std::string path = area.path("ind");
  const bool is_new = !pc::file_info(path);
  pc::File file = pc::open(path, is_new ? new_index_mode : "r+b");
  const auto header = is_new ? std::nullopt : read_index_header(file);
  // An index whose header cannot be read is left as it is, not started over: its earlier records
  // would be lost.
  if (!is_new && !header) return false;

  IndexWriter index = header ? IndexWriter(file, *header) : IndexWriter(file);
  for (const index_record& record : records)
    if (!index.add(record)) return false;
  return index.finish() && file.close();
}

void delete_index(const AreaLock& area) { pc::remove_file(area.path("ind")); }

}  // namespace zorv
