// Applies phone requests to a document with the mobile server's own route
// code and prints the document it wrote, so that the interface's tests read
// the records the server really writes (not a copy of its rules).
//
//   merkabo-server-records < {"document": {...}, "requests": [{"path": "/api/sales", "body": {...}}, ...]}
//   > {"document": {...}, "replies": [{"status": 200, "body": {...}}, ...]}
//
// The requests come from a signed-in phone user "user-phone" holding every
// permission; each is answered exactly as the route answers a phone.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <string>

#include "common/json.hpp"
#include "server/api_router.hpp"
#include "server/api_routes.hpp"
#include "server/mobile_server.hpp"
#include "storage/data_file_store.hpp"

namespace {

using namespace merkabo;
namespace fs = std::filesystem;

constexpr const char* kFolder = "Merkabo VIZ Rari";

// Errors go to stderr, so stdout carries only the result. The returned 1 becomes the exit code,
// which lets callers write "return failWith(...)".
int failWith(const std::string& message) {
  std::fprintf(stderr, "merkabo-server-records: %s\n", message.c_str());
  return 1;
}

// Calls the route functions directly with a session built here, so no sign-in or token lookup
// takes place.
server::ApiReply apply(const std::string& path, const std::string& body, server::MobileServerState& state) {
  server::MobileSession phone;
  phone.token = "contrato";
  phone.userId = "user-phone";
  phone.username = "telefono";
  phone.name = "Teléfono";
  phone.roleId = "role-admin";
  phone.permissions = {"panel", "venta", "productos", "inventario", "caja", "reportes", "catalogo"};
  if (path == "/api/sales") return server::detail::postSale(phone, body, kFolder, state);
  if (path == "/api/movements") return server::detail::postMovement(phone, body, kFolder, state);
  if (path == "/api/products") return server::detail::postProduct(phone, body, kFolder, state);
  // An unknown path does not end the run: it becomes a 404 among the replies.
  return server::errorReply(404, "Ruta no encontrada");
}

int run() {
  // The braces matter: with parentheses this could be read as a function declaration.
  const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  auto parsed = json::parse(input);
  if (!parsed) return failWith("entrada no válida: " + parsed.error());
  // Both pointers look into parsed, which must outlive them.
  const json::Value* document = json::objectMember(*parsed, "document");
  const json::Value* requests = json::arrayMember(*parsed, "requests");
  if (document == nullptr || requests == nullptr) return failWith("faltan «document» o «requests»");

  // A writable array, because mkdtemp replaces the X's in place; root is therefore built only
  // after the call.
  char pattern[] = "/tmp/merkabo-records-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return failWith("no se pudo crear una carpeta temporal");
  const fs::path root(pattern);
  // Removes the folder on every return below and when an exception unwinds to main. Declared
  // before the store and the state, it is destroyed after them, so the folder outlasts both.
  struct Cleanup {
    fs::path root;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(root, ignored);
    }
  } cleanup{root};

  storage::DataFileStore store(root);
  auto document_text = json::toString(*document);
  if (!document_text) return failWith(document_text.error());
  if (auto written = store.writeDocumentText(kFolder, *document_text); !written) return failWith(written.error());
  server::MobileServerState state(store, kFolder);

  std::string replies = "[";
  // The requests run in order over one state and one folder, so a later request works on what
  // earlier ones wrote.
  for (const json::Value& request : requests->GetArray()) {
    const auto path = json::stringMember(request, "path");
    const json::Value* body = json::member(request, "body");
    // A malformed request ends the whole run. Nothing has been printed by then, since output is
    // written once, at the end.
    if (!path || body == nullptr) return failWith("cada solicitud lleva «path» y «body»");
    auto body_text = json::toString(*body);
    if (!body_text) return failWith(body_text.error());
    const server::ApiReply reply = apply(std::string(*path), *body_text, state);
    // The text starts as "[", of length 1, so the first reply gets no comma and each later one
    // does.
    if (replies.size() > 1) replies += ',';
    // The reply's text is inserted as it is, unquoted, so it has to be JSON already.
    replies += R"({"status":)" + std::to_string(reply.status) + R"(,"body":)" + std::string(reply.text()) + "}";
  }
  replies += "]";

  auto stored = store.readDocumentText(kFolder);
  // Two separate failures: the read itself went wrong, or it worked and found no document.
  if (!stored) return failWith(stored.error());
  if (!*stored) return failWith("el archivo de datos desapareció");
  std::cout << R"({"document":)" << **stored << R"(,"replies":)" << replies << "}";
  return std::cout.good() ? 0 : 1;
}

}  // namespace

// Catching here also makes sure the stack unwinds, so the temporary folder is removed before the
// exit code is returned.
int main() {
  try {
    return run();
  } catch (const std::exception& error) {
    return failWith(error.what());
  }
}
