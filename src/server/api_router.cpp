/*
 * Answers the main API: status, sign-in, sign-out, and the product, movement and sale routes,
 * whose handlers it calls once the caller is admitted. A protected request meets admit twice, in
 * refuseBeforeBody and again in routeApiRequest; each time the session is looked up by token, the
 * account is refreshed from the document and the route table gives the permission. Sign-in creates
 * the session that these checks depend on, and sign-out or a deleted user removes it. Expected
 * failures travel as replies or failed results, and the two public entry points turn standard
 * exceptions into a 500.
 */
#include "server/api_router.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <exception>
#include <variant>

#include "common/field_limits.hpp"
#include "common/text.hpp"
#include "server/api_routes.hpp"
#include "server/mobile_server.hpp"
#include "server/text_rules.hpp"

namespace merkabo::server {

// The message is quoted as JSON, so an error text that contains quotes or line breaks still gives
// a valid body.
ApiReply errorReply(std::uint16_t status, std::string_view message) {
  ApiReply reply;
  reply.status = status;
  reply.body = R"({"error":)" + json::quote(message) + "}";
  return reply;
}

namespace detail {

// Puts the comma before every member but the first. Neither order nor duplicates are checked:
// callers add each key once, in the order wanted.
void ObjectText::addKey(std::string_view key) {
  if (!first_) text_ += ',';
  first_ = false;
  text_ += json::quote(key);
  text_ += ':';
}

// A null pointer is written as null, so a look-up result can be passed in directly. When writing
// fails the key is already in the text, so the caller has to give up the whole object.
Result<void> ObjectText::add(std::string_view key, const json::Value* value) {
  addKey(key);
  if (value == nullptr) {
    text_ += "null";
    return {};
  }
  json::Buffer buffer;
  if (auto written = json::write(*value, json::KeyOrder::Sorted, buffer); !written) return written;
  text_.append(buffer.GetString(), buffer.GetSize());
  return {};
}

// The text goes in unchanged and must already be complete JSON. A plain string needs json::quote
// first, as login does with the token.
void ObjectText::addRaw(std::string_view key, std::string_view json_text) {
  addKey(key);
  text_ += json_text;
}

// Callable only on an object being given up, because the text is moved out and the builder is
// spent afterwards.
std::string ObjectText::finish() && {
  text_ += '}';
  return std::move(text_);
}

ApiReply textReply(std::string body) {
  ApiReply reply;
  reply.body = std::move(body);
  return reply;
}

ApiReply jsonReply(const json::Value& value) {
  auto text = json::toString(value, json::KeyOrder::Sorted);
  if (!text) return errorReply(500, text.error());
  return textReply(std::move(*text));
}

json::Value* collection(json::Value& document, std::string_view key, bool create, json::Allocator& allocator) {
  if (!document.IsObject()) return nullptr;
  json::Value* value = json::member(document, key);
  // An existing array is returned whatever `create` says. A value of another type, such as a text
  // or a number, is never overwritten: the result is null.
  if (value != nullptr && value->IsArray()) return value;
  if (!create || (value != nullptr && !value->IsNull())) return nullptr;
  if (value != nullptr) {
    // An explicit null counts as a missing collection and is turned into an empty array in place.
    value->SetArray();
    return value;
  }
  json::set(document, key, json::Value(rapidjson::kArrayType), allocator);
  // Looked up again to return the array inside the document, not the temporary handed to set.
  return json::member(document, key);
}

// Applies the rule of collection() with `create` set, but changes nothing. The two have to be kept
// in step: missing, null and array pass, other types do not.
bool canHoldCollection(const json::Value& document, std::string_view key) {
  if (!document.IsObject()) return false;
  const json::Value* value = json::member(document, key);
  return value == nullptr || value->IsNull() || value->IsArray();
}

// Gives the first match as a pointer into the array, which holds only while the array is not
// changed. A record without a requestId never matches, as an empty optional differs from any text.
const json::Value* findByRequestId(const json::Value* array, std::string_view request_id) {
  if (array == nullptr || !array->IsArray()) return nullptr;
  for (const json::Value& record : array->GetArray()) {
    if (json::stringMember(record, "requestId") == request_id) return &record;
  }
  return nullptr;
}

std::optional<std::string> requestIdOf(const json::Value& body) {
  const auto id = json::stringMember(body, "requestId");
  // An empty id counts as none. Otherwise requests that send "" would all look like repeats of the
  // same one.
  if (!id || id->empty()) return std::nullopt;
  return std::string(*id);
}

void put(json::Value& record, std::string_view key, json::Value value, json::Allocator& allocator) {
  json::set(record, key, std::move(value), allocator);
}

// GET /api/status: answers even when the document cannot be read.
ApiReply status(std::string_view folder, MobileServerState& state) {
  // These defaults serve twice: for a setting the document does not give as text, and for a
  // document that cannot be read.
  struct Names {
    std::string business = "Merkabo VIZ";
    std::string currency = "Bs";
  };
  auto names = state.documents().read(folder, [](const DocumentSnapshot& snapshot) -> Result<Names> {
    Names out;
    const json::Value* settings = json::objectMember(snapshot.document(), "settings");
    if (settings != nullptr) {
      if (auto name = json::stringMember(*settings, "businessName")) out.business = std::string(*name);
      if (auto currency = json::stringMember(*settings, "currency")) out.currency = std::string(*currency);
    }
    return out;
  });
  const Names shown = names ? *names : Names{};
  json::Document reply(rapidjson::kObjectType);
  auto& a = reply.GetAllocator();
  reply.AddMember("ok", true, a);
  reply.AddMember("businessName", json::string(shown.business, a), a);
  reply.AddMember("currency", json::string(shown.currency, a), a);
  reply.AddMember("status", "online", a);
  return jsonReply(reply);
}

namespace {

// The full digest as lower-case digits. Stored hashes must be lower case too, since sameText
// compares byte by byte.
std::string sha256Hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0F]);
  }
  return out;
}

// CRYPTO_memcmp takes the same time wherever the first difference lies, so timing does not tell
// how much of a hash matched. The sizes are compared first because it reads a.size() bytes from
// both.
bool sameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string stringOr(const json::Value& object, std::string_view key, std::string_view fallback) {
  return std::string(json::stringMember(object, key).value_or(fallback));
}

// The user's account as the document holds it: its role ("role-vendedor"
// when it names none) and the permissions of every role record with that id.
void fillAccount(const json::Value& document, const json::Value& user, MobileSession& session) {
  session.userId = stringOr(user, "id", "");
  session.username = stringOr(user, "username", "");
  session.name = stringOr(user, "name", "");
  session.roleId = stringOr(user, "roleId", "role-vendedor");
  // currentAccount passes in a session that already has permissions from sign-in; without clearing
  // them, a right taken from the role would stay in force.
  session.permissions.clear();
  const json::Value* roles = json::arrayMember(document, "roles");
  // Without a roles array the user is left with no permissions at all.
  if (roles == nullptr) return;
  for (const json::Value& role : roles->GetArray()) {
    if (json::stringMember(role, "id") != session.roleId) continue;
    const json::Value* permissions = json::arrayMember(role, "permissions");
    if (permissions == nullptr) continue;
    for (const json::Value& permission : permissions->GetArray()) {
      if (permission.IsString()) session.permissions.emplace_back(json::view(permission));
    }
  }
}

}  // namespace

// The session with its user and permissions as the document holds them now:
// a user deleted on the desktop, or a role that lost a permission, takes
// effect on the phone's next request. Empty when the user no longer exists.
Result<std::optional<MobileSession>> currentAccount(MobileSession session, std::string_view folder,
                                                    MobileServerState& state) {
  // The two levels mean different things to admit: a failed result is a document that could not be
  // read, an empty optional a user who is gone.
  return state.documents().read(folder, [&](const DocumentSnapshot& snapshot) -> Result<std::optional<MobileSession>> {
    const json::Value* users = json::arrayMember(snapshot.document(), "users");
    // An empty userId is treated as a user who no longer exists, so it cannot match a record whose
    // id is empty.
    if (users == nullptr || session.userId.empty()) return std::optional<MobileSession>();
    for (const json::Value& user : users->GetArray()) {
      if (json::stringMember(user, "id") != session.userId) continue;
      // Overwrites the account fields only, so the token of the session passed in is kept.
      fillAccount(snapshot.document(), user, session);
      return std::optional<MobileSession>(std::move(session));
    }
    return std::optional<MobileSession>();
  });
}

// POST /api/auth/login
ApiReply login(std::string_view body, std::string_view folder, MobileServerState& state, std::string_view client) {
  auto request = json::parse(body);
  if (!request) return errorReply(400, "Formato JSON inválido");
  // The name is trimmed and lower-cased, so " Ana " and "ana" are one user both here and in the
  // count of failed sign-ins. The password is taken exactly as typed.
  const std::string username = lowerCased(trimmed(json::stringMember(*request, "username").value_or("")));
  const std::string password(json::stringMember(*request, "password").value_or(""));
  if (username.empty() || password.empty()) return errorReply(400, "Debe ingresar usuario y contraseña");
  // Lengths are checked before the text is hashed or used as a key for the sign-in waits.
  for (const auto& [limit, text] :
       {std::pair<limits::TextLimit, const std::string&>{limits::kUserName, username}, {limits::kPassword, password}}) {
    if (auto refused = limits::refusal(limit, text)) return errorReply(400, *refused);
  }
  // Refused before the password is looked at, so that waiting cannot be skipped.
  if (const auto wait = state.signIns().wait(username, client, state.sessions().now())) {
    ApiReply reply = errorReply(429, waitBeforeSignIn(*wait));
    reply.headers.emplace_back("Retry-After", std::to_string(wait->count()));
    return reply;
  }

  struct SignedIn {
    MobileSession session;
    // The stored id, name and username as JSON texts, copied while the
    // document is locked (its strings live only as long as that version).
    std::string id = "null";
    std::string name = "null";
    std::string user_name = "null";
  };
  auto found = state.documents().read(folder, [&](const DocumentSnapshot& snapshot) -> Result<std::optional<SignedIn>> {
    const json::Value* users = json::arrayMember(snapshot.document(), "users");
    if (users == nullptr) return std::optional<SignedIn>();
    for (const json::Value& user : users->GetArray()) {
      // Stored names are lower-cased as well, because the typed one already is.
      if (lowerCased(json::stringMember(user, "username").value_or("")) != username) continue;
      const std::string salt = stringOr(user, "salt", "");
      const std::string stored_hash = stringOr(user, "hash", "");
      // The hash covers salt, a colon and the password. A mismatch moves on to the next record
      // instead of ending the search, so names that differ only in case are each tried.
      if (!sameText(sha256Hex(salt + ":" + password), stored_hash)) continue;

      SignedIn out;
      fillAccount(snapshot.document(), user, out.session);
      // Taken as JSON rather than as text, so the reply shows the values as stored: a numeric id
      // stays a number and a missing name stays null, where the session would hold an empty
      // string.
      for (auto [key, text] : {std::pair{"id", &out.id}, {"name", &out.name}, {"username", &out.user_name}}) {
        if (const json::Value* value = json::member(user, key)) {
          auto written = json::toString(*value, json::KeyOrder::Sorted);
          if (!written) return written.failure();
          *text = std::move(*written);
        }
      }
      return std::optional<SignedIn>(std::move(out));
    }
    return std::optional<SignedIn>();
  });
  // Returned before failed() is reached, so a document that cannot be read does not count as a
  // wrong password.
  if (!found) return errorReply(500, "Error leyendo base de datos: " + found.error());
  // An unknown name and a wrong password get the same reply and both count as a failure, so the
  // answer does not reveal which names exist.
  if (!*found) {
    state.signIns().failed(username, client, state.sessions().now());
    return errorReply(401, "Usuario o contraseña incorrectos");
  }
  state.signIns().succeeded(username, client);

  auto token = makeToken();
  if (!token) return errorReply(500, "No se pudo crear la sesión: " + token.error());
  SignedIn& signed_in = **found;
  // The session found in the document has no token yet; admit can find it only once it is stored
  // under this one.
  signed_in.session.token = *token;

  json::Document permissions(rapidjson::kArrayType);
  for (const std::string& permission : signed_in.session.permissions) {
    permissions.PushBack(json::string(permission, permissions.GetAllocator()), permissions.GetAllocator());
  }
  // Members are added in alphabetical order by hand, matching the sorted keys of the other
  // replies.
  ObjectText user;
  user.addRaw("id", signed_in.id);
  user.addRaw("name", signed_in.name);
  if (auto added = user.add("permissions", &permissions); !added) return errorReply(500, added.error());
  user.addRaw("roleId", json::quote(signed_in.session.roleId));
  user.addRaw("username", signed_in.user_name);
  ObjectText reply;
  reply.addRaw("token", json::quote(*token));
  reply.addRaw("user", std::move(user).finish());
  // Stored after the steps that can return an error, so a refused sign-in leaves no session
  // behind. It is moved away here, which is why roleId and the permissions are written out
  // earlier.
  state.sessions().insert(std::move(signed_in.session));
  return textReply(std::move(reply).finish());
}

}  // namespace detail

namespace {

// The protected routes and the permission each needs. The table decides
// before the body is read (refuseBeforeBody) and again when routing.
struct ProtectedRoute {
  std::string_view method;
  // Compared for equality, so a path with a trailing slash or an extra segment is a different
  // route.
  std::string_view path;
  bool (*allows)(const MobileSession&);  // null: any session
  std::string_view forbidden;
};

// Every protected route needs an entry here: one handled only in route() would be answered 404 by
// admit. The conditions are lambdas without captures, so they convert to the plain function
// pointers above.
constexpr ProtectedRoute kProtectedRoutes[] = {
    {"POST", "/api/auth/logout", nullptr, ""},
    {"GET", "/api/products", nullptr, ""},
    {"POST", "/api/products", [](const MobileSession& s) { return s.holds("productos") || s.holds("inventario"); },
     "No tienes permiso para agregar productos."},
    {"GET", "/api/movements", nullptr, ""},
    {"POST", "/api/movements", [](const MobileSession& s) { return s.holds("inventario"); },
     "No tienes permiso para modificar inventario."},
    {"POST", "/api/sales", [](const MobileSession& s) { return s.holds("venta"); },
     "No tienes permiso para registrar ventas."},
};

// Routes that need no session: the status, the sign-in, and a product's
// photo, whose address is known only from the catalogue (an <img> sends no
// token).
bool isOpenRoute(std::string_view method, std::string_view path) {
  // Consulted only by refuseBeforeBody, while route() tests status and sign-in itself, so the two
  // must agree. Photo paths are let through here although route() has no branch for them, because
  // routePhoneRequest answers them.
  return (method == "GET" && path == "/api/status") || (method == "POST" && path == "/api/auth/login") ||
         (method == "GET" && path.starts_with("/api/photos/"));
}

// The session and the route of a protected request, or its refusal. Who may
// do what is read from the document on every request (it is kept between
// requests, so this is a look-up), not from the copy made at sign-in: a user
// deleted on the desktop ends the session, a role that lost a permission is
// refused at once. A document that cannot be read leaves the sign-in copy in
// force; the route then answers its own reading error.
std::variant<std::pair<MobileSession, const ProtectedRoute*>, ApiReply> admit(std::string_view method,
                                                                              std::string_view path,
                                                                              const std::optional<std::string>& token,
                                                                              std::string_view folder,
                                                                              MobileServerState& state) {
  // The session is checked before the path, so an unknown address without a token gets 401, not
  // 404.
  if (!token) return errorReply(401, kUnauthorized);
  auto signed_in = state.sessions().check(*token);
  if (!signed_in) return errorReply(401, kUnauthorized);
  auto current = detail::currentAccount(*signed_in, folder, state);
  // The read succeeded but the user is gone, so the session is removed and later requests already
  // fail at the check above.
  if (current && !*current) {
    state.sessions().remove(*token);
    return errorReply(401, kUnauthorized);
  }
  MobileSession session = current ? std::move(**current) : std::move(*signed_in);
  for (const ProtectedRoute& route : kProtectedRoutes) {
    // Method and path must both match. A known path with another method therefore ends in the 404
    // below.
    if (route.method != method || route.path != path) continue;
    if (route.allows != nullptr && !route.allows(session)) return errorReply(403, route.forbidden);
    // The pointer stays valid after the return because the table is static.
    return std::pair{std::move(session), &route};
  }
  return errorReply(404, "Ruta no encontrada");
}

ApiReply route(std::string_view method, std::string_view path, std::string_view body,
               const std::optional<std::string>& token, std::string_view folder, MobileServerState& state,
               const std::optional<std::string>& if_none_match, std::string_view client) {
  // These two have to come before admit, which would refuse them for lack of a session.
  if (method == "GET" && path == "/api/status") return detail::status(folder, state);
  if (method == "POST" && path == "/api/auth/login") return detail::login(body, folder, state, client);

  auto admitted = admit(method, path, token, folder, state);
  if (auto* refusal = std::get_if<ApiReply>(&admitted)) return std::move(*refusal);
  // Refers into `admitted`, which must stay alive and unmoved until the handler returns.
  const MobileSession& session = std::get<0>(admitted).first;

  if (method == "POST" && path == "/api/auth/logout") {
    // The token can be dereferenced here because admit has already refused requests without one.
    state.sessions().remove(*token);
    return detail::textReply(R"({"ok":true})");
  }

  if (method == "GET" && path == "/api/products") return detail::getProducts(folder, state, if_none_match);
  if (method == "POST" && path == "/api/products") return detail::postProduct(session, body, folder, state);
  if (method == "GET" && path == "/api/movements") return detail::getMovements(folder, state, if_none_match);
  if (method == "POST" && path == "/api/movements") return detail::postMovement(session, body, folder, state);
  if (method == "POST" && path == "/api/sales") return detail::postSale(session, body, folder, state);
  // Gives an answer for a table entry that has no branch above.
  return errorReply(404, "Ruta no encontrada");
}

}  // namespace

// An empty result means the body may be read. It is not a lasting permission: routeApiRequest
// admits the request again, since the account can change while the body arrives.
std::optional<ApiReply> refuseBeforeBody(std::string_view method, std::string_view path,
                                         const std::optional<std::string>& token, std::string_view folder,
                                         MobileServerState& state) {
  try {
    if (isOpenRoute(method, path)) return std::nullopt;
    auto admitted = admit(method, path, token, folder, state);
    if (auto* refusal = std::get_if<ApiReply>(&admitted)) return std::move(*refusal);
    return std::nullopt;
  } catch (const std::exception&) {
    return errorReply(500, "Error interno del servidor");
  }
}

ApiReply routeApiRequest(std::string_view method, std::string_view path, std::string_view body,
                         const std::optional<std::string>& token, std::string_view folder, MobileServerState& state,
                         const std::optional<std::string>& if_none_match, std::string_view client) {
  // A body that is not UTF-8 counts as empty (and is refused as such): its
  // bytes must never reach the data file, which could then not be read back.
  if (!text::isValidUtf8(body)) body = {};
  // Handlers return the failures they expect as replies, so this catches the rest, such as
  // std::bad_alloc. The exception's own text is not sent to the phone.
  try {
    return route(method, path, body, token, folder, state, if_none_match, client);
  } catch (const std::exception&) {
    return errorReply(500, "Error interno del servidor");
  }
}

}  // namespace merkabo::server
