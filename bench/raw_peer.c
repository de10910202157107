/* The ceiling: no stack at all, at argv[2] (192.0.2.2 if none) on a TAP device. A loop answers ARP and
 * pings, and sends argv[1] bytes to whoever connects to port 19, as ready-made TCP segments of 1460 bytes within the
 * window that Linux offers, with the same options as the node (MSS only). What it reaches is the most
 * that any stack can reach over the same device. PRECONFIGURED_TAPIF names the device.
 * cc -O2 raw_peer.c */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

enum { MSS = 1460, ETHER = 14, IP = 20, TCP = 20, CHARGEN = 19 };
enum { FIN = 0x01, SYN = 0x02, RST = 0x04, PSH = 0x08, ACK = 0x10 };

static const uint8_t own_mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x02};
static uint32_t own_ip;
static int tap;

static struct {
  int open;
  uint8_t mac[6];
  uint32_t ip;
  uint16_t port;
  uint32_t iss, una, nxt, end, rcv_nxt;
  uint32_t window;
  int fin_sent;
  struct timespec progress;
} peer;

static uint32_t sum_of(const uint8_t *bytes, size_t length, uint32_t sum) {
  for (; length > 1; bytes += 2, length -= 2) sum += (uint32_t)bytes[0] << 8 | bytes[1];
  if (length) sum += (uint32_t)bytes[0] << 8;
  return sum;
}

static uint16_t folded(uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return (uint16_t)~sum;
}

static void put16(uint8_t *at, uint16_t value) { at[0] = value >> 8, at[1] = (uint8_t)value; }
static void put32(uint8_t *at, uint32_t value) { put16(at, value >> 16), put16(at + 2, (uint16_t)value); }
static uint16_t get16(const uint8_t *at) { return (uint16_t)(at[0] << 8 | at[1]); }
static uint32_t get32(const uint8_t *at) { return (uint32_t)get16(at) << 16 | get16(at + 2); }

static void send_frame(const uint8_t *frame, size_t length) {
  while (write(tap, frame, length) < 0 && errno == EINTR) {
  }
}

static double seconds_since(const struct timespec *then) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)(now.tv_sec - then->tv_sec) + (now.tv_nsec - then->tv_nsec) / 1e9;
}

/* The payload is all zeros, so only the headers count towards the checksum. */
static void send_segment(uint32_t seq, uint8_t flags, size_t payload, const uint8_t *options, size_t option_bytes) {
  static uint8_t frame[ETHER + IP + TCP + 40 + MSS];
  const size_t tcp_length = TCP + option_bytes + payload;
  memcpy(frame, peer.mac, 6);
  memcpy(frame + 6, own_mac, 6);
  put16(frame + 12, 0x0800);

  uint8_t *ip = frame + ETHER;
  memset(ip, 0, IP);
  ip[0] = 0x45;
  put16(ip + 2, (uint16_t)(IP + tcp_length));
  ip[6] = 0x40; /* don't fragment */
  ip[8] = 64;
  ip[9] = 6;
  put32(ip + 12, own_ip);
  put32(ip + 16, peer.ip);
  put16(ip + 10, folded(sum_of(ip, IP, 0)));

  uint8_t *tcp = ip + IP;
  memset(tcp, 0, TCP);
  put16(tcp, CHARGEN);
  put16(tcp + 2, peer.port);
  put32(tcp + 4, seq);
  put32(tcp + 8, peer.rcv_nxt);
  tcp[12] = (uint8_t)((TCP + option_bytes) / 4 << 4);
  tcp[13] = flags;
  put16(tcp + 14, 29200);
  memcpy(tcp + TCP, options, option_bytes);
  memset(tcp + TCP + option_bytes, 0, payload);
  uint32_t sum = sum_of(ip + 12, 8, 6 + (uint32_t)tcp_length);
  put16(tcp + 16, folded(sum_of(tcp, TCP + option_bytes, sum)));
  send_frame(frame, ETHER + IP + tcp_length);
}

/* As much as the window takes; the FIN once everything is acknowledged. */
static void pump(void) {
  if (!peer.open) return;
  while (peer.nxt != peer.end && peer.nxt - peer.una + MSS <= peer.window) {
    const uint32_t left = peer.end - peer.nxt;
    const size_t length = left < MSS ? left : MSS;
    send_segment(peer.nxt, ACK | PSH, length, NULL, 0);
    peer.nxt += (uint32_t)length;
  }
  if (peer.una == peer.end && !peer.fin_sent) {
    send_segment(peer.nxt, ACK | FIN, 0, NULL, 0);
    peer.fin_sent = 1;
    peer.nxt++;
  }
}

static void on_tcp(const uint8_t *frame, const uint8_t *ip, const uint8_t *tcp, size_t tcp_length, long bytes) {
  const uint8_t flags = tcp[13];
  const uint32_t seq = get32(tcp + 4);
  const size_t header = (size_t)(tcp[12] >> 4) * 4;
  if (get16(tcp + 2) != CHARGEN || header > tcp_length) return;
  if (flags & SYN) {
    memcpy(peer.mac, frame + 6, 6);
    peer.ip = get32(ip + 12);
    peer.port = get16(tcp);
    peer.rcv_nxt = seq + 1;
    peer.iss = 0x10000000;
    peer.una = peer.nxt = peer.iss + 1;
    peer.end = peer.una + (uint32_t)bytes;
    peer.window = get16(tcp + 14);
    peer.fin_sent = 0;
    peer.open = 1;
    clock_gettime(CLOCK_MONOTONIC, &peer.progress);
    const uint8_t mss[4] = {2, 4, MSS >> 8, MSS & 0xff};
    send_segment(peer.iss, SYN | ACK, 0, mss, sizeof mss);
    return;
  }
  if (!peer.open || get32(ip + 12) != peer.ip || get16(tcp) != peer.port) return;
  if (flags & RST) {
    peer.open = 0;
    return;
  }
  if (flags & ACK) {
    const uint32_t ack = get32(tcp + 8);
    if ((int32_t)(ack - peer.una) > 0 && (int32_t)(ack - peer.nxt) <= 0) {
      peer.una = ack;
      clock_gettime(CLOCK_MONOTONIC, &peer.progress);
    }
    peer.window = get16(tcp + 14);
  }
  if (flags & FIN) {
    peer.rcv_nxt = seq + (uint32_t)(tcp_length - header) + 1;
    send_segment(peer.nxt, ACK, 0, NULL, 0);
    if (peer.fin_sent) peer.open = 0;
    return;
  }
  pump();
}

static void on_arp(uint8_t *frame, size_t length) {
  uint8_t *arp = frame + ETHER;
  if (length < ETHER + 28 || get16(arp + 6) != 1 || get32(arp + 24) != own_ip) return;
  memcpy(frame, frame + 6, 6);
  memcpy(frame + 6, own_mac, 6);
  put16(arp + 6, 2);
  uint8_t asker[10];
  memcpy(asker, arp + 8, 10);
  memcpy(arp + 8, own_mac, 6);
  put32(arp + 14, own_ip);
  memcpy(arp + 18, asker, 10);
  send_frame(frame, length);
}

static void on_ping(uint8_t *frame, uint8_t *ip, uint8_t *icmp, size_t length) {
  if (icmp[0] != 8) return;
  uint8_t address[4];
  memcpy(frame, frame + 6, 6);
  memcpy(frame + 6, own_mac, 6);
  memcpy(address, ip + 12, 4);
  memcpy(ip + 12, ip + 16, 4);
  memcpy(ip + 16, address, 4);
  icmp[0] = 0;
  const uint32_t sum = (uint32_t)(uint16_t)~get16(icmp + 2) + (uint16_t)~0x0800u;
  put16(icmp + 2, folded(sum));
  send_frame(frame, length);
}

int main(int argc, char **argv) {
  const long bytes = argc > 1 ? atol(argv[1]) : 0;
  const char *device = getenv("PRECONFIGURED_TAPIF");
  struct in_addr address;
  if (inet_pton(AF_INET, argc > 2 ? argv[2] : "192.0.2.2", &address) != 1) {
    fprintf(stderr, "raw_peer: %s is not an IPv4 address\n", argv[2]);
    return 1;
  }
  own_ip = ntohl(address.s_addr);
  tap = open("/dev/net/tun", O_RDWR);
  struct ifreq request;
  memset(&request, 0, sizeof request);
  request.ifr_flags = IFF_TAP | IFF_NO_PI;
  snprintf(request.ifr_name, sizeof request.ifr_name, "%s", device ? device : "tap0");
  if (tap < 0 || ioctl(tap, TUNSETIFF, &request) < 0) {
    perror("raw_peer: tap");
    return 1;
  }

  fcntl(tap, F_SETFL, O_NONBLOCK);
  static uint8_t frame[65536];
  for (;;) {
    const ssize_t length = read(tap, frame, sizeof frame);
    struct pollfd ready = {.fd = tap, .events = POLLIN};
    if (length < 0 && poll(&ready, 1, 50) == 0) {
      /* Nothing acknowledged for a while: go back to the first byte that is not. */
      if (peer.open && peer.una != peer.nxt && seconds_since(&peer.progress) > 0.2) {
        peer.nxt = peer.una;
        peer.fin_sent = 0;
        clock_gettime(CLOCK_MONOTONIC, &peer.progress);
        pump();
      }
      continue;
    }
    if (length < ETHER) continue;
    if (get16(frame + 12) == 0x0806) {
      on_arp(frame, (size_t)length);
      continue;
    }
    uint8_t *ip = frame + ETHER;
    if (get16(frame + 12) != 0x0800 || length < ETHER + IP || get32(ip + 16) != own_ip) continue;
    const size_t header = (size_t)(ip[0] & 15) * 4;
    const size_t total = get16(ip + 2);
    if (total > (size_t)length - ETHER || total < header + 8) continue;
    if (ip[9] == 1) on_ping(frame, ip, ip + header, ETHER + total);
    if (ip[9] == 6 && total >= header + TCP) on_tcp(frame, ip, ip + header, total - header, bytes);
  }
}
