#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mirt/net/dns/message.h"
#include "mirt/net/dns/store.h"
#include "platform/drive.h"

/// The zone file "domain.txt": master-file lines, one record each.
///
///     $origin example.org.
///     @       IN  SOA  ns.example.org. admin.example.org. 1 3600 600 86400 3600
///     www     600 IN  A    44.1.2.3
///             IN  MX   10 mail.example.org.
namespace mirt {

/// Lines longer than this are errors, unless they hold only white space.
constexpr size_t zone_line_limit = 255;

/// The next record from the file, or nothing at the end or after an error line, which is shown on the
/// output with the file's path. May wait, but only when it shows an error.
std::optional<resource_record> dfile_parse_record(pc::File& file, zone_reader_state& state);

/// The line of one record, without its line feed: name, TTL, class, type and data, tab-separated.
/// With `with_origin` a name that is not fully qualified has its origin appended.
std::string record_line_text(const resource_record& record, bool with_origin);

/// Appends the record's line and flushes. On failure the file is cut back to where it was, so that no
/// part of a line stays, and the result is false.
bool write_record_text(pc::File& file, const resource_record& record, bool with_origin);

/// Whether a record from a name server may be stored: no name or text holds a blank, a control
/// character or one of #;()$, no HINFO string or TXT text is empty, and its line has at most 255
/// characters.
bool record_storable(const resource_record& record);

/// Files are rewritten through a work file beside them, which takes their place only when it is whole.
std::string zone_work_path(std::string_view path);
/// Puts the work file in the place of `path` when `written` and its last writes hold; else removes it.
bool finish_work_file(pc::File work, bool written, std::string_view path);

/// Writes the memory lists to the file, in the layout for a loaded zone (grouped by origin) when
/// `origin_list` is in use, else type by type with origin lines as they change. A records with address
/// 0 are left out. Replaces the file only when everything was written; false otherwise.
bool domain_save_file(std::string_view path);

}  // namespace mirt
