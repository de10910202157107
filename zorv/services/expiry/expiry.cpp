// Expiry of old messages, of the news history and of bulletin IDs.

#include <cerrno>
#include <functional>

#include "platform/clock.h"
#include "zorv/kernel/files/guarded.h"
#include "zorv/kernel/files/log.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"
#include "zorv/services/expiry/commands.h"
#include "zorv/services/store/bid_history.h"
#include "zorv/services/store/index.h"
#include "zorv/services/store/rewrite.h"
#include "zorv/services/store/work_file.h"

namespace zorv {
namespace {

constexpr int64_t seconds_a_day = 86400;
constexpr uint32_t ms_an_hour = 3'600'000;
constexpr int usual_days = 21;
constexpr int expiry_stack_words = 1536;
// 30 tries with 2000 ms between them come to about 60 seconds.
constexpr Retry a_minute{.tries = 30, .pause_ms = 2000};

void expire_timer_fired();
void expire_old_bids();

timer_record expire_timer(expire_timer_fired);
timer_record oldbid_timer(expire_old_bids);
int oldbid_days = 30;
Weak<process_record> expiry;

// An age of exactly the limit is too old: for 21 days that is 1,814,400 seconds. The product is
// taken in 64 bits, so even INT32_MAX days do not overflow. A time in the future counts as young.
bool is_too_old(int64_t time, int days) { return pc::now() - time >= days * seconds_a_day; }

void log_cannot_open(int error, const std::string& path) {
  log_event(-1, "expire: err %d opening %s", error, path.c_str());
}

void log_expired(int count, const std::string& where) {
  if (count > 0) log_event(-1, "Expired: %d in %s", count, where.c_str());
}

// Logs nothing for a rewrite that went well, so expire_area can pass on its result untested. The
// two format errors are logged without an error number.
void log_failure(const RewriteResult& result, const char* area) {
  const int error = result.error_number;
  const int n = result.message;
  switch (result.error) {
    case RewriteError::none: return;
    case RewriteError::cannot_open: return log_cannot_open(error, result.path);
    case RewriteError::index_unreadable:
      return log_event(-1, "expire: err %d reading index for msg %d of %s", error, n, area);
    case RewriteError::index_unwritable:
      return log_event(-1, "expire: err %d writing index for msg %d of %s", error, n, area);
    case RewriteError::text_unreadable:
      return log_event(-1, "expire: err %d reading msg %d of %s", error, n, area);
    case RewriteError::text_unwritable:
      return log_event(-1, "expire: err %d writing msg %d to %s", error, n, area);
    case RewriteError::out_of_step:
    case RewriteError::no_separator:
      return log_event(-1, "expire: format error in msg %d of %s.txt", n, area);
  }
}

void expire_area(std::string_view name, int days) {
  const AreaLock area = lock_area(name);
  // An area that cannot be locked is passed over in this run. The lock is held until the function
  // returns, over both the sync and the rewrite.
  if (!area) return;
  // The dates that decide what is dropped come from the index records, so the index is brought up
  // to date first.
  sync_index(area);
  const RewriteResult result = rewrite_area(area, [days](int, const index_record& record) {
    return MessageEdit{.drop = is_too_old(record.date, days)};
  });
  log_failure(result, area.name.c_str());
  log_expired(result.dropped, area.name);
}

/// Replaces each line of a history file by what the filter makes of it, if anything. On any failure the
/// file stays as it was.
void filter_history(const std::string& path, const std::function<std::string(const std::string&)>& filter) {
  pc::File history = fopen_guarded(path, "rt");
  if (!history) return log_cannot_open(errno, path);
  const std::string work_path = path + ".new";
  // The new text grows in a file of its own beside the history, which is replaced only after
  // everything has been read and flushed.
  WorkFile work(work_path, "wt");
  if (!work) return log_cannot_open(errno, work_path);

  while (const auto line = history.read_line()) work.file().write(filter(*line));
  // A read error ends the loop above just as the end of the file does. Without this test, a
  // half-read history would replace the whole one.
  if (history.failed() || !work.file().flush()) {
    log_event(-1, "expire: err %d writing %s", errno, work_path.c_str());
  } else if (!work.replace(path)) {
    log_event(-1, "expire: err %d renaming %s to %s", errno, work_path.c_str(), path.c_str());
  }
}

/// From " yymmdd hhmm", in local time.
std::time_t parse_poll_time(std::string text) {
  // Cuts off the line end and fills a short text with zeros, so that the fixed positions below
  // exist: " 240315" is read as midnight of that day.
  text.resize(12, '0');
  const auto pair_at = [&text](size_t i) { return 10 * (text[i] - '0') + (text[i + 1] - '0'); };
  // Two digits below 70 belong to this century: 24 becomes 124, which is 2024 in a tm, while 99
  // stays 1999. " 240315 0930" gives 15 March 2024, 9:30.
  const int year = pair_at(1);
  return pc::from_local_time({.tm_min = pair_at(10),
                              .tm_hour = pair_at(8),
                              .tm_mday = pair_at(5),
                              .tm_mon = pair_at(3) - 1,
                              .tm_year = year < 70 ? year + 100 : year});
}

void expire_dated_lines(int days) {
  int expired = 0;
  filter_history(paths.History, [&](const std::string& line) -> std::string {
    proc_yield();
    const size_t end_of_id = line.find('>');
    // A line without '>' has no date to judge; it is dropped but not counted as expired.
    if (end_of_id == line.npos) return "";
    if (!is_too_old(parse_poll_time(line.substr(end_of_id + 1)), days)) return line;
    ++expired;
    return "";
  });
  log_expired(expired, paths.History);
}

// Each line of the control file names an area and its days; '#' starts a comment, and '!' marks a
// news area. "!news 14" expires the area news at 14 days and has the history expired as well.
void expiry_process() {
  pc::File control = fopen_guarded(paths.Expirefile, "r");
  if (!control) return;
  int news_days = 0;
  // The yield stands in the loop header, so skipped lines pass through it too.
  for (; const auto line = control.read_line(); proc_yield()) {
    std::string_view text = strip_eol(*line);
    if (text.empty() || text.starts_with('#')) continue;
    const bool news = text.starts_with('!');
    const std::string_view area = next_word(text).substr(news ? 1 : 0);
    const long given = std::strtol(std::string(text).c_str(), nullptr, 10);
    // A missing, unreadable, zero or negative number means 21 days, and a huge one is held to what
    // an int can take.
    const int days = given > 0 ? static_cast<int>(std::min<long>(given, INT32_MAX)) : usual_days;
    expire_area(area, days);
    // The news areas share one history, so the longest time among them applies: 14 and 30 give 30.
    if (news) news_days = std::max(news_days, days);
  }
  // Closed before the wait for the history lock, which can last a minute.
  control.close();
  if (news_days == 0) return;
  if (const FileLock lock = lock_file(paths.History, "", a_minute)) expire_dated_lines(news_days);
}

// Used by the timer and by the command alike. The timer is restarted first, so a run by hand also
// begins a new period, and no second process is started while one is still at work.
void expire_timer_fired() {
  timer_start(expire_timer);
  if (!expiry) expiry = proc_create("Expiry", expiry_stack_words, expiry_process);
}

void expire_old_bids() {
  // Stopped during the work and started again at the end, so the period counts from the end of a
  // run, including one asked for by hand.
  timer_stop(oldbid_timer);
  int expired = 0;
  if (const FileLock lock = lock_bid_history()) {
    filter_history(paths.Historyfile, [&](const std::string& line) -> std::string {
      std::string_view text = strip_eol(line);
      const std::string bid(next_word(text, " "));
      const std::time_t stored = static_cast<uint32_t>(parse_decimal(text));
      // A bid without a time is stamped with the present one and starts to age from now; the
      // others keep the time they have.
      if (stored == 0 || !is_too_old(stored, oldbid_days))
        return bid + " " + std::to_string(stored ? stored : pc::now()) + "\n";
      ++expired;
      return "";
    });
  }
  if (expired > 0) log_event(-1, "Oldbids: %d expired", expired);
  timer_start(oldbid_timer);
}

void set_period(timer_record& timer, const std::string& hours) {
  // Capped so that the milliseconds fit in 32 bits: UINT32_MAX / 3,600,000 is 1193, so 2000 hours
  // become 1193.
  timer_set_ms(timer, std::min<uint32_t>(parse_decimal(hours), UINT32_MAX / ms_an_hour) * ms_an_hour);
}

std::string period_text(const timer_record& timer) {
  return strprintf("timer: %u/%u hrs", timer_read_ms(timer) / ms_an_hour,
                   timer_duration_ms(timer) / ms_an_hour);
}

}  // namespace

int expire_command(Args argv) {
  if (argv.size() < 2) {
    out_printf("%s\n", period_text(expire_timer).c_str());
  } else if (argv[1].starts_with('n')) {
    expire_timer_fired();
  } else {
    set_period(expire_timer, argv[1]);
    timer_start(expire_timer);
  }
  return 0;
}

int oldbid_command(Args argv) {
  if (argv.size() < 2) {
    out_printf("%s; age: %d days\n", period_text(oldbid_timer).c_str(), oldbid_days);
    return 0;
  }
  if (!argv[1].starts_with('n')) {
    set_period(oldbid_timer, argv[1]);
    // "oldbid 24 60" sets a period of 24 hours and an age of 60 days; without the second number
    // the age stays.
    if (argv.size() > 2) oldbid_days = parse_decimal(argv[2]);
  }
  // Runs after a change of settings as well as for "now", and starts the timer with the new period
  // when it is done.
  expire_old_bids();
  return 0;
}

}  // namespace zorv
