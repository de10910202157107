#include "zorv/net/ax25/output.h"

#include "zorv/net/ax25/heard.h"
#include "zorv/net/ax25/route.h"

namespace zorv {
namespace {

iface& transmitter_of(iface& port) { return port.forward ? *port.forward : port; }

}  // namespace

int ax25_transmit(iface& via, const ax25_header& header, Packet frame) {
  iface& transmitter = transmitter_of(via);
  if (!transmitter.raw_output || !ax25_header_encode(header, frame)) return -1;
  ax25_heard_dest_update(transmitter, next_station(header));
  return transmitter.raw_output(transmitter, std::move(frame));
}

int ax25_send_frame(iface& via, const Callsign& dest, const Callsign& source, CmdRsp cmdrsp, uint8_t control,
                    Packet body) {
  ax25_header header{
      .dest = dest, .source = callsign_empty(source) ? iface_callsign(via) : source, .cmdrsp = cmdrsp};
  if (const ax25_route* route = ax25_route_lookup(dest, via)) header.digis = route->digis;
  buf_push_header(body, 1)[0] = control;
  ax25_heard_source_update(transmitter_of(via), header.source);
  return ax25_transmit(via, header, std::move(body));
}

int ax25_link_output(iface& via, Bytes destination, Bytes source, uint16_t pid, Packet packet) {
  buf_push_header(packet, 1)[0] = static_cast<uint8_t>(pid);
  return ax25_send_frame(via, callsign_of(destination), callsign_of(source), CmdRsp::command,
                         make_control(FrameType::ui), std::move(packet));
}

}  // namespace zorv
