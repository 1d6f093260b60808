// Times the phone API on a large shop against the raw cost of the file in the
// same run, and prints the ratios.
//
//   merkabo_server_bench <shop.json> [rounds]

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "platform/files.hpp"
#include "server/mobile_server.hpp"
#include "storage/data_file_store.hpp"

namespace {

using namespace merkabo;
using Clock = std::chrono::steady_clock;
// The store, the server and the data.json path must all use this one folder name, or the server
// would serve another document than the one written here.
constexpr const char* kFolder = "Merkabo VIZ Rari";

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts its own copy, so the caller's list keeps its order. An odd count gives the middle value,
// {4, 1, 3} giving 3; an even one the mean of the middle two, {4, 1, 3, 2} giving 2.5. The list
// must not be empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Declared as never returning, so the code after a failed check may use the checked result
// directly.
[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("Uso: merkabo_server_bench <shop.json> [rondas]");
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
  auto shop = platform::readWholeFile(argv[1]);
  if (!shop || !*shop) die("No se pudo leer " + std::string(argv[1]));

  // mkdtemp writes the folder's real name over the X's, so it needs a modifiable string and not a
  // literal.
  std::string pattern = (std::filesystem::temp_directory_path() / "merkabo-bench-XXXXXX").string();
  const std::filesystem::path root = ::mkdtemp(pattern.data());
  storage::DataFileStore store(root);
  // The benchmark works on this copy: its sales and rewrites never touch the file given on the
  // command line.
  if (!store.writeDocumentText(kFolder, **shop)) die("No se pudo escribir el documento");
  const std::filesystem::path data_json = root / kFolder / "data.json";

  // The floor: read the file, and read it then replace it (temporary file,
  // fsync, rename, folder fsync) as any whole-file write must.
  std::vector<double> raw_read;
  std::vector<double> raw_cycle;
  for (int i = 0; i < rounds; ++i) {
    // Both figures count from this one start, so the cycle includes the read: a read of 20 ms and
    // a replace of 50 ms are stored as 20 and 70.
    auto start = Clock::now();
    auto bytes = platform::readWholeFile(data_json);
    raw_read.push_back(msSince(start));
    if (!storage::replaceFileAtomically(data_json, **bytes)) die("No se pudo reemplazar el archivo");
    raw_cycle.push_back(msSince(start));
  }

  server::MobileServerState state(store, kFolder, [] { return std::optional<std::string>("127.0.0.1"); });
  state.setBindAddress("127.0.0.1");
  // Port 0 lets the system pick a free port, so the client has to connect to the one reported
  // back.
  auto started = state.start(0);
  if (!started) die(started.error());
  httplib::Client phone("127.0.0.1", started->port);
  // One connection serves the requests, so the timed rounds do not pay for a new one each time.
  phone.set_keep_alive(true);
  phone.set_read_timeout(60, 0);
  // What a phone's browser sends with every request (Chromium over HTTPS).
  phone.set_default_headers({{"Accept-Encoding", "gzip, deflate, br"}});
  // The shop file must hold a user that accepts this sign-in; otherwise the run ends here.
  auto login = phone.Post("/api/auth/login", R"({"username":"vendedor","password":"vende1234"})", "application/json");
  if (!login || login->status != 200) die("No se pudo iniciar sesión");
  // The parsed reply lives only until the end of this statement, so the token is copied into a
  // string of its own.
  const std::string token(*json::stringMember(*json::parse(login->body), "token"));
  const httplib::Headers auth = {{"Authorization", "Bearer " + token}};

  // Products with stock to sell.
  auto first = phone.Get("/api/products", auth);
  if (!first || first->status != 200) die("GET /api/products falló");
  const std::size_t products_bytes = first->body.size();
  const std::string encoding = first->get_header_value("Content-Encoding");
  std::vector<std::string> sellable;
  {
    auto catalogue = json::parse(first->body);
    for (const json::Value& product : json::arrayMember(*catalogue, "products")->GetArray()) {
      // A product without a stock counts as 0 and is left out. One unit is enough, since each
      // entry of the list is sold at most once.
      if (json::numberMember(product, "stock").value_or(0) >= 1 && json::stringMember(product, "id")) {
        sellable.emplace_back(*json::stringMember(product, "id"));
      }
    }
  }
  // Two series of sales follow, each taking its own part of the list: with 15 rounds, entries 0 to
  // 14 and then 15 to 29, so 30 are needed.
  if (sellable.size() < static_cast<std::size_t>(rounds) * 2) die("Pocos productos con stock");

  // Sells one unit of the i-th sellable product. Any answer but 200 ends the run, so a quick
  // refusal is never timed as a quick sale.
  auto sell = [&](int i) {
    const std::string body =
        R"({"items":[{"productId":")" + sellable[static_cast<std::size_t>(i)] + R"(","qty":1}],"payment":"efectivo"})";
    auto reply = phone.Post("/api/sales", auth, body, "application/json");
    if (!reply || reply->status != 200) die("Venta rechazada: " + (reply ? reply->body : std::string("sin respuesta")));
  };

  std::vector<double> sale;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    sell(i);
    sale.push_back(msSince(start));
  }

  // Unchanged catalogue: the phone's poll with the tag it holds.
  auto current = phone.Get("/api/products", auth);
  // Read after the first series of sales, so it names the catalogue as it stands now. An older tag
  // would bring a 200 and end the run below.
  std::string tag = current->get_header_value("ETag");
  std::vector<double> not_modified;
  for (int i = 0; i < rounds * 2; ++i) {
    httplib::Headers conditional = auth;
    conditional.emplace("If-None-Match", tag);
    const auto start = Clock::now();
    auto reply = phone.Get("/api/products", conditional);
    not_modified.push_back(msSince(start));
    if (!reply || reply->status != 304) die("Se esperaba 304");
  }

  // Changed by another phone's sale (the server's own write), then by the
  // desktop (a whole new file the server has to read again).
  std::vector<double> changed_by_phone;
  std::vector<double> changed_by_desktop;
  for (int i = 0; i < rounds; ++i) {
    // The sale itself is outside the timing: the clock starts after it, and only the catalogue
    // request that follows is measured.
    sell(rounds + i);
    httplib::Headers conditional = auth;
    conditional.emplace("If-None-Match", tag);
    auto start = Clock::now();
    auto reply = phone.Get("/api/products", conditional);
    changed_by_phone.push_back(msSince(start));
    if (!reply || reply->status != 200) die("Se esperaba 200");
    // The next conditional request must carry the newest tag, because a stale one would bring a
    // 200 without showing that the desktop's write was noticed.
    tag = reply->get_header_value("ETag");

    // The same text is written back, yet a 200 is expected below, so the tag has to change with
    // the write and not only with the content.
    auto text = store.readDocumentText(kFolder);
    if (!text || !*text || !store.writeDocumentText(kFolder, **text)) die("No se pudo escribir como el escritorio");
    // Started again from the plain headers: httplib keeps headers in a multimap, so a second
    // emplace would add another If-None-Match beside the old one.
    conditional = auth;
    conditional.emplace("If-None-Match", tag);
    start = Clock::now();
    reply = phone.Get("/api/products", conditional);
    changed_by_desktop.push_back(msSince(start));
    if (!reply || reply->status != 200) die("Se esperaba 200");
    tag = reply->get_header_value("ETag");
  }

  // The scan of the text escapes that every read of the file adds to the parse.
  std::vector<double> escape_scan;
  std::size_t found = 0;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    // Counts the rounds that found something, not the escapes. The text is the same each time, so
    // the total is either 0 or the number of rounds.
    found += json::findLoneSurrogate(**shop) == std::string_view::npos ? 0 : 1;
    escape_scan.push_back(msSince(start));
  }

  const double read_ms = median(raw_read);
  const double cycle_ms = median(raw_cycle);
  // Taken at the end, so it is the size of the document with the benchmark's sales in it.
  const auto size = std::filesystem::file_size(data_json);
  std::printf("Documento: %.1f MB; respuesta de GET /api/products: %.1f MB; %d rondas (medianas)\n", size / 1e6,
              products_bytes / 1e6, rounds);
  std::printf("  lectura cruda del archivo                   %8.1f ms\n", read_ms);
  std::printf("  lectura + escritura + fsync + rename crudos %8.1f ms\n", cycle_ms);
  // A sale is held against the raw read and replace together, the catalogue requests further down
  // against the raw read alone. A sale of 105 ms over a cycle of 70 ms prints 1.50.
  std::printf("  venta desde el teléfono (ida y vuelta)      %8.1f ms   = %.2f × lo crudo   (meta ≤ 2.5)\n",
              median(sale), median(sale) / cycle_ms);
  std::printf("  GET /api/products sin cambios (304)         %8.2f ms                     (meta ≤ 5 ms)\n",
              median(not_modified));
  std::printf("  GET /api/products tras una venta (200)      %8.1f ms   = %.2f × la lectura (meta ≤ 1.5)\n",
              median(changed_by_phone), median(changed_by_phone) / read_ms);
  std::printf("  GET /api/products tras escribir el escritorio %6.1f ms   = %.2f × la lectura\n",
              median(changed_by_desktop), median(changed_by_desktop) / read_ms);
  std::printf("  búsqueda de escapes sustitutos sueltos      %8.2f ms   = %.2f × la lectura (%zu hallados)\n",
              median(escape_scan), median(escape_scan) / read_ms, found);
  std::printf("  Content-Encoding pidiendo gzip, deflate, br: %s\n", encoding.empty() ? "ninguno" : encoding.c_str());

  (void)state.stop();
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return 0;
}
