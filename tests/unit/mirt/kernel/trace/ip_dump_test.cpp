/*
 * Compares the text and colours that the trace dump gives for IP, ICMP, TCP, UDP, DNS and ARP
 * packets with fixed expectations. The fixture builds packets from the inside out: udp or icmp
 * makes the payload, datagram puts an IP header before it, and dump turns the bytes into text.
 * Damage is done to the finished bytes, after the checksums have been set, so that the dump has
 * something to find. Since expected lengths and checksums depend on the fixture's addresses, ttl
 * and id, a change to those changes the texts.
 */
#include "mirt/kernel/trace/ip_dump.h"

#include "mirt/kernel/text/text.h"
#include "mirt/net/arp/arp.h"
#include "mirt/net/dns/message.h"
#include "mirt/net/tcp/tcp_header.h"
#include "tests/unit/mirt/net/ip/ip_fixture.h"

namespace mirt {
namespace {

class IpDump : public KernelTest {
 protected:
  const uint32_t here = ip_of("10.0.0.1");
  const uint32_t there = ip_of("10.0.0.2");

  // Builds a packet of its own for each call, so the same bytes can be dumped with and without the
  // checksum test.
  static std::string dump(const Data& bytes, bool check = true) {
    Packet packet = buf_from_data(bytes);
    TraceOut out;
    ip_trace_dump(out, packet, check);
    return out.text();
  }

  // The id of 7 is printed only for the fragment among the cases below.
  Datagram datagram(uint8_t protocol, const Data& data) const {
    return {{.id = 7, .ttl = 64, .protocol = protocol, .source = here, .dest = there}, data};
  }

  static Data icmp(const icmp_header& header, const Data& rest) {
    Packet packet = buf_from_data(rest);
    encode_icmp_header(header, packet);
    return buf_to_data(packet);
  }

  // The length is written into its low byte alone, so header and payload together must stay within
  // 255 bytes.
  Data udp(uint16_t source, uint16_t dest, const Data& payload, bool with_sum) const {
    Data bytes{static_cast<uint8_t>(source >> 8),
               static_cast<uint8_t>(source),
               static_cast<uint8_t>(dest >> 8),
               static_cast<uint8_t>(dest),
               0,
               static_cast<uint8_t>(8 + payload.size()),
               0,
               0};
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    if (with_sum) {
      const pseudo_header pseudo{here, there, ip_protocol::udp, static_cast<uint16_t>(bytes.size())};
      // The sum is taken while its own field is still 0 and covers the pseudo header too. Without
      // this step the field stays 0, which in UDP means that no checksum was sent.
      put_be16(&bytes[6], compute_internet_checksum(&pseudo, buf_from_data(bytes)));
    }
    return bytes;
  }
};

TEST_F(IpDump, ShowsEachHeaderAndWhatItCarries) {
  Datagram later = datagram(ip_protocol::udp, counting(8));
  // A fragment from the middle of a datagram has no UDP header at its start, so the dump must stop
  // after the IP line.
  later.ip.offset = 16;
  Datagram flagged = datagram(ip_protocol::udp, udp(1, 2, {}, true));
  flagged.ip.tos = 16;
  flagged.ip.df = true;
  Data bad_sum = datagram(ip_protocol::udp, udp(1025, 53, counting(4), true)).bytes();
  // Past 20 bytes of IP header and 8 of UDP header this is the first payload byte, so both headers
  // still read correctly.
  bad_sum[20 + 8] ^= 0xFF;
  Data zero_sum = datagram(ip_protocol::udp, udp(1025, 9, counting(4), false)).bytes();
  // The same damage, but with no checksum sent there is nothing to report.
  zero_sum[20 + 8] ^= 0xFF;
  Data short_header(40);
  // Version 4 with a header length of 4 words, 16 bytes, which is less than the 20 an IP header
  // needs.
  short_header[0] = 0x44;

  Packet syn;
  const tcp_header tcp{
      .source = 1024, .dest = 23, .seq = {0x1234}, .flags = {.syn = true}, .window = 2048, .mss = 512};
  // 20 bytes of TCP header and 4 for the MSS option.
  const pseudo_header pseudo{here, there, ip_protocol::tcp, static_cast<uint16_t>(24)};
  encode_tcp_header(tcp, syn, &pseudo);

  Packet carried = buf_from_data(udp(1025, 9, {}, false));
  // The header is encoded straight from the fields, with no total length set, so the dump shows
  // the returned datagram with len 0. The ICMP error around it has 20 + 8 + 28 = 56 bytes.
  encode_ip_header(datagram(ip_protocol::udp, {}).ip, carried);
  const Data returned = buf_to_data(carried);

  const struct {
    Data bytes;
    std::string text;
  } cases[] = {
      {short_header, "IP: bad header\n"},
      {datagram(ip_protocol::icmp, icmp({.type = 8, .id = 1, .sequence = 2}, counting(8))).bytes(),
       "IP: len 36 10.0.0.1->10.0.0.2 ihl 20 ttl 64 prot ICMP\nICMP: type Echo Request id 1 seq 2\n"},
      {later.bytes(), "IP: len 28 10.0.0.1->10.0.0.2 ihl 20 ttl 64 id 7 offs 16\n"},
      {flagged.bytes(), "IP: len 28 10.0.0.1->10.0.0.2 ihl 20 ttl 64 tos 16 DF prot UDP\nUDP: len 8 1->2\n"},
      {datagram(ip_protocol::icmp, icmp({.type = 3, .code = 3}, returned)).bytes(),
       "IP: len 56 10.0.0.1->10.0.0.2 ihl 20 ttl 64 prot ICMP\nICMP: type Unreachable code Port\n"
       "Returned IP: len 0 10.0.0.1->10.0.0.2 ihl 20 ttl 64 prot UDP\nUDP: len 8 1025->9\n"},
      {datagram(ip_protocol::icmp, icmp({.type = 17}, {})).bytes(),
       "IP: len 28 10.0.0.1->10.0.0.2 ihl 20 ttl 64 prot ICMP\nICMP: type 17\n"},
      {datagram(ip_protocol::icmp, {8, 0, 0}).bytes(),
       "IP: len 23 10.0.0.1->10.0.0.2 ihl 20 ttl 64 prot ICMP\nICMP: bad header\n"},
      {datagram(ip_protocol::tcp, buf_to_data(syn)).bytes(),
       "IP: len 44 10.0.0.1->10.0.0.2 ihl 20 ttl 64 prot TCP\nTCP: 1024->23 Seq x1234 SYN Wnd 2048 MSS "
       "512\n"},
      {datagram(ip_protocol::tcp, counting(10)).bytes(),
       "IP: len 30 10.0.0.1->10.0.0.2 ihl 20 ttl 64 prot TCP\nTCP: bad header\n"},
      {zero_sum, "IP: len 32 10.0.0.1->10.0.0.2 ihl 20 ttl 64 prot UDP\nUDP: len 12 1025->9\n"},
      {datagram(77, counting(3)).bytes(), "IP: len 23 10.0.0.1->10.0.0.2 ihl 20 ttl 64 prot 77\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump(c.bytes), c.text);

  EXPECT_THAT(dump(bad_sum), testing::HasSubstr("UDP: len 12 1025->53 CHECKSUM ERROR ("));
  // With checking off the same damaged bytes give a plain line.
  EXPECT_EQ(dump(bad_sum, false),
            "IP: len 32 10.0.0.1->10.0.0.2 ihl 20 ttl 64 prot UDP\nUDP: len 12 1025->53\n");
  // The sum over the header as it came, which would have been 0.
  Data bad_header = datagram(77, {}).bytes();
  // Byte 10 is the high byte of the header checksum, 0x6694 here. Flipping its lowest bit adds
  // 0x0100 to a sum of 0xFFFF, which folds to 0x0100; the complement is 0xFEFF, or 65279.
  bad_header[10] ^= 1;
  EXPECT_EQ(dump(bad_header), "IP: len 20 10.0.0.1->10.0.0.2 ihl 20 ttl 64 CHECKSUM ERROR (65279) prot 77\n");
}

TEST_F(IpDump, EachHeaderHasItsColour) {
  Packet syn;
  tcp_header header{.source = 1024, .dest = 23, .seq = {1}};
  header.flags.syn = true;
  encode_tcp_header(header, syn, nullptr);
  // An error that carries a datagram gives four pieces: IP, ICMP, the returned IP and its UDP.
  // Port 53 adds none, as there is no message behind the header.
  const Data error = icmp({.type = 3, .code = 3}, datagram(ip_protocol::udp, udp(1, 53, {}, false)).bytes());
  const std::pair<Data, std::vector<int>> cases[] = {
      {datagram(ip_protocol::tcp, buf_to_data(syn)).bytes(),
       {trace_colour::light_green, trace_colour::yellow}},
      {datagram(ip_protocol::icmp, error).bytes(),
       {trace_colour::light_green, trace_colour::light_magenta, trace_colour::light_green,
        trace_colour::light_blue}},
  };
  for (const auto& [bytes, colours] : cases) {
    Packet packet = buf_from_data(bytes);
    TraceOut out;
    ip_trace_dump(out, packet, true);
    std::vector<int> set;
    // The order counts as well as the colours: one piece for each header, from the outside in.
    for (const TraceOut::Piece& piece : out.pieces) set.push_back(piece.colour);
    EXPECT_EQ(set, colours) << out.text();
  }
}

TEST_F(IpDump, NestingIsShownOnlyToADepth) {
  Data inner = datagram(77, {}).bytes();
  // Errors about errors about errors, and tunnels in tunnels.
  for (int i = 0; i < 1000; ++i)
    inner = datagram(ip_protocol::icmp, icmp({.type = 3, .code = 1}, inner)).bytes();
  // Each layer adds 28 bytes, so the packet has 28020, and a line for every layer would go far
  // beyond the limit on the text.
  const std::string errors = dump(inner);
  EXPECT_LT(errors.size(), 2000u);
  // A tunnel layer adds 20 bytes; the final 48020 still fit the 16-bit total length of IP.
  for (int i = 0; i < 1000; ++i) inner = datagram(ip_protocol::ip_in_ip, inner).bytes();
  const std::string text = dump(inner);
  EXPECT_LT(text.size(), 2000u);
  EXPECT_THAT(text, testing::StartsWith("IP: len "));
}

TEST_F(IpDump, DomainMessagesOfPort53) {
  dns_message reply = domain_build_query(true, 0, dns_flag::rd, dns_rcode::name_error, "nowhere.example",
                                         class_in, dns_type::a);
  reply.id = 77;
  reply.answers.push_back(
      {.name = "host.example.", .type = dns_type::a, .rclass = class_in, .data_length = 4, .address = there});
  reply.additional.push_back({.name = "mail.example.",
                              .type = dns_type::mx,
                              .rclass = class_in,
                              .data_length = 9,
                              .preference = 10,
                              .text = "host.example."});
  std::array<uint8_t, dns_message_size> wire{};
  const size_t length = domain_encode_message(reply, wire);
  // Only the encoded part of the buffer is sent; the rest would count as payload and change both
  // lengths.
  const Data message(wire.begin(), wire.begin() + static_cast<long>(length));
  // The lengths are computed because the size of the message is up to the encoder: 8 bytes of UDP
  // header, and 20 more for IP.
  EXPECT_EQ(dump(datagram(ip_protocol::udp, udp(53, 1025, message, true)).bytes()),
            strprintf("IP: len %zu 10.0.0.1->10.0.0.2 ihl 20 ttl 64 prot UDP\nUDP: len %zu 53->1025\n",
                      28 + length, 8 + length) +
                "DOMAIN: opcode QUERY status NXDOMAIN id 77 QR RD\n"
                "        Quest   1: name nowhere.example. type A class Internet\n"
                "        Answer  1: host.example. 3600 IN A 10.0.0.2\n"
                "        Addit   1: mail.example. 3600 IN MX 10 host.example.\n");
  // What does not decode shows no more than its UDP line.
  EXPECT_EQ(dump(datagram(ip_protocol::udp, udp(1025, 53, counting(5), true)).bytes()),
            "IP: len 33 10.0.0.1->10.0.0.2 ihl 20 ttl 64 prot UDP\nUDP: len 13 1025->53\n");
}

TEST_F(IpDump, ArpPacketsAndCutOnes) {
  const Packet request = encode_arp_packet({.hardware_type = 1,
                                            .protocol_type = 0x0800,
                                            .hardware_length = 6,
                                            .protocol_length = 4,
                                            .opcode = 2,
                                            .sender_hardware = {2, 0, 0, 0, 0, 7},
                                            .sender_ip = there,
                                            .target_hardware = {2, 0, 0, 0, 0, 1},
                                            .target_ip = here});
  // The dump works on a copy because request is needed whole again for the cut packet.
  Packet copy = buf_dup_range(request);
  TraceOut out;
  arp_trace_dump(out, copy);
  EXPECT_EQ(out.text(),
            "ARP: len 28 hwtype 10 Mb Ethernet prot IP op REPLY\n"
            "     HW: sender 02:00:00:00:00:07 target 02:00:00:00:00:01\n"
            "     IP: sender 10.0.0.2 target 10.0.0.1\n");
  // The length fields still promise 8 + 2 * (6 + 4) = 28 bytes, of which only 20 are there.
  Packet cut = buf_copy(request, 20);
  TraceOut cut_out;
  arp_trace_dump(cut_out, cut);
  EXPECT_EQ(cut_out.text(), "ARP: bad packet\n");
  // Another protocol, of another address length, shows its type and length and no IP line.
  Packet other =
      buf_from_data(Data{0, 1, 0x12, 0x34, 6, 2, 0, 1, 2, 0, 0, 0, 0, 7, 9, 9, 0, 0, 0, 0, 0, 0, 8, 8});
  // The packet has 8 fixed bytes and two pairs of 6 and 2, 24 in all. Its target hardware address
  // is all zeros, as in a request that does not know it yet, and is left out of the line.
  TraceOut other_out;
  arp_trace_dump(other_out, other);
  EXPECT_EQ(other_out.text(),
            "ARP: len 24 hwtype 10 Mb Ethernet prot 0x1234 prlen 2 op REQUEST\n"
            "     HW: sender 02:00:00:00:00:07\n");
}

}  // namespace
}  // namespace mirt
