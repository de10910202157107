#pragma once

#include "common/weak.h"

namespace zorv {

using vek::Anchor;
using vek::Weak;

}  // namespace zorv
