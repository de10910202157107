#pragma once

namespace zorv {

/// Has the "domain update" process merge the cache into the domain file, once `cache_wait` seconds have
/// passed without another call. Never waits.
void dfile_schedule_update();

}  // namespace zorv
