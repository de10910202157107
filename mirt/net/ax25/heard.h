#pragma once

#include <array>
#include <cstdint>

/// The stations that each AX.25 interface has heard: call, when last, how many frames, and the protocol
/// identifier of the last. One lock serves every list: a command that replaces or clears a list holds it,
/// and a frame that comes meanwhile is not recorded, since the network process must not wait.
namespace mirt {

struct iface;

struct heard_entry {
  std::array<uint8_t, 8> call{};  ///< the address, and a spare byte
  uint32_t time = 0;              ///< second since 1970 when last heard; 0 while the entry is free
  uint32_t packets = 0;
  uint8_t pid = 0;
  uint8_t spare = 0;
};

constexpr uint16_t heard_default_size = 20;
extern int16_t ax25_heard_lock;

/// A list of 20, empty. Every attach of an AX.25 interface calls it.
void ax25_heard_init(iface& interface);

/// Records one frame from the call; `pid` is 0 for a frame that has none. Never waits.
void ax25_heard_update(iface& interface, const uint8_t* call, uint8_t pid);

heard_entry* ax25_heard_find(iface& interface, const uint8_t* call);
heard_entry* ax25_heard_new_entry(iface& interface, const uint8_t* call, uint8_t pid);

/// A new, empty list of that many entries (0 is taken as 1).
void ax25_heard_resize(iface& interface, uint16_t size);

/// Empties the list, and sets the interface's count of frames sent to 0.
void ax25_heard_flush(iface& interface);

/// The interface's list as `ax25 heard` and the mailbox's heard command show it.
void ax25_heard_show(const iface& interface, bool with_header);

}  // namespace mirt
