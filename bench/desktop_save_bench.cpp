// The host's part of a desktop sale on a shop document: the window's changes
// (one sale, its movement, the product's stock) applied to the kept parse of
// the file, its new text made (written whole, or spliced from the file's
// text) and written with the durable replace, step by step, best of several
// runs.
//
//   desktop_save_bench FILE [RUNS]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/document_changes.hpp"
#include "app/document_text.hpp"
#include "common/json.hpp"
#include "platform/files.hpp"
#include "storage/data_file_store.hpp"

using namespace merkabo;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// A sale of the first product, as the window would send it.
std::string saleChanges(const json::Document& document, int run) {
  // The document needs at least one product, one sale and one movement: element 0 of each list is
  // the template for the change.
  const json::Value& product = (*json::arrayMember(document, "products"))[0];
  const std::string id = std::string(*json::stringMember(product, "id"));
  const double stock = json::numberMember(product, "stock").value_or(0);
  // Every value put into the changes is made with this document's own allocator, by deep copy
  // where it comes from the shop, so building them leaves the parsed shop as it was.
  json::Document changes(rapidjson::kObjectType);
  auto& a = changes.GetAllocator();
  const std::string sale_id = "bench-sale-" + std::to_string(run);
  json::Value sale = json::deepCopy((*json::arrayMember(document, "sales"))[0], a);
  // Only the id differs from the copied sale. The run number makes it, so run 0 adds bench-sale-0
  // and run 1 adds bench-sale-1.
  json::set(sale, "id", json::string(sale_id, a), a);
  json::Value movement = json::deepCopy((*json::arrayMember(document, "movements"))[0], a);
  json::set(movement, "id", json::string("bench-movement-" + std::to_string(run), a), a);
  json::Value ours = json::deepCopy(product, a);
  // One unit sold: a stock of 12 becomes 11. A product without a stock counts as 0 and becomes -1.
  json::set(ours, "stock", json::Value(stock - 1), a);
  // A changed record travels as two versions: base is the product as it was read, ours is the same
  // product with the lowered stock.
  json::Value pair(rapidjson::kObjectType);
  pair.AddMember("base", json::deepCopy(product, a), a);
  pair.AddMember("ours", ours, a);

  // Wraps a single record as {kind: [record]}, for example {"added": [sale]}. RapidJSON moves
  // values on PushBack and AddMember, so the record is taken by value and handed over.
  auto one = [&a](const char* kind, json::Value record) {
    json::Value list(rapidjson::kArrayType);
    list.PushBack(record, a);
    json::Value spec(rapidjson::kObjectType);
    spec.AddMember(json::string(kind, a), list, a);
    return spec;
  };
  // The finished shape is {"collections": {"sales": {"added": [...]}, "movements": {"added":
  // [...]}, "products": {"changed": [{"base", "ours"}]}}}.
  json::Value collections(rapidjson::kObjectType);
  collections.AddMember("sales", one("added", std::move(sale)), a);
  collections.AddMember("movements", one("added", std::move(movement)), a);
  collections.AddMember("products", one("changed", std::move(pair)), a);
  changes.AddMember("collections", collections, a);
  return *json::toString(changes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [RUNS]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  auto content = platform::readWholeFile(argv[1]);
  if (!content || !*content) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  // The process id keeps two benchmarks running at once apart. All writes go to this folder, so
  // the file given on the command line is only read.
  const fs::path folder = fs::temp_directory_path() / ("merkabo-save-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path data_json = folder / "data.json";
  if (!platform::writeFileDurably(data_json, **content)) return 1;

  // Written whole, as before a save copied what it did not change, and spliced.
  for (const bool splice : {false, true}) {
    // Larger than any real time, so the first run's figures replace these.
    double best_apply = 1e300;
    double best_text = 1e300;
    double best_write = 1e300;
    for (int run = 0; run < runs; ++run) {
      // Parsing in place leaves the document's strings pointing into this buffer, so it is
      // declared first and destroyed last. Both are made anew each run because applying the
      // changes alters the document.
      auto buffer = std::make_unique<std::string>(**content);
      auto document = std::make_unique<json::Document>();
      json::StoredText read;
      if (auto parsed = json::parseInSitu(*document, *buffer, json::LoneSurrogates::Replace, read); !parsed) {
        std::fprintf(stderr, "%s\n", parsed.error().c_str());
        return 1;
      }
      const lib::DocumentText stored(std::move(read));
      // Built and parsed before the clock starts, so the cost of making the request is not counted
      // as applying it.
      auto changes = json::parse(saleChanges(*document, run));
      if (!changes) return 1;
      const auto start = Clock::now();
      lib::ChangeOrigins origins;
      // A value here is the text of a refusal; none means the changes are in. The origins filled
      // by this call are what the splice below works from.
      if (auto refused = lib::applyDocumentChanges(*document, *changes, &origins)) {
        std::fprintf(stderr, "refused: %s\n", refused->c_str());
        return 1;
      }
      const auto applied = Clock::now();
      // The pieces are views that own no text. What they point into, the spliced text or the whole
      // buffer, is declared out here so that it lives until the save is done.
      std::optional<lib::DocumentText> spliced;
      json::Buffer whole;
      std::vector<std::string_view> pieces;
      if (splice) {
        // Without a splice the run ends instead of writing the text whole, which would print a
        // time under the wrong name.
        spliced = lib::spliceDocument(*document, stored, origins);
        if (!spliced) {
          std::fprintf(stderr, "not spliced\n");
          return 1;
        }
        pieces = spliced->pieces();
      } else {
        // As a whole save writes: room reserved for about the file's size.
        whole.Reserve((*content)->size() + (*content)->size() / 16);
        if (!json::write(*document, json::KeyOrder::Sorted, whole)) return 1;
        // The whole text goes as a single piece, so both ways pass through the same save call and
        // their write times compare.
        pieces.emplace_back(whole.GetString(), whole.GetSize());
      }
      const auto made = Clock::now();
      if (auto saved = storage::saveDocumentText(data_json, pieces); !saved) {
        std::fprintf(stderr, "%s\n", saved.error().c_str());
        return 1;
      }
      // Each step keeps its own minimum, so the three printed figures may come from different runs
      // and need not add up to one real save.
      best_apply = std::min(best_apply, ms(applied - start));
      best_text = std::min(best_text, ms(made - applied));
      best_write = std::min(best_write, ms(Clock::now() - made));
    }
    std::printf(
        "%.1f MB, a sale's changes %s: applied %.1f ms, text made %.1f ms, written durably %.1f ms"
        " (best of %d)\n",
        (*content)->size() / 1e6, splice ? "spliced" : "written whole", best_apply, best_text, best_write, runs);
  }
  // With an error code the removal reports failure without throwing, so a leftover folder does not
  // change the exit status.
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return 0;
}
