#pragma once
#include <string_view>

namespace merkabo::identity {

inline constexpr std::string_view kProductName = "Merkabo VIZ Rari V2";
inline constexpr std::string_view kVersion = "2.0.0";
inline constexpr std::string_view kApplicationId = "com.merkabo.videzoz";

inline constexpr std::string_view kWindowTitle = "Merkabo VIZ Rari";
inline constexpr int kWindowWidth = 1360;
inline constexpr int kWindowHeight = 860;
inline constexpr int kWindowMinWidth = 1080;
inline constexpr int kWindowMinHeight = 700;

// The data folder of the mobile server; equal to the interface's appKey, so
// both reach the same file.
inline constexpr std::string_view kDataFolderName = "Merkabo VIZ Rari";
inline constexpr int kMobileServerPort = 5000;

}  // namespace merkabo::identity
