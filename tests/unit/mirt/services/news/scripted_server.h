#pragma once

#include <map>
#include <string>
#include <vector>

#include "mirt/kernel/socket/socket.h"
#include "mirt/services/news/news.h"

namespace mirt {

/// A news server on port 119 that answers each command by its first word, and keeps what it was sent.
struct ScriptedServer {
  std::map<std::string, std::string> answers;
  std::vector<std::string> heard;
  std::string offered;  ///< the text that followed a 335
  bool done = false;

  void serve() {
    const int listener = sock_create(sock_family::internet, sock_kind::stream);
    socket_address here;
    here.port = 119;
    sock_bind(listener, &here, 16);
    sock_listen(listener, 1);
    const Socket s = Socket::adopt(sock_accept(listener));
    sock_close(listener);
    sock_set_mode(s, sock_mode::ascii);
    sock_put_string(s, "200 scripted ready\n");
    for (;;) {
      sock_flush(s);
      std::string line;
      if (sock_read_line(s, &line, 512) == -1) break;
      line = std::string(strip_eol(line));
      heard.push_back(line);
      const std::string word = line.substr(0, line.find(' '));
      const auto answer = answers.find(word);
      if (answer == answers.end()) {
        sock_put_string(s, "500 what\n");
        continue;
      }
      // "cut:" sends the rest, then drops the line.
      if (answer->second.starts_with("cut:")) {
        sock_put_string(s, answer->second.substr(4));
        break;
      }
      sock_put_string(s, answer->second);
      if (answer->second.starts_with("335")) {
        sock_flush(s);
        for (std::string text; sock_read_line(s, &text, 512) != -1 && text != ".\n"; text.clear())
          offered += text;
        sock_put_string(s, "235 Thanks\n");
      }
      if (word == "QUIT") break;
    }
    sock_flush(s);
    done = true;
  }
};

}  // namespace mirt
