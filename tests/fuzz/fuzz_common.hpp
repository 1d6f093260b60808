#pragma once
// A shop in a data folder on a temporary folder (in memory where /dev/shm is
// there) and the mobile server's state over it, for the fuzz targets that
// drive the phone API's router. The document is put back every so many runs
// so that what the fuzzer adds does not grow it without bound.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "server/api_router.hpp"
#include "server/mobile_server.hpp"
#include "storage/data_file_store.hpp"

namespace merkabo::fuzz {

inline constexpr const char* kFolder = "Merkabo VIZ Rari";

// Three products, an open cash session and an administrator "admin" with the
// password "admin1234" (salted SHA-256 as the desktop writes it).
inline constexpr const char* kShop =
    R"({"products":[)"
    R"({"id":"p1","name":"Café Andino","sku":"ABC-1","price":12.5,"cost":8,"stock":3,"minStock":1,"unit":"unidad","categoryId":"c1"},)"
    R"({"id":"p2","name":"Arroz 1 kg","price":9.99,"cost":6.1,"stock":100000,"minStock":2,"unit":"kg"},)"
    R"({"id":"p3","name":"Leche","price":5,"cost":3.333,"stock":2.5}],)"
    R"("categories":[{"id":"c1","name":"Bebidas","createdAt":"2026-01-01T00:00:00.000Z"}],"movements":[],"sales":[],)"
    R"("cashSessions":[{"id":"cs1","openedAt":"2026-01-02T08:00:00.000Z","openingAmount":100}],)"
    R"("settings":{"businessName":"Tienda"},"suppliers":[],"quotes":[],)"
    R"("users":[{"id":"u-admin","username":"admin","name":"Admin","roleId":"role-admin",)"
    R"("salt":"0123456789abcdef0123456789abcdef","hash":"bed01ada38d80dd34430c9688973abf026c632a5158c5b6b5e4258d0d001a709"}],)"
    R"("roles":[{"id":"role-admin","name":"Administrador","permissions":["panel","venta","productos","inventario","caja","reportes","catalogo","configuracion","usuarios"],"builtin":true}]})";

class Shop {
 public:
  Shop() {
    const char* base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/merkabo-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    store_ = std::make_unique<storage::DataFileStore>(root_);
    state_ = std::make_unique<server::MobileServerState>(*store_, kFolder,
                                                         [] { return std::optional<std::string>("127.0.0.1"); });
    reset();
  }
  ~Shop() {
    state_.reset();
    store_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // The shop as it started, and a signed-in administrator.
  void reset() {
    if (!store_->writeDocumentText(kFolder, kShop)) std::abort();
    server::MobileSession admin;
    admin.token = token_;
    admin.userId = "u-admin";
    admin.username = "admin";
    admin.name = "Admin";
    admin.roleId = "role-admin";
    admin.permissions = {"panel", "venta", "productos", "inventario", "caja", "reportes", "catalogo"};
    state_->sessions().insert(admin);
    runs_ = 0;
  }

  // Called once per run: puts the shop back every 500 runs.
  void tick() {
    if (++runs_ >= 500) reset();
  }

  // The data file still parses (what a route wrote is always a document).
  void checkFile() {
    auto text = store_->readDocumentText(kFolder);
    if (!text || !*text) std::abort();
    if (!json::parse(**text, json::LoneSurrogates::Replace)) std::abort();
  }

  // A reply is JSON (or a photo), and every refusal names its error.
  static void checkReply(const server::ApiReply& reply) {
    if (reply.contentType != "application/json") return;
    if (reply.status == 304) return;  // "not modified" carries no body ("If-None-Match: *" asks for it)
    auto parsed = json::parse(reply.text());
    if (!parsed) std::abort();
    if (reply.status >= 400 && !json::stringMember(*parsed, "error")) std::abort();
    if (reply.status == 500) std::abort();  // nothing a phone sends is the server's fault
  }

  server::MobileServerState& state() { return *state_; }
  const std::string& token() const { return token_; }

 private:
  std::filesystem::path root_;
  std::unique_ptr<storage::DataFileStore> store_;
  std::unique_ptr<server::MobileServerState> state_;
  std::string token_ = std::string(64, 'a');
  int runs_ = 0;
};

}  // namespace merkabo::fuzz
