// GET and POST /api/products, GET and POST /api/movements.

#include <cmath>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "common/field_limits.hpp"
#include "common/text.hpp"
#include "server/api_phone.hpp"
#include "server/api_routes.hpp"
#include "server/mobile_server.hpp"
#include "server/records.hpp"
#include "server/text_rules.hpp"

namespace merkabo::server::detail {

// Answers the phones' reads and writes of products and movements, all through the document store
// in `state`. A read goes through readRoute, which gives a 304 or a body kept with the snapshot,
// tagged with the route and a hash of the revision so two routes over one document never share a
// tag. A write parses and checks the request first, then does the rest inside one change()
// callback: it looks for an earlier record with the same request id, checks against the document,
// builds the reply, adds the records and sets `write` last. A failure returned from that callback
// becomes a 400 with its text.
std::string entityTag(std::string_view route, const std::optional<std::string>& revision) {
  return "\"" + std::string(route) + "-" + (revision ? shortHash(*revision) : "none") + "\"";
}

namespace {

constexpr const char* kCacheControl = "private, no-cache";

ApiReply notModified(std::string tag) {
  ApiReply reply;
  reply.status = 304;
  reply.headers = {{"ETag", std::move(tag)}, {"Cache-Control", kCacheControl}};
  return reply;
}

// The reading routes: a 304 when the phone already holds this version,
// otherwise the body made once per version.
template <typename Make>
ApiReply readRoute(std::string_view route, std::string_view folder, MobileServerState& state,
                   const std::optional<std::string>& if_none_match, Make make) {
  // Only the revision is needed here, so a phone that is up to date costs no body. When the
  // revision can't be had, control falls through to the full read instead of failing.
  if (if_none_match) {
    auto revision = state.documents().revision(folder);
    if (revision) {
      std::string tag = entityTag(route, *revision);
      if (matchesAny(*if_none_match, tag)) return notModified(std::move(tag));
    }
  }
  // Filled inside the callback from the same snapshot as the body. Reusing the tag computed above
  // could label a newer body with an older version if the document changed between the two steps.
  std::string tag;
  auto body = state.documents().read(
      folder, [&](const DocumentSnapshot& snapshot) -> Result<std::shared_ptr<const std::string>> {
        tag = entityTag(route, snapshot.revision());
        // The route is the memo key: products and movements are cut from the same snapshot, and a
        // shared key would serve one route's body to the other.
        return snapshot.memo(route, [&]() { return make(snapshot); });
      });
  if (!body) return errorReply(500, body.error());
  ApiReply reply;
  // The reply takes a share of the memoised text, so several phones can be sent one string. It is
  // const because the others still read it.
  reply.sharedBody = std::move(*body);
  reply.headers = {{"ETag", std::move(tag)}, {"Cache-Control", kCacheControl}};
  return reply;
}

// An object of the named members of the document, copied unchanged. Right
// after the server's own write their text is taken from what it wrote.
Result<std::string> membersText(const DocumentSnapshot& snapshot, std::initializer_list<const char*> keys) {
  ObjectText out;
  // Only an estimate for the buffer: the texts already at hand plus 64 bytes for each key. With
  // one key whose written text is 10000 bytes it reserves 10064; a member without written text
  // counts for just its 64.
  std::size_t known = 0;
  for (const char* key : keys) known += snapshot.writtenMember(key).value_or("").size();
  out.reserve(known + 64 * keys.size());
  for (const char* key : keys) {
    if (auto written = snapshot.writtenMember(key)) {
      out.addRaw(key, *written);
    } else if (auto added = out.add(key, json::member(snapshot.document(), key)); !added) {
      return added.failure();
    }
  }
  return std::move(out).finish();
}

// An absent member reads as empty text. Callers that must tell absent from empty, as for "unit"
// and "note", ask json::stringMember directly.
std::string textOf(const json::Value& object, std::string_view key) {
  return std::string(json::stringMember(object, key).value_or(""));
}

// A number of the request as sent (integers stay integers), or the default.
json::Value sentNumber(const json::Value& body, std::string_view key, int fallback, json::Allocator& allocator) {
  const json::Value* value = json::member(body, key);
  // A member that is there but isn't a number, such as "12" in quotes, also gives the default.
  if (value == nullptr || !value->IsNumber()) return json::Value(fallback);
  return json::Value(*value, allocator);
}

double numberOr(const json::Value& object, std::string_view key, double fallback) {
  return json::numberMember(object, key).value_or(fallback);
}

// The index of the first record whose "id" is the text.
std::optional<std::size_t> indexById(const json::Value* array, std::string_view id) {
  if (array == nullptr || !array->IsArray()) return std::nullopt;
  for (rapidjson::SizeType i = 0; i < array->Size(); ++i) {
    // Compares an optional with a text, so a record without an "id" never matches, not even an
    // empty `id`.
    if (json::stringMember((*array)[i], "id") == id) return i;
  }
  return std::nullopt;
}

}  // namespace

// If-None-Match holds "*" or a list of entity tags (weak ones compared by
// their opaque part, as the header asks).
bool matchesAny(std::string_view header, std::string_view tag) {
  while (!header.empty()) {
    const auto comma = header.find(',');
    // Without a comma, substr takes the rest of the header, which is the last item. For W/"a", "b"
    // the first pass compares "a" once W/ is dropped, the second "b". The quotes stay on, because
    // entityTag puts them in the tag too.
    std::string_view item = text::trimAscii(header.substr(0, comma));
    if (item == "*") return true;
    if (item.starts_with("W/")) item.remove_prefix(2);
    if (item == tag) return true;
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return false;
}

ApiReply getProducts(std::string_view folder, MobileServerState& state,
                     const std::optional<std::string>& if_none_match) {
  // The name given here is both the tag's prefix and the memo key, so each reading route needs its
  // own.
  return readRoute("products", folder, state, if_none_match, [](const DocumentSnapshot& snapshot) {
    return membersText(snapshot, {"categories", "products", "settings"});
  });
}

ApiReply getMovements(std::string_view folder, MobileServerState& state,
                      const std::optional<std::string>& if_none_match) {
  return readRoute("movements", folder, state, if_none_match,
                   [](const DocumentSnapshot& snapshot) { return membersText(snapshot, {"movements"}); });
}

// Creates a product, with its category and first stock movement when needed. Checks that need only
// the request come before change(), so a malformed request never gets as far as the document.
ApiReply postProduct(const MobileSession& session, std::string_view body, std::string_view folder,
                     MobileServerState& state) {
  auto parsed = json::parse(body);
  if (!parsed) return errorReply(400, "JSON inválido");
  const json::Document& request = *parsed;

  // Copied into a string in the same statement: trimmed gives a view, and the text textOf returns
  // is gone once the statement ends.
  const std::string name(trimmed(textOf(request, "name")));
  const std::string sku = upperCased(trimmed(textOf(request, "sku")));
  std::optional<std::string> category_id;
  if (auto sent = json::stringMember(request, "categoryId")) {
    const std::string_view id = trimmed(*sent);
    // Blank and "all" both mean no category, which is stored as null.
    if (!id.empty() && id != "all") category_id = std::string(id);
  }
  const std::string new_category(trimmed(textOf(request, "newCategoryName")));
  std::string unit(trimmed(json::stringMember(request, "unit").value_or("u.")));
  // The default above covers a missing unit; this covers one sent blank.
  if (unit.empty()) unit = "u.";
  std::optional<std::string> image;
  if (auto sent = json::stringMember(request, "image"); sent && !trimmed(*sent).empty())
    image = std::string(trimmed(*sent));
  const auto request_id = requestIdOf(request);

  if (name.empty()) return errorReply(400, "El nombre del producto es obligatorio");
  const std::string no_text;
  // The pairs hold references, so an absent value is stood for by the named `no_text`; a temporary
  // string in its place could be gone before the loop reads it. Absent values are thus checked as
  // empty text.
  for (const auto& [limit, text] : {std::pair<limits::TextLimit, const std::string&>{limits::kProductName, name},
                                    {limits::kSku, sku},
                                    {limits::kRecordId, category_id ? *category_id : no_text},
                                    {limits::kCategoryName, new_category},
                                    {limits::kUnit, unit},
                                    {limits::kImage, image ? *image : no_text},
                                    {limits::kRecordId, request_id ? *request_id : no_text}}) {
    if (auto refused = limits::refusal(limit, text)) return errorReply(400, *refused);
  }
  struct Amount {
    const char* key;
    double fallback;
    const char* refusal;
    const char* label;
  };
  // The fallbacks must equal those given to sentNumber below: the check runs on this value, while
  // the record stores that one. Zero passes and -0.5 is refused; an infinite value gets the same
  // refusal as a negative one.
  for (const Amount& amount : {Amount{"price", 0, "El precio de venta no puede ser negativo", "precio de venta"},
                               Amount{"cost", 0, "El costo no puede ser negativo", "costo"},
                               Amount{"stock", 0, "El stock no puede ser negativo", "stock"},
                               Amount{"minStock", 3, "El stock mínimo no puede ser negativo", "stock mínimo"}}) {
    const double value = numberOr(request, amount.key, amount.fallback);
    if (value < 0 || !std::isfinite(value)) return errorReply(400, amount.refusal);
    if (value > limits::kMaxAmount) return errorReply(400, limits::tooLargeAmount(amount.label));
  }
  const double stock = numberOr(request, "stock", 0);

  auto outcome = state.documents().change(folder, [&](json::Document& document, bool& write) -> Result<std::string> {
    auto& a = document.GetAllocator();
    if (request_id) {
      // A phone that repeats a request after losing the answer gets the stored product back, in
      // the same shape as the first reply. No second product or movement is made, and `write` is
      // left alone.
      if (const json::Value* stored = findByRequestId(json::arrayMember(document, "products"), *request_id)) {
        ObjectText reply;
        reply.addRaw("ok", "true");
        if (auto added = reply.add("product", stored); !added) return added.failure();
        return std::move(reply).finish();
      }
    }

    // Everything is checked before the document is touched.
    if (!canHoldCollection(document, "products")) {
      return fail("La lista de productos del archivo de datos no es válida");
    }
    // A working copy, since a new category name can replace the id the phone sent.
    std::optional<std::string> category = category_id;
    bool add_category = false;
    // A new category name takes precedence over the id sent. If "Bebidas" exists and "bebidas" is
    // sent, the existing id is used and no category is added; an existing category without an id
    // leaves the sent one in place.
    if (!new_category.empty()) {
      const json::Value* categories = json::arrayMember(document, "categories");
      const json::Value* existing = nullptr;
      if (categories != nullptr) {
        for (const json::Value& candidate : categories->GetArray()) {
          const auto candidate_name = json::stringMember(candidate, "name");
          if (candidate_name && equalsIgnoringCase(*candidate_name, new_category)) {
            existing = &candidate;
            break;
          }
        }
      }
      if (existing != nullptr) {
        if (auto id = json::stringMember(*existing, "id")) category = std::string(*id);
      } else {
        add_category = true;
      }
    }
    // Products without a code may repeat; only a code that isn't empty has to be unique.
    if (!sku.empty()) {
      if (const json::Value* products = json::arrayMember(document, "products")) {
        for (const json::Value& product : products->GetArray()) {
          if (equalsIgnoringAsciiCase(json::stringMember(product, "sku").value_or(""), sku)) {
            return fail("El código de barras / SKU '" + sku + "' ya está en uso por '" + textOf(product, "name") + "'");
          }
        }
      }
    }

    // One time for every record made here, so the category, the product and its first movement
    // carry the same "createdAt".
    const std::string now = rfc3339(nowNanoseconds());
    if (add_category) {
      json::Value record(rapidjson::kObjectType);
      // Kept as a string of its own because the product needs it after PushBack has moved the
      // record away.
      const std::string id = identifiers().next("cat-");
      record.AddMember("id", json::string(id, a), a);
      record.AddMember("name", json::string(new_category, a), a);
      record.AddMember("createdAt", json::string(now, a), a);
      category = id;
      if (json::Value* categories = collection(document, "categories", true, a)) categories->PushBack(record, a);
    }

    json::Value product(rapidjson::kObjectType);
    const std::string product_id = identifiers().next("prod-");
    product.AddMember("id", json::string(product_id, a), a);
    product.AddMember("name", json::string(name, a), a);
    product.AddMember("sku", json::string(sku, a), a);
    product.AddMember("categoryId", category ? json::string(*category, a) : json::Value(rapidjson::kNullType), a);
    product.AddMember("price", sentNumber(request, "price", 0, a), a);
    product.AddMember("cost", sentNumber(request, "cost", 0, a), a);
    product.AddMember("stock", sentNumber(request, "stock", 0, a), a);
    product.AddMember("minStock", sentNumber(request, "minStock", 3, a), a);
    product.AddMember("unit", json::string(unit, a), a);
    product.AddMember("image", image ? json::string(*image, a) : json::Value(rapidjson::kNullType), a);
    product.AddMember("createdAt", json::string(now, a), a);
    product.AddMember("updatedAt", json::string(now, a), a);
    if (request_id) product.AddMember("requestId", json::string(*request_id, a), a);

    // Built before the push: RapidJSON moves a value on PushBack and leaves it null, so a reply
    // made afterwards would hold no product.
    ObjectText reply;
    reply.addRaw("ok", "true");
    if (auto added = reply.add("product", &product); !added) return added.failure();

    collection(document, "products", true, a)->PushBack(product, a);

    // Gives the history a starting point: a product created with 12 units gets an "entrada" of 12
    // from 0 to 12. With no stock there is no movement.
    if (stock > 0) {
      json::Value movement(rapidjson::kObjectType);
      movement.AddMember("id", json::string(identifiers().next("mov-"), a), a);
      movement.AddMember("productId", json::string(product_id, a), a);
      // RapidJSON keeps a pointer to a literal instead of copying it, which works because literals
      // last as long as the program. Texts built at run time go through json::string with the
      // document's allocator.
      movement.AddMember("type", "entrada", a);
      movement.AddMember("qty", numberValue(round2(stock)), a);
      movement.AddMember("prevStock", 0, a);
      movement.AddMember("newStock", numberValue(round2(stock)), a);
      movement.AddMember("note", "Stock inicial (creación de producto desde móvil)", a);
      movement.AddMember("user", json::string(session.userId, a), a);
      movement.AddMember("createdAt", json::string(now, a), a);
      if (json::Value* movements = collection(document, "movements", true, a)) movements->PushBack(movement, a);
    }
    // Set only once everything is in place, so the earlier returns, whether refusals or repeated
    // requests, don't ask for a write.
    write = true;
    return std::move(reply).finish();
  });
  if (!outcome) return errorReply(400, outcome.error());
  return textReply(std::move(*outcome));
}

// Records a movement and changes the product's stock in the same change(), so the two are written
// together. The type is checked last, where the new stock is worked out.
ApiReply postMovement(const MobileSession& session, std::string_view body, std::string_view folder,
                      MobileServerState& state) {
  auto parsed = json::parse(body);
  if (!parsed) return errorReply(400, "JSON inválido");
  const json::Document& request = *parsed;

  const std::string product_id(trimmed(textOf(request, "productId")));
  const std::string type(trimmed(textOf(request, "type")));
  const double qty = numberOr(request, "qty", 0);
  std::string note = "Movimiento desde móvil";
  // The default text is for a missing note only; one sent blank stays empty.
  if (auto sent = json::stringMember(request, "note")) note = std::string(trimmed(*sent));
  const auto request_id = requestIdOf(request);
  // A quantity that rounds to no hundredth changes no stock (stock is kept
  // in hundredths) and would only add a record.
  if (product_id.empty() || !(qty > 0) || round2(qty) == 0) return errorReply(400, "Producto o cantidad inválida");
  if (qty > limits::kMaxAmount) return errorReply(400, limits::tooLargeAmount("cantidad"));
  const std::string no_text;
  for (const auto& [limit, text] : {std::pair<limits::TextLimit, const std::string&>{limits::kRecordId, product_id},
                                    {limits::kNote, note},
                                    {limits::kRecordId, request_id ? *request_id : no_text}}) {
    if (auto refused = limits::refusal(limit, text)) return errorReply(400, *refused);
  }

  auto outcome = state.documents().change(folder, [&](json::Document& document, bool& write) -> Result<std::string> {
    auto& a = document.GetAllocator();
    if (request_id) {
      // Has to come before the stock check. With a stock of 5, a "salida" of 5 leaves 0, and its
      // repeat would otherwise be refused as insufficient. "newStock" comes from the stored
      // movement, so the repeat gets the figure of that time even if the stock has moved since.
      if (const json::Value* stored = findByRequestId(json::arrayMember(document, "movements"), *request_id)) {
        ObjectText reply;
        if (auto added = reply.add("movement", stored); !added) return added.failure();
        if (auto added = reply.add("newStock", json::member(*stored, "newStock")); !added) return added.failure();
        reply.addRaw("ok", "true");
        return std::move(reply).finish();
      }
    }

    json::Value* products = json::arrayMember(document, "products");
    const auto index = indexById(products, product_id);
    if (!index) return fail("Producto no encontrado");
    json::Value& product = (*products)[static_cast<rapidjson::SizeType>(*index)];
    const double stock = numberOr(product, "stock", 0);
    double updated = 0;
    // With a stock of 10 and a quantity of 3, "entrada" gives 13, "salida" 7 and "ajuste" 3: an
    // adjustment's quantity is the new level, not a difference. A "salida" of the whole stock is
    // allowed and leaves 0.
    if (type == "entrada") {
      updated = stock + qty;
    } else if (type == "salida") {
      if (stock < qty) return fail("Stock insuficiente. Existencia actual: " + formatNumber(stock));
      updated = stock - qty;
    } else if (type == "ajuste") {
      updated = qty;
    } else {
      return fail("Tipo de movimiento desconocido");
    }
    // A stock too large for a number would be stored as null.
    if (!std::isfinite(updated)) return fail("Producto o cantidad inválida");

    const std::string now = rfc3339(nowNanoseconds());
    // Rounding keeps the errors of binary sums out of the file: 0.1 + 0.2 is stored as 0.3.
    put(product, "stock", numberValue(round2(updated)), a);
    put(product, "updatedAt", json::string(now, a), a);

    json::Value movement(rapidjson::kObjectType);
    movement.AddMember("id", json::string(identifiers().next("mov-"), a), a);
    movement.AddMember("productId", json::string(product_id, a), a);
    movement.AddMember("type", json::string(type, a), a);
    movement.AddMember("qty", numberValue(round2(qty)), a);
    movement.AddMember("prevStock", numberValue(stock), a);
    movement.AddMember("newStock", numberValue(updated), a);
    movement.AddMember("note", json::string(note, a), a);
    movement.AddMember("user", json::string(session.userId, a), a);
    movement.AddMember("createdAt", json::string(now, a), a);
    if (request_id) movement.AddMember("requestId", json::string(*request_id, a), a);

    // Made while `movement` still holds its members, as the push below empties it. It carries the
    // same three members as the reply to a repeated request, so the phone reads both alike.
    ObjectText reply;
    if (auto added = reply.add("movement", &movement); !added) return added.failure();
    const json::Value new_stock = numberValue(updated);
    if (auto added = reply.add("newStock", &new_stock); !added) return added.failure();
    reply.addRaw("ok", "true");

    if (json::Value* movements = collection(document, "movements", true, a)) movements->PushBack(movement, a);
    write = true;
    return std::move(reply).finish();
  });
  if (!outcome) return errorReply(400, outcome.error());
  return textReply(std::move(*outcome));
}

}  // namespace merkabo::server::detail
