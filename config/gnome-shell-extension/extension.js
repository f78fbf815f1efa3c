// Answers the Vandrel desktop client's question "which window has the focus?" on the session
// bus, under the shell's own name. It reads the focused window and nothing else of the shell.
/* exported init */
const { Gio } = imports.gi;

const OBJECT_PATH = '/com/vandrel/desktop/Foreground';
const INTERFACE = `
<node>
  <interface name="com.vandrel.desktop.Foreground">
    <method name="Get">
      <arg type="b" direction="out" name="focused"/>
      <arg type="s" direction="out" name="wm_class"/>
      <arg type="s" direction="out" name="title"/>
      <arg type="u" direction="out" name="pid"/>
    </method>
  </interface>
</node>`;

class Foreground {
  constructor() {
    this._exported = null;
  }

  enable() {
    this._exported = Gio.DBusExportedObject.wrapJSObject(INTERFACE, this);
    this._exported.export(Gio.DBus.session, OBJECT_PATH);
  }

  disable() {
    this._exported?.unexport();
    this._exported = null;
  }

  Get() {
    const window = global.display.focus_window;
    if (!window)
      return [false, '', '', 0];
    const pid = window.get_pid();
    return [true, window.get_wm_class() ?? '', window.get_title() ?? '', pid > 0 ? pid : 0];
  }
}

function init() {
  return new Foreground();
}
