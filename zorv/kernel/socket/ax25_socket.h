#pragma once

/// What the AX.25 listener needs of the socket layer. The upcalls are declared in net/ax25/ax25.h.
namespace zorv {

struct AXCB;

/// The one AX.25 socket that may listen, and that is given the incoming links; -1 when there is none.
extern int ax25_listener_socket;

/// The link of an AX.25 socket, or null. Good until a wait.
AXCB* sock_ax25_link(int s);

}  // namespace zorv
