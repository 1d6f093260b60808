// POST /api/sales: the whole sale in one read-change-write of the document.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/field_limits.hpp"
#include "server/api_routes.hpp"
#include "server/mobile_server.hpp"
#include "server/records.hpp"

namespace merkabo::server::detail {
namespace {

struct Line {
  std::string productId;
  rapidjson::SizeType product = 0;  // position in products
  double qty = 0;
  const json::Value* sentQty = nullptr;  // as the phone sent it
  double price = 0;
  double cost = 0;
  double subtotal = 0;
};

// What one cart asks of one product so far.
struct Asked {
  double quantity = 0;
  int lines = 0;
};

// How far the sum of a product's lines may lie from the sum of the decimals
// the phone sent: nothing for one line, the rounding of the additions for
// several (lines of 0.1 and 0.2 add up to 0.30000000000000004).
double additionError(const Asked& asked, double stock) {
  if (asked.lines <= 1) return 0;
  return asked.lines * std::numeric_limits<double>::epsilon() * (std::fabs(asked.quantity) + std::fabs(stock));
}

// Whether a cart's quantity of a product is more than its stock: one line is
// compared exactly, a sum of several lines up to the rounding of adding them.
bool exceedsStock(const Asked& asked, double stock) {
  return asked.quantity - stock > additionError(asked, stock);
}

// The quantity as a refusal quotes it: the shortest decimal within the
// rounding of the additions (0.1 + 0.2 + 0.01 is quoted as 0.31).
double quotedQuantity(const Asked& asked) {
  const double error = additionError(asked, 0);
  if (error == 0) return asked.quantity;
  for (int digits = 1; digits <= 17; ++digits) {
    char text[40];
    std::snprintf(text, sizeof text, "%.*e", digits - 1, asked.quantity);
    const double candidate = std::strtod(text, nullptr);
    if (std::fabs(candidate - asked.quantity) <= error) return candidate;
  }
  return asked.quantity;
}

constexpr const char* kInvalidLine = "Artículo en carrito con ID o cantidad inválida";

}  // namespace

ApiReply postSale(const MobileSession& session, std::string_view body, std::string_view folder,
                  MobileServerState& state) {
  auto parsed = json::parse(body);
  if (!parsed) return errorReply(400, "JSON inválido");
  const json::Document& request = *parsed;
  const json::Value* items = json::arrayMember(request, "items");
  if (items == nullptr || items->Empty()) return errorReply(400, "El carrito de venta no puede estar vacío.");
  if (items->Size() > limits::kMaxSaleLines) return errorReply(400, limits::tooManyLines());
  // A payment that is not text means cash; text must name one of the three
  // methods, or the sale would count in no payment figure of the shop.
  const std::string payment(json::stringMember(request, "payment").value_or("efectivo"));
  if (payment != "efectivo" && payment != "qr" && payment != "transferencia") {
    return errorReply(400, "Método de pago no válido");
  }
  const json::Value* sent_discount = json::member(request, "discount");
  if (sent_discount != nullptr && !sent_discount->IsNumber()) sent_discount = nullptr;
  const double discount = sent_discount != nullptr ? sent_discount->GetDouble() : 0;
  // A negative discount would charge more than the goods and turn every later
  // figure of the day wrong.
  if (discount < 0) return errorReply(400, "El descuento no puede ser negativo");
  const auto request_id = requestIdOf(request);
  if (request_id) {
    if (auto refused = limits::refusal(limits::kRecordId, *request_id)) return errorReply(400, *refused);
  }

  auto outcome = state.documents().change(folder, [&](json::Document& document, bool& write) -> Result<std::string> {
    auto& a = document.GetAllocator();
    if (request_id) {
      if (const json::Value* stored = findByRequestId(json::arrayMember(document, "sales"), *request_id)) {
        ObjectText reply;
        reply.addRaw("ok", "true");
        if (auto added = reply.add("sale", stored); !added) return added.failure();
        return std::move(reply).finish();
      }
    }

    // The open cash session: the first record without a closing time (an
    // element that is not a record is no session at all).
    std::optional<rapidjson::SizeType> open_session;
    if (const json::Value* sessions = json::arrayMember(document, "cashSessions")) {
      for (rapidjson::SizeType i = 0; i < sessions->Size(); ++i) {
        if (!(*sessions)[i].IsObject()) continue;
        const json::Value* closed = json::member((*sessions)[i], "closedAt");
        if (closed == nullptr || closed->IsNull()) {
          open_session = i;
          break;
        }
      }
    }

    json::Value* products = json::arrayMember(document, "products");
    if (products == nullptr) return fail("Catálogo vacío");

    // Every line is checked against the stock as stored, together with the
    // earlier lines of the same product.
    std::vector<Line> lines;
    std::map<rapidjson::SizeType, Asked> requested;
    double subtotal = 0;
    double total_cost = 0;
    for (const json::Value& item : items->GetArray()) {
      Line line;
      line.productId = std::string(json::stringMember(item, "productId").value_or(""));
      line.sentQty = json::member(item, "qty");
      // A quantity that rounds to no hundredth takes no stock (stock is kept
      // in hundredths).
      if (line.sentQty == nullptr || !line.sentQty->IsNumber() || line.productId.empty() ||
          line.productId.size() > limits::kRecordId.max || !(line.sentQty->GetDouble() > 0) ||
          round2(line.sentQty->GetDouble()) == 0) {
        return fail(kInvalidLine);
      }
      line.qty = line.sentQty->GetDouble();
      bool found = false;
      for (rapidjson::SizeType i = 0; i < products->Size(); ++i) {
        if (json::stringMember((*products)[i], "id") == line.productId) {
          line.product = i;
          found = true;
          break;
        }
      }
      if (!found) return fail("Producto " + line.productId + " no encontrado");
      const json::Value& product = (*products)[line.product];
      const double stock = json::numberMember(product, "stock").value_or(0);
      Asked& asked = requested[line.product];
      asked.quantity += line.qty;
      asked.lines += 1;
      if (!std::isfinite(asked.quantity)) return fail(kInvalidLine);
      if (exceedsStock(asked, stock)) {
        return fail(
            "Stock insuficiente para «" + std::string(json::stringMember(product, "name").value_or("Producto")) +
            "». Existencia actual: " + formatNumber(stock) + ", solicitado: " + formatNumber(quotedQuantity(asked)));
      }
      line.price = json::numberMember(product, "price").value_or(0);
      line.cost = json::numberMember(product, "cost").value_or(0);
      line.subtotal = round2(line.qty * line.price);
      subtotal += line.subtotal;
      total_cost += line.qty * line.cost;
      // Amounts too large for a number would be stored as null.
      if (!std::isfinite(subtotal) || !std::isfinite(total_cost)) return fail(kInvalidLine);
      lines.push_back(std::move(line));
    }
    if (!canHoldCollection(document, "sales")) return fail("La lista de ventas del archivo de datos no es válida");
    // As at the counter: a discount larger than the goods would store a free
    // sale with a total that hides it.
    if (round2(discount) > round2(subtotal)) return fail("El descuento no puede superar el subtotal.");

    const double total = round2(std::max(subtotal - discount, 0.0));
    // The open session's new cash total, known before anything is changed.
    std::optional<double> cash_sales;
    if (open_session && payment == "efectivo") {
      const json::Value& cash = (*json::arrayMember(document, "cashSessions"))[*open_session];
      cash_sales = round2(json::numberMember(cash, "cashSales").value_or(0) + total);
      if (!std::isfinite(*cash_sales)) return fail("El total de ventas en efectivo de la caja abierta no es válido");
    }
    const std::string now = rfc3339(nowNanoseconds());
    const std::string sale_id = identifiers().next("sale-");
    const std::string note = "Venta #" + sale_id;

    json::Value sale_items(rapidjson::kArrayType);
    std::vector<json::Value> exits;
    for (const Line& line : lines) {
      json::Value& product = (*products)[line.product];
      const json::Value* name = json::member(product, "name");
      json::Value item(rapidjson::kObjectType);
      item.AddMember("productId", json::string(line.productId, a), a);
      item.AddMember("name", name != nullptr ? json::Value(*name, a) : json::Value(rapidjson::kNullType), a);
      item.AddMember("qty", json::Value(*line.sentQty, a), a);
      item.AddMember("price", numberValue(line.price), a);
      item.AddMember("cost", numberValue(line.cost), a);
      item.AddMember("subtotal", numberValue(line.subtotal), a);
      sale_items.PushBack(item, a);

      const double previous = json::numberMember(product, "stock").value_or(0);
      const double updated = round2(previous - line.qty);
      put(product, "stock", numberValue(updated), a);
      put(product, "updatedAt", json::string(now, a), a);

      json::Value exit(rapidjson::kObjectType);
      exit.AddMember("id", json::string(identifiers().next("mov-"), a), a);
      exit.AddMember("productId", json::string(line.productId, a), a);
      exit.AddMember("type", "salida", a);
      exit.AddMember("qty", json::Value(*line.sentQty, a), a);
      exit.AddMember("prevStock", numberValue(previous), a);
      exit.AddMember("newStock", numberValue(updated), a);
      exit.AddMember("note", json::string(note, a), a);
      exit.AddMember("user", json::string(session.userId, a), a);
      exit.AddMember("createdAt", json::string(now, a), a);
      exits.push_back(std::move(exit));
    }
    if (json::Value* movements = collection(document, "movements", true, a)) {
      for (json::Value& exit : exits) movements->PushBack(exit, a);
    }

    json::Value sale(rapidjson::kObjectType);
    sale.AddMember("id", json::string(sale_id, a), a);
    sale.AddMember("items", sale_items, a);
    sale.AddMember("subtotal", numberValue(subtotal), a);
    sale.AddMember("discount", sent_discount != nullptr ? json::Value(*sent_discount, a) : json::Value(0), a);
    sale.AddMember("total", numberValue(total), a);
    sale.AddMember("totalCost", numberValue(total_cost), a);
    sale.AddMember("payment", json::string(payment, a), a);
    sale.AddMember("user", json::string(session.userId, a), a);
    sale.AddMember("createdAt", json::string(now, a), a);
    if (request_id) sale.AddMember("requestId", json::string(*request_id, a), a);

    ObjectText reply;
    reply.addRaw("ok", "true");
    if (auto added = reply.add("sale", &sale); !added) return added.failure();
    collection(document, "sales", true, a)->PushBack(sale, a);

    if (cash_sales) {
      json::Value& cash = (*json::arrayMember(document, "cashSessions"))[*open_session];
      put(cash, "cashSales", numberValue(*cash_sales), a);
    }
    write = true;
    return std::move(reply).finish();
  });
  if (!outcome) return errorReply(400, outcome.error());
  return textReply(std::move(*outcome));
}

}  // namespace merkabo::server::detail
