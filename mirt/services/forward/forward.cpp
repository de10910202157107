// Store-and-forward: the forwarding file, the scan, the calling session and the proposals, which both
// the calling session and a partner's `f>` make.

#include "mirt/services/forward/forward.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>

#include "mirt/kernel/command/node_log.h"
#include "mirt/kernel/core/process.h"
#include "mirt/kernel/core/text.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/path.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/ax25/address.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/net/dns/lookup.h"
#include "mirt/release.h"
#include "mirt/services/areas/areas.h"
#include "mirt/services/news/news.h"
#include "platform/clock.h"

namespace mirt {

timer_record forward_timer;

namespace {

constexpr size_t file_line_size = 127;
constexpr size_t partner_line_size = 128;
constexpr size_t body_piece_size = 255;
constexpr size_t call_length = 6;
constexpr size_t bulletin_id_length = 13;
constexpr int session_stack_words = 2048;
constexpr int scan_stack_words = 2048;
constexpr uint16_t telnet_port = 23;
constexpr char ctrl_z = 26;
constexpr const char* node_identifier = "[MIRT-H$]\n";

/// Set while a scan runs, so that no second one starts beside it.
bool scan_running = false;

bool is_word_char(char c) { return is_letter(c) || is_digit(c) || c == '_'; }

std::string first_word(std::string_view text) {
  text = skip_white(text);
  return std::string(text.substr(0, std::min(text.find_first_of(" \t"), text.size())));
}

std::string leading_name(std::string_view text) {
  size_t end = 0;
  while (end < text.size() && is_word_char(text[end])) ++end;
  return std::string(text.substr(0, end));
}

/// The lines of "forward.bbs" that count, cut to their limit: no empty ones, and in mirt no comments.
std::vector<std::string> forward_file_lines() {
  std::vector<std::string> lines;
  pc::File file = pc::open(node_path(NodePath::forward_bbs), "r");
  if (!file) return lines;
  bool line_start = true;
  while (auto piece = file.read_line(body_piece_size)) {
    const bool start = line_start;
    line_start = piece->ends_with('\n');
    if (!start) continue;
    std::string line(strip_newline(*piece).substr(0, file_line_size));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || (!release::mirt4 && line[0] == '#')) continue;
    lines.push_back(std::move(line));
  }
  return lines;
}

int current_hour() { return pc::local_time(pc::now()).tm_hour; }

/// Another record of the same partner, ignoring case, in the states that are given.
bool partner_busy(const mbox_session& own, std::string_view name, bool any_state) {
  for (const auto& other : mbox_sessions) {
    if (!other || other.get() == &own || !equal_nocase(other->name, name)) continue;
    if (any_state || other->state == mbox_state::forward || other->state == mbox_state::revfwd) return true;
  }
  return false;
}

/// A line of the partner's, without its end: -1 when the link went down.
int partner_line(const mbox_session& record, std::string& line) {
  return mbox_getline(record.socket, &line, partner_line_size, -1);
}

bool is_prompt(std::string_view line) { return !line.empty() && line.back() == '>'; }

/// Reads up to the partner's next prompt: false when the link went down.
bool await_prompt(const mbox_session& record) {
  std::string line;
  for (;;) {
    if (partner_line(record, line) == -1) return false;
    if (is_prompt(line)) return true;
  }
}

void drop_queued_input(int s) {
  const bool before = sock_set_noblock(s, true);
  while (sock_get_raw_char(s) != -1) {
  }
  sock_set_noblock(s, before);
}

/// Message `n` of the working copy piece by piece, each with whether it begins a line, until `each`
/// says stop. False when the copy could not be read.
template <typename Each>
bool for_each_piece(mbox_session& record, int n, Each&& each) {
  const message_list_entry& entry = record.message_list[n];
  if (!record.area_copy.seek(entry.offset)) return false;
  uint32_t left = entry.size;
  bool line_start = true;
  while (left > 0) {
    auto piece = record.area_copy.read_line(std::min<size_t>(body_piece_size, left));
    if (!piece || piece->empty()) return false;
    left -= static_cast<uint32_t>(piece->size());
    if (!each(*piece, line_start)) return true;
    line_start = piece->ends_with('\n');
  }
  return true;
}

bool is_empty_line(std::string_view piece) { return piece == "\n" || piece == "\r\n"; }

/// The header lines of message `n`, each whole and without its end, after its "From " line; whether
/// the header ended with its empty line.
struct Header {
  std::vector<std::string> lines;
  bool complete = false;
};

Header read_header(mbox_session& record, int n) {
  Header header;
  bool first = true;
  for_each_piece(record, n, [&](const std::string& piece, bool line_start) {
    if (line_start && is_empty_line(piece) && !first) {
      header.complete = true;
      return false;
    }
    if (first) {
      first = piece.ends_with('\n') ? false : first;
      return true;
    }
    if (line_start) {
      header.lines.emplace_back(strip_newline(piece));
    } else if (!header.lines.empty()) {
      header.lines.back() += strip_newline(piece);
    }
    return true;
  });
  return header;
}

std::string header_value(const Header& header, int kind) {
  for (const std::string& line : header.lines) {
    if (mail_header_kind(line) == kind) return line.substr(std::string_view(header_names[kind]).size());
  }
  return "";
}

// mirt4 reads the date of a mail header as it is written: "[Day,] 5 Dec 97 12:00[:00] [zone]".

constexpr std::array<const char*, 12> month_names = {"jan", "feb", "mar", "apr", "may", "jun",
                                                     "jul", "aug", "sep", "oct", "nov", "dec"};

struct DateFields {
  int day = 0;
  int month = -1;  ///< 0 to 11
  int year = 0;    ///< as written
  int hour = 0;
  int minute = 0;
  std::string zone;
};

std::optional<DateFields> parse_date_fields(std::string_view text) {
  if (const size_t comma = text.find(','); comma != text.npos) text.remove_prefix(comma + 1);
  std::vector<std::string> words;
  for (size_t i = 0; i < text.size();) {
    while (i < text.size() && is_space(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  if (words.size() < 4) return std::nullopt;
  DateFields date;
  if (!is_digit(words[0][0]) || !is_digit(words[2][0])) return std::nullopt;
  date.day = string_to_long(words[0]);
  const std::string month = to_lower(words[1].substr(0, 3));
  for (size_t m = 0; m < month_names.size(); ++m)
    if (month == month_names[m]) date.month = static_cast<int>(m);
  if (date.month < 0) return std::nullopt;
  date.year = string_to_long(words[2]);
  const std::string& time = words[3];
  if (time.size() < 5 || time[2] != ':') return std::nullopt;
  date.hour = string_to_long(time.substr(0, 2));
  date.minute = string_to_long(time.substr(3, 2));
  if (words.size() > 4) date.zone = words[4];
  return date;
}

/// The date of a "Received: " line's text after ';' as local time "yymmdd/hhmmz"; empty when it is no
/// date.
std::string routing_date(std::string_view text) {
  const std::time_t when = parse_article_date(text);
  if (when == 0) return "";
  const std::tm local = pc::local_time(when);
  return strprintf("%02d%02d%02d/%02d%02dz", local.tm_year % 100, local.tm_mon + 1, local.tm_mday,
                   local.tm_hour, local.tm_min);
}

/// mirt4's date: the fields as written, 'z' for a GMT or UTC zone.
std::string routing_date_as_written(std::string_view text) {
  constexpr size_t shortest = 22;
  if (text.size() < shortest) return "";
  const auto date = parse_date_fields(text);
  if (!date) return "";
  const bool utc = equal_nocase(date->zone, "gmt") || equal_nocase(date->zone, "utc");
  return strprintf("%02d%02d%02d/%02d%02d%c", date->year % 100, date->month + 1, date->day, date->hour,
                   date->minute, utc ? 'z' : ' ');
}

std::string own_call() {
  const std::string call = ax25_addr_to_text(Bytes(ax25_mycall.data(), ax25_mycall.size()));
  return call.substr(0, call.find('-'));
}

/// Sends the routing line, then the body as it is stored, so that no line of it can end the message at
/// the partner: "/EX" gets a '>', Ctrl-Z goes, and a last line gets its end.
void forward_r_line(mbox_session& record, int n) {
  const Header header = read_header(record, n);
  if (!header.complete) return;
  std::string received;
  for (const std::string& line : header.lines) {
    if (const size_t semicolon = line.find(';'); semicolon != line.npos) {
      received = line.substr(semicolon + 1);
      break;
    }
  }
  std::string sender;
  if (auto address = extract_address(header_value(header, header_from).insert(0, "From: "), false))
    sender = to_upper(address->substr(0, address->find('@')));
  const std::string call = own_call();
  const std::string fnic = mbox_fnic_id ? *mbox_fnic_id : call;
  const std::string info = mbox_info_text ? *mbox_info_text : release::version_text;
  out_flush();
  if constexpr (release::mirt4) {
    out_printf("R:%s %ld@:%s.%s [%s]\n", routing_date_as_written(received).c_str(),
               static_cast<long>(next_message_number()), call.c_str(), fnic.c_str(), info.c_str());
    out_flush();
    proc_sleep_ms(5000);
  } else {
    proc_sleep_ms(3000);
    out_printf("R:%s @%s.%s [%s]", routing_date(received).c_str(), call.c_str(), fnic.c_str(), info.c_str());
    out_flush();
    proc_sleep_ms(4000);
    out_printf("\nde %s @ %s.%s\n\n", sender.c_str(), call.c_str(), fnic.c_str());
    out_flush();
    proc_sleep_ms(4000);
  }
  bool in_header = true;
  bool line_end_owed = false;
  for_each_piece(record, n, [&](const std::string& piece, bool line_start) {
    if (in_header) {
      if (line_start && is_empty_line(piece)) in_header = false;
      return true;
    }
    std::string text = piece;
    std::erase(text, ctrl_z);
    if (line_start && equal_nocase(strip_newline(text), "/ex")) out_put_char('>');
    out_put_string(text);
    line_end_owed = !text.empty() ? !text.ends_with('\n') : line_end_owed;
    return true;
  });
  if (line_end_owed) out_put_char('\n');
}

/// Proposes message `n` and, when the partner takes it, sends it. -1 when the link went down.
int forward_message(mbox_session& record, int n, std::string_view target, bool bulletin) {
  std::string proposal;
  std::string subject;
  if (make_proposal_line(record, n, target, proposal, &subject, bulletin) != 0) return 0;
  out_put_string(proposal);
  out_flush();
  std::string answer;
  if (partner_line(record, answer) == -1) return -1;
  const bool identified = record.sid_flags & sid_mailbox;
  const std::string shown(strip_newline(proposal));
  const char first = answer.empty() ? '\0' : to_upper(answer[0]);
  bool handled = false;
  if (first == 'O' || !identified) {
    out_printf("%s\n", subject.c_str());
    forward_r_line(record, n);
    out_printf("%c\n", ctrl_z);
    out_flush();
    if (!await_prompt(record)) return -1;
    log_event(record.socket, "MBOX bbs mail sent: %s ", shown.c_str());
    handled = true;
  } else if (first == 'N') {
    log_event(record.socket,
              release::mirt4 ? "MBOX bbs mail refused: %s\n-> %s" : "MBOX bbs mail refused: %s: %s",
              shown.c_str(), answer.c_str());
    if (!await_prompt(record)) return -1;
    handled = true;
  } else if (!await_prompt(record)) {
    return -1;
  }
  if (handled) {
    record.message_list[n].flags |= bulletin ? message_forwarded : message_killed;
    record.modified = 1;
  }
  return 0;
}

/// Leaves the area that a pass entered for the one that the record was in before.
void return_to_area(mbox_session& record, const std::string& before) {
  if (!before.empty()) {
    mbox_change_area(record, before);
    return;
  }
  mail_area_update(record);
  record.area.clear();
  record.area_label.clear();
}

/// A line of the forwarding file's block: its area and its target, if any.
struct AreaLine {
  std::string area;
  std::string target;
};

std::optional<AreaLine> area_line(std::string_view line) {
  line = skip_white(line);
  if (line.empty() || line[0] == '.') return std::nullopt;
  AreaLine area{first_word(line), ""};
  area.target = first_word(line.substr(std::min(line.find_first_of(" \t"), line.size())));
  return area;
}

/// `forward_connect_commands`: connects as the connect line says. The socket's number, whose reference
/// the caller takes over, or -1 after a failure, which is logged.
int forward_connect(Args argv, mbox_session* record) {
  if (argv.size() < 2 || argv[0].empty()) return -1;
  const char how = release::mirt4 ? to_lower(argv[0][0]) : argv[0][0];
  socket_address peer;
  if (how == 'a' || how == 'c') {
    if (argv.size() < 3) return -1;
    peer.family = sock_family::ax25;
    peer.iface = argv[1].substr(0, release::mirt4 ? 6 : 7);
    if (ax25_text_to_addr(peer.callsign, argv[2]) == -1) return -1;
  } else if (how == 't') {
    const uint32_t address = lookup_host_address(argv[1]);
    if (address == 0) return -1;
    peer.family = sock_family::internet;
    peer.address = address;
    peer.port = argv.size() > 2 ? static_cast<uint16_t>(string_to_long(argv[2])) : telnet_port;
  } else {
    return -1;
  }
  const int s = sock_create(peer.family, sock_kind::stream);
  if (s == -1) return -1;
  record->socket = s;
  sock_set_mode(s, sock_mode::ascii);
  if (sock_connect(s, &peer, 16) == 0) return s;
  const int error = errno;
  const char* reason = sock_close_reason_text(s);
  log_event(-1, "MBOX forward failed: %s errno %d", reason ? reason : "", error);
  record->socket = -1;
  const Socket closing = Socket::adopt(s);
  return -1;
}

constexpr command_row<mbox_session> forward_connect_commands[] = {
    {"tcp", forward_connect},
    {"telnet", forward_connect},
    {"ax25", forward_connect},
    {"connect", forward_connect},
    {nullptr},
};

/// Runs the connect line: the linked socket, or none.
Socket forward_call(const std::string& connect_line, mbox_session& record) {
  int number = -1;
  if constexpr (release::mirt4) {
    // Any word with the first letter of a method, in either case, is that method.
    const auto words = split_command_line(connect_line);
    if (words && !words->empty() && !words->front().empty() &&
        std::string_view("tac").find(to_lower(words->front()[0])) != std::string_view::npos)
      number = forward_connect(*words, &record);
  } else {
    number = command_parse(forward_connect_commands, connect_line, &record);
  }
  // A blank line or a comment runs nothing and gives 0, which is no socket.
  return number > 0 ? Socket::adopt(number) : Socket();
}

/// Frees the record however the process ends.
struct RecordOwner {
  mbox_session* record;
  ~RecordOwner() { free_mbox_session(record); }
};

/// The body of "Mbox forwarding": calls the partner, sends its mail and takes the partner's.
void forward_session(const std::string& connect_line, const std::string& partner) {
  mbox_session* const record = new_mbox_session();
  if (!record) return;
  const RecordOwner owner{record};
  record->name = partner;
  record->state = mbox_state::trying;
  const Socket link = forward_call(connect_line, *record);
  if (!link) return;
  record->state = mbox_state::forward;
  sock_set_owner(link, current_process);
  const Redirection redirection(link, link);
  sock_set_flush_char(link, no_flush_char);

  const auto block = forward_file_open(partner);
  if (!block) return;
  for (const std::string& line : block->script) out_printf("%s\n", line.c_str());
  out_flush();

  std::string line;
  for (;;) {
    if (partner_line(*record, line) == -1) return;
    if (line.starts_with('[')) {
      record->line = line;
      mbox_execute_line(*record);
      record->state = mbox_state::forward;
      continue;
    }
    if (is_prompt(line)) break;
  }
  drop_queued_input(link);
  const bool identified = record->sid_flags & sid_mailbox;
  if (identified) {
    out_put_string(node_identifier);
    out_flush();
    if (!await_prompt(*record)) return;
  }
  if (forward_all_areas({}, record) == -2) return;
  if (identified) {
    out_put_string("F>\n");
    for (;;) {
      out_flush();
      if (mbox_getline(link, &record->line, partner_line_size, -1) <= 0) break;
      const line_result result = mbox_execute_line(*record);
      record->state = mbox_state::forward;
      if (result == line_result::forwarding_done || result == line_result::end_session) break;
      out_put_string(release::mirt4 ? "F>\n" : ">\n");
    }
  }
  out_flush();
  mail_area_update(*record);
  if constexpr (!release::mirt4) sock_shutdown(link, 1);
}

/// Scans "forward.bbs" with a record of its own, and starts a session for each partner with mail.
void forward_scan() {
  if (scan_running) return;
  scan_running = true;
  struct Done {
    ~Done() { scan_running = false; }
  } done;
  mbox_session* const scratch = new_mbox_session();
  if (!scratch) return;
  const RecordOwner owner{scratch};
  scratch->socket = current_process->output;
  scratch->state = mbox_state::trying;
  const std::vector<ForwardBlock> blocks = forward_file_read();
  size_t next = 0;
  while (const ForwardBlock* found = forward_file_scan(blocks, next, *scratch)) {
    const ForwardBlock& block = *found;
    if (partner_busy(*scratch, block.name, true)) continue;
    bool started = false;
    for (const std::string& text : block.areas) {
      const auto area = area_line(text);
      if (!area) continue;
      mbox_change_area(*scratch, area->area);
      const bool bulletin = is_public_area(area->area);
      for (int n = 1; n <= scratch->message_count && !started; ++n) {
        std::string proposal;
        if (make_proposal_line(*scratch, n, "", proposal, nullptr, bulletin) != 0) continue;
        proc_create(release::mirt4 ? "Mbox forward" : "Mbox forwarding", session_stack_words,
                    [line = block.connect_line, name = block.name] { forward_session(line, name); });
        started = true;
      }
      if (started) break;
    }
  }
  mail_area_update(*scratch);
}

}  // namespace

std::vector<ForwardBlock> forward_file_read() {
  std::vector<ForwardBlock> blocks;
  const std::vector<std::string> lines = forward_file_lines();
  for (size_t i = 0; i < lines.size();) {
    if (lines[i][0] == '-') {
      ++i;
      continue;
    }
    ForwardBlock block;
    block.partner_line = lines[i++];
    block.name = leading_name(skip_white(block.partner_line));
    if (i < lines.size() && lines[i][0] != '-') block.connect_line = lines[i++];
    while (i < lines.size() && lines[i][0] == '.') block.script.push_back(lines[i++].substr(1));
    for (; i < lines.size() && lines[i][0] != '-'; ++i) {
      if (lines[i][0] != '.') block.areas.push_back(lines[i]);
    }
    blocks.push_back(std::move(block));
  }
  return blocks;
}

bool forward_window_open(std::string_view partner_line, int hour) {
  std::string_view rest = skip_white(partner_line);
  rest.remove_prefix(leading_name(rest).size());
  bool any = false;
  for (;;) {
    rest = skip_white(rest);
    if (rest.empty()) break;
    const std::string word = first_word(rest);
    rest.remove_prefix(word.size());
    if (word.size() != 4 || !std::all_of(word.begin(), word.end(), [](char c) { return is_digit(c); }))
      continue;
    any = true;
    const int from = string_to_long(word.substr(0, 2));
    const int to = string_to_long(word.substr(2, 2));
    if (hour >= from && hour <= to) return true;
  }
  return !any;
}

const ForwardBlock* forward_file_scan(const std::vector<ForwardBlock>& blocks, size_t& next,
                                      mbox_session& record) {
  const int hour = current_hour();
  while (next < blocks.size()) {
    const ForwardBlock& block = blocks[next++];
    if (!forward_window_open(block.partner_line, hour)) continue;
    record.name = block.name;
    return &block;
  }
  return nullptr;
}

std::optional<ForwardBlock> forward_file_open(std::string_view partner) {
  for (ForwardBlock& block : forward_file_read()) {
    if (!equal_nocase(block.name, partner)) continue;
    if (!forward_window_open(block.partner_line, current_hour())) return std::nullopt;
    return std::move(block);
  }
  return std::nullopt;
}

int make_proposal_line(mbox_session& record, int n, std::string_view target, std::string& proposal,
                       std::string* subject, bool bulletin) {
  if (!record.area_copy || n < 1 || n > record.message_count) return -1;
  if (!bulletin && (record.message_list[n].flags & message_read)) return -1;
  const Header header = read_header(record, n);
  // A header without its end is sent as nothing, so it is not offered.
  if (!header.complete) return -1;
  char type = bulletin ? 'B' : 'P';
  std::string sender;
  std::string to;
  std::string message_id;
  for (const std::string& line : header.lines) {
    switch (mail_header_kind(line)) {
      case header_forwarded_to: {
        const std::string name = first_word(std::string_view(line).substr(16));
        if (equal_nocase(name, record.name)) return -1;
        break;
      }
      case header_bbs_type:
        if (line.size() > 16) type = line[16];
        break;
      case header_from:
        if (sender.empty())
          if (auto address = extract_address(line, false))
            sender = leading_name(*address).substr(0, call_length);
        break;
      case header_to:
        if (to.empty())
          if (auto address = extract_address(line, false)) to = *address;
        break;
      case header_message_id:
        if (message_id.empty()) message_id = line;
        break;
      default: break;
    }
  }
  std::string host;
  if (size_t mark = to.find('%'); mark != to.npos || (mark = to.find('@')) != to.npos) {
    host = to.substr(mark + 1);
    host = host.substr(0, host.find('@'));
    to.erase(mark);
  }
  if (to.size() > call_length) {
    to = record.area;
    host = record.area;
  }
  if (host.empty()) host = to;
  to = to.substr(0, call_length);
  std::string aim(target);
  if (!(record.sid_flags & sid_hierarchical)) {
    host = host.substr(0, call_length);
    host = host.substr(0, host.find('.'));
    aim = aim.substr(0, aim.find('.'));
  }
  if (sender.empty() || (aim.empty() && to.empty())) return -1;
  if (!aim.empty()) {
    proposal = strprintf("S%c %s < %s ", type, aim.c_str(), sender.c_str());
  } else {
    proposal = strprintf("S%c %s @ %s < %s ", type, to.c_str(), host.c_str(), sender.c_str());
  }
  if (bulletin && (record.sid_flags & sid_mailbox)) {
    const size_t open = message_id.find('<');
    const size_t close = open == message_id.npos ? open : message_id.find('>', open + 1);
    if (close != message_id.npos) {
      std::string id = message_id.substr(open + 1, close - open - 1);
      if (const size_t at = id.find('@'); at != id.npos) {
        if (id.size() >= 4 && equal_nocase(std::string_view(id).substr(id.size() - 4), ".bbs")) {
          id.erase(at);
        } else {
          id[at] = '_';
        }
      }
      proposal += ("$" + id).substr(0, bulletin_id_length);
    }
  }
  proposal += "\n";
  if (subject) *subject = header_value(header, header_subject);
  return 0;
}

int forward_all_areas(Args, mbox_session* record) {
  mbox_session& r = *record;
  if (r.guest != guest_none) return -3;
  log_event(r.socket, "MBOX forwarding mail to: %s ", r.name.c_str());
  const bool reverse = r.state != mbox_state::forward;
  if (reverse) r.state = mbox_state::revfwd;
  bool lost = false;
  // Two links with one partner at once: only one of them proposes, so nothing goes twice.
  std::optional<ForwardBlock> block;
  if (!partner_busy(r, r.name, false)) block = forward_file_open(r.name);
  if (block) {
    const std::string before = r.area;
    for (const std::string& text : block->areas) {
      const auto area = area_line(text);
      if (!area) continue;
      mbox_change_area(r, area->area);
      const bool bulletin = is_public_area(area->area);
      for (int n = 1; n <= r.message_count && !lost; ++n)
        lost = forward_message(r, n, area->target, bulletin) == -1;
      if (lost) break;
    }
    return_to_area(r, before);
  }
  if (lost) return -2;
  if (reverse) {
    out_put_string("*** Done\n");
    if constexpr (release::mirt4) {
      if (r.sid_flags & sid_rli) return mbox_quit_command({}, record);
    }
  }
  return 0;
}

void forward_timer_fired() {
  if constexpr (!release::mirt4) timer_start(forward_timer);
  forward_scan();
  if constexpr (release::mirt4) timer_start(forward_timer);
}

int forward_timer_command(Args argv) {
  if (argv.size() < 2) {
    out_printf(release::mirt4 ? "Forward timer %lu/%lu s\n" : "Forwarding timer: %lu/%lu\n",
               static_cast<unsigned long>(timer_read_ms(forward_timer) / 1000),
               static_cast<unsigned long>(timer_duration_ms(forward_timer) / 1000));
    return 0;
  }
  // The timer process must not wait: each expiry starts the scan as a process of its own.
  forward_timer.function = [] {
    if constexpr (!release::mirt4) timer_start(forward_timer);
    // mirt4 restarts the timer once its scan has run; without a scan of its own it restarts it now.
    const bool started = !scan_running && proc_create("Mbox scan", scan_stack_words, [] {
      forward_scan();
      if constexpr (release::mirt4) timer_start(forward_timer);
    });
    if (release::mirt4 && !started) timer_start(forward_timer);
  };
  timer_set_ms(forward_timer, seconds_to_ms(static_cast<uint32_t>(string_to_long(argv[1]))));
  timer_start(forward_timer);
  return 0;
}

int forward_kick_command(Args) {
  forward_timer_fired();
  return 0;
}

}  // namespace mirt
