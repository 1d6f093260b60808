#pragma once
// The printers the system knows.

#include <string>
#include <vector>

namespace merkabo::platform {

struct PrinterInfo {
  std::string name;
  bool is_default = false;
  // The printer's make and model as its driver reports it; empty when none.
  std::string driver_name;
};

// Every printer in the system's order; empty when the print system is not
// running or knows none.
std::vector<PrinterInfo> listPrinters();

}  // namespace merkabo::platform
