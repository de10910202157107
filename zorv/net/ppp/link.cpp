// A PPP link's frames: out through its headers to the line, and in to the protocol that they are for.

#include "zorv/net/ppp/link.h"

#include "zorv/kernel/core/clock.h"
#include "zorv/kernel/files/log.h"
#include "zorv/kernel/iface/dispatch.h"
#include "zorv/kernel/trace/trace.h"
#include "zorv/net/ip/ip.h"
#include "zorv/net/ppp/ppp.h"
#include "zorv/net/serial/asy.h"
#include "zorv/net/serial/asy_port.h"

namespace zorv {
namespace {

constexpr int receive_stack_words = 320;
constexpr size_t full_header_length = 4;
// Added to the byte counts, since the packets that are counted do not hold the checksum.
constexpr size_t fcs_length = 2;

void link_message(ppp_control_block& link, const char* message) {
  if (link.trace) trace_log_line(link.iface, "%s PPP %s", link.iface.name.c_str(), message);
}

int refuse_to_send(ppp_control_block& link, uint16_t& counter, const char* why) {
  ++counter;
  link_message(link, why);
  return -1;
}

/// The frame may have been a compressed segment, on which the next ones build. Always false.
bool drop_received(ppp_control_block& link, uint16_t& counter, const char* why) {
  ++counter;
  link_message(link, why);
  if (link.ipcp_data.vj) link.ipcp_data.vj->toss = true;
  return false;
}

/// Whether the peer has agreed that its frames to us may use the option.
bool peer_may_use(const ppp_control_block& link, int option) {
  // Stays false until LCP has opened, so while the link is being negotiated frames are expected in
  // their full form, whatever the options hold.
  return link.lcp.state == PppState::opened && link.lcp_data.local.uses(option);
}

// Expects the full four-byte header that `ppp_send_protocol` puts on, and replaces it with the
// shortest one that the peer has agreed to. The trace and the byte count come first and so see the
// full header: a 40-byte datagram counts as 40 + 4 + 2 = 46 bytes, however short its header
// becomes.
int ppp_raw_send(iface& via, Packet frame) {
  const NoWait whole_frame;
  ppp_control_block& link = *via.link_block;
  trace_dump_packet(&via, TraceDirection::sent, LinkClass::ppp, frame);
  link.out_bytes += frame.length() + fcs_length;
  iface_count_sent(via);
  const auto header = buf_pull<full_header_length>(frame);
  if (!header) return refuse_to_send(link, link.out_fail, "link header missing");

  // LCP's own frames have to be understood whatever has been agreed.
  const uint16_t protocol = get_be16(&(*header)[2]);
  const LcpSide& peer = link.lcp_data.remote;
  const auto agreed = [&](int option) { return protocol != ppp_protocol::lcp && peer.uses(option); };
  // Only a number whose high byte is zero can lose it: IP's 0x0021 may go as 21, while IPCP's
  // 0x8021 keeps both bytes.
  const size_t protocol_length = agreed(lcp_option::pfc) && protocol < 0xff ? 1 : 2;
  // Headers are pushed from the back to the front, so the protocol goes on before address and
  // control.
  std::copy_n(header->end() - protocol_length, protocol_length,
              buf_push_header(frame, protocol_length).begin());
  if (!agreed(lcp_option::acfc)) std::copy_n(header->begin(), 2, buf_push_header(frame, 2).begin());

  // The closing flag of a frame that is still going out opens this one.
  const bool opening_flag = !asy_ports[via.dev].tx_busy;
  Packet encoded =
      ppp_frame_encode(frame, agreed(lcp_option::accm) ? peer.work.accm : full_accm, opening_flag);
  if (!encoded) return refuse_to_send(link, link.out_no_memory, "No space!!\n");
  link.out_flags += opening_flag;
  trace_raw_dump(via, TraceDirection::sent, encoded);
  return asy_queue_send(via.dev, std::move(encoded));
}

// The bytes belong to the decoder, which goes on to the next frame, so the queue gets a copy.
// Without memory for it the frame is dropped and counted like a damaged one.
void pass_on(ppp_control_block& link, Bytes bytes) {
  Packet frame = buf_alloc(bytes.size());
  if (!frame) {
    drop_received(link, link.in_no_memory, "No space!!\n");
    return;
  }
  std::copy(bytes.begin(), bytes.end(), frame.room().begin());
  frame.commit(bytes.size());
  enqueue_received(&link.iface, LinkClass::ppp, std::move(frame));
}

/// The process ends before the link is freed.
void ppp_receive(ppp_control_block& link) {
  using enum PppDecoder::Outcome;
  PppDecoder decoder;
  for (int c; (c = asy_read_char(link.iface.dev)) != -1;) {
    switch (decoder.take(static_cast<uint8_t>(c))) {
      case nothing_yet: continue;
      case frame: pass_on(link, decoder.frame); break;
      case bare_flag: ++link.in_flags; break;
      case aborted: drop_received(link, link.in_frame_errors, "deliberate cancellation"); break;
      case too_long: drop_received(link, link.in_frame_errors, "frame too long"); break;
      case too_short: drop_received(link, link.in_frame_errors, "frame too short"); break;
      case bad_checksum: drop_received(link, link.in_checksum_errors, "checksum error"); break;
    }
    // Not reached while a frame is still being gathered, so the mask stays the same within one. It
    // is looked up each time because LCP may have opened or closed since the last frame.
    decoder.accm = peer_may_use(link, lcp_option::accm) ? link.lcp_data.local.work.accm : full_accm;
  }
}

void ppp_line_change(iface& self, bool up) {
  const NoWait whole_event;
  ppp_control_block& link = *self.link_block;
  link_message(link, up ? "Physical layer up" : "Physical layer down");
  if (up) {
    if (link.phase == PppPhase::dead) link.phase = PppPhase::establishment;
    ppp_machine_start(link.lcp);
  } else {
    // The order matters: closing LCP sets the phase to termination, so dead has to be stored
    // afterwards. From then on `ppp_send_protocol` refuses to send.
    ppp_machine_down(link.lcp);
    link.phase = PppPhase::dead;
  }
}

/// Takes address, control and protocol off the frame. Returns what is wrong with them, or null.
const char* take_header(const ppp_control_block& link, Packet& frame, uint16_t& protocol) {
  const bool acfc = peer_may_use(link, lcp_option::acfc);
  const bool pfc = peer_may_use(link, lcp_option::pfc);
  std::array<uint8_t, 2> start{};
  buf_peek(frame, start);
  if (start[0] == ppp_all_stations && start[1] == ppp_ui) {
    buf_discard(frame, start.size());
  } else if (start[0] != ppp_all_stations && !acfc) {
    return "missing ALL address";
  } else if (start[0] == ppp_all_stations && !(acfc && pfc)) {
    return "missing UI";
  }

  // Only the last byte of a protocol's number is odd.
  const int first = buf_pull_byte(frame);
  // With 21 first, the number is complete as 0x0021, which needs PFC. With c0 first, the next byte
  // has to be odd, as in c0 21, which gives 0xc021. A frame that has run out gives -1 and is
  // refused at either step.
  if (first == -1 || (first & 1 && !pfc)) return "missing upper protocol byte";
  const int last = first & 1 ? first : buf_pull_byte(frame);
  if (last == -1 || !(last & 1)) return "missing lower protocol byte";
  protocol = static_cast<uint16_t>(first & 1 ? first : first << 8 | last);
  return nullptr;
}

// Both kinds need IPCP open and compression agreed for our side; only then may `vj` be followed,
// as it starts out null. On success `packet` has become a plain IP datagram and the result is
// true.
bool restore_tcp(ppp_control_block& link, Packet& packet, const std::string& kind,
                 bool (*restore)(vj_state&, Packet&)) {
  const auto refuse = [&](const std::string& why) { return drop_received(link, link.in_other, why.c_str()); };
  if (link.ipcp.state != PppState::opened) return refuse("not open for " + kind + " traffic");
  if (!link.ipcp_data.local.uses(ipcp_option::compression)) return refuse(kind + " not enabled");
  return restore(*link.ipcp_data.vj, packet) || refuse(kind + " packet error");
}

void reject_protocol(ppp_control_block& link, uint16_t protocol, Packet packet) {
  if (link.trace)
    trace_log_line(link.iface, "%s PPP Unknown packet protocol: %x;", link.iface.name.c_str(), protocol);
  ++link.in_unknown;
  // The reject carries the number in two bytes before the data, even if it came as one. The id of
  // 0 is replaced in `ppp_send_packet`.
  put_be16(buf_push_header(packet, 2).data(), protocol);
  ppp_send_packet(link.lcp, PppCode::protocol_reject, 0, buf_to_data(packet));
}

/// True when what is left of the frame is a datagram for IP.
bool demultiplex(ppp_control_block& link, Packet& frame) {
  const NoWait whole_event;
  link.in_bytes += frame.length() + fcs_length;
  uint16_t protocol = 0;
  if (const char* fault = take_header(link, frame, protocol))
    return drop_received(link, link.in_frame_errors, fault);

  switch (protocol) {
    case ppp_protocol::ip:
      return link.ipcp.state == PppState::opened ||
             drop_received(link, link.in_other, "not open for IP traffic");
    case ppp_protocol::vj_compressed: return restore_tcp(link, frame, "Compressed TCP/IP", vj_uncompress);
    case ppp_protocol::vj_uncompressed: return restore_tcp(link, frame, "Uncompressed TCP/IP", vj_remember);
    case ppp_protocol::lcp: ppp_machine_input(link.lcp, std::move(frame)); break;
    case ppp_protocol::pap:
      // PAP is still taken in the network phase, since a peer that missed the answer to its
      // request sends it again.
      if (link.phase != PppPhase::authentication && link.phase != PppPhase::network) {
        return drop_received(link, link.in_other, "not ready for Authentication");
      }
      pap_input(link, std::move(frame));
      break;
    case ppp_protocol::ipcp:
      if (link.phase != PppPhase::network)
        return drop_received(link, link.in_other, "not ready for IPCP traffic");
      ppp_machine_input(link.ipcp, std::move(frame));
      break;
    default: reject_protocol(link, protocol, std::move(frame));
  }
  return false;
}

}  // namespace

bool ppp_link_create(iface& owner) {
  owner.link_block = heap_new<ppp_control_block>(owner);
  if (!owner.link_block) return false;
  ppp_control_block& link = *owner.link_block;
  // The block declares its machines before the option data that their reset hooks work on, so this
  // first reset has to wait until the whole block exists.
  for (ppp_machine* machine : {&link.lcp, &link.pap, &link.ipcp}) ppp_machine_reset(*machine);
  owner.raw_output = ppp_raw_send;
  owner.line_change = ppp_line_change;
  owner.show = [](const iface& self) { return ppp_status_text(*self.link_block); };
  owner.rxproc = proc_create(owner.name + " receive", receive_stack_words, [&link] { ppp_receive(link); });
  return true;
}

void ppp_link_free(iface& owner) {
  if (!owner.link_block) return;
  // The processes go first, while the link that they use is still there; the handle of PAP's is
  // even kept in the block itself.
  proc_kill(owner.rxproc);
  proc_kill(owner.link_block->pap_data.process);
  owner.link_block.reset();
}

// May be called as soon as one side's authentication is settled: it does nothing while either is
// pending, and nothing again once the phase has moved on. The phase is set before IPCP starts, as
// `demultiplex` turns IPCP's frames away in any other.
void ppp_enter_network_phase(ppp_control_block& link) {
  if (link.phase != PppPhase::authentication || link.pap_data.peer_pending || link.pap_data.own_pending)
    return;
  link.phase = PppPhase::network;
  link.network_since = secclock();
  ppp_machine_start(link.ipcp);
}

int ppp_send_ip(iface& via, Packet datagram, uint32_t, uint8_t) {
  ppp_control_block* link = via.link_block.get();
  if (!link) return -1;
  if (link->ipcp.state != PppState::opened)
    return refuse_to_send(*link, link->out_fail, "not open for IP traffic");

  const IpcpSide& peer = link->ipcp_data.remote;
  // What we send is governed by the peer's side of the options. `vj_compress` works on the
  // datagram itself, and its result chooses the protocol number that tells the peer how to restore
  // it.
  const VjType type = peer.uses(ipcp_option::compression)
                          ? vj_compress(*link->ipcp_data.vj, datagram, peer.work.compression.slot_flag)
                          : VjType::ip;
  const uint16_t protocol = type == VjType::ip           ? ppp_protocol::ip
                            : type == VjType::compressed ? ppp_protocol::vj_compressed
                                                         : ppp_protocol::vj_uncompressed;
  return ppp_send_protocol(via, {}, {}, protocol, std::move(datagram));
}

int ppp_send_protocol(iface& via, Bytes, Bytes, uint16_t protocol, Packet packet) {
  ppp_control_block* link = via.link_block.get();
  if (!link) return -1;
  if (link->phase == PppPhase::dead) return refuse_to_send(*link, link->out_fail, "line not up");
  // The full form is built here whatever has been agreed, as `ppp_raw_send` takes four bytes off
  // again; for IP they are ff 03 00 21.
  put_be32(buf_push_header(packet, full_header_length).data(),
           uint32_t{ppp_all_stations} << 24 | ppp_ui << 16 | protocol);
  return via.raw_output(via, std::move(packet));
}

void ppp_proc(iface* from, Packet frame) {
  if (!from) return log_event(-1, "ppp_proc: missing iface");
  if (!frame) return trace_log_line(*from, "ppp_proc: missing buffer");
  // A true result means that the link header is gone and a datagram is left. After false the frame
  // has been consumed or refused, and must not be used again.
  if (from->link_block && demultiplex(*from->link_block, frame))
    handle_ip_datagram(from, std::move(frame), false);
}

}  // namespace zorv
