#pragma once
// The program's probe mode: a fresh permission answer in a process of its own, which the page
// asks for every few seconds. It maps only what the session's permission check uses.
namespace vandrel::platform {

// The flag that starts the program in its probe mode.
inline constexpr const char* kPermissionProbeFlag = "--check-screen-permission";

// The probe mode of the program: prints "granted" or "denied" and ends the process with 0 or 1.
[[noreturn]] void answer_permission_probe();

}  // namespace vandrel::platform
