#pragma once
// How long a text and how many lines a record may have: one table for the
// phone server's checks and the desktop's forms (the interface's copy,
// ui/core/fieldLimits.ts, is checked against this one by a unit test).
//
// The limits are generous for a shop and only stop a single request from
// growing the document without bound; texts are counted in characters
// (Unicode code points), the picture in bytes of its data URL.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace merkabo::limits {

struct TextLimit {
  std::string_view key;    // the name used on both sides
  std::string_view label;  // as a refusal names the field
  std::size_t max;
};

inline constexpr TextLimit kProductName{"productName", "nombre del producto", 200};
inline constexpr TextLimit kSku{"sku", "código de barras / SKU", 64};
inline constexpr TextLimit kCategoryName{"categoryName", "nombre de la categoría", 100};
inline constexpr TextLimit kUnit{"unit", "unidad", 30};
inline constexpr TextLimit kNote{"note", "nota", 1000};
inline constexpr TextLimit kPayment{"payment", "forma de pago", 40};
inline constexpr TextLimit kRecordId{"recordId", "identificador", 128};
inline constexpr TextLimit kUserName{"userName", "usuario", 100};
inline constexpr TextLimit kPassword{"password", "contraseña", 256};
// A picture downscaled to 400 px is a few tens of kilobytes as a data URL.
inline constexpr TextLimit kImage{"image", "foto del producto", 1048576};  // 1 MiB

inline constexpr TextLimit kTextLimits[] = {kProductName, kSku,      kCategoryName, kUnit,     kNote,
                                            kPayment,     kRecordId, kUserName,     kPassword, kImage};

// Lines of one sale.
inline constexpr std::size_t kMaxSaleLines = 500;

// Characters of valid UTF-8 text (bytes that do not continue a character).
inline std::size_t characters(std::string_view utf8) {
  std::size_t count = 0;
  for (const char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

// The refusal for a text over its limit, or empty. The picture is measured
// in bytes, every other text in characters.
inline std::optional<std::string> refusal(const TextLimit& limit, std::string_view text) {
  const bool bytes = limit.key == kImage.key;
  const std::size_t length = bytes ? text.size() : characters(text);
  if (length <= limit.max) return std::nullopt;
  if (bytes)
    return "La " + std::string(limit.label) + " es demasiado grande (máximo " + std::to_string(limit.max / 1024) +
           " KB)";
  return "El campo «" + std::string(limit.label) + "» admite como máximo " + std::to_string(limit.max) + " caracteres";
}

// The largest money amount or quantity a record takes, as at the desktop's
// amount fields (ui/core/amount.ts MAX_AMOUNT): a larger number is a slip or
// an attack, and every total built from it would stop being exact.
inline constexpr double kMaxAmount = 999999999999;

inline std::string tooLargeAmount(std::string_view label) {
  return "El campo «" + std::string(label) + "» admite como máximo 999.999.999.999";
}

inline std::string tooManyLines() {
  return "Una venta admite como máximo " + std::to_string(kMaxSaleLines) + " líneas";
}

}  // namespace merkabo::limits
