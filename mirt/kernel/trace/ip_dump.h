#pragma once

#include <string>

#include "mirt/kernel/core/packet.h"
#include "mirt/kernel/trace/trace_out.h"

/// The trace's dumpers for IP and what it carries, and for ARP. Each takes its header off the packet
/// copy that it is given and writes its lines, with their colours; the packet trace shows them. A
/// header that is cut short ends the dump with "bad header".
namespace mirt {

struct pseudo_header;

/// Checksums are verified only with `check` set. May wait, as showing an address may.
void ip_trace_dump(TraceOut& out, Packet& datagram, bool check);
void icmp_trace_dump(TraceOut& out, Packet& message, bool check);
void udp_trace_dump(TraceOut& out, Packet& datagram, const pseudo_header& pseudo, bool check);
void tcp_trace_dump(TraceOut& out, Packet& segment, const pseudo_header& pseudo, bool check);
void arp_trace_dump(TraceOut& out, Packet& packet);

/// A domain message, as UDP shows one to or from port 53; one that does not decode shows nothing.
void domain_trace_dump(TraceOut& out, Packet& message);

/// One resource record's line.
struct resource_record;
std::string domain_trace_record(const resource_record& record);

}  // namespace mirt
