#pragma once

#include "zorv/kernel/command/command.h"

/// The rows of the `ax25` table that have files of their own.
namespace zorv {

int ax25_route_command(Args argv);

int ax25_heard_command(Args argv);
int ax25_dest_command(Args argv);
int ax25_filter_command(Args argv);
int ax25_flush_command(Args argv);
int ax25_hsize_command(Args argv);

int ax25_bc_command(Args argv);
int ax25_bcinterval_command(Args argv);
int ax25_bctext_command(Args argv);

}  // namespace zorv
