#pragma once

/// The tables of connections that the `tcp` commands print. Both may wait.
namespace zorv {

/// The counters, then the connections with their queues.
void show_tcp_summary(bool with_listeners);

/// The connections in the order of their remote ends; nothing at all when there are none.
enum class TcpView { bytes, timers };
void show_tcp_view(TcpView view);

}  // namespace zorv
