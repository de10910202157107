#include "zorv/services/store/queue.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <optional>

#include "platform/clock.h"
#include "zorv/kernel/files/guarded.h"
#include "zorv/kernel/files/paths.h"
#include "zorv/kernel/text/text.h"
#include "zorv/services/store/lock.h"
#include "zorv/services/store/message_reader.h"
#include "zorv/services/store/work_file.h"

namespace zorv {
namespace {

constexpr long highest_message_number = 99'999'999;
constexpr size_t longest_sequence_text = 19;

std::string file_in(const std::string& queue, std::string_view name, std::string_view extension) {
  return queue + '/' + std::string(name) + '.' + std::string(extension);
}

/// An address with a line end in it must not become two.
std::string job_line(std::string_view text) { return std::string(strip_eol(text)) + '\n'; }

std::string smtp_job_text(std::string_view host, const RecipientList& recipients, std::string_view sender) {
  std::string text = job_line(host) + job_line(sender);
  for (const recipient& to : recipients) text += job_line(to.address);
  return text;
}

bool put_job_file(const std::string& queue, std::string_view name, std::string_view text) {
  WorkFile work(file_in(queue, name, "new"), "wt");
  return work.file().write(text) && work.replace(file_in(queue, name, "wrk"));
}

/// The sequence starts again when its file is lost, and stands still when that cannot be written.
std::string unused_job_name(const std::string& queue) {
  for (long number = next_message_number();; number = std::max(number + 1, next_message_number())) {
    const std::string name = std::to_string(number);
    const auto has = [&](const char* extension) { return pc::file_info(file_in(queue, name, extension)); };
    if (!has("txt") && !has("wrk") && !has("lck")) return name;
  }
}

bool copy_message(pc::File& message, pc::File& copy) {
  MessageReader reader(message);
  while (const auto line = reader.next())
    if (!copy.write(line->text)) return false;
  return reader.complete();
}

/// Returns the new job's name.
std::optional<std::string> add_job(const std::string& queue, pc::File& message, std::string_view job_text) {
  const std::string name = unused_job_name(queue);
  const FileLock lock = lock_file(queue, name);
  WorkFile copy(file_in(queue, name, "txt"), "wt");
  if (!copy_message(message, copy.file()) || !copy.file().commit() || !put_job_file(queue, name, job_text))
    return std::nullopt;
  copy.keep();
  return name;
}

}  // namespace

long next_message_number() {
  const std::string path = paths.Mailqdir + "/sequence.seq";
  long last = 0;
  if (pc::File file = pc::open(path, "rt")) {
    last = std::strtol(file.read_line(longest_sequence_text).value_or("").c_str(), nullptr, 10);
    if (last < 1 || last > highest_message_number) last = 1;
  }
  // Written over in place: emptied first, it would lose the count to a full disk or a crash.
  pc::File file = pc::open(path, last == 0 ? "wt" : "r+t");
  if (file.printf("%ld", last + 1) && file.flush()) file.truncate(file.tell());
  return last + 1;
}

void mail_log(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const std::string event = vstrprintf(format, arguments);
  va_end(arguments);
  fopen_guarded(paths.Maillog, "at").printf("%.24s %s\n", format_ctime(pc::now()).c_str(), event.c_str());
}

std::string job_path(std::string_view name, std::string_view extension) {
  return file_in(paths.Mailqdir, name, extension);
}

bool queue_smtp_job(pc::File& message, std::string_view host, const RecipientList& recipients,
                    std::string_view sender) {
  const auto name = add_job(paths.Mailqdir, message, smtp_job_text(host, recipients, sender));
  if (!name) return false;
  for (const recipient& to : recipients)
    mail_log("queue job %s To: %s From: %s", name->c_str(), to.address.c_str(), std::string(sender).c_str());
  return true;
}

bool queue_rqueue_job(pc::File& message, std::string_view sender, const RecipientList& recipients) {
  std::string text = "From: " + job_line(sender);
  for (const recipient& to : recipients) text += "To: " + job_line(to.address);
  const auto name = add_job(paths.Routeqdir, message, text);
  if (name) mail_log("rqueue job %s From: %s", name->c_str(), std::string(sender).c_str());
  return name.has_value();
}

bool write_job_file(std::string_view name, std::string_view host, const RecipientList& recipients,
                    std::string_view sender) {
  return put_job_file(paths.Mailqdir, name, smtp_job_text(host, recipients, sender));
}

}  // namespace zorv
