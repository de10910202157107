/*
 * Keeps the TCP settings and picks the record that applies to an interface.
 */
#include "zorv/net/tcp/parameters.h"

namespace zorv {
namespace {

tcp_parameters loopback_parameters;

}  // namespace

tcp_parameters tcp_settings;
bool tcp_trace = false;

void load_default_tcp_parameters(iface& target) {
  // The record is allocated once, and later calls overwrite it in place.
  if (!target.tcp_params) {
    const NoWait borrow_if_need_be;
    target.tcp_params = heap_new_wait<tcp_parameters>();
  }
  *target.tcp_params = tcp_settings;
}

tcp_parameters& tcp_parameters_of(iface* via) {
  return via && via->tcp_params && via != &loopback_iface() ? *via->tcp_params : loopback_parameters;
}

}  // namespace zorv
