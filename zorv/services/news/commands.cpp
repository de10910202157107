// The news servers that are polled, and the `nntp` command.

#include "zorv/services/news/commands.h"

#include <list>

#include "zorv/kernel/command/setters.h"
#include "zorv/kernel/core/timer.h"
#include "zorv/kernel/files/paths.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"
#include "zorv/services/news/news.h"

namespace zorv {
namespace {

// The poll process gets this much stack, counted in words.
constexpr int client_stack_words = 3072;
// Limits the joined text, commas included. The check counts one comma even for the first group, so
// that one may have at most 510 characters: 0 + 1 + 510 is 511.
constexpr size_t longest_group_list = 511;

// A server waits for its next poll by its timer, or has a poll under way in poller. The end of one
// starts the other, so the interval runs from the end of a poll to the start of the next.
struct nntp_server {
  NewsFeed feed;
  timer_record timer;
  Weak<process_record> poller;
  Anchor anchor;
};

/// Newest first.
std::list<Owned<nntp_server>> servers;

// Runs when the interval is over, and also for `nntp kick`. The timer is stopped first, so that
// the interval does not run on beside the poll.
void nntp_poll_timer_fired(nntp_server& server) {
  timer_stop(server.timer);
  // Happens when addserver restarted the timer during a poll. That poll starts the timer again
  // when it ends, so polling does not stop here.
  if (server.poller) return;
  // The poll has a copy of what it needs, since the server may be dropped meanwhile.
  server.poller =
      proc_create("NNTP client", client_stack_words, [feed = server.feed, polled = Weak(&server)] {
        nntp_client_process(feed);
        // Empty once the server has been dropped; then there is no timer left to start.
        if (polled) timer_start(polled->timer);
      });
  // Without a process nobody else would start the timer, and the server would not be polled again.
  // The next try comes after a full interval.
  if (!server.poller) timer_start(server.timer);
}

// Compares the whole name without regard to case. The pointer belongs to the list and is good
// until the server is dropped.
nntp_server* find_server(std::string_view host) {
  for (const auto& server : servers) {
    if (equal_nocase(server->feed.host, host)) return server.get();
  }
  return nullptr;
}

int report_no_server(int result) {
  out_put_string("No such server enabled.\n");
  return result;
}

void add_group(std::string& list, const std::string& group) { list += (list.empty() ? "" : ",") + group; }

// For a host already in the list this changes the entry: the interval is replaced, groups are
// added to those it has, and the window stays unless a new one is given.
int nntp_addserver_command(Args argv) {
  // Allocated before the lookup, so that a wait here cannot come between finding the server and
  // using it. It is freed unused when the host is already known.
  auto fresh = heap_new_wait<nntp_server>();
  nntp_server* server = find_server(argv[1]);
  if (!server) {
    server = servers.emplace_front(std::move(fresh)).get();
    server->feed.host = argv[1];
    // The raw pointer stays good because the list entry owns both the record and this timer.
    server->timer.function = [server] { nntp_poll_timer_fired(*server); };
  }
  std::string complaints;
  for (const std::string& word : argv.subspan(3)) {
    // A word that begins with a digit is taken as the polling window; the last one given counts.
    if (is_digit(word[0])) {
      server->feed.window = PollWindow::parse(word);
    } else if (server->feed.groups.size() + 1 + word.size() > longest_group_list) {
      // The loop goes on, since a shorter group further on may still fit.
      complaints += strprintf("Group list too long!  Group '%s' ignored!\n", word.c_str());
    } else {
      add_group(server->feed.groups, word);
    }
  }
  timer_start_ms(server->timer, seconds_to_ms(static_cast<uint32_t>(parse_decimal(argv[2]))));
  out_put_string(complaints);
  return 0;
}

int nntp_dropserver_command(Args argv) {
  const nntp_server* dropped = find_server(argv[1]);
  if (!dropped) return report_no_server(0);
  // Compares addresses, so exactly the record that was found goes. A poll under way carries on
  // with its own copy of the feed.
  servers.remove_if([dropped](const auto& server) { return server.get() == dropped; });
  return 0;
}

int nntp_kick_command(Args argv) {
  nntp_server* server = find_server(argv[1]);
  if (!server) return report_no_server(1);
  // A stopped timer means that a poll is under way, and a kick then changes nothing.
  if (timer_running(server->timer)) nntp_poll_timer_fired(*server);
  return 0;
}

int nntp_listservers_command(Args) {
  std::string text;
  for (const auto& server : servers) {
    text += strprintf("%-32s (%u/%u%s) %s\n", server->feed.host.c_str(), timer_read_ms(server->timer) / 1000,
                      timer_duration_ms(server->timer) / 1000, server->feed.window.text(" -- ").c_str(),
                      server->feed.groups.c_str());
  }
  out_put_string(text);
  return 0;
}

// Words given replace the whole list rather than add to it; `nntp groups *` stores "*", which is
// shown as all groups.
int nntp_groups_command(Args argv) {
  std::string& groups = news_settings.groups;
  if (argv.size() > 1) {
    groups.clear();
    for (const std::string& group : argv.subspan(1)) add_group(groups, group);
  } else if (groups.empty() || groups == "*") {
    out_put_string("All groups are currently enabled.\n");
  } else {
    out_printf("Currently enabled newsgroups:\n%s\n", groups.c_str());
  }
  return 0;
}

/// An area that begins with "=" removes the pair.
void map_group(const std::string& group, const std::string& area) {
  auto& map = news_settings.group_map;
  const auto pair =
      std::find_if(map.begin(), map.end(), [&](const auto& each) { return equal_nocase(each.first, group); });
  if (area.starts_with('=')) {
    if (pair != map.end()) map.erase(pair);
  } else if (pair != map.end()) {
    pair->second = area;
  } else {
    map.emplace_back(group, area);
  }
}

// Without words it prints the settings; a word with "=" changes a group's pair; any other word is
// the new spool, and a second one the control directory.
int nntp_directory_command(Args argv) {
  if (argv.size() < 2) {
    std::string text =
        "spool: " + (news_settings.spool.empty() ? paths.Mailspool : news_settings.spool) + "\n";
    text += "control: " + paths.Newsdir + "\n";
    for (const auto& [group, area] : news_settings.group_map) text += group + " = " + area + "\n";
    out_put_string(text);
  } else if (const size_t equals = argv[1].find('='); equals != std::string::npos) {
    // The first "=" splits the word: "comp=news" maps comp to news, while "comp==" leaves the area
    // "=", which removes the pair.
    map_group(argv[1].substr(0, equals), argv[1].substr(equals + 1));
  } else {
    news_settings.spool = argv[1];
    if (argv.size() > 2) paths.Newsdir = argv[2];
  }
  return 0;
}

int nntp_firstpoll_command(Args argv) {
  return param_set_int(news_settings.firstpoll, "NNTP polls new server for news over last <n> days", argv);
}

int nntp_lzw_command(Args argv) { return param_set_bool(news_settings.lzw, "NNTP lzw", argv); }
int nntp_quiet_command(Args argv) { return param_set_bool(news_settings.quiet, "NNTP quiet", argv); }
int nntp_trace_command(Args argv) { return param_set_unsigned(news_settings.trace, "NNTP tracing", argv); }

// The number counts the command's own name: addserver needs 3 words because its handler reads
// argv[1] and argv[2] unchecked.
constexpr command_row<> nntp_commands[] = {
    {"addserver", nntp_addserver_command, as_call, 3, "nntp addserver <nntpserver> <interval> [<groups>]"},
    {"directory", nntp_directory_command},
    {"dropserver", nntp_dropserver_command, as_call, 2, "nntp dropserver <nntpserver>"},
    {"firstpoll", nntp_firstpoll_command},
    {"groups", nntp_groups_command},
    {"kick", nntp_kick_command, as_call, 2, "nntp kick <nntpserver>"},
    {"listservers", nntp_listservers_command},
    {"lzw", nntp_lzw_command},
    {"quiet", nntp_quiet_command},
    {"trace", nntp_trace_command},
};

}  // namespace

int nntp_command(Args argv) { return subcommand_dispatch(nntp_commands, argv); }

}  // namespace zorv
