import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeNative, settle } from '../test/native';
import { callCommand, fileAddress, getAppVersion, holdSubscription, subscribeEvent } from './bridge';

let native: FakeNative;
beforeEach(() => {
  native = new FakeNative().install();
});
afterEach(() => vi.useRealTimers());

describe('callCommand', () => {
  it('sends the name and arguments without undefined keys and parses the JSON answer', async () => {
    native.on('get_tasks', () => [{ id: 't', title: 'T' }]);
    await expect(callCommand('get_tasks', { projectId: 'p', deviceName: undefined, taskId: null })).resolves.toEqual([
      { id: 't', title: 'T' },
    ]);
    expect(native.calls).toEqual([{ cmd: 'get_tasks', args: { projectId: 'p', taskId: null } }]);
  });

  it('sends an empty object when there are no arguments and resolves null for no answer', async () => {
    (window as any).webkit.messageHandlers.vandrel.postMessage = async (m: unknown) => {
      native.calls.push(m as never);
      return undefined;
    };
    await expect(callCommand('logout')).resolves.toBeNull();
    expect(native.calls[0]).toEqual({ cmd: 'logout', args: {} });
  });

  it('rejects with the plain error text', async () => {
    native.on('start_session', () => {
      throw 'No org selected';
    });
    await expect(callCommand('start_session', {})).rejects.toBe('No org selected');
  });

  it('holds calls until the channel exists and sends them in order', async () => {
    vi.useFakeTimers();
    const saved = (window as any).webkit;
    delete (window as any).webkit;
    const order: string[] = [];
    const a = callCommand('a').then(() => order.push('a'));
    const b = callCommand('b').then(() => order.push('b'));
    await vi.advanceTimersByTimeAsync(100);
    expect(native.calls).toHaveLength(0);
    native.on('a', () => 1).on('b', () => 2);
    (window as any).webkit = saved;
    await vi.advanceTimersByTimeAsync(100);
    await Promise.all([a, b]);
    expect(native.calls.map((c) => c.cmd)).toEqual(['a', 'b']);
    expect(order).toEqual(['a', 'b']);
  });

  it('asks the shell for the version', async () => {
    await expect(getAppVersion()).resolves.toBe('0.1.1');
    expect(native.calls[0].cmd).toBe('plugin:app|version');
  });
});

describe('events', () => {
  it('delivers payloads to each subscriber until it unsubscribes', async () => {
    const seen: unknown[] = [];
    const stop = await subscribeEvent('session-elapsed', (e) => seen.push(e.payload));
    native.emit('session-elapsed', 5);
    native.emit('other', 6);
    stop();
    native.emit('session-elapsed', 7);
    expect(seen).toEqual([5]);
    await settle();
    expect(native.calls.map((c) => c.cmd)).toEqual(['plugin:event|listen', 'plugin:event|unlisten']);
  });

  it('ends a subscription that was given up before it was made', async () => {
    const listen = native.deferred('plugin:event|listen');
    const seen: unknown[] = [];
    const end = holdSubscription('realtime', (e) => seen.push(e.payload));
    await settle();
    end();
    listen[0].resolve(null);
    await settle();
    native.emit('realtime', { type: 'x' });
    expect(seen).toEqual([]);
    expect(native.callsOf('plugin:event|unlisten')).toHaveLength(1);
  });

  it('drops the handler when the shell refuses the subscription', async () => {
    native.on('plugin:event|listen', () => {
      throw 'not allowed';
    });
    const seen: unknown[] = [];
    await expect(subscribeEvent('realtime', (e) => seen.push(e))).rejects.toBe('not allowed');
    native.emit('realtime', {});
    expect(seen).toEqual([]);
  });
});

describe('fileAddress', () => {
  it.each([
    ['/home/u/.local/share/com.vandrel.desktop/thumbnails/a b.png', 'asset://localhost/%2Fhome%2Fu%2F.local%2Fshare%2Fcom.vandrel.desktop%2Fthumbnails%2Fa%20b.png'],
    ['/t/x#?%.png', 'asset://localhost/%2Ft%2Fx%23%3F%25.png'],
  ])('%s', (path, address) => {
    expect(fileAddress(path)).toBe(address);
  });
});
