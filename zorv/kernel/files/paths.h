#pragma once

#include <string>
#include <string_view>

/// Where the node keeps its files. The options -d and -f change this once, at start-up.
namespace zorv {

/// Each member is spelt like its key in the path file.
struct Paths {
  std::string Startup = "/autoexec.vek";
  std::string Onexit = "/onexit.vek";
  std::string Userfile = "/ftpusers";  ///< passwords and permissions (users.h)
  std::string Hostfile = "/net.rc";    ///< the FTP client's logins
  std::string Dfile = "/domain.txt";
  std::string LogsDir = "/logs";
  std::string CmdsHelpdir = "/help";  ///< help for the console's commands
  std::string Spoolqdir = "/spool";
  std::string Ftpmotd = "/spool/ftpmotd.txt";

  std::string Mailspool = "/spool/mail";  ///< the message areas
  std::string Maillog = "/spool/mail.log";
  std::string Mailqdir = "/spool/mqueue";
  std::string Mailqueue = "/spool/mqueue/*.wrk";  ///< matches the queued jobs
  std::string Routeqdir = "/spool/rqueue";
  std::string Alias = "/alias";
  std::string Rewritefile = "/spool/rewrite";
  std::string Popusers = "/popusers";
  std::string Newsdir = "/spool/news";
  std::string History = "/spool/news/history";  ///< news articles seen

  std::string Helpdir = "/spool/help";  ///< help for the mailbox's commands
  std::string Signature = "/spool/signatur";
  std::string Historyfile = "/spool/history";  ///< bulletin IDs seen
  std::string Motdfile = "/spool/motd.txt";
  std::string Arealist = "/spool/areas";
  std::string UDefaults = "/spool/users.dat";  ///< the mailbox users' preferences
  std::string UDefbak = "/spool/users.bak";
  std::string Mregfile = "/spool/mreg.txt";  ///< the text that asks a user to register
  std::string Pdbase = "/spool/names.dat";
  std::string Forwardfile = "/spool/forward.bbs";
  std::string Expirefile = "/spool/expire.dat";

  std::string Fdir = "/finger";
  std::string Fdbase = "/finger/dbase.dat";
  std::string Cinfo = "/finger/dbase.dat";  ///< what convers tells about its users
  std::string Channelfile = "/spool/channel.dat";
  std::string ConvMotd = "/spool/convmotd.txt";
};

extern Paths paths;

// These run before there is a console, and complain on the standard output.

/// Option -d: puts the directory in front of every path. Refused once a path file has been read.
void set_root_paths(std::string_view directory);

/// Option -f: reads lines of "key = path". The paths are used as written.
void read_path_config(std::string_view file);

/// The path under the directory of -d, if one was given.
std::string make_root_path(std::string_view path);

}  // namespace zorv
