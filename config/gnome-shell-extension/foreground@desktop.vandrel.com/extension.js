// Answers the Vandrel desktop client's question "which window has the focus?" on the session
// bus, under the shell's own name. Where no tray host runs, it also shows the client's own tray
// item in the top bar. It reads the focused window and that item, nothing else of the shell.
// (The same code as the extension for GNOME Shell 45 and later, in the older module form.)
/* exported init */
const {Gio, GLib, GdkPixbuf, St} = imports.gi;

const Main = imports.ui.main;
const PanelMenu = imports.ui.panelMenu;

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
  Get() {
    const window = global.display.focus_window;
    if (!window)
      return [false, '', '', 0];
    const pid = window.get_pid();
    return [true, window.get_wm_class() ?? '', window.get_title() ?? '', pid > 0 ? pid : 0];
  }
}

const ITEM_PREFIX = 'org.kde.StatusNotifierItem-';
const ITEM_PATH = '/StatusNotifierItem';
const ITEM_INTERFACE = 'org.kde.StatusNotifierItem';
const WATCHER = 'org.kde.StatusNotifierWatcher';
// Only the client's own item is shown: any program may own a name of that form.
const CLIENT_ID = 'com.vandrel.desktop';
// A side beyond this is no icon; it would only cost the shell memory.
const LARGEST_SIDE = 1024;
const PANEL_ROLE = 'vandrel-desktop-tray';

// The largest image of an IconPixmap value (ARGB32, network byte order), as an icon the
// shell can load; null when none fits.
function iconFromPixmap(pixmap) {
  let best = null;
  for (let i = 0; i < pixmap.n_children(); i++) {
    const image = pixmap.get_child_value(i);
    const width = image.get_child_value(0).get_int32();
    const height = image.get_child_value(1).get_int32();
    const bytes = image.get_child_value(2).get_data_as_bytes();
    if (width <= 0 || height <= 0 || width > LARGEST_SIDE || height > LARGEST_SIDE ||
        bytes.get_size() !== width * height * 4)
      continue;
    if (!best || width * height > best.width * best.height)
      best = {width, height, bytes};
  }
  if (!best)
    return null;
  const argb = best.bytes.get_data();
  const rgba = new Uint8Array(argb.length);
  for (let i = 0; i < argb.length; i += 4) {
    rgba[i] = argb[i + 1];
    rgba[i + 1] = argb[i + 2];
    rgba[i + 2] = argb[i + 3];
    rgba[i + 3] = argb[i];
  }
  const pixbuf = GdkPixbuf.Pixbuf.new_from_bytes(new GLib.Bytes(rgba), GdkPixbuf.Colorspace.RGB, true, 8,
    best.width, best.height, best.width * 4);
  const [saved, png] = pixbuf.save_to_bufferv('png', [], []);
  return saved ? new Gio.BytesIcon({bytes: new GLib.Bytes(png)}) : null;
}

// The client's tray item as a top-bar icon, while the item is on the bus and no watcher is:
// a tray host, where one runs, shows the item itself.
class TrayIcon {
  constructor() {
    this._bus = Gio.DBus.session;
    this._cancellable = new Gio.Cancellable();
    this._present = new Set();
    this._items = new Map();
    this._watcher = false;
    this._button = null;
    this._subscription = this._bus.signal_subscribe('org.freedesktop.DBus', 'org.freedesktop.DBus',
      'NameOwnerChanged', '/org/freedesktop/DBus', null, Gio.DBusSignalFlags.NONE,
      (_bus, _sender, _path, _interface, _signal, params) => {
        const [name, , owner] = params.deepUnpack();
        this._ownerChanged(name, owner !== '');
      });
    this._call('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', 'ListNames', null,
      reply => {
        const [names] = reply.deepUnpack();
        for (const name of names)
          this._ownerChanged(name, true);
      });
  }

  destroy() {
    this._cancellable.cancel();
    this._bus.signal_unsubscribe(this._subscription);
    this._present.clear();
    this._items.clear();
    this._update();
  }

  _call(name, path, iface, method, args, done) {
    this._bus.call(name, path, iface, method, args, null, Gio.DBusCallFlags.NO_AUTO_START, 5000,
      this._cancellable, (bus, result) => {
        let reply;
        try {
          reply = bus.call_finish(result);
        } catch (e) {
          // A name that left before it answered, or an item that is not ours: nothing to show.
          return;
        }
        done(reply);
      });
  }

  _ownerChanged(name, owned) {
    if (name === WATCHER) {
      this._watcher = owned;
      this._update();
    } else if (name.startsWith(ITEM_PREFIX)) {
      this._items.delete(name);
      if (owned) {
        this._present.add(name);
        this._inspect(name);
      } else {
        this._present.delete(name);
      }
      this._update();
    }
  }

  _inspect(name) {
    this._call(name, ITEM_PATH, 'org.freedesktop.DBus.Properties', 'GetAll', new GLib.Variant('(s)', [ITEM_INTERFACE]),
      reply => {
        if (!this._present.has(name))
          return;
        const props = reply.get_child_value(0);
        const text = key => props.lookup_value(key, new GLib.VariantType('s'))?.get_string()[0] ?? '';
        if (text('Id') !== CLIENT_ID)
          return;
        const pixmap = props.lookup_value('IconPixmap', new GLib.VariantType('a(iiay)'));
        let gicon = pixmap ? iconFromPixmap(pixmap) : null;
        if (!gicon && text('IconName') !== '')
          gicon = new Gio.ThemedIcon({name: text('IconName')});
        if (!gicon)
          return;
        this._items.set(name, {title: text('Title'), gicon});
        this._update();
      });
  }

  _update() {
    const item = this._watcher ? undefined : this._items.values().next().value;
    if (!item) {
      this._button?.destroy();
      this._button = null;
      return;
    }
    if (!this._button) {
      // No menu and no action: the icon only says that the client runs.
      this._button = new PanelMenu.Button(0.0, item.title, true);
      this._icon = new St.Icon({style_class: 'system-status-icon'});
      this._button.add_child(this._icon);
      Main.panel.addToStatusArea(PANEL_ROLE, this._button);
    }
    this._button.accessible_name = item.title;
    this._icon.gicon = item.gicon;
  }
}

class VandrelForegroundExtension {
  enable() {
    this._exported = Gio.DBusExportedObject.wrapJSObject(INTERFACE, new Foreground());
    this._exported.export(Gio.DBus.session, OBJECT_PATH);
    this._tray = new TrayIcon();
  }

  disable() {
    this._tray?.destroy();
    this._tray = null;
    this._exported?.unexport();
    this._exported = null;
  }
}

function init() {
  return new VandrelForegroundExtension();
}
