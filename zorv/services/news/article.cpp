/*
 * Files a news article in the mail areas that its newsgroups lead to. `store_article` reads the
 * header for the sender and the groups, and `areas_for` turns the groups into area names. Each
 * area is then locked and tried before `append_article` copies the article into the first of them.
 * The result tells the caller whether it is done with the article: true also covers one that has
 * no sender or no wanted group, while false asks for another try. The locks are held together
 * until `store_article` returns.
 */
#include <algorithm>

#include "platform/clock.h"
#include "zorv/kernel/console/session.h"
#include "zorv/kernel/files/guarded.h"
#include "zorv/kernel/files/log.h"
#include "zorv/kernel/station.h"
#include "zorv/kernel/text/path.h"
#include "zorv/kernel/text/text.h"
#include "zorv/services/news/news.h"
#include "zorv/services/store/append.h"
#include "zorv/services/store/date.h"
#include "zorv/services/store/delivery.h"
#include "zorv/services/store/message_reader.h"
#include "zorv/services/store/queue.h"

namespace zorv {
namespace {

constexpr size_t folding_width = 250;

struct Envelope {
  std::optional<std::string> sender;
  std::optional<std::string> newsgroups;
};

Envelope read_envelope(pc::File& article) {
  Envelope envelope;
  MessageReader reader(article);
  while (const auto line = reader.next()) {
    if (line->section != Section::header) break;
    // Only the piece that opens a header line counts. The rest of a long line and a folded
    // continuation, which begins with a blank, could otherwise be taken for a header of their own.
    if (!line->starts_line || is_blank(line->text[0])) continue;
    if (line->type == HeaderType::from) envelope.sender = header_value(line->text);
    if (line->type == HeaderType::newsgroups) envelope.newsgroups = header_value(line->text);
  }
  return envelope;
}

// One matching pattern is enough, and case is ignored. A star has a meaning only at the end:
// "comp.*" takes "Comp.misc", and "*" alone takes every group, as the prefix left to compare is
// empty.
bool is_wanted(const std::string& group, const std::string& wanted_groups) {
  const auto patterns = split_words(wanted_groups, ",");
  return std::any_of(patterns.begin(), patterns.end(), [&](std::string_view pattern) {
    return pattern.ends_with('*') ? starts_with_nocase(group, pattern.substr(0, pattern.size() - 1))
                                  : equal_nocase(group, pattern);
  });
}

/// A name that no file can have will be no better at the next poll, and must not hold up the feed.
bool is_area_name(const std::string& name) {
  constexpr size_t longest = 200;
  return name.size() <= longest && !is_refused_name(to_path_form(name));
}

std::vector<std::string> areas_for(const std::string& newsgroups, const std::string& wanted_groups) {
  std::vector<std::string> areas;
  for (std::string name : split_words(newsgroups, ",")) {
    // Done before the name is compared or used in a path: "comp.c++" becomes "comp.c__", and the
    // wanted patterns are tested against that form.
    std::replace_if(
        name.begin(), name.end(),
        [](char c) { return !is_letter(c) && !is_digit(c) && c != '-' && c != '.'; }, '_');
    if (!is_wanted(name, wanted_groups)) continue;
    // The loop does not stop at a match, so a later pair sees the name as earlier ones left it,
    // and the order of the map matters. With "comp." mapped to "c.", "comp.misc" becomes "c.misc".
    for (const auto& [group_prefix, area_prefix] : news_settings.group_map) {
      if (starts_with_nocase(name, group_prefix)) name.replace(0, group_prefix.size(), area_prefix);
    }
    if (!is_area_name(name)) continue;
    // Different groups can be mapped to one area. It must be listed once, or `store_article` would
    // try to lock it again while already holding it, and the article would be filed twice.
    const auto same_area = [&](const std::string& other) {
      return split_words(to_lower(other), ".") == split_words(to_lower(name), ".");
    };
    if (std::none_of(areas.begin(), areas.end(), same_area)) areas.push_back(name);
  }
  return areas;
}

/// These would make an article look like mail to somebody.
bool names_a_recipient(HeaderType type) {
  return type == HeaderType::to || type == HeaderType::cc || type == HeaderType::return_receipt_to ||
         type == HeaderType::apparently_to;
}

// Splits a long header line into pieces of at most 250 characters, each continued by a line end
// and a blank, which a mail reader takes as one header.
void write_folded(AreaAppender& out, const MessageLine& line) {
  std::string_view text = line.text;
  // A piece that continues a line has to start a folded line of its own, unless it is just the
  // line end that was still due.
  if (!line.starts_line && text != "\n") out.write("\n ");
  // The line end is not counted in the width. A line of 600 characters and its end, 601 in all,
  // goes out as 250, 250 and the last 100 with the end.
  for (; text.size() > folding_width + line.ends_line(); text.remove_prefix(folding_width)) {
    out.write(text.substr(0, folding_width));
    out.write("\n ");
  }
  out.write(text);
}

bool append_article(const AreaLock& area, pc::File& article, const std::string& sender) {
  nntp_trace(3, "Writing article to '%s'\n", area.path("txt").c_str());
  AreaAppender out(area);
  const std::string date = format_mail_date(pc::now());
  out.begin_message(strprintf("From %s %lld", sender.c_str(), static_cast<long long>(pc::now())));
  out.write(strprintf("Received: by %s with NNTP\n\tid AA%ld ; %s", station.hostname.c_str(),
                      next_message_number(), date.c_str()));

  MessageReader reader(article);
  while (const auto line = reader.next()) {
    // This is the last point where a header can be added, since the line in hand closes the header
    // and is written just below.
    if (line->section == Section::end_of_header && out.record().date == 0)
      out.write(header_name(HeaderType::date) + date);
    if (line->section != Section::header) {
      out.write(line->text);
    } else if (!names_a_recipient(line->type)) {
      write_folded(out, *line);
    }
  }
  // The blank line sets this message apart from the "From " line of the next one.
  out.write("\n");
  if (!reader.complete() || !out.commit()) return false;
  if (area.indexed()) mark_new_mail(area.name);
  // A failed index is only logged. The article itself has been committed, and a result of false
  // would have it fetched and appended again.
  if (out.index_failed()) log_event(-1, "NNTP can't update index for %s", area.name.c_str());
  return true;
}

}  // namespace

bool store_article(pc::File& article, const std::string& id, const std::string& wanted_groups) {
  const Envelope envelope = read_envelope(article);
  // An article without these headers will not improve, so it counts as done. If reading the file
  // failed, the headers may only have been missed, and the article is asked for again.
  if (!envelope.sender || !envelope.newsgroups) return !article.failed();

  // Every area is locked and tried first, or those before a bad one would get the article at every poll.
  std::vector<AreaLock> areas;
  for (const std::string& name : areas_for(*envelope.newsgroups, wanted_groups)) {
    AreaLock area =
        lock_area_for_append(name, {}, news_settings.spool.empty() ? paths.Mailspool : news_settings.spool);
    if (area.busy()) nntp_trace(2, "NNTP group '%s' is locked\n", name.c_str());
    // This appender is made only to see whether the area can be written, and is dropped at once.
    // `append_article` makes its own under the same lock.
    if (!AreaAppender(area)) return false;
    areas.push_back(std::move(area));
  }
  for (const AreaLock& area : areas) {
    if (!append_article(area, article, *envelope.sender)) return false;
  }
  // The notice appears only while the command session is the one on show. It rings the bell unless
  // mail delivery has been set to quiet.
  if (!news_settings.quiet && &displayed_session() == &command_session()) {
    nntp_trace(0, "New news arrived: %s, article %s%c\n", envelope.newsgroups->c_str(), id.c_str(),
               delivery_settings.quiet ? ' ' : '\a');
  }
  return true;
}

}  // namespace zorv
