/*
 * Lets AX.25 tests write and read frames as short text. TestFrame turns a path and a control byte
 * into wire bytes, receive() queues them on an interface as received, and the interface's output
 * hook passes sent frames through describe() into sent(), which take() empties. Links are freed by
 * the fixture's destructor, while the kernel below it still runs.
 */
#pragma once

#include <string>
#include <vector>

#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/iface/dispatch.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/net/ax25/heard.h"
#include "mirt/net/ax25/route.h"
#include "tests/unit/mirt/kernel_test.h"

namespace mirt {

// The end bit is cleared so that the code placing the address decides which one comes last.
inline Ax25Address call(std::string_view text) {
  Ax25Address address{};
  EXPECT_EQ(ax25_text_to_addr(address, text), 0) << text;
  ax25_addr_set_last(address.data(), false);
  return address;
}

/// One frame as the test writes it: "S>D,X*,Y" and the control, command or response, data.
struct TestFrame {
  std::string path;  ///< source>destination[,digi[*]]...
  uint8_t control = 0;
  char kind = 'c';  ///< 'c' command, 'r' response, 'v' old version
  // -1 leaves the PID byte out; being an int, it can still hold the values 0 to 255.
  int pid = -1;
  std::string data;
  bool dama_master = false;

  // The wire order puts the destination first, so "S>D,X*" is laid out as D, S, X: 21 address
  // bytes, then control, PID if given, and data. `path` must contain a '>'.
  std::vector<uint8_t> bytes() const {
    std::vector<std::string> calls;
    const size_t arrow = path.find('>');
    std::string rest = path.substr(arrow + 1);
    std::vector<std::string> parts;
    for (size_t at = 0;;) {
      const size_t comma = rest.find(',', at);
      // For the last part `comma` is npos and the count is far too large, which substr() cuts to
      // the end of the text.
      parts.push_back(rest.substr(at, comma - at));
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
    calls.push_back(parts[0]);
    calls.push_back(path.substr(0, arrow));
    for (size_t i = 1; i < parts.size(); ++i) calls.push_back(parts[i]);
    std::vector<uint8_t> out;
    for (size_t i = 0; i < calls.size(); ++i) {
      std::string text = calls[i];
      const bool repeated = !text.empty() && text.back() == '*';
      if (repeated) text.pop_back();
      Ax25Address address = call(text);
      // The high bit marks the destination of a command, the source of a response, or a repeater
      // that has passed the frame on. Kind 'v' sets it on neither end, as the old protocol version
      // did.
      if ((i == 0 && kind == 'c') || (i == 1 && kind == 'r') || (i >= 2 && repeated))
        ax25_addr_set_high_bit(address.data(), true);
      // A DAMA master sends its source address with the low reserved bit of the SSID byte clear.
      if (i == 1 && dama_master) address[ax25_address_length - 1] &= 0xdf;
      if (i + 1 == calls.size()) ax25_addr_set_last(address.data(), true);
      out.insert(out.end(), address.begin(), address.end());
    }
    out.push_back(control);
    if (pid >= 0) out.push_back(static_cast<uint8_t>(pid));
    out.insert(out.end(), data.begin(), data.end());
    return out;
  }
};

/// "S>D,X* SABM c+", "S>D I12 c hello": how a frame reads in the tests.
inline std::string describe(const std::vector<uint8_t>& frame) {
  Packet packet = buf_from_data(frame);
  // Decoding takes the header off the packet, so what is left afterwards is the information field.
  const std::optional<ax25_header> header = ax25_header_decode(packet);
  if (!header) return "bad frame";
  const ax25_path& path = header->path;
  std::string text =
      ax25_addr_to_text(Bytes(path.source(), 7)) + ">" + ax25_addr_to_text(Bytes(path.dest(), 7));
  for (size_t i = 2; i < path.addresses(); ++i) {
    text += "," + ax25_addr_to_text(Bytes(path.address(i), 7));
    if (path.repeated(i)) text += "*";
  }
  const std::string nr = std::to_string(header->nr);
  switch (header->type) {
    // NS comes before NR, one digit each: "I12" has NS 1 and NR 2.
    case Ax25Type::i: text += " I" + std::to_string(header->ns) + nr; break;
    case Ax25Type::rr: text += " RR" + nr; break;
    case Ax25Type::rnr: text += " RNR" + nr; break;
    case Ax25Type::rej: text += " REJ" + nr; break;
    case Ax25Type::sabm: text += " SABM"; break;
    case Ax25Type::disc: text += " DISC"; break;
    case Ax25Type::dm: text += " DM"; break;
    case Ax25Type::ua: text += " UA"; break;
    case Ax25Type::ui: text += " UI"; break;
    default: text += " ?"; break;
  }
  switch (header->role) {
    case Ax25Role::old_version: text += " v"; break;
    case Ax25Role::command: text += " c"; break;
    case Ax25Role::response: text += " r"; break;
  }
  if (header->poll_final) text += "+";
  // The text PID is left out to keep the usual frames short; another one shows as a decimal
  // number.
  if (header->pid && *header->pid != ax25_pid::text) text += " pid" + std::to_string(*header->pid);
  if (!packet.empty()) {
    const std::vector<uint8_t> information = buf_to_data(packet);
    text += " " + std::string(information.begin(), information.end());
  }
  return text;
}

/// A node "MIRT" with one AX.25 interface "ax0", whose frames the test takes, and the network process;
/// on the bare kernel or on another fixture, such as the console's.
template <class Base>
class Ax25TestOn : public Base {
 protected:
  // Set up after Base is complete, because add_iface() allocates from the kernel's heap, and
  // before the constructor body runs.
  iface& ax0 = add_iface("ax0", "MIRT");

  // Static because the output hook captures nothing; the constructor empties it, since it outlives
  // a test.
  static std::vector<std::string>& sent() {
    static std::vector<std::string> all;
    return all;
  }
  static std::vector<std::string>& params_set() {
    static std::vector<std::string> all;
    return all;
  }

  Ax25TestOn() {
    sent().clear();
    params_set().clear();
    proc_create("network", 4096, network_process);
    // Lets the new network process run until it waits for input.
    Base::settle();
  }
  ~Ax25TestOn() override {
    // Reads the list head again after each call, which relies on ax25_free_cb() taking the link
    // off the list.
    for (AXCB* link = ax25_cb_list; link; link = ax25_cb_list) ax25_free_cb(link);
  }

  static iface& add_iface(const char* name, const char* own) {
    auto* made = new (heap_alloc_wait(sizeof(iface))) iface;
    made->name = name;
    made->mtu = 256;
    set_encapsulation(*made, "AX25");
    const Ax25Address address = call(own);
    made->hardware_address.assign(address.begin(), address.end());
    ax25_params_default(*made);
    ax25_heard_init(*made);
    made->raw_output = [](iface&, Packet frame) {
      sent().push_back(describe(buf_to_data(frame)));
      return 0;
    };
    // Records the name and value it is given, so `argv` must have at least two words.
    made->parameter = [](iface&, Args argv) {
      params_set().push_back(argv[0] + " " + argv[1]);
      return 0;
    };
    // New interfaces go to the front of the list, so the latest one is found first.
    made->next = iface_list;
    iface_list = made;
    return *made;
  }

  /// Received on the interface, as its driver would queue it; what was sent meanwhile.
  std::vector<std::string> receive(const TestFrame& frame, iface* on = nullptr) {
    return receive_bytes(frame.bytes(), on);
  }
  std::vector<std::string> receive_bytes(const std::vector<uint8_t>& bytes, iface* on = nullptr) {
    // A null `on` means ax0. sent() is not cleared beforehand, so frames sent since the last
    // take() are returned as well.
    enqueue_received(on ? on : &ax0, LinkClass::ax25, buf_from_data(bytes));
    Base::settle();
    return take();
  }
  static std::vector<std::string> take() { return std::exchange(sent(), {}); }
  static std::vector<std::string> pass(uint32_t ms) {
    Base::pass_ms(ms);
    return take();
  }
};

using Ax25Test = Ax25TestOn<KernelTest>;

}  // namespace mirt
