// The page's only link to the native side: commands go out through the
// "vandrel" script-message handler, events come back through one function
// the bridge installs on window.

export type EventObject<T = unknown> = { event: string; id: number; payload: T };
export type EventHandler<T = unknown> = (event: EventObject<T>) => void;
export type Unsubscribe = () => void;

type MessageHandler = { postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<unknown> };

declare global {
  interface Window {
    webkit?: { messageHandlers?: { vandrel?: MessageHandler } };
    __vandrel_event?: (name: string, payload: unknown) => void;
  }
}

const listeners = new Map<string, Map<number, EventHandler>>();
let nextListenerId = 1;

function channel(): MessageHandler | undefined {
  return window.webkit?.messageHandlers?.vandrel;
}

// Calls made before the handler exists wait here and leave in order.
const held: Array<() => void> = [];
let holdTimer: ReturnType<typeof setInterval> | null = null;

function whenReady(send: () => void) {
  if (channel() && held.length === 0) {
    send();
    return;
  }
  held.push(send);
  if (holdTimer === null) {
    holdTimer = setInterval(() => {
      if (!channel()) return;
      clearInterval(holdTimer!);
      holdTimer = null;
      for (const next of held.splice(0)) next();
    }, 20);
  }
}

export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  try {
    const text = JSON.stringify(error);
    return text === undefined ? String(error) : text;
  } catch {
    return String(error);
  }
}

function withoutUndefined(args: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) {
    if (value !== undefined) out[key] = value;
  }
  return out;
}

function parseAnswer(answer: unknown): unknown {
  // A reply dropped by the native side arrives as undefined.
  if (answer === undefined || answer === null) return null;
  if (typeof answer !== 'string') return answer;
  try {
    return JSON.parse(answer);
  } catch {
    return answer;
  }
}

export function callCommand<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const message = { cmd, args: withoutUndefined(args) };
  return new Promise<T>((resolve, reject) => {
    whenReady(() => {
      let pending: Promise<unknown>;
      try {
        pending = Promise.resolve(channel()!.postMessage(message));
      } catch (error) {
        reject(errorText(error));
        return;
      }
      pending.then(
        (answer) => resolve(parseAnswer(answer) as T),
        (error) => reject(errorText(error)),
      );
    });
  });
}

function deliver(name: string, payload: unknown) {
  const handlers = listeners.get(name);
  if (!handlers) return;
  for (const [id, handler] of [...handlers]) {
    try {
      handler({ event: name, id, payload });
    } catch (error) {
      console.error(`Event handler for ${name} failed:`, error);
    }
  }
}

export function installEventReceiver() {
  window.__vandrel_event = deliver;
}
installEventReceiver();

export async function subscribeEvent<T = unknown>(name: string, handler: EventHandler<T>): Promise<Unsubscribe> {
  const id = nextListenerId++;
  let handlers = listeners.get(name);
  if (!handlers) {
    handlers = new Map();
    listeners.set(name, handlers);
  }
  handlers.set(id, handler as EventHandler);
  const remove = () => {
    const current = listeners.get(name);
    current?.delete(id);
    if (current && current.size === 0) listeners.delete(name);
  };
  try {
    await callCommand('plugin:event|listen', { event: name, target: { kind: 'Any' }, handler: id });
  } catch (error) {
    remove();
    throw error;
  }
  let ended = false;
  return () => {
    if (ended) return;
    ended = true;
    remove();
    callCommand('plugin:event|unlisten', { event: name, eventId: id }).catch(() => {});
  };
}

// Keeps a subscription tied to an owner that may go away before it is made:
// ending it early ends it the moment it arrives.
export function holdSubscription<T>(name: string, handler: EventHandler<T>): Unsubscribe {
  let unlisten: Unsubscribe | null = null;
  let ended = false;
  subscribeEvent(name, handler).then(
    (stop) => {
      if (ended) stop();
      else unlisten = stop;
    },
    () => {},
  );
  return () => {
    ended = true;
    unlisten?.();
    unlisten = null;
  };
}

export function fileAddress(path: string): string {
  return 'asset://localhost/' + encodeURIComponent(path);
}

export function getAppVersion(): Promise<string> {
  return callCommand<string>('plugin:app|version');
}
