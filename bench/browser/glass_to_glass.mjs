// Glass-to-glass latency and frame rate of the browser controller (headless Chromium) against the
// native controller, in one run: a direct-LAN host shares the stamped test picture; the native
// controller (web_native_probe) and the page take turns, ROUNDS times each, SECONDS per turn, each
// turn with a host of its own (a direct host ends all its sessions when one of them ends, so a
// turn must not see the end of the one before).
//
//   latency = the clock when the picture is ready to show - the time stamped into it at capture
//   native:   at the FrameCallback (decoded and converted, handed to the view)
//   Chromium: at requestVideoFrameCallback (the frame is on its way to the screen); also reported,
//             the decoder's end (receiveTime + processingDuration of the frame's metadata, the
//             point the native figure is taken at) and the frame's presentationTime
//   fps:      pictures delivered per second (native: FrameCallback; Chromium: presented frames,
//             counted in a pass of their own; decodedFps: the decoder's output over that pass)
//
// Run from the build tree's parent:
//   ZARVO_WEB_HOST_BIN=build/tests/browser/zarvo-web-host \
//   ZARVO_NATIVE_PROBE_BIN=build/bench/browser/web_native_probe \
//   node bench/browser/glass_to_glass.mjs [SECONDS=10] [ROUNDS=2] [WxH=1280x800]
// Needs DISPLAY (the host's injector) and Chromium.
import { execFile } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';

import { Browser, waitFor } from '../../tests/browser/cdp.mjs';
import * as h from '../../tests/browser/harness.mjs';

const seconds = Number(process.argv[2] ?? 10);
const rounds = Number(process.argv[3] ?? 2);
const size = process.argv[4] ?? '1280x800';
const probe = process.env.ZARVO_NATIVE_PROBE_BIN;
if (!probe || !h.HOST_BIN || !process.env.DISPLAY) {
  console.error('needs ZARVO_WEB_HOST_BIN, ZARVO_NATIVE_PROBE_BIN and DISPLAY');
  process.exit(2);
}

// Runs in the page: samples every presented picture for `ms` and returns the figures.
const MEASURE = (ms) => `new Promise((resolve) => {
  const v = document.getElementById('video');
  const c = document.createElement('canvas');
  c.width = 512; c.height = 16;
  const g = c.getContext('2d', { willReadFrequently: true });
  const glass = [], decoded = [], presented = [];
  let frames = 0, unreadable = 0;
  const stampOf = () => {
    g.drawImage(v, 0, 0, 512, 16, 0, 0, 512, 16);
    const row = g.getImageData(0, 8, 512, 1).data;
    let s = 0;
    for (let bit = 0; bit < 32; bit++) {
      const i = (bit * 16 + 8) * 4;
      s = ((s << 1) | (row[i] + row[i + 1] + row[i + 2] > 384 ? 1 : 0)) >>> 0;
    }
    return s;
  };
  const end = performance.now() + ${ms};
  const low32 = (t) => Math.floor(t) % 4294967296;
  const onFrame = (now, meta) => {
    const wall = performance.timeOrigin + performance.now();
    frames += 1;
    const stamp = stampOf();
    const age = (low32(wall) - stamp + 4294967296) % 4294967296;
    if (age > 10000) unreadable += 1;
    else {
      glass.push(age);
      if (meta.presentationTime !== undefined) {
        presented.push((low32(performance.timeOrigin + meta.presentationTime) - stamp + 4294967296) % 4294967296);
      }
      if (meta.receiveTime !== undefined && meta.processingDuration !== undefined) {
        const dec = performance.timeOrigin + meta.receiveTime + meta.processingDuration * 1000;
        decoded.push((low32(dec) - stamp + 4294967296) % 4294967296);
      }
    }
    if (performance.now() < end) v.requestVideoFrameCallback(onFrame);
    else resolve({ frames, glass, decoded, presented, unreadable });
  };
  v.requestVideoFrameCallback(onFrame);
  // Pictures may stop coming: the figures so far, then.
  setTimeout(() => resolve({ frames, glass, decoded, presented, unreadable, stalled: true }), ${ms} + 3000);
})`;

// Runs in the page: counts presented pictures for `ms` without reading any (reading a picture back
// costs the renderer a conversion of its own).
const COUNT = (ms) => `new Promise((resolve) => {
  const v = document.getElementById('video');
  let frames = 0;
  const end = performance.now() + ${ms};
  const onFrame = () => {
    frames += 1;
    if (performance.now() < end) v.requestVideoFrameCallback(onFrame);
    else resolve(frames);
  };
  v.requestVideoFrameCallback(onFrame);
  setTimeout(() => resolve(frames), ${ms} + 3000);
})`;

// Pictures the page's decoder has produced so far (the inbound video's framesDecoded).
const DECODED = `(async () => {
  const v = document.getElementById('video');
  const pc = window.__zarvoPc;
  return pc ? [...(await pc.getStats()).values()].find((r) => r.type === 'inbound-rtp' && r.kind === 'video')?.framesDecoded ?? 0 : 0;
})()`;

function pct(v, p) {
  if (!v.length) return -1;
  const s = [...v].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(p * s.length))];
}

const dir = h.tempDir('zarvo-g2g-');
mkdirSync(join(dir, 'home'), { recursive: true });
const env = h.hostEnv(join(dir, 'home'), { ZARVO_TEST_PATTERN: size });
// ZARVO_BENCH_CHROMIUM_ARGS: extra Chromium flags (space-separated) for experiments.
const extraArgs = (process.env.ZARVO_BENCH_CHROMIUM_ARGS ?? '').split(' ').filter(Boolean);
const browser = await Browser.launch({ width: 1280, height: 800, extraArgs });
const results = [];

// One turn: a fresh host on a free port, `measure(port)`, the host stopped.
async function turn(measure) {
  const port = await h.freePort();
  const host = await h.startHost(['direct', String(port), 'bench-pw'], env);
  try {
    return await measure(port);
  } finally {
    await host.stop();
  }
}

try {
  for (let round = 1; round <= rounds; round++) {
    await turn(async (port) => {
      const { stdout } = await promisify(execFile)(probe, ['127.0.0.1', String(port), 'bench-pw', String(seconds)], { env });
      const n = JSON.parse(stdout.split('\n').find((l) => l.startsWith('{"frames"')));
      results.push({ round, who: 'native', fps: n.fps, p50: n.p50, p95: n.p95, max: n.max, unreadable: n.unreadable });
    });
    await turn(async (port) => {
      const page = await browser.newPage({ width: 1280, height: 800 });
      // The benchmark's own handle on the page's peer connection, for its decoder statistics.
      await page.send('Page.addScriptToEvaluateOnNewDocument', { source: `{
        const P = window.RTCPeerConnection;
        window.RTCPeerConnection = function (...a) { const pc = new P(...a); window.__zarvoPc = pc; return pc; };
      }` });
      await page.goto(`http://127.0.0.1:${port}/`);
      await page.fill('#direct-pwd', 'bench-pw');
      await page.click('#connect');
      await waitFor(() => page.eval('(document.getElementById("video")?.videoWidth ?? 0) > 0'), 20000, 'a picture');
      await new Promise((r) => setTimeout(r, 2000));
      const decodedBefore = await page.eval(DECODED);
      const presented = await page.eval(COUNT(seconds * 1000));
      const decodedAfter = await page.eval(DECODED);
      const m = await page.eval(MEASURE(seconds * 1000));
      results.push({
        round, who: 'chromium', fps: presented / seconds, fpsWhileReading: m.frames / seconds, p50: pct(m.glass, 0.5), p95: pct(m.glass, 0.95),
        max: m.glass.length ? Math.max(...m.glass) : -1, unreadable: m.unreadable,
        decodedFps: (decodedAfter - decodedBefore) / seconds,
        decodedP50: pct(m.decoded, 0.5), presentedP50: pct(m.presented, 0.5),
      });
      const status = await page.eval('document.querySelector("[data-role=status]")?.textContent');
      if (m.stalled || !status.startsWith('已连接')) console.log(`round ${round}: the page's session: ${status}`);
      await page.close();
    });
  }
} finally {
  await browser.close();
  h.removeDir(dir);
}
console.log(`glass-to-glass, ${size} test picture, direct-LAN host on loopback, ${seconds} s per turn`);
const one = (v) => (v === undefined ? '' : Number(v.toFixed(1)));
console.table(results.map((r) => ({ ...r, fps: one(r.fps), fpsWhileReading: one(r.fpsWhileReading), decodedFps: one(r.decodedFps) })));
const avg = (who, k) => {
  const v = results.filter((r) => r.who === who).map((r) => r[k]);
  return v.reduce((a, b) => a + b, 0) / v.length;
};
console.log(`mean p50: native ${avg('native', 'p50').toFixed(1)} ms, chromium ${avg('chromium', 'p50').toFixed(1)} ms;` +
  ` mean fps: native ${avg('native', 'fps').toFixed(1)}, chromium ${avg('chromium', 'fps').toFixed(1)}`);
