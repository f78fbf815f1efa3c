// A minimal X11 client: asks a window to close the way a window manager's close button does,
// with a WM_DELETE_WINDOW client message (xdotool only destroys windows or kills clients).
import { createConnection } from 'node:net';

const pad4 = (n) => (4 - (n % 4)) % 4;

// Reads the replies of one connection in order; errors (first byte 0) reject.
class XConnection {
  constructor(socket) {
    this.socket = socket;
    this.buffer = Buffer.alloc(0);
    this.waiters = [];
    socket.on('data', (chunk) => {
      this.buffer = Buffer.concat([this.buffer, chunk]);
      this.pump();
    });
    socket.on('error', (e) => this.failAll(e));
    socket.on('close', () => this.failAll(new Error('the X server closed the connection')));
  }

  failAll(error) {
    for (const w of this.waiters.splice(0)) w.reject(error);
  }

  // size(buffer) says how long the next packet is once enough of it is there, or null.
  next(size) {
    return new Promise((resolve, reject) => {
      this.waiters.push({ size, resolve, reject });
      this.pump();
    });
  }

  pump() {
    while (this.waiters.length) {
      const { size, resolve, reject } = this.waiters[0];
      const length = size(this.buffer);
      if (length === null || this.buffer.length < length) return;
      const packet = this.buffer.subarray(0, length);
      this.buffer = this.buffer.subarray(length);
      this.waiters.shift();
      if (packet[0] === 0) reject(new Error(`X error ${packet[1]}`));
      else resolve(packet);
    }
  }

  // A reply of a request: 32 bytes plus its announced extra length.
  reply() {
    return this.next((b) => (b.length < 8 ? null : b[0] === 1 ? 32 + 4 * b.readUInt32LE(4) : 32));
  }

  send(buffer) {
    this.socket.write(buffer);
  }
}

function internAtom(name) {
  const n = Buffer.byteLength(name);
  const request = Buffer.alloc(8 + n + pad4(n));
  request.writeUInt8(16, 0); // InternAtom
  request.writeUInt8(0, 1); // create it when missing
  request.writeUInt16LE(request.length / 4, 2);
  request.writeUInt16LE(n, 4);
  request.write(name, 8, 'latin1');
  return request;
}

function clientMessage(window, type, data0) {
  const request = Buffer.alloc(44);
  request.writeUInt8(25, 0); // SendEvent
  request.writeUInt8(0, 1); // no propagation
  request.writeUInt16LE(11, 2);
  request.writeUInt32LE(window, 4);
  request.writeUInt32LE(0, 8); // no event mask: the window's owner gets it
  request.writeUInt8(33, 12); // ClientMessage
  request.writeUInt8(32, 13); // format
  request.writeUInt32LE(window, 16);
  request.writeUInt32LE(type, 20);
  request.writeUInt32LE(data0, 24);
  request.writeUInt32LE(0, 28); // CurrentTime
  return request;
}

// The server's abstract socket, which belongs to this network namespace: the socket file of the
// same number may be another namespace's server.
async function connect(number) {
  const socket = createConnection(`\0/tmp/.X11-unix/X${number}`);
  await new Promise((resolve, reject) => {
    socket.once('connect', resolve);
    socket.once('error', reject);
  });
  return socket;
}

// Sends WM_DELETE_WINDOW to the window (an X id such as xdotool prints) and waits until the
// server has handled the request.
export async function requestClose(xid, display = process.env.DISPLAY) {
  const number = /:(\d+)/.exec(display ?? '')?.[1];
  if (number === undefined) throw new Error(`no usable DISPLAY: ${display}`);
  const socket = await connect(number);
  const x = new XConnection(socket);
  try {
    const setup = Buffer.alloc(12);
    setup.write('l', 0, 'latin1'); // little-endian
    setup.writeUInt16LE(11, 2);
    x.send(setup);
    const accepted = await x.next((b) => (b.length < 8 ? null : 8 + 4 * b.readUInt16LE(6)));
    if (accepted[0] !== 1) throw new Error('the X server refused the connection');
    x.send(internAtom('WM_PROTOCOLS'));
    const protocols = (await x.reply()).readUInt32LE(8);
    x.send(internAtom('WM_DELETE_WINDOW'));
    const del = (await x.reply()).readUInt32LE(8);
    x.send(clientMessage(Number(xid), protocols, del));
    const sync = Buffer.alloc(4);
    sync.writeUInt8(43, 0); // GetInputFocus: its reply comes after the event went out
    sync.writeUInt16LE(1, 2);
    x.send(sync);
    await x.reply();
  } finally {
    socket.destroy();
  }
}
