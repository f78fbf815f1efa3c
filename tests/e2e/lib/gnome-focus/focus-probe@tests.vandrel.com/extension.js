// The flows' own way to bring a window to the front: GNOME Shell ignores a window that asks
// for the focus without a launcher's token.
/* exported init */
const { Gio } = imports.gi;

const INTERFACE = `<node><interface name="org.vandrel.TestFocus">
  <method name="Activate"><arg type="s" direction="in" name="title"/><arg type="b" direction="out" name="found"/></method>
  <method name="Titles"><arg type="as" direction="out" name="titles"/></method>
</interface></node>`;

class FocusProbe {
  enable() {
    this._exported = Gio.DBusExportedObject.wrapJSObject(INTERFACE, this);
    this._exported.export(Gio.DBus.session, '/org/vandrel/TestFocus');
  }

  disable() {
    this._exported?.unexport();
    this._exported = null;
  }

  Activate(title) {
    const actor = global.get_window_actors().find((a) => a.meta_window.get_title() === title);
    if (!actor) return false;
    actor.meta_window.activate(global.get_current_time());
    return true;
  }

  Titles() {
    return global.get_window_actors().map((a) => `${a.meta_window.get_wm_class()}: ${a.meta_window.get_title()}`);
  }
}

function init() {
  return new FocusProbe();
}
