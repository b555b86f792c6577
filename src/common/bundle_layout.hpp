// The app bundle layout. Tembrix itself ships as one: the engine lies at
// Tembrix.app/Contents/Resources/Backend/tembrix, beside the tray app at
// Tembrix.app/Contents/MacOS/TembrixUIApp. Other programs may run from a bundle of their own too,
// and the part of their path that marks one tells the engine how to name and restart them.
#pragma once

#include <string_view>

namespace tembrix {

// What an executable path holds when it runs from inside an app bundle.
inline constexpr std::string_view kAppBundleMarker = ".app/Contents/";

// Where the tray app sits in Tembrix's bundle, seen from the engine's directory.
inline constexpr std::string_view kBundledAppPath = "../../MacOS/TembrixUIApp";

}  // namespace tembrix
