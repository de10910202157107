/*
 * Supplies store tests with sample messages, ways to put them into an area, and checks on the
 * index beside the text. mail() builds a message, stored() wraps the same message in its separator
 * line and closing blank line, and append() sends one through the real lock and appender.
 * records() and numbers() read the index back, while expect_in_step() compares it with a fresh
 * rebuild.
 */
#pragma once

#include "tests/unit/zorv/node_test.h"
#include "zorv/kernel/files/temporary.h"
#include "zorv/kernel/station.h"
#include "zorv/kernel/text/text.h"
#include "zorv/services/store/append.h"
#include "zorv/services/store/index.h"

namespace zorv {

class StoreTest : public NodeTest {
 protected:
  StoreTest() { station.hostname = "gw.test"; }

  /// A message as the SMTP server hands it over.
  static std::string mail(int number, const std::string& headers = "To: joe\n",
                          const std::string& body = "text\n") {
    // The headers must end in a newline, because the "\n" added after them is what makes the blank
    // line before the body.
    return strprintf("Received: by gw.test with SMTP\n\tid AA%d ; Fri, 05 Dec 1997 12:00:00 UTC\n", number) +
           headers + "\n" + body;
  }

  static std::string stored(int number, const std::string& headers = "To: joe\n",
                            const std::string& body = "text\n") {
    return "From ann today\n" + mail(number, headers, body) + "\n";
  }

  static std::string crlf(std::string_view text) {
    std::string on_disk;
    // Pass text with bare newlines: "a\nb" becomes "a\r\nb", but a "\r\n" already there would
    // become "\r\r\n".
    for (const char c : text) on_disk += c == '\n' ? "\r\n" : std::string(1, c);
    return on_disk;
  }

  static pc::File file_with(std::string_view text) {
    pc::File file = temp_file_open();
    file.write(text);
    file.flush();
    return file;
  }

  static bool append(std::string_view area, std::string_view message) {
    // Declared before the appender, so that it is destroyed after it and the area stays locked
    // throughout.
    const AreaLock lock = lock_area_for_append(area);
    AreaAppender out(lock);
    out.begin_message("From ann today");
    out.write(message);
    return out.commit();
  }

  static std::vector<index_record> records(std::string_view area) {
    std::vector<index_record> all;
    IndexReader index(area);
    while (auto record = index.next()) all.push_back(std::move(*record));
    // Each test that reads records thereby also checks the count in the header.
    EXPECT_EQ(all.size(), index.header().count);
    return all;
  }

  static std::vector<uint32_t> numbers(std::string_view area) {
    std::vector<uint32_t> all;
    for (const index_record& record : records(area)) all.push_back(record.number);
    return all;
  }

  static std::vector<std::string> files_in(const std::string& directory) {
    std::vector<std::string> names;
    for (const pc::FileInfo& file : pc::find_files(directory + "/*.*")) names.push_back(file.name);
    return names;
  }

  std::string text(std::string_view area) const { return read_file(area_path(area, "txt")); }

  /// The index passes for current, and is what a rebuild makes of the text.
  void expect_in_step(std::string_view area) const {
    // This has to be asked before the rebuild, which would replace a stale index and hide the
    // failure.
    EXPECT_FALSE(index_is_stale(area));
    const std::string index = read_file(area_path(area, "ind"));
    EXPECT_TRUE(rebuild_index(lock_area(area)));
    EXPECT_EQ(index, read_file(area_path(area, "ind")));
  }

  /// As another program would, later than the index was written.
  void edit_text(std::string_view area, std::string_view content) const {
    // Writes again until the change shows, since a first write may be too close to the index in
    // time to count as later.
    do write_file(area_path(area, "txt"), content);
    while (!index_is_stale(area));
  }
};

}  // namespace zorv
