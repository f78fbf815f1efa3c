// A scripted stand-in for the native command channel. Each handler returns
// the answer value (sent as JSON text, like the shell does) or throws the
// error text; a handler may return a promise to answer later.
export type Call = { cmd: string; args: Record<string, unknown> };
export type Handler = (args: Record<string, unknown>) => unknown;

export class FakeNative {
  calls: Call[] = [];
  handlers = new Map<string, Handler>();

  constructor() {
    this.on('plugin:event|listen', () => null);
    this.on('plugin:event|unlisten', () => null);
    this.on('plugin:app|version', () => '0.1.1');
  }

  on(cmd: string, handler: Handler) {
    this.handlers.set(cmd, handler);
    return this;
  }

  // Answers that the test releases itself, one per call.
  deferred(cmd: string) {
    const pending: Array<{ resolve: (v: unknown) => void; reject: (e: unknown) => void }> = [];
    this.on(cmd, () => new Promise((resolve, reject) => pending.push({ resolve, reject })));
    return pending;
  }

  callsOf(cmd: string) {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  install() {
    const post = async (message: Call) => {
      this.calls.push(JSON.parse(JSON.stringify(message)));
      const handler = this.handlers.get(message.cmd);
      if (!handler) throw new Error(`unknown command ${message.cmd}`);
      try {
        const value = await handler(message.args);
        return JSON.stringify(value ?? null);
      } catch (error) {
        throw new Error(typeof error === 'string' ? error : (error as Error).message);
      }
    };
    (globalThis as any).window.webkit = { messageHandlers: { vandrel: { postMessage: post } } };
    return this;
  }

  emit(name: string, payload: unknown) {
    (globalThis as any).window.__vandrel_event(name, payload);
  }
}

// Lets every settled promise run its continuations.
export async function settle(rounds = 10) {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}
