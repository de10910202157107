#include "mirt/net/ip/ip.h"

namespace mirt {

MibTable<IpMib, 19> ip_mib{{{
    {"Forwarding", 1}, {"DefaultTTL", 255}, {"InReceives"},       {"InHdrErrors"}, {"InAddrErrors"},
    {"ForwDatagrams"}, {"InUnknownProtos"}, {"InDiscards"},       {"InDelivers"},  {"OutRequests"},
    {"OutDiscards"},   {"OutNoRoutes"},     {"ReasmTimeout", 30}, {"ReasmReqds"},  {"ReasmOKs"},
    {"ReasmFails"},    {"FragOKs"},         {"FragFails"},        {"FragCreates"},
}}};

uint32_t ip_address = 0;

}  // namespace mirt
