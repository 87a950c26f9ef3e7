#pragma once

// The fixed names of the client that this updater serves. They form the
// install directory, the client's file name, the message-box caption, the
// User-Agent, the request's client_id and a field of the launch token.
namespace product {

inline constexpr char kName[] = "MarlowBridge";
inline constexpr char kEdition[] = "KvRendalmoorEditionDeskA64";
inline constexpr char kClientExeName[] = "MarlowBridge.exe";
// Where an organisation's policies for the updater are kept, under HKLM and
// HKCU.
inline constexpr char kPolicyKey[] = "Software\\Policies\\MarlowBridge\\Update";

}  // namespace product
