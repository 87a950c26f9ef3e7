#pragma once

// The fixed names of the client that this updater serves. They form the
// install directory, the client's file name, the message-box caption, the
// User-Agent, the request's client_id and a field of the launch token.
namespace product {

inline constexpr char kName[] = "MarlowBridge";
inline constexpr char kEdition[] = "KvRendalmoorEditionDeskA64";
inline constexpr char kClientExeName[] = "MarlowBridge.exe";

}  // namespace product
