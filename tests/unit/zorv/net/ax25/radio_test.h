#pragma once

#include <map>

#include "tests/unit/zorv/node_test.h"
#include "zorv/kernel/iface/dispatch.h"
#include "zorv/net/ax25/ax25.h"

namespace zorv {

inline Callsign call(std::string_view text) { return ax25_text_to_addr(text).value(); }

/// A node, NODE on "ax0" with its mailbox on BBS, and frames written as text:
///
///     PEER>NODE,D1*,D2 I P s0 r1:hello
///
/// The addresses are left out between PEER and NODE. "P" marks a command with the P/F bit and "F" a
/// response; "v1" is neither. Without them I, UI, SABM and DISC are commands and the rest responses. The
/// text has the PID of plain text, unless "raw" says that it brings its own.
class RadioTest : public NodeTest {
 protected:
  using Frames = std::vector<std::string>;

  explicit RadioTest(size_t memory_kb = 16384) : NodeTest(memory_kb) {
    run("ax25 t2 0");
    run("ax25 bbscall bbs");
    ax0 = &attach_port("ax0", "NODE", 0x0a000001);
  }

  static iface& attach_port(const std::string& name, std::string_view callsign, uint32_t address) {
    iface& port = attach_test_iface(name, "AX25", address);
    const Callsign own = call(callsign);
    port.hwaddr.assign(own.begin(), own.end());
    return port;
  }

  /// What the node has sent since the last call. A port other than "ax0" is named in front.
  static Frames take_sent() {
    settle();
    Frames frames;
    for (const SentFrame& frame : std::exchange(sent, {})) {
      frames.push_back((frame.via == "ax0" ? "" : frame.via + " ") + describe(buf_from_data(frame.bytes)));
    }
    return frames;
  }

  /// Receives a frame and returns the answers.
  Frames hear(std::string_view frame, iface* port = nullptr) const {
    enqueue_received(port ? port : ax0, LinkClass::ax25, build(frame));
    return take_sent();
  }

  /// Each row is a frame to receive and then the frames that must answer it.
  void dialogue(const std::vector<Frames>& rows) const {
    for (const Frames& row : rows)
      EXPECT_EQ(hear(row[0]), Frames(row.begin() + 1, row.end())) << "after " << row[0];
  }

  static Packet build(std::string_view text) {
    const size_t colon = text.find(':');
    auto words = split_words(text.substr(0, colon));
    if (words[0].find('>') == std::string::npos) words.insert(words.begin(), "PEER>NODE");

    const auto calls = split_words(words[0], ">,");
    ax25_header header{.dest = call(calls[1]), .source = call(calls[0])};
    for (size_t i = 2; i < calls.size(); ++i) {
      header.digis.push_back(call(split_words(calls[i], "*")[0]));
      header.nextdigi += calls[i].ends_with('*');
    }

    const FrameType type = frame_types.at(words[1]);
    header.cmdrsp = usual_cmdrsp(type);
    uint8_t ns = 0, nr = 0;
    bool pf = false, raw = false;
    for (const std::string& word : Args(words).subspan(2)) {
      if (word == "P" || word == "F") {
        pf = true;
        header.cmdrsp = word == "P" ? CmdRsp::command : CmdRsp::response;
      } else if (word == "v1") {
        header.cmdrsp = CmdRsp::old_version;
      } else if (word == "raw") {
        raw = true;
      } else {
        (word[0] == 's' ? ns : nr) = static_cast<uint8_t>(word[1] - '0');
      }
    }

    std::string body(1, static_cast<char>(make_control(type, pf, nr, ns)));
    if (colon != std::string_view::npos) body += (raw ? "" : "\xf0") + std::string(text.substr(colon + 1));
    Packet frame = buf_from_data(bytes_of(body));
    ax25_header_encode(header, frame);
    return frame;
  }

  static std::string describe(Packet frame) {
    const ax25_header header = ax25_header_decode(frame).value();
    std::string text = ax25_addr_to_text(header.source) + ">" + ax25_addr_to_text(header.dest);
    for (size_t i = 0; i < header.digis.size(); ++i) {
      text += "," + ax25_addr_to_text(header.digis[i]) + (i < header.nextdigi ? "*" : "");
    }
    text = text == "NODE>PEER" ? "" : text + " ";

    const auto control = static_cast<uint8_t>(buf_pull_byte(frame));
    for (const auto& [name, type] : frame_types) {
      if (type == ax25_frame_type(control)) text += name;
    }
    if (control & poll_final_bit) {
      text += header.cmdrsp == CmdRsp::command ? " P" : " F";
    } else if (header.cmdrsp != usual_cmdrsp(ax25_frame_type(control))) {
      text += " unusual";
    }
    if (is_i_frame(control)) text += strprintf(" s%d", control_ns(control));
    if (is_i_frame(control) || is_s_frame(control)) text += strprintf(" r%d", control_nr(control));

    const std::string body = buf_to_text(frame);
    if (!body.empty()) text += body[0] == '\xf0' ? ":" + body.substr(1) : " raw:" + body;
    return text;
  }

  iface* ax0;

 private:
  static CmdRsp usual_cmdrsp(FrameType type) {
    const bool command =
        type == FrameType::i || type == FrameType::ui || type == FrameType::sabm || type == FrameType::disc;
    return command ? CmdRsp::command : CmdRsp::response;
  }

  static inline const std::map<std::string, FrameType> frame_types = {
      {"I", FrameType::i},   {"RR", FrameType::rr},     {"RNR", FrameType::rnr},    {"REJ", FrameType::rej},
      {"UI", FrameType::ui}, {"DM", FrameType::dm},     {"SABM", FrameType::sabm},  {"DISC", FrameType::disc},
      {"UA", FrameType::ua}, {"FRMR", FrameType::frmr}, {"SABME", FrameType{0x6f}},
  };
};

}  // namespace zorv
