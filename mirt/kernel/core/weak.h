#pragma once

#include "common/weak.h"

namespace mirt {

using vek::Anchor;
using vek::Weak;

}  // namespace mirt
