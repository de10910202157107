#pragma once

#include <cstdint>
#include <list>

#include "zorv/kernel/iface/iface.h"

/// The IP stations heard on the interfaces that `ip hport` names.
namespace zorv {

struct ip_heard_entry {
  uint32_t address = 0;
  const iface* via = nullptr;
  uint32_t count = 0;
  uint32_t time = 0;  ///< by `secclock`
};

/// `ip hsize`; 0 is no limit.
extern int16_t ip_heard_limit;

/// The most recently heard first. Do not walk it across a wait.
const std::list<Owned<ip_heard_entry>>& ip_heard_list();

/// Never waits: without memory a new station goes unnoted.
void note_ip_heard(uint32_t address, const iface& via);

void ip_heard_flush();
void ip_heard_forget(const iface& via);

}  // namespace zorv
