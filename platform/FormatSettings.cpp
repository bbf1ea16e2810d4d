/*
 * Resets three C locale categories to "C" and leaves the others alone.
 */
#include "platform/FormatSettings.h"

#include <clocale>

namespace platform {

void FixFormatSettings() {
  std::setlocale(LC_NUMERIC, "C");
  std::setlocale(LC_TIME, "C");
  std::setlocale(LC_MONETARY, "C");
}

}  // namespace platform
