// The processes around a browser test, benchmark or screenshot tour: zarvo-server with an account,
// hosts sharing the test picture (zarvo-web-host), all on loopback and all stopped at the end.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

import { waitFor } from './cdp.mjs';

export const SERVER_BIN = process.env.ZARVO_SERVER_BIN;
export const HOST_BIN = process.env.ZARVO_WEB_HOST_BIN;

// What a run needs; null when all is there, else the reason to skip.
export function missing() {
  if (!SERVER_BIN || !existsSync(SERVER_BIN)) return 'ZARVO_SERVER_BIN does not name zarvo-server';
  if (!HOST_BIN || !existsSync(HOST_BIN)) return 'ZARVO_WEB_HOST_BIN does not name zarvo-web-host';
  if (!process.env.DISPLAY) return 'needs an X display for the host\'s injector (DISPLAY)';
  return null;
}

export function tempDir(prefix) {
  return mkdtempSync(join(tmpdir(), prefix));
}

// A TCP port on 127.0.0.1 that was free a moment ago, picked below the kernel's ephemeral range:
// ports in that range go to every outgoing connection and every port-0 pick, so with tests
// running beside this one a port found there can be taken again before the host binds it.
const handedOut = new Set();

function ephemeralLow() {
  try {
    const low = Number(readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/)[0]);
    return low > 0 ? low : 32768;
  } catch {
    return 32768;
  }
}

function tryListen(port) {
  return new Promise((resolve) => {
    const s = createServer();
    s.once('error', () => resolve(0));
    s.listen(port, '127.0.0.1', () => {
      const got = s.address().port;
      s.close(() => resolve(got));
    });
  });
}

export async function freePort() {
  const first = 10000;
  const low = ephemeralLow();
  for (let i = 0; i < 200 && low > first + 1000; i++) {
    const port = first + Math.floor(Math.random() * (low - first));
    if (handedOut.has(port)) continue;
    if (await tryListen(port)) {
      handedOut.add(port);
      return port;
    }
  }
  const port = await tryListen(0);  // no room below the range on this machine
  if (!port) throw new Error('no free port on 127.0.0.1');
  return port;
}

// Environment of a host: the stamped test picture as a 1280x720 screen, software encoder,
// candidates on loopback only, received files under `home`.
export function hostEnv(home, extra = {}) {
  return {
    ...process.env,
    HOME: home,
    ZARVO_TEST_PATTERN: '1280x720',
    ZARVO_SW_ENC: '1',
    ZARVO_LOOPBACK_ONLY: '1',
    ZARVO_NO_TURN: '1',
    ...extra,
  };
}

class Child {
  constructor(proc, name) {
    this.proc = proc;
    this.name = name;
    this.lines = [];
    this.events = [];
    this.exited = false;
    proc.on('exit', () => {
      this.exited = true;
    });
    for (const stream of [proc.stdout, proc.stderr]) {
      if (!stream) continue;
      createInterface({ input: stream }).on('line', (line) => {
        this.lines.push(line);
        if (this.lines.length > 20000) this.lines.splice(0, 10000);
        if (line.startsWith('@@ ')) this.events.push(JSON.parse(line.slice(3)));
      });
    }
  }

  // The first event (after `from`) that `pred` accepts.
  async event(pred, ms, what, from = 0) {
    return waitFor(() => this.events.slice(from).find(pred), ms, `${this.name}: ${what}`);
  }

  async line(text, ms) {
    return waitFor(() => this.lines.find((l) => l.includes(text)), ms, `${this.name}: a line with ${text}`);
  }

  async stop() {
    if (this.exited) return;
    const gone = new Promise((r) => this.proc.once('exit', r));
    try {
      this.proc.stdin?.end('quit\n');
    } catch {
      // already closed
    }
    const t1 = setTimeout(() => this.proc.kill('SIGTERM'), 3000);
    const t2 = setTimeout(() => this.proc.kill('SIGKILL'), 6000);
    await gone;
    clearTimeout(t1);
    clearTimeout(t2);
  }
}

// zarvo-server on a free loopback port, its database and directories in `dir`.
export async function startServer(dir) {
  mkdirSync(dir, { recursive: true });
  const portFile = join(dir, 'port');
  const db = join(dir, 'server.db');
  const proc = spawn(SERVER_BIN, ['serve', '--listen', '127.0.0.1', '--port', '0', '--db', db,
    '--logs', join(dir, 'logs'), '--releases', join(dir, 'releases'), '--port-file', portFile, '--quiet'],
  { stdio: ['ignore', 'pipe', 'pipe'] });
  const child = new Child(proc, 'zarvo-server');
  const port = await waitFor(() => {
    if (!existsSync(portFile)) return 0;
    return Number(readFileSync(portFile, 'utf8').trim()) || 0;
  }, 20000, 'zarvo-server to listen');
  return { child, port, db, url: `http://127.0.0.1:${port}`, ws: `ws://127.0.0.1:${port}` };
}

// Creates an account through the API (with a fresh invitation code) and logs it in: its token.
export async function makeAccount(server, name, password) {
  const out = execFileSync(SERVER_BIN, ['invite', 'create', '1', '--db', server.db], { encoding: 'utf8' });
  const invite = out.trim().split(/\s+/).pop();
  const post = async (path, body) => {
    const r = await fetch(`${server.url}${path}`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
    });
    return { status: r.status, body: await r.json() };
  };
  const reg = await post('/api/user/register', { name, password, invite });
  if (reg.status !== 200) throw new Error(`register: ${reg.status} ${JSON.stringify(reg.body)}`);
  const login = await post('/api/user/login', { name, password });
  if (login.status !== 200) throw new Error(`login: ${login.status}`);
  return login.body.token;
}

// zarvo-web-host: ['server', URL, TOKEN] or ['direct', PORT, PWD]; resolves when it is ready.
export async function startHost(args, env) {
  const proc = spawn(HOST_BIN, args, { stdio: ['pipe', 'pipe', 'pipe'], env });
  const child = new Child(proc, `host ${args[0]}`);
  const ready = await child.event((e) => e.ev === 'ready' || e.ev === 'error', 20000, 'ready');
  if (ready.ev === 'error') throw new Error(`host: ${ready.text}\n${child.lines.join('\n')}`);
  const rec = await child.event((e) => e.ev === 'recording', 10000, 'its input recorder');
  child.ready = ready;
  child.screen = { width: rec.width, height: rec.height };
  child.command = (line) => proc.stdin.write(`${line}\n`);
  return child;
}

export function removeDir(dir) {
  rmSync(dir, { recursive: true, force: true });
}
