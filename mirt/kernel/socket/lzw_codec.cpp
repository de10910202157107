#include "mirt/kernel/socket/lzw_codec.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "mirt/kernel/core/process.h"

// Why the two sides widen at different moments: the decoder makes each entry one code later than the
// encoder (the encoder knows the character that follows a string, the decoder learns it from the next
// code). So the encoder widens when its next code reaches 2^width after an entry, and the decoder when
// next code + 1 does. Wherever the encoder writes a code without making an entry (a flush, a full table,
// a clear for a narrower peer), it first widens as the decoder will have done on reading the code before.
// With widest code m the last entry is 2^m - 2, and the clear code after it may take m + 1 bits.

namespace mirt {

namespace {

constexpr uint8_t stream_version = 3;
constexpr uint16_t none = 0xffff;

/// Entries come in pages that are made on first use, so a short conversation costs little.
constexpr size_t page_entries = 130;

/// A compact entry also links the extensions of its string, so that a search looks only at those.
struct compact_entry {
  uint16_t prefix;
  uint16_t first_child;
  uint16_t sibling;
  uint8_t last;
};

struct decode_entry {
  uint16_t prefix;
  uint8_t last;
};

/// The fast table hashes (prefix, character) into 256 chains of small blocks.
constexpr size_t fast_chains = 256;
struct fast_entry {
  uint16_t code;
  uint16_t prefix;
  uint8_t last;
};
struct fast_block {
  fast_block* next;
  size_t count;
  fast_entry entries[26];
};

}  // namespace

struct lzw_dictionary {
  /// Compact encoder and decoder: a page table that grows with the width.
  void** pages = nullptr;
  size_t page_slots = 0;
  uint16_t* roots = nullptr;  ///< compact: the first extension of each single byte
  fast_block** chains = nullptr;
};

namespace {

size_t pages_for(int width) { return (size_t{1} << width) / page_entries + 1; }

void* alloc_filled(size_t bytes, int fill) {
  void* block = heap_alloc_wait(bytes);
  std::memset(block, fill, bytes);
  return block;
}

void free_dictionary(lzw_state& state) {
  lzw_dictionary* dictionary = std::exchange(state.dictionary, nullptr);
  if (!dictionary) return;
  for (size_t i = 0; i < dictionary->page_slots; ++i) heap_free(dictionary->pages[i]);
  heap_free(dictionary->pages);
  heap_free(dictionary->roots);
  if (dictionary->chains) {
    for (size_t i = 0; i < fast_chains; ++i) {
      for (fast_block* block = dictionary->chains[i]; block;) heap_free(std::exchange(block, block->next));
    }
    heap_free(dictionary->chains);
  }
  heap_free(dictionary);
}

void enlarge_page_table(lzw_dictionary& dictionary, int width) {
  const size_t slots = pages_for(width);
  if (slots <= dictionary.page_slots) return;
  auto** pages = static_cast<void**>(heap_alloc_wait(slots * sizeof(void*)));
  std::copy_n(dictionary.pages, dictionary.page_slots, pages);
  heap_free(std::exchange(dictionary.pages, pages));
  dictionary.page_slots = slots;
}

lzw_dictionary& dictionary_of(lzw_state& state) {
  if (state.dictionary) return *state.dictionary;
  state.dictionary = new (heap_alloc_wait(sizeof(lzw_dictionary))) lzw_dictionary;
  lzw_dictionary& dictionary = *state.dictionary;
  if (state.mode == lzw_mode::fast) {
    dictionary.chains = static_cast<fast_block**>(heap_alloc_wait(fast_chains * sizeof(fast_block*)));
  } else {
    enlarge_page_table(dictionary, state.width);
    dictionary.roots = static_cast<uint16_t*>(alloc_filled(256 * sizeof(uint16_t), 0xff));
  }
  return dictionary;
}

/// The entry of a code from 258 up; its page is made, with every entry empty, when first asked for.
template <class Entry>
Entry& entry_of(lzw_state& state, uint32_t code) {
  lzw_dictionary& dictionary = dictionary_of(state);
  const size_t index = code - lzw_code::first_string;
  void*& page = dictionary.pages[index / page_entries];
  if (!page) page = alloc_filled(page_entries * sizeof(Entry), 0xff);
  return static_cast<Entry*>(page)[index % page_entries];
}

void lzw_grow_table(lzw_state& state) {
  ++state.width;
  if (state.dictionary && state.dictionary->pages) enlarge_page_table(*state.dictionary, state.width);
}

void lzw_reset(lzw_state& state) {
  state.width = lzw_fewest_bits;
  state.current = -1;
  state.next_code = lzw_code::first_string;
  free_dictionary(state);
}

/// Appends a byte. The buffers are the size of the character layer's, and a full one gets a successor
/// rather than being written past.
void put_byte(Packet& out, uint8_t byte) {
  constexpr size_t buffer_size = 512;
  MutableBytes room = out.room();
  if (room.empty()) {
    buf_append(out, buf_alloc_wait(buffer_size));
    room = out.room();
  }
  room[0] = byte;
  out.commit(1);
}

void lzw_put_code(lzw_state& sender, uint32_t code, Packet& out) {
  sender.bits |= uint64_t{code} << sender.bit_count;
  sender.bit_count += sender.width;
  for (; sender.bit_count >= 8; sender.bit_count -= 8, sender.bits >>= 8) {
    put_byte(out, static_cast<uint8_t>(sender.bits));
  }
}

/// Writes the pending string's code without an entry, so the width follows the decoder's.
void end_string(lzw_state& sender, Packet& out) {
  if (sender.current < 0) return;
  lzw_put_code(sender, static_cast<uint32_t>(sender.current), out);
  sender.current = -1;
  if (sender.next_code + 1 == 1u << sender.width) lzw_grow_table(sender);
}

void clear(lzw_state& sender, Packet& out) {
  end_string(sender, out);
  lzw_put_code(sender, lzw_code::clear, out);
  lzw_reset(sender);
}

/// The code of (current, c), or none after making it the next entry.
uint16_t find_or_add_compact(lzw_state& sender, uint8_t c) {
  lzw_dictionary& dictionary = dictionary_of(sender);
  const auto prefix = static_cast<uint32_t>(sender.current);
  uint16_t& head = prefix < lzw_code::clear ? dictionary.roots[prefix]
                                            : entry_of<compact_entry>(sender, prefix).first_child;
  for (uint16_t code = head; code != none;) {
    const auto& entry = entry_of<compact_entry>(sender, code);
    if (entry.last == c) return code;
    code = entry.sibling;
  }
  const auto code = static_cast<uint16_t>(sender.next_code);
  // Pages never move, so `head` still holds when the new entry's page is made.
  entry_of<compact_entry>(sender, code) = {
      .prefix = static_cast<uint16_t>(prefix), .first_child = none, .sibling = head, .last = c};
  head = code;
  return none;
}

uint16_t lzw_encode_fast(lzw_state& sender, uint8_t c) {
  const auto prefix = static_cast<uint16_t>(sender.current);
  fast_block** link = &dictionary_of(sender).chains[((prefix & 0xff) ^ (prefix >> 8) ^ c) % fast_chains];
  fast_block* last = nullptr;
  for (; *link; link = &(*link)->next) {
    last = *link;
    for (size_t i = 0; i < last->count; ++i) {
      const fast_entry& entry = last->entries[i];
      if (entry.prefix == prefix && entry.last == c) return entry.code;
    }
  }
  if (!last || last->count == std::size(last->entries)) {
    last = *link = new (heap_alloc_wait(sizeof(fast_block))) fast_block{};
  }
  last->entries[last->count++] = {
      .code = static_cast<uint16_t>(sender.next_code), .prefix = prefix, .last = c};
  return none;
}

// Decoding.

/// The next code, or -1 when the input so far holds none; a partial code waits in the state.
int lzw_get_code(lzw_state& receiver, Packet& in) {
  while (receiver.bit_count < receiver.width) {
    const int byte = in.empty() ? -1 : buf_pull_byte(in);
    if (byte < 0) return -1;
    receiver.bits |= uint64_t{static_cast<uint8_t>(byte)} << receiver.bit_count;
    receiver.bit_count += 8;
  }
  const auto code = static_cast<int>(receiver.bits & ((uint64_t{1} << receiver.width) - 1));
  receiver.bits >>= receiver.width;
  receiver.bit_count -= receiver.width;
  return code;
}

uint8_t lzw_code_first_char(lzw_state& receiver, uint32_t code) {
  while (code >= lzw_code::first_string) code = entry_of<decode_entry>(receiver, code).prefix;
  return static_cast<uint8_t>(code);
}

/// Spells the code into the decoded output, followed by `extra` when it is a byte. Strings have no
/// limit of length but the table's.
void lzw_output_string(lzw_state& receiver, uint32_t code, int extra) {
  size_t length = extra < 0 ? 1 : 2;
  for (uint32_t at = code; at >= lzw_code::first_string; ++length)
    at = entry_of<decode_entry>(receiver, at).prefix;
  Packet text = buf_alloc_wait(length);
  MutableBytes room = text.room();
  size_t at = length;
  if (extra >= 0) room[--at] = static_cast<uint8_t>(extra);
  for (; code >= lzw_code::first_string; code = entry_of<decode_entry>(receiver, code).prefix) {
    room[--at] = entry_of<decode_entry>(receiver, code).last;
  }
  room[--at] = static_cast<uint8_t>(code);
  text.commit(length);
  receiver.decoded = std::move(text);
}

/// False for a code that means nothing, which is skipped.
bool lzw_decode_code(lzw_state& receiver, uint32_t code) {
  const bool makes_entry = receiver.current >= 0 && receiver.next_code <= lzw_code::highest_string;
  if (code > receiver.next_code || (code == receiver.next_code && !makes_entry)) return false;

  const auto previous = static_cast<uint32_t>(receiver.current);
  uint8_t first;
  if (code == receiver.next_code) {
    // The entry about to be made: the string before, and its own first character again.
    first = lzw_code_first_char(receiver, previous);
    lzw_output_string(receiver, previous, first);
  } else {
    first = lzw_code_first_char(receiver, code);
    lzw_output_string(receiver, code, -1);
  }
  if (makes_entry) {
    entry_of<decode_entry>(receiver, receiver.next_code) = {.prefix = static_cast<uint16_t>(previous),
                                                            .last = first};
    ++receiver.next_code;
    if (receiver.next_code + 1 == 1u << receiver.width) lzw_grow_table(receiver);
  }
  receiver.current = static_cast<int32_t>(code);
  return true;
}

/// A peer that reads narrower codes than we write brings us down to them, with a clear first when we
/// are past them already.
void agree_width(lzw_state& sender, int peer_width, Packet& out) {
  if (peer_width >= sender.max_width) return;
  if (sender.width > peer_width) clear(sender, out);
  sender.max_width = peer_width;
}

}  // namespace

lzw_state::lzw_state() = default;
lzw_state::~lzw_state() { free_dictionary(*this); }

Owned<lzw_state> lzw_new_sender(int max_width, int mode) {
  Owned<lzw_state> sender = heap_new<lzw_state>();
  if (!sender) return sender;
  sender->max_width = std::clamp(max_width, lzw_fewest_bits, lzw_most_bits);
  sender->mode = mode & 1;
  return sender;
}

Owned<lzw_state> lzw_new_receiver() { return heap_new<lzw_state>(); }

bool lzw_encode_char(lzw_state& sender, uint8_t c, Packet& out) {
  // The caller's states must not go while the coder works on them.
  const NoWait no_wait;
  if (sender.header < 0) {
    sender.header = stream_version;
    put_byte(out, stream_version);
    put_byte(out, static_cast<uint8_t>(sender.max_width));
  }
  ++sender.byte_count;
  if (sender.current < 0) {
    sender.current = c;
    return false;
  }

  const uint16_t found =
      sender.mode == lzw_mode::fast ? lzw_encode_fast(sender, c) : find_or_add_compact(sender, c);
  if (found != none) {
    sender.current = found;
    return false;
  }

  lzw_put_code(sender, static_cast<uint32_t>(sender.current), out);
  sender.current = c;
  if (++sender.next_code == 1u << sender.width) lzw_grow_table(sender);
  // "At least": a peer's narrower codes may have lowered the limit below a table that was filling.
  if (sender.next_code + 1 >= 1u << sender.max_width) clear(sender, out);
  return true;
}

void lzw_flush(lzw_state& sender, Packet& out) {
  const NoWait no_wait;
  end_string(sender, out);
  // The flush code finishes the byte that the data began, and what is left of it opens the next data.
  const int begun_bits = sender.bit_count;
  sender.bits |= uint64_t{lzw_code::flush} << sender.bit_count;
  sender.bit_count += sender.width;
  for (int bytes = (begun_bits + 7) / 8; bytes > 0; --bytes) {
    put_byte(out, static_cast<uint8_t>(sender.bits));
    sender.bits >>= 8;
    sender.bit_count -= 8;
  }
}

int lzw_decode_char(lzw_state& receiver, lzw_state& sender, Packet& in, Packet& out, LzwDecodeNotes* notes) {
  const NoWait no_wait;
  LzwDecodeNotes ignored;
  if (!notes) notes = &ignored;
  if (receiver.header < 0) {
    const int byte = in.empty() ? -1 : buf_pull_byte(in);
    if (byte < 0) return -1;
    receiver.header = byte;
  }
  if (receiver.max_width < 0) {
    const int byte = in.empty() ? -1 : buf_pull_byte(in);
    if (byte < 0) return -1;
    receiver.max_width = std::clamp(byte, lzw_fewest_bits, lzw_most_bits);
    agree_width(sender, receiver.max_width, out);
  }
  for (;;) {
    if (!receiver.decoded.empty()) return buf_pull_byte(receiver.decoded);
    const int code = lzw_get_code(receiver, in);
    if (code < 0) return -1;
    if (code == static_cast<int>(lzw_code::clear)) {
      lzw_reset(receiver);
    } else if (code == static_cast<int>(lzw_code::flush)) {
      receiver.current = -1;
    } else if (lzw_decode_code(receiver, static_cast<uint32_t>(code))) {
      receiver.byte_count += static_cast<uint32_t>(receiver.decoded.length());
      notes->decoded_code = true;
    } else {
      ++notes->protocol_errors;
    }
  }
}

}  // namespace mirt
