// Printers on Linux: the destinations of the CUPS scheduler.

#include "platform/printers.hpp"

#include <cups/cups.h>

namespace merkabo::platform {
namespace {

// The destination list of one query, freed on every path.
class Destinations {
 public:
  Destinations() { count_ = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests_); }
  ~Destinations() { cupsFreeDests(count_, dests_); }
  Destinations(const Destinations&) = delete;
  Destinations& operator=(const Destinations&) = delete;

  int size() const { return dests_ != nullptr && count_ > 0 ? count_ : 0; }
  const cups_dest_t& operator[](int i) const { return dests_[i]; }

 private:
  cups_dest_t* dests_ = nullptr;
  int count_ = 0;
};

}  // namespace

std::vector<PrinterInfo> listPrinters() {
  // The scheduler's address is read again on every call: CUPS keeps it per
  // thread once read, and the configuration may have changed since.
  cupsSetServer(nullptr);
  // With no scheduler running this is 0 destinations, not an error.
  const Destinations dests;
  std::vector<PrinterInfo> printers;
  printers.reserve(static_cast<std::size_t>(dests.size()));
  for (int i = 0; i < dests.size(); ++i) {
    const cups_dest_t& dest = dests[i];
    if (dest.name == nullptr || dest.name[0] == '\0') continue;
    PrinterInfo info;
    // An instance (a saved set of options of a queue) is printed to as
    // "queue/instance".
    info.name = dest.name;
    if (dest.instance != nullptr && dest.instance[0] != '\0') info.name += std::string("/") + dest.instance;
    info.is_default = dest.is_default != 0;
    const char* model = cupsGetOption("printer-make-and-model", dest.num_options, dest.options);
    info.driver_name = model != nullptr ? model : "";
    printers.push_back(std::move(info));
  }
  return printers;
}

}  // namespace merkabo::platform
