#pragma once

#include "platform/era.h"

namespace datetext {
using platform::EraYear;
using platform::japaneseEraYear;
} // namespace datetext
