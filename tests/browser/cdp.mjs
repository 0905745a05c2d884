// A small driver of headless Chromium over the DevTools protocol, spoken on a pipe
// (--remote-debugging-pipe: NUL-terminated JSON messages on file descriptors 3 and 4), so no
// WebSocket client and no package from outside are needed.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const CHROMIUM = process.env.ZARVO_CHROMIUM || '/usr/bin/chromium';

export function chromiumAvailable() {
  return existsSync(CHROMIUM);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `fn` (sync or async) until it returns a truthy value or `ms` pass; returns the value, or
// throws with `what` and the last value seen.
export async function waitFor(fn, ms, what) {
  const until = Date.now() + ms;
  let last;
  for (;;) {
    last = await fn();
    if (last) return last;
    if (Date.now() > until) throw new Error(`timed out after ${ms} ms waiting for ${what} (last: ${JSON.stringify(last)})`);
    await sleep(50);
  }
}

export class Browser {
  // Starts Chromium; `extraArgs` are added to the flags below.
  static async launch({ width = 1280, height = 800, extraArgs = [] } = {}) {
    const profile = mkdtempSync(join(tmpdir(), 'zarvo-chromium-'));
    const args = [
      '--headless',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--no-default-browser-check',
      // This machine has no network beyond its registries: Chromium's own background traffic is
      // turned off so nothing but the page's connections leaves it.
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--disable-default-apps',
      '--disable-extensions',
      '--disable-features=Translate,MediaRouter,OptimizationHints,WebRtcHideLocalIpsWithMdns',
      // WebRTC candidates on 127.0.0.1 too: the tests' hosts listen on loopback only.
      '--allow-loopback-in-peer-connection',
      '--autoplay-policy=no-user-gesture-required',
      // Tabs in the background keep their timers and rendering: a test's second tab (a host of
      // the test's making) must answer while the page under test is in front, and the reverse.
      '--disable-background-timer-throttling',
      '--disable-renderer-backgrounding',
      '--disable-backgrounding-occluded-windows',
      '--password-store=basic',
      '--use-mock-keychain',
      `--window-size=${width},${height}`,
      `--user-data-dir=${profile}`,
      '--remote-debugging-pipe',
      ...extraArgs,
    ];
    // Chromium refuses to run as root with its sandbox.
    if (process.getuid?.() === 0) args.push('--no-sandbox');
    const proc = spawn(CHROMIUM, [...args, 'about:blank'], { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
    const b = new Browser(proc, profile);
    proc.stderr.on('data', (d) => {
      b.stderr += d.toString();
      if (b.stderr.length > 200000) b.stderr = b.stderr.slice(-100000);
    });
    await b.send('Target.setDiscoverTargets', { discover: true });
    return b;
  }

  constructor(proc, profile) {
    this.proc = proc;
    this.profile = profile;
    this.stderr = '';
    this.nextId = 1;
    this.pending = new Map();
    this.listeners = new Set();
    this.buf = '';
    this.exited = false;
    proc.stdio[4].on('data', (d) => this.#read(d));
    proc.on('exit', () => {
      this.exited = true;
      for (const { reject } of this.pending.values()) reject(new Error('Chromium exited'));
      this.pending.clear();
    });
  }

  #read(d) {
    this.buf += d.toString('utf8');
    let nul;
    while ((nul = this.buf.indexOf('\0')) >= 0) {
      const msg = JSON.parse(this.buf.slice(0, nul));
      this.buf = this.buf.slice(nul + 1);
      if (msg.id !== undefined) {
        const p = this.pending.get(msg.id);
        this.pending.delete(msg.id);
        if (!p) continue;
        if (msg.error) p.reject(new Error(`${p.method}: ${msg.error.message}`));
        else p.resolve(msg.result);
      } else {
        for (const l of this.listeners) l(msg);
      }
    }
  }

  // One command; sessionId addresses a page. Bounded: a command unanswered for 30 s fails.
  send(method, params = {}, sessionId) {
    if (this.exited) return Promise.reject(new Error('Chromium exited'));
    const id = this.nextId++;
    const msg = { id, method, params };
    if (sessionId) msg.sessionId = sessionId;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`${method}: no answer in 30 s`));
      }, 30000);
      this.pending.set(id, {
        method,
        resolve: (v) => { clearTimeout(timer); resolve(v); },
        reject: (e) => { clearTimeout(timer); reject(e); },
      });
      this.proc.stdio[3].write(`${JSON.stringify(msg)}\0`);
    });
  }

  on(fn) {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  async newPage({ width = 1280, height = 800 } = {}) {
    const { targetId } = await this.send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await this.send('Target.attachToTarget', { targetId, flatten: true });
    const page = new Page(this, targetId, sessionId);
    await page.send('Page.enable');
    await page.send('Runtime.enable');
    await page.send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: false });
    // Headless pages are never focused by a window system; the page's clipboard sync and key
    // capture want document.hasFocus().
    await page.send('Emulation.setFocusEmulationEnabled', { enabled: true });
    return page;
  }

  async close() {
    if (!this.exited) {
      const gone = new Promise((r) => this.proc.once('exit', r));
      this.send('Browser.close').catch(() => {});
      const t = setTimeout(() => this.proc.kill('SIGKILL'), 5000);
      await gone;
      clearTimeout(t);
    }
    rmSync(this.profile, { recursive: true, force: true });
  }
}

// US-layout key descriptions for Input.dispatchKeyEvent: code -> [key, shifted key, keyCode].
const KEYS = {};
for (let i = 0; i < 26; i++) {
  const c = String.fromCharCode(97 + i);
  KEYS[`Key${c.toUpperCase()}`] = [c, c.toUpperCase(), 65 + i];
}
'0123456789'.split('').forEach((d, i) => {
  KEYS[`Digit${d}`] = [d, ')!@#$%^&*('[i], 48 + i];
});
Object.assign(KEYS, {
  Space: [' ', ' ', 32], Enter: ['Enter', 'Enter', 13], Tab: ['Tab', 'Tab', 9],
  Backspace: ['Backspace', 'Backspace', 8], Escape: ['Escape', 'Escape', 27],
  Minus: ['-', '_', 189], Equal: ['=', '+', 187], Comma: [',', '<', 188], Period: ['.', '>', 190],
  Slash: ['/', '?', 191], Semicolon: [';', ':', 186], Quote: ["'", '"', 222],
  ShiftLeft: ['Shift', 'Shift', 16], ControlLeft: ['Control', 'Control', 17], AltLeft: ['Alt', 'Alt', 18],
  MetaLeft: ['Meta', 'Meta', 91], ArrowUp: ['ArrowUp', 'ArrowUp', 38], F5: ['F5', 'F5', 116],
});
const MODIFIER_BITS = { AltLeft: 1, ControlLeft: 2, MetaLeft: 4, ShiftLeft: 8 };

export class Page {
  constructor(browser, targetId, sessionId) {
    this.browser = browser;
    this.targetId = targetId;
    this.sessionId = sessionId;
    this.modifiers = 0;
    this.console = [];
    browser.on((msg) => {
      if (msg.sessionId !== sessionId) return;
      if (msg.method === 'Runtime.consoleAPICalled') {
        this.console.push(msg.params.args.map((a) => a.value ?? a.description).join(' '));
      } else if (msg.method === 'Runtime.exceptionThrown') {
        this.console.push(`exception: ${msg.params.exceptionDetails.exception?.description ?? msg.params.exceptionDetails.text}`);
      }
    });
  }

  send(method, params = {}) {
    return this.browser.send(method, params, this.sessionId);
  }

  async goto(url) {
    const loaded = new Promise((resolve) => {
      const off = this.browser.on((msg) => {
        if (msg.sessionId === this.sessionId && msg.method === 'Page.loadEventFired') {
          off();
          resolve();
        }
      });
    });
    await this.send('Page.navigate', { url });
    await Promise.race([loaded, sleep(15000).then(() => { throw new Error(`${url} did not load`); })]);
  }

  // Evaluates an expression (a promise is awaited) and returns its value.
  async eval(expression) {
    const r = await this.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true, userGesture: true });
    if (r.exceptionDetails) throw new Error(`${expression}: ${r.exceptionDetails.exception?.description ?? r.exceptionDetails.text}`);
    return r.result.value;
  }

  // The centre of the first element matching a selector, in page coordinates.
  async center(selector) {
    const box = await this.eval(`(() => { const e = document.querySelector(${JSON.stringify(selector)});
      if (!e) return null; const r = e.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; })()`);
    if (!box) throw new Error(`no element ${selector}`);
    return box;
  }

  async mouse(type, x, y, { button = 'left', clickCount = 1, buttons } = {}) {
    const names = { none: 0, left: 1, right: 2, middle: 4 };
    await this.send('Input.dispatchMouseEvent', {
      type, x, y, button, clickCount, modifiers: this.modifiers,
      buttons: buttons ?? (type === 'mousePressed' ? names[button] : 0),
    });
  }

  async click(selectorOrPoint, opts = {}) {
    const p = typeof selectorOrPoint === 'string' ? await this.center(selectorOrPoint) : selectorOrPoint;
    await this.mouse('mouseMoved', p.x, p.y, { button: 'none' });
    await this.mouse('mousePressed', p.x, p.y, opts);
    await this.mouse('mouseReleased', p.x, p.y, opts);
  }

  async wheel(x, y, deltaX, deltaY) {
    await this.send('Input.dispatchMouseEvent', { type: 'mouseWheel', x, y, deltaX, deltaY, modifiers: this.modifiers });
  }

  // One key by KeyboardEvent.code, as a US keyboard types it with the modifiers held now.
  async key(code, type) {
    const d = KEYS[code];
    if (!d) throw new Error(`no key description for ${code}`);
    const shifted = (this.modifiers & 8) !== 0;
    const key = shifted ? d[1] : d[0];
    const printable = key.length === 1 && (this.modifiers & ~8) === 0;
    if (type === 'down' && MODIFIER_BITS[code]) this.modifiers |= MODIFIER_BITS[code];
    await this.send('Input.dispatchKeyEvent', {
      type: type === 'down' ? (printable ? 'keyDown' : 'rawKeyDown') : 'keyUp',
      key, code, windowsVirtualKeyCode: d[2], nativeVirtualKeyCode: d[2],
      modifiers: this.modifiers,
      text: type === 'down' && printable ? key : undefined,
      unmodifiedText: type === 'down' && printable ? d[0] : undefined,
    });
    if (type === 'up' && MODIFIER_BITS[code]) this.modifiers &= ~MODIFIER_BITS[code];
  }

  async press(code) {
    await this.key(code, 'down');
    await this.key(code, 'up');
  }

  // Types text of letters, digits, spaces and the symbols above, with Shift where a US keyboard
  // needs it.
  async type(text) {
    for (const ch of text) {
      const entry = Object.entries(KEYS).find(([, d]) => d[0] === ch || d[1] === ch);
      if (!entry) throw new Error(`cannot type ${ch}`);
      const [code, d] = entry;
      const shift = d[0] !== ch;
      if (shift) await this.key('ShiftLeft', 'down');
      await this.press(code);
      if (shift) await this.key('ShiftLeft', 'up');
    }
  }

  async fill(selector, value) {
    await this.eval(`(() => { const e = document.querySelector(${JSON.stringify(selector)}); e.value = ${JSON.stringify(value)};
      e.dispatchEvent(new Event('input', { bubbles: true })); })()`);
  }

  async setFiles(selector, files) {
    const { result } = await this.send('Runtime.evaluate', { expression: `document.querySelector(${JSON.stringify(selector)})` });
    await this.send('DOM.setFileInputFiles', { files, objectId: result.objectId });
  }

  async text(selector) {
    return this.eval(`document.querySelector(${JSON.stringify(selector)})?.textContent ?? null`);
  }

  async screenshot() {
    const { data } = await this.send('Page.captureScreenshot', { format: 'png' });
    return Buffer.from(data, 'base64');
  }

  async close() {
    await this.browser.send('Target.closeTarget', { targetId: this.targetId }).catch(() => {});
  }
}
