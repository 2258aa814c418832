/*
 * Builds the fatal report as one string from the error's message and its address.
 */
#include "console/fatal_report.h"

#include <array>
#include <cstdio>

#include "core/error_catalogue.h"

namespace celljet::console {

std::string FatalReportText(int16_t number, celljet::ErrorSite site) {
  std::array<char, 16> address{};
  // Segment 0x12 and offset 0x3A give "0012:003A", nine characters and a null within the 16.
  std::snprintf(address.data(), address.size(), "%04X:%04X", static_cast<unsigned>(site.segment),
                static_cast<unsigned>(site.offset));
  std::string text = "\r\n";
  text += ErrorMessage(number);
  text += " in line 0 of module CELLJET  at address ";
  text += address.data();
  text += "\r\n";
  return text;
}

}  // namespace celljet::console
