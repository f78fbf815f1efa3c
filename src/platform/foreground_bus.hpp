#pragma once
// The window-in-front interface on the session bus, shared by the desktops' shells and us. On
// GNOME the program's Shell extension exports it (config/gnome-shell-extension spells the same
// Get) and the GNOME backend calls Get; on KDE our object exports it and the KWin script we
// load calls Report and Clear on each change of the active window.
namespace vandrel::platform {

inline constexpr char kForegroundPath[] = "/com/vandrel/desktop/Foreground";
inline constexpr char kForegroundInterface[] = "com.vandrel.desktop.Foreground";

// The extension's answer: whether a window has the focus, its class, its title, its pid.
inline constexpr char kForegroundGet[] = "Get";
inline constexpr char kForegroundGetReply[] = "(bssu)";
// The script's reports: caption, resource class and pid, all as text.
inline constexpr char kForegroundReport[] = "Report";
inline constexpr char kForegroundClear[] = "Clear";

inline constexpr char kForegroundIntrospection[] = R"(<node>
  <interface name="com.vandrel.desktop.Foreground">
    <method name="Get">
      <arg type="b" direction="out" name="focused"/>
      <arg type="s" direction="out" name="wm_class"/>
      <arg type="s" direction="out" name="title"/>
      <arg type="u" direction="out" name="pid"/>
    </method>
    <method name="Report">
      <arg type="s" direction="in" name="caption"/>
      <arg type="s" direction="in" name="resource_class"/>
      <arg type="s" direction="in" name="pid"/>
    </method>
    <method name="Clear"/>
  </interface>
</node>)";

}  // namespace vandrel::platform
