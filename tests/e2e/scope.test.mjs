// What the page can reach outside its own files: thumbnails only, and no other origin.
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';

import { App, makeHome, pageUrl } from './lib/app.mjs';
import { waitFor } from './lib/webdriver.mjs';

const icon = resolve(fileURLToPath(new URL('../../config/icons/32x32.png', import.meta.url)));
const assetUrl = (path) => 'asset://localhost/' + encodeURIComponent(path);

let app, home, thumbs, record;
before(async () => {
  home = makeHome();
  thumbs = join(home.dataDir, 'thumbnails');
  mkdirSync(join(thumbs, 'sub'), { recursive: true, mode: 0o700 });
  copyFileSync(icon, join(thumbs, 'inside.png'));
  copyFileSync(icon, join(thumbs, 'sub', 'nested.png'));
  copyFileSync(icon, join(home.dataDir, 'outside.png'));
  copyFileSync(icon, join(home.home, 'far.png'));
  symlinkSync(join(home.dataDir, 'outside.png'), join(thumbs, 'link-out.png'));
  // The desktop's opener is outside reach: a stand-in on PATH records each call, one per line.
  record = join(home.home, 'opened.txt');
  const bin = join(home.home, 'bin');
  mkdirSync(bin);
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s|%s\\n' "$#" "$*" >> '${record}'\n`, { mode: 0o755 });
  app = await App.launch({ home, env: { PATH: `${bin}:${process.env.PATH}` } });
});
after(async () => {
  await app?.close();
  home?.remove();
});

const loadImages = (srcs) =>
  app.session.executeAsync(
    `const [srcs, done] = arguments;
     Promise.all(srcs.map((src) => new Promise((res) => {
       const img = new Image();
       img.onload = () => res(img.naturalWidth);
       img.onerror = () => res('refused');
       img.src = src;
     }))).then(done);`,
    [srcs],
  );

test('thumbnails load through the asset scheme, nothing else does', async () => {
  const cases = [
    [join(thumbs, 'inside.png'), 32],
    [join(thumbs, 'sub', 'nested.png'), 32],
    [join(home.dataDir, 'outside.png'), 'refused'],
    [join(thumbs, '..', 'outside.png'), 'refused'],
    [join(thumbs, 'link-out.png'), 'refused'],
    [join(home.home, 'far.png'), 'refused'],
    [join(home.dataDir, 'vandrel.db'), 'refused'],
    [join(thumbs, 'missing.png'), 'refused'],
  ];
  const got = await loadImages(cases.map(([p]) => assetUrl(p)));
  assert.deepEqual(
    got,
    cases.map(([, v]) => v),
  );
});

test('navigation away from our own page is refused', async () => {
  for (const target of ['file:///etc/hostname', 'https://example.com/', 'about:blank', 'vandrel://elsewhere/index.html']) {
    await app.session.execute(`location.href = arguments[0]`, [target]);
  }
  // A navigation that is allowed, issued last, proves the earlier ones were decided and dropped.
  await app.session.execute(`location.href = arguments[0]`, [pageUrl + '?after']);
  await waitFor(async () => (await app.session.url()) === pageUrl + '?after', { what: 'the allowed navigation' });
  await waitFor(() => app.session.execute('return !!document.querySelector("#root > *")'), { what: 'the page' });
  assert.equal(await app.session.title(), 'Vandrel');
});

test('external links that open a new window go to the system opener, others nowhere', async () => {
  await app.session.execute(`
    for (const [id, href] of [['file', 'file:///etc/passwd'], ['js', 'javascript:void 0'], ['same', 'vandrel://localhost/index.html'],
                              ['web', 'https://example.com/a?b=1&c=2'], ['mail', 'mailto:someone@example.com'],
                              ['tel', 'tel:+4412345']]) {
      const a = document.createElement('a');
      a.id = 'e2e-' + id; a.href = href; a.target = '_blank'; a.textContent = id;
      a.style.cssText = 'position:fixed;z-index:99999;left:10px;top:' + (10 + 30 * document.querySelectorAll('[id^=e2e-]').length) + 'px';
      document.body.append(a);
    }
    const plain = document.createElement('a');
    plain.id = 'e2e-plain'; plain.href = 'https://example.com/same-window'; plain.textContent = 'plain';
    plain.style.cssText = 'position:fixed;z-index:99999;left:200px;top:10px';
    document.body.append(plain);`);
  // The refused ones first: when the last three have been recorded, the others had their turn.
  for (const id of ['file', 'js', 'same', 'plain', 'web', 'mail', 'tel']) await app.session.click(await app.session.findCss('#e2e-' + id));
  const lines = await waitFor(
    () => existsSync(record) && readFileSync(record, 'utf8').split('\n').filter(Boolean).length >= 3 && readFileSync(record, 'utf8'),
    { what: 'the opener to run three times' },
  );
  assert.deepEqual(lines.split('\n').filter(Boolean).sort(), ['1|https://example.com/a?b=1&c=2', '1|mailto:someone@example.com', '1|tel:+4412345'].sort());
  assert.match(await app.session.url(), /^vandrel:\/\/localhost\/index\.html/);
});
