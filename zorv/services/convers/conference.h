#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "zorv/kernel/core/process.h"

/// Who is in the conference, and what they say to each other. Nothing here waits: text for a user is
/// queued, however slow that user is, and one who falls too far behind is dropped.
namespace zorv {

struct mbox_session;

struct ConversSettings {
  int16_t channel = 0;   ///< of new users
  uint32_t tdisc = 0;    ///< seconds of silence after which a user is dropped; 0 for never
  int16_t umaxq = 2048;  ///< most output that may wait for a user; 0 for no limit
};
inline ConversSettings convers_settings;

constexpr size_t convers_name_length = 10;
constexpr size_t personal_text_length = 24;

enum class ConversState { logging_in, user, dead };

/// One user. It belongs to the process that serves it, and is in the conference's list while it lives.
struct convers_connection {
  explicit convers_connection(Socket connection);
  convers_connection(const convers_connection&) = delete;
  convers_connection& operator=(const convers_connection&) = delete;
  ~convers_connection();

  ConversState state = ConversState::logging_in;
  std::string name;
  std::string host;
  std::string personal;
  int channel;
  std::time_t login_time;
  int queue_limit;
  Socket socket;
  process_record* process;
  bool sounds = true;    ///< bells before a sign-on notice
  bool verbose = false;  ///< is told who comes and goes
};

/// Those who have logged in, newest first. Good until a wait.
std::vector<const convers_connection*> convers_users();

/// The mailbox users who are at their prompt, and so can be invited. Good until a wait.
std::vector<const mbox_session*> mbox_users_at_prompt();

/// Queues the text whole, so that no other comes between, even in a compressor.
void convers_tell(int socket, std::string_view text);

void convers_sign_on(convers_connection& user);
void convers_switch_channel(convers_connection& user, int channel);
void convers_sign_off(convers_connection& user);

/// To the others on the speaker's channel.
void convers_say(const convers_connection& speaker, std::string_view text);

/// To the others of that name. False when nobody has it.
bool convers_whisper(const convers_connection& speaker, std::string_view target, std::string_view text);

/// The prefix, and the words of the text in lines that hang from column 10.
std::string convers_wrap_text(std::string_view prefix, std::string_view text);

/// Six characters: the time of day when it was lately, else the date.
std::string convers_time_text(std::time_t time);

/// Ends the connections that have taken too long to log in.
void convers_reap();

}  // namespace zorv
