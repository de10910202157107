// Frames into a node that has an interface of every link class, with the trace on. The input is a row of
// records with `separator` between them. A record's first byte says what the rest is: see `receive`.

#include "tests/fuzz/fuzz_node.h"
#include "zorv/kernel/iface/dispatch.h"
#include "zorv/net/ax25/callsign.h"
#include "zorv/net/ppp/framing.h"
#include "zorv/net/ppp/ppp.h"
#include "zorv/net/serial/slip_framing.h"
#include "zorv/net/tcp/tcp_header.h"
#include "zorv/net/vj/vj.h"

namespace zorv {
namespace {

constexpr std::string_view separator = "\n--\n";
constexpr uint32_t own_address = 0x0a000001;

// Each input attaches four interfaces, plays its records in order, and detaches them again.
// Records can build on one another: the compression state lasts for the whole input, and the
// frames in `sent` supply ids and sequence numbers that a later record needs.
class Frames : public FuzzNode {
  void feed(std::string_view input) override {
    attach_ports();
    while (!input.empty()) {
      // Without a separator the record is all that is left, and the minimum keeps the removal
      // within the input. "Eab\n--\nW1" gives "Eab", drops 3 + 4 bytes and leaves "W1".
      const std::string_view record = input.substr(0, input.find(separator));
      input.remove_prefix(std::min(record.size() + separator.size(), input.size()));
      // A kind without content is skipped, so receive() can rely on at least one byte.
      if (record.size() > 1) receive(record[0], bytes_of(record.substr(1)));
      // Lets the node answer first, as the next record may need an id or sequence number from that
      // answer.
      settle();
    }
    // The listings come before the detaching, while the interfaces still have something to show.
    for (const char* line : {"arp", "ax25 heard ax0", "ax25 status", "ppp pp0", "tcp status", "detach eth0",
                             "detach ax0", "detach sl0", "detach pp0"}) {
      run(line);
    }
  }

  void attach_ports() {
    ethernet_ = &attach_test_iface("eth0", "Ethernet", own_address);
    ethernet_->hwaddr = {2, 0, 0, 0, 0, 1};
    ethernet_->broadcast = 0x0a0100ff;

    radio_ = &attach_test_iface("ax0", "AX25", own_address, 256);
    const Callsign own_call = ax25_text_to_addr("NODE").value();
    radio_->hwaddr.assign(own_call.begin(), own_call.end());
    radio_->flags |= iface_flag::digipeat | iface_flag::ax25_heard | iface_flag::ip_heard;

    slip_ = &attach_test_iface("sl0", "None", own_address, 576);
    compression_ = vj_create(16, 16);

    // There is no serial line under this one, so its frames come and go without the framing.
    ppp_ = &attach_test_iface("pp0", "PPP", own_address);
    // The output function from attach_test_iface() is kept and put back after ppp_link_create(),
    // so that outgoing frames still go there. The receiving process is ended, because receive()
    // queues the frames itself.
    const auto capture = ppp_->raw_output;
    ppp_link_create(*ppp_);
    proc_kill(ppp_->rxproc);
    ppp_->raw_output = capture;
    ppp_->ioctl = [](iface&, DriverParam, std::optional<int32_t>) { return 0; };
    ppp_->stop = ppp_link_free;
    ppp_->line_change(*ppp_, true);

    configure({"ppp pp0 lcp listen", "ppp pp0 ipcp listen", "route add 10.1.0.0/24 eth0",
               "route add 10.2.0.0/24 ax0", "route add 10.3.0.0/24 sl0", "trace eth0 211", "trace ax0 111",
               "trace sl0 11", "trace pp0 11"});
  }

  // 'I' takes a bare IP packet and repairs its checksums; 'S' and 'L' take line bytes with their
  // framing, and 'P' a PPP frame without it. Other kinds are ignored.
  void receive(char kind, Bytes bytes) {
    switch (kind) {
      case 'E': return enqueue_received(ethernet_, LinkClass::ethernet, buf_from_data(bytes));
      case 'A': return enqueue_received(radio_, LinkClass::ax25, buf_from_data(bytes));
      case 'K': return enqueue_received(radio_, LinkClass::kiss, buf_from_data(bytes));
      case 'F': return enqueue_received(slip_, LinkClass::slfp, buf_from_data(bytes));
      case 'I': return enqueue_received(slip_, LinkClass::slip, with_checksums(buf_from_data(bytes)));
      case 'S': return receive_slip_line(bytes);
      case 'P': return receive_ppp_frame({bytes.begin(), bytes.end()});
      case 'L': return receive_ppp_line(bytes);
      // The byte's value counts, not its digit: "W1" lets 49 * 50 = 2450 ms pass.
      case 'W': return pass_ms(bytes[0] * 50);
    }
  }

  // The decoder lives for one record, so a frame left unfinished at its end is dropped. One record
  // can hold several frames.
  void receive_slip_line(Bytes bytes) {
    SlipDecoder decoder;
    for (const uint8_t byte : bytes) {
      Packet frame = slip_byte_decode(decoder, byte);
      if (!frame) continue;
      // The dump gets a copy, since the frame itself has yet to be decoded.
      Packet copy = buf_from_data(buf_to_data(frame));
      slip_dump(copy);
      if (vj_slip_decode(*compression_, frame)) enqueue_received(slip_, LinkClass::slip, std::move(frame));
    }
  }

  void receive_ppp_line(Bytes bytes) {
    PppDecoder decoder;
    for (const uint8_t byte : bytes) {
      if (decoder.take(byte) == PppDecoder::Outcome::frame) receive_ppp_frame(decoder.frame);
    }
  }

  /// A negotiation packet with the id 0 gets that of the node's last request in its protocol.
  void receive_ppp_frame(std::vector<uint8_t> frame) {
    // Offsets after the address and control bytes FF 03. High protocol bytes from 0x80 up include
    // IPCP (8021) and LCP (C021), and code 1 is a Configure-Request. The loop runs to the end, so
    // the latest request wins: FF 03 C0 21 02 00 becomes an acknowledgement of the node's last LCP
    // request.
    constexpr size_t protocol = 2, code = 4, id = 5;
    if (frame.size() > id && frame[protocol] >= 0x80 && frame[id] == 0) {
      for (const auto& [via, bytes] : sent) {
        if (via == "pp0" && bytes.size() > id && bytes[protocol] == frame[protocol] && bytes[code] == 1) {
          frame[id] = bytes[id];
        }
      }
    }
    enqueue_received(ppp_, LinkClass::ppp, buf_from_data(frame));
  }

  /// Puts in what a fuzzer cannot guess: the checksums of IP, ICMP and TCP, and the node's first sequence
  /// number, from which the acknowledgement is taken to count.
  static Packet with_checksums(Packet packet) {
    auto ip = decode_ip_header(packet);
    if (!ip) return packet;
    // Taken while the transport header is still in the packet, so it covers header and data, as
    // both the IP length and the TCP pseudo-header need.
    const auto length = static_cast<uint16_t>(buf_to_data(packet).size());
    ip->length = static_cast<uint16_t>(ip->header_length() + length);
    if (ip->protocol == ip_protocol::icmp && length >= 4) {
      auto message = buf_to_data(packet);
      // The checksum field must be zero while the sum over the message is taken.
      put_be16(&message[2], 0);
      put_be16(&message[2], compute_internet_checksum(nullptr, buf_from_data(message)));
      packet = buf_from_data(message);
    } else if (auto tcp = ip->protocol == ip_protocol::tcp ? decode_tcp_header(packet) : std::nullopt) {
      // An acknowledgement of 1 in the input becomes the node's first sequence number plus 1,
      // which acknowledges its SYN.
      tcp->ack.value += last_initial_sequence();
      const pseudo_header pseudo{ip->source, ip->dest, ip->protocol, length};
      encode_tcp_header(*tcp, packet, &pseudo);
    }
    encode_ip_header(*ip, packet);
    return packet;
  }

  // The latest SYN sent on sl0 counts, with or without an ACK. If there is none the result is 0,
  // and the acknowledgement stays as the input has it.
  static uint32_t last_initial_sequence() {
    uint32_t found = 0;
    for (const auto& [via, bytes] : sent) {
      if (via != "sl0") continue;
      Packet packet = buf_from_data(bytes);
      const auto ip = decode_ip_header(packet);
      const auto tcp = ip && ip->protocol == ip_protocol::tcp ? decode_tcp_header(packet) : std::nullopt;
      if (tcp && tcp->flags.syn) found = tcp->seq.value;
    }
    return found;
  }

  // Set by attach_ports() for each input, before its first record.
  iface* ethernet_ = nullptr;
  iface* radio_ = nullptr;
  iface* slip_ = nullptr;
  iface* ppp_ = nullptr;
  Owned<vj_state> compression_;
};

}  // namespace

std::unique_ptr<FuzzNode> FuzzNode::make() { return std::make_unique<Frames>(); }

}  // namespace zorv
