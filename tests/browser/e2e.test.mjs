// The browser controller in Debian's Chromium (headless), end to end: the page served by the real
// zarvo-server and by a host's direct-LAN endpoint, the account and device list, a host sharing
// the test picture, input reaching the host's injector, files and clipboard both ways, the
// refusal and end texts.
//
// Needs: ZARVO_SERVER_BIN, ZARVO_WEB_HOST_BIN, DISPLAY (the host's injector) and Chromium
// (ZARVO_CHROMIUM, default /usr/bin/chromium). With ZARVO_WEB_SHOTS set to a folder, the
// pictures of the page are kept there (scripts/screenshots).
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { Browser, chromiumAvailable, waitFor } from './cdp.mjs';
import * as h from './harness.mjs';

const skip = h.missing() ?? (chromiumAvailable() ? null : 'Chromium is not installed (package chromium)');
const SHOTS = process.env.ZARVO_WEB_SHOTS;
const VIEW = { width: 1280, height: 800 };
// The test picture the hosts share.
const PICTURE = { width: 1280, height: 720 };

// X11 keysyms and state bits the host's recorder reports.
const XK = { a: 0x61, Z: 0x5a, one: 0x31, exclam: 0x21, w: 0x77, Shift_L: 0xffe1, Control_L: 0xffe3, Super_L: 0xffeb };
const SHIFT_MASK = 0x1;
const CONTROL_MASK = 0x4;
const MOD4_MASK = 0x40;
const BUTTON1_MASK = 0x100;

// The bar colours of the test picture (R, G, B).
const BARS = [[220, 40, 40], [40, 200, 40], [40, 60, 220], [220, 200, 40], [200, 40, 200], [40, 200, 200]];

async function shot(page, name) {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  writeFileSync(join(SHOTS, `${name}.png`), await page.screenshot());
}

const status = (page) => page.eval('document.querySelector("[data-role=status]")?.textContent ?? ""');

// Waits until the page's status line passes `test` (a text or a predicate); a failure names the
// last status seen.
async function waitStatus(page, test, ms = 15000) {
  let last = '';
  const ok = typeof test === 'string' ? (t) => t === test : test;
  try {
    await waitFor(async () => ok((last = await status(page))), ms, 'the status');
  } catch {
    throw new Error(`status is "${last}", expected ${typeof test === 'string' ? `"${test}"` : test}`);
  }
}

// The page's picture: its size and, at the centre of each bar of row y, its colour.
const PICTURE_PROBE = `(() => {
  const v = document.getElementById('video');
  if (!v || !v.videoWidth) return null;
  const c = document.createElement('canvas');
  c.width = v.videoWidth; c.height = v.videoHeight;
  const g = c.getContext('2d', { willReadFrequently: true });
  g.drawImage(v, 0, 0);
  const y = Math.floor(c.height * 0.6);
  const row = g.getImageData(0, y, c.width, 1).data;
  const bars = [];
  for (let x = 20; x < c.width; x += 40) bars.push([row[x * 4], row[x * 4 + 1], row[x * 4 + 2]]);
  return { w: v.videoWidth, h: v.videoHeight, bars };
})()`;

function screenPoint(fx, fy, screen) {
  return { x: Math.round(fx * screen.width), y: Math.round(fy * screen.height) };
}

describe('browser controller', { skip: skip ?? false, timeout: 240000 }, () => {
  let dir;
  let server;
  let token;
  let host;
  let browser;
  let page;
  let screen;

  // Page coordinates of a point of the remote picture given as fractions.
  async function pagePoint(fx, fy) {
    const r = await page.eval(`(() => { const r = document.getElementById('stage').getBoundingClientRect();
      return { x: r.x, y: r.y, w: r.width, h: r.height }; })()`);
    const scale = Math.min(r.w / PICTURE.width, r.h / PICTURE.height);
    const pw = PICTURE.width * scale;
    const ph = PICTURE.height * scale;
    return { x: r.x + (r.w - pw) / 2 + fx * pw, y: r.y + (r.h - ph) / 2 + fy * ph };
  }

  before(async () => {
    dir = h.tempDir('zarvo-web-e2e-');
    server = await h.startServer(join(dir, 'server'));
    token = await h.makeAccount(server, 'alice', 'secret1');
    mkdirSync(join(dir, 'home'), { recursive: true });
    host = await h.startHost(['server', server.ws, token], h.hostEnv(join(dir, 'home')));
    browser = await Browser.launch(VIEW);
    page = await browser.newPage(VIEW);
    await browser.send('Browser.grantPermissions', {
      origin: server.url, permissions: ['clipboardReadWrite', 'clipboardSanitizedWrite'],
    });
    await browser.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: join(dir, 'downloads'), eventsEnabled: true });
    screen = host.screen;
  });

  after(async () => {
    if (page && process.env.ZARVO_WEB_DEBUG) console.log(page.console.join('\n'));
    await browser?.close();
    await host?.stop();
    await server?.child.stop();
    if (dir) h.removeDir(dir);
  });

  test('log in and see the device list', async () => {
    await page.goto(`${server.url}/`);
    assert.equal(await page.eval('document.documentElement.dataset.site'), 'server');
    await page.eval('document.fonts.ready.then(() => true)');
    await shot(page, 'web-login');
    await page.fill('#login-name', 'alice');
    await page.fill('#login-pwd', 'wrong-password');
    await page.click('#login-submit');
    await waitFor(async () => (await page.text('#login-message')) === '用户名或密码错误', 10000, 'the refusal');
    await page.fill('#login-pwd', 'secret1');
    await page.click('#login-submit');
    const id = host.ready.id;
    await waitFor(() => page.eval(`!!document.querySelector('[data-device="${id}"][data-action=control]')`), 15000, 'the host in the device list');
    const row = await page.eval(`document.querySelector('[data-device="${id}"]').closest('li').textContent`);
    assert.match(row, /浏览器测试主机/);
    assert.match(row, /在线/);
    await shot(page, 'web-devices');
  });

  test('connect through the server: the picture arrives with its size', async () => {
    await page.click(`[data-device="${host.ready.id}"][data-action=control]`);
    await waitStatus(page, (t) => t.startsWith('已连接'), 20000);
    const pic = await waitFor(() => page.eval(PICTURE_PROBE), 20000, 'a picture');
    assert.deepEqual([pic.w, pic.h], [PICTURE.width, PICTURE.height]);
    await waitFor(async () => Number((await page.text('#fps')).replace('fps', '')) >= 10, 15000, 'a frame rate');
    assert.match(await page.text('#session-label'), new RegExp(`远程 · 设备 ${host.ready.id}`));
    assert.equal(await page.eval('document.title'), `远程控制 · 设备 ${host.ready.id}`);
    await page.mouse('mouseMoved', 640, 300, { button: 'none' });
    await shot(page, 'web-session');
  });

  test('the picture shows the host\'s colours', async () => {
    // Each bar centre shows one of the six colours; a picture decoded with the wrong colour
    // matrix or range is off by 10 to 25 in some channel.
    const pic = await waitFor(() => page.eval(PICTURE_PROBE), 10000, 'a picture');
    const off = [];
    for (const c of pic.bars) {
      const d = Math.min(...BARS.map((b) => Math.max(...b.map((v, i) => Math.abs(v - c[i])))));
      if (d > 8) off.push({ c, d });
    }
    assert.deepEqual(off, [], 'bars off their colour');
  });

  test('a click, a drag and the wheel reach the host\'s injector', async () => {
    let from = host.events.length;
    let p = await pagePoint(0.25, 0.5);
    await page.click(p);
    const want = screenPoint(0.25, 0.5, screen);
    const press = await host.event((e) => e.ev === 'button' && e.press, 10000, 'a button press', from);
    assert.equal(press.button, 1);
    assert.ok(Math.abs(press.x - want.x) <= 2 && Math.abs(press.y - want.y) <= 2, JSON.stringify(press));
    await host.event((e) => e.ev === 'button' && !e.press && e.button === 1, 10000, 'its release', from);

    // A drag from (0.1, 0.1) to (0.4, 0.3): motion with the button held, release at the end.
    from = host.events.length;
    p = await pagePoint(0.1, 0.1);
    await page.mouse('mouseMoved', p.x, p.y, { button: 'none' });
    await page.mouse('mousePressed', p.x, p.y);
    for (let i = 1; i <= 5; i++) {
      const q = await pagePoint(0.1 + 0.06 * i, 0.1 + 0.04 * i);
      await page.mouse('mouseMoved', q.x, q.y, { buttons: 1 });
    }
    const end = await pagePoint(0.4, 0.3);
    await page.mouse('mouseReleased', end.x, end.y);
    const release = await host.event((e) => e.ev === 'button' && !e.press, 10000, 'the drag\'s release', from);
    const dragEnd = screenPoint(0.4, 0.3, screen);
    assert.ok(Math.abs(release.x - dragEnd.x) <= 2 && Math.abs(release.y - dragEnd.y) <= 2, JSON.stringify(release));
    const held = host.events.slice(from).filter((e) => e.ev === 'motion' && (e.state & BUTTON1_MASK));
    assert.ok(held.length >= 2, 'motion with the button held');

    // The wheel: 90 pixels down is 3 clicks of X button 5 (30 points a click); 60 up, 2 of 4.
    from = host.events.length;
    p = await pagePoint(0.5, 0.5);
    await page.wheel(p.x, p.y, 0, 90);
    await waitFor(() => host.events.slice(from).filter((e) => e.ev === 'button' && e.press && e.button === 5).length === 3, 10000, 'three clicks down');
    await page.wheel(p.x, p.y, 0, -60);
    await waitFor(() => host.events.slice(from).filter((e) => e.ev === 'button' && e.press && e.button === 4).length === 2, 10000, 'two clicks up');
    // The right button.
    from = host.events.length;
    await page.click(p, { button: 'right' });
    const right = await host.event((e) => e.ev === 'button' && e.press, 10000, 'a right click', from);
    assert.equal(right.button, 3);
  });

  test('typed text with Shift, a key combination and the combination menu', async () => {
    let from = host.events.length;
    await page.type('aZ1!');
    const typed = () => host.events.slice(from).filter((e) => e.ev === 'key' && e.press && e.sym !== XK.Shift_L);
    await waitFor(() => typed().length >= 4, 10000, 'four keys');
    assert.deepEqual(typed().map((e) => e.sym), [XK.a, XK.Z, XK.one, XK.exclam]);
    assert.deepEqual(typed().map((e) => (e.state & SHIFT_MASK) !== 0), [false, true, false, true]);
    await waitFor(() => host.events.slice(from).some((e) => e.ev === 'key' && !e.press && e.sym === XK.Shift_L), 5000, 'Shift released');

    // Ctrl+A as the browser delivers it: Control held, then the letter.
    from = host.events.length;
    await page.key('ControlLeft', 'down');
    await page.press('KeyA');
    await page.key('ControlLeft', 'up');
    const ctrlA = await host.event((e) => e.ev === 'key' && e.press && e.sym === XK.a, 10000, 'Ctrl+A', from);
    assert.ok(ctrlA.state & CONTROL_MASK, JSON.stringify(ctrlA));
    await host.event((e) => e.ev === 'key' && !e.press && e.sym === XK.Control_L, 10000, 'Control released', from);

    // "⌘ + W" from the menu: W with Command (Super on this host), pressed and released.
    from = host.events.length;
    await page.click('#combo');
    await page.click('#combo-menu button[data-index="3"]');
    const w = await host.event((e) => e.ev === 'key' && e.press && e.sym === XK.w, 10000, 'Command+W', from);
    assert.ok(w.state & MOD4_MASK, JSON.stringify(w));
    await host.event((e) => e.ev === 'key' && !e.press && e.sym === XK.w, 10000, 'W released', from);
  });

  test('quality menu and full screen', async () => {
    await page.click('#quality');
    await page.click('#quality-menu button[data-index="0"]');
    await page.click('#quality');
    assert.deepEqual(await page.eval('[...document.querySelectorAll("#quality-menu button")].map((b) => b.className === "checked")'),
      [true, false, false]);
    await page.click('#quality');
    await page.click('#fullscreen');
    await waitFor(() => page.eval('document.fullscreenElement?.id === "session"'), 5000, 'full screen');
    await page.click('#fullscreen');
    await waitFor(() => page.eval('document.fullscreenElement === null'), 5000, 'the window again');
  });

  test('the clipboard both ways', async () => {
    const from = host.events.length;
    await page.eval('navigator.clipboard.writeText("来自浏览器 clip-1")');
    const got = await host.event((e) => e.ev === 'msg' && e.text.includes('clip-1'), 10000, 'the page\'s clipboard', from);
    assert.deepEqual(JSON.parse(got.text), { t: 'clip', text: '来自浏览器 clip-1' });

    host.command('clip 来自主机 clip-2');
    await host.event((e) => e.ev === 'sent' && e.ok, 10000, 'the host sent its clipboard', from);
    await waitFor(async () => (await page.eval('navigator.clipboard.readText()')) === '来自主机 clip-2', 10000, 'the page\'s clipboard');
    assert.equal(await status(page), '收到剪贴板：来自主机 clip-2…');
    // The received text is not sent back.
    await new Promise((r) => setTimeout(r, 1500));
    assert.ok(!host.events.slice(from).some((e) => e.ev === 'msg' && e.text.includes('clip-2')));
  });

  test('a file to the host arrives byte for byte', async () => {
    // For the screenshot tour a file large enough to catch its progress on the way.
    const data = randomBytes(SHOTS ? 60 * 1000 * 1000 : 14000 * 30 + 123);
    const src = join(dir, '上传 测试.bin');
    writeFileSync(src, data);
    const from = host.events.length;
    await page.setFiles('#file-input', [src]);
    if (SHOTS) {
      await waitFor(() => page.eval('!document.getElementById("transfer").hidden'), 10000, 'the progress');
      await new Promise((r) => setTimeout(r, 700));
      await shot(page, 'web-transfer');
    }
    const done = await host.event((e) => e.ev === 'msg' && e.text.includes('"done"'), 60000, 'the file', from);
    const path = JSON.parse(done.text).path;
    assert.equal(path, join(dir, 'home', 'Downloads', 'zarvo-上传 测试.bin'));
    assert.ok(readFileSync(path).equals(data));
    await waitStatus(page, '文件已发送', 10000);
  });

  test('disconnect ends the session on both sides', async () => {
    const lines = host.lines.length;
    await page.click('#disconnect');
    await waitStatus(page, '未连接', 10000);
    assert.ok(await page.eval('!document.getElementById("video")'));
    await waitFor(() => host.lines.slice(lines).some((l) => l.includes('[被控]') && (l.includes('bye') || l.includes('会话结束'))), 15000, 'the host\'s end');
  });

  test('a file from a host is downloaded byte for byte', async () => {
    // A host of the page's own making in a second tab, speaking the protocol with the browser's
    // WebRTC: it registers, answers, echoes pings and offers a file.
    // On the server's origin: Chromium keeps pages of other origins from reaching loopback.
    const fake = await browser.newPage(VIEW);
    await fake.goto(`${server.url}/not-a-page`);
    const size = 14000 * 9 + 7;
    const reg = await fake.eval(`new Promise((resolve, reject) => {
      const ws = new WebSocket(${JSON.stringify(`${server.ws}/ws`)});
      const bytes = new Uint8Array(${size});
      let x = 99;
      for (let i = 0; i < bytes.length; i++) { x = (Math.imul(x, 1103515245) + 12345) >>> 0; bytes[i] = x >>> 16; }
      ws.onopen = () => ws.send(JSON.stringify({ name: '文件主机', plat: 'test', pwd: '', spwd: '', t: 'reg', token: '', uuid: 'fake-host-1', ver: '1' }));
      ws.onmessage = async (ev) => {
        const m = JSON.parse(ev.data);
        if (m.t === 'reg-ok') resolve({ id: m.id, pwd: m.pwd });
        if (m.t !== 'sdp') return;
        const pc = new RTCPeerConnection();
        window.fakePc = pc;
        // What happened on this side, for the message of a failure.
        window.fakeLog = [];
        pc.onconnectionstatechange = () => window.fakeLog.push(pc.connectionState);
        pc.ondatachannel = (e) => {
          const ch = e.channel;
          window.fakeLog.push('channel ' + ch.readyState);
          ch.binaryType = 'arraybuffer';
          ch.onmessage = (me) => {
            if (typeof me.data !== 'string') return;
            const msg = JSON.parse(me.data);
            if (msg.t === 'p') ch.send(me.data);
            if (msg.t === 'fx' && msg.a === 'ok') {
              window.fakeLog.push('accepted');
              for (let at = 0; at < bytes.length; at += 14000) ch.send(bytes.slice(at, at + 14000));
              ch.send('{"t":"fx","a":"end"}');
              window.fakeLog.push('sent');
            }
          };
          // The offer goes once the channel is open: at its open event, or at once when the
          // channel came already open.
          let offered = false;
          const offer = (why) => {
            window.fakeLog.push(why);
            if (offered || ch.readyState !== 'open') return;
            offered = true;
            ch.send(JSON.stringify({ a: 'offer', name: 'from-host.bin', size: bytes.length, t: 'fx' }));
          };
          ch.onopen = () => offer('open');
          setTimeout(() => offer('open before'), 0);
          ch.onclose = () => window.fakeLog.push('closed');
        };
        await pc.setRemoteDescription({ type: 'offer', sdp: m.sdp });
        await pc.setLocalDescription(await pc.createAnswer());
        await new Promise((r) => { if (pc.iceGatheringState === 'complete') r(); else pc.onicegatheringstatechange = () => pc.iceGatheringState === 'complete' && r(); setTimeout(r, 3000); });
        ws.send(JSON.stringify({ sdp: pc.localDescription.sdp, t: 'sdp' }));
      };
      ws.onclose = () => reject(new Error('closed'));
    })`);
    // The page under test in front again, as a user would have it when the file comes.
    await page.send('Page.bringToFront');
    await page.fill('#remote-id', reg.id);
    await page.fill('#remote-pwd', reg.pwd);
    await page.click('#connect');
    const file = join(dir, 'downloads', 'zarvo-from-host.bin');
    try {
      await waitFor(() => existsSync(file) && readFileSync(file).length === size, 20000, 'the download');
    } catch (e) {
      const files = existsSync(join(dir, 'downloads')) ? readdirSync(join(dir, 'downloads')) : [];
      const log = await fake.eval('JSON.stringify(window.fakeLog ?? null)').catch(() => '?');
      const console = page.console.slice(-10).join(' | ');
      throw new Error(`${e.message}; page status "${await status(page)}", host side ${log}, downloads ${JSON.stringify(files)}, page console: ${console}`);
    }
    const want = new Uint8Array(size);
    let x = 99;
    for (let i = 0; i < size; i++) {
      x = (Math.imul(x, 1103515245) + 12345) >>> 0;
      want[i] = x >>> 16;
    }
    assert.ok(readFileSync(file).equals(Buffer.from(want)));
    assert.equal(await status(page), '已接收文件 from-host.bin');
    // The host leaves: the page says so.
    await fake.eval('window.fakePc.close(); true');
    await waitStatus(page, '对方已断开连接', 15000);
    await fake.close();
  });

  test('a wrong password and an offline device show their texts', async () => {
    // Logged in, the account's token would let the page through without a password.
    await page.click('#logout');
    await waitFor(() => page.eval('!!document.getElementById("login-name")'), 5000, 'the login form');
    await page.fill('#remote-id', host.ready.id);
    await page.fill('#remote-pwd', 'not-the-password');
    await page.click('#connect');
    await waitStatus(page, '连接失败：密码错误', 15000);
    await page.fill('#remote-id', '999999999');
    await page.fill('#remote-pwd', 'whatever');
    await page.click('#connect');
    await waitStatus(page, '连接失败：设备不在线', 15000);
  });

  test('the direct-LAN page of a host', async () => {
    await host.stop();
    host = null;
    const port = await h.freePort();
    mkdirSync(join(dir, 'home2'), { recursive: true });
    host = await h.startHost(['direct', String(port), 'lan-pw-1'], h.hostEnv(join(dir, 'home2')));
    screen = host.screen;
    await page.goto(`http://127.0.0.1:${port}/`);
    assert.equal(await page.eval('document.documentElement.dataset.site'), 'direct');
    await page.fill('#direct-pwd', 'wrong');
    await page.click('#connect');
    await waitStatus(page, '连接失败：密码错误', 15000);
    await page.fill('#direct-pwd', 'lan-pw-1');
    await page.click('#connect');
    const pic = await waitFor(() => page.eval(PICTURE_PROBE), 20000, 'a picture');
    assert.deepEqual([pic.w, pic.h], [PICTURE.width, PICTURE.height]);
    const from = host.events.length;
    await page.click(await pagePoint(0.75, 0.25));
    const press = await host.event((e) => e.ev === 'button' && e.press, 10000, 'a click', from);
    const want = screenPoint(0.75, 0.25, screen);
    assert.ok(Math.abs(press.x - want.x) <= 2 && Math.abs(press.y - want.y) <= 2, JSON.stringify(press));
    await page.click('#disconnect');
    await waitStatus(page, '未连接', 10000);
  });
});
