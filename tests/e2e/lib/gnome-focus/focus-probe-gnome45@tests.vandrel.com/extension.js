// The flows' own way to bring a window to the front: GNOME Shell ignores a window that asks
// for the focus without a launcher's token.
import Gio from 'gi://Gio';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';

const INTERFACE = `<node><interface name="org.vandrel.TestFocus">
  <method name="Activate"><arg type="s" direction="in" name="title"/><arg type="b" direction="out" name="found"/></method>
  <method name="Titles"><arg type="as" direction="out" name="titles"/></method>
</interface></node>`;

const probe = {
  Activate(title) {
    const actor = global.get_window_actors().find((a) => a.meta_window.get_title() === title);
    if (!actor) return false;
    actor.meta_window.activate(global.get_current_time());
    return true;
  },

  Titles() {
    return global.get_window_actors().map((a) => `${a.meta_window.get_wm_class()}: ${a.meta_window.get_title()}`);
  },
};

// The export belongs to the module, not to an object of the class: enablings at once (GNOME 45
// and later) can make a second object and enable it while the first is still enabled, and a
// second export of the path would fail and leave the probe in error.
let exported = null;

export default class FocusProbe extends Extension {
  enable() {
    if (exported)
      return;
    exported = Gio.DBusExportedObject.wrapJSObject(INTERFACE, probe);
    exported.export(Gio.DBus.session, '/org/vandrel/TestFocus');
  }

  disable() {
    exported?.unexport();
    exported = null;
  }
}
