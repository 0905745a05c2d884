// The signaling exchange and the channel's life, against a scripted server and peer connection:
// what is sent in which order, and the text each failure shows.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { Session, h264Preferences, SILENT_HOST_MS } from '../src/session.js';

const tick = () => new Promise((r) => setImmediate(r));
async function settle(n = 10) {
  for (let i = 0; i < n; i++) await tick();
}

// The world a session sees: one WebSocket, one peer connection, a manual clock and timers.
function world({ gatherDone = true, openSocket = true } = {}) {
  const w = { sockets: [], pcs: [], timers: [], clock: 1000 };
  w.WebSocket = class {
    constructor(url) {
      this.url = url;
      this.sent = [];
      this.closed = false;
      w.sockets.push(this);
      if (openSocket) queueMicrotask(() => this.onopen?.());
      else queueMicrotask(() => this.onclose?.());
    }
    send(t) { this.sent.push(t); }
    close() { this.closed = true; }
    deliver(t) { this.onmessage?.({ data: t }); }
    drop() { this.onclose?.(); }
  };
  w.RTCPeerConnection = class extends EventTarget {
    constructor(cfg) {
      super();
      this.cfg = cfg;
      this.iceGatheringState = 'new';
      this.transceivers = [];
      this.closed = false;
      w.pcs.push(this);
    }
    createDataChannel(label) {
      this.channel = Object.assign(new EventTarget(), { label, readyState: 'connecting', sent: [], send(t) { this.sent.push(t); }, close() { this.readyState = 'closed'; } });
      return this.channel;
    }
    addTransceiver(kind, init) {
      const tr = { kind, init, prefs: null, setCodecPreferences(p) { this.prefs = p; } };
      this.transceivers.push(tr);
      return tr;
    }
    async createOffer() { return { type: 'offer', sdp: 'v=0 offer' }; }
    async setLocalDescription(d) {
      this.localDescription = { ...d };
      if (gatherDone) {
        this.localDescription.sdp += ' a=candidate:1';
        this.iceGatheringState = 'complete';
      }
    }
    finishGathering() {
      this.localDescription.sdp += ' a=candidate:late';
      this.iceGatheringState = 'complete';
      this.dispatchEvent(new Event('icegatheringstatechange'));
    }
    async setRemoteDescription(d) { this.remote = d; }
    close() { this.closed = true; }
  };
  w.RTCRtpReceiver = { getCapabilities: () => ({ codecs: [
    { mimeType: 'video/VP8' },
    { mimeType: 'video/H264', sdpFmtpLine: 'level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f' },
    { mimeType: 'video/H264', sdpFmtpLine: 'level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=42e01f' },
    { mimeType: 'video/H264', sdpFmtpLine: 'level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f' },
    { mimeType: 'video/rtx' },
  ] }) };
  w.setTimeout = (fn, ms) => { const t = { fn, at: w.clock + ms, every: 0 }; w.timers.push(t); return t; };
  w.setInterval = (fn, ms) => { const t = { fn, at: w.clock + ms, every: ms }; w.timers.push(t); return t; };
  w.clearTimeout = w.clearInterval = (t) => { w.timers = w.timers.filter((x) => x !== t); };
  w.now = () => w.clock;
  w.advance = (ms) => {
    const end = w.clock + ms;
    for (;;) {
      const due = w.timers.filter((t) => t.at <= end).sort((x, y) => x.at - y.at)[0];
      if (!due) break;
      w.clock = due.at;
      if (due.every) due.at += due.every;
      else w.timers = w.timers.filter((x) => x !== due);
      due.fn();
    }
    w.clock = end;
  };
  return w;
}

function serverSession(w, handlers = {}, opts = {}) {
  return new Session({ url: 'ws://s/ws', mode: 'server', to: '123456', pwd: 'pw', token: 'tok', ...opts }, handlers, w);
}

test('server mode: request, paired, offer with candidates, answer, then bye ends it', async () => {
  const w = world();
  const ended = [];
  const s = serverSession(w, { end: (r) => ended.push(r) });
  const connecting = s.connect();
  await settle();
  const ws = w.sockets[0];
  assert.equal(ws.url, 'ws://s/ws');
  assert.deepEqual(ws.sent, ['{"pwd":"pw","t":"req","to":"123456","token":"tok"}']);
  ws.deliver('{"t":"other"}');
  ws.deliver('{"id":"c1","t":"paired"}');
  await settle();
  const pc = w.pcs[0];
  assert.equal(pc.channel.label, 'ctl');
  assert.deepEqual(pc.transceivers.map((t) => [t.kind, t.init.direction]), [['video', 'recvonly']]);
  assert.deepEqual(pc.transceivers[0].prefs.map((c) => c.sdpFmtpLine ?? c.mimeType),
    ['level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f',
      'level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f', 'video/rtx']);
  assert.equal(pc.cfg.bundlePolicy, 'max-bundle');
  assert.deepEqual(JSON.parse(ws.sent[1]), { sdp: 'v=0 offer a=candidate:1', t: 'sdp' });
  ws.deliver('{"sdp":"v=0 answer","t":"sdp"}');
  await connecting;
  assert.deepEqual(pc.remote, { type: 'answer', sdp: 'v=0 answer' });
  assert.deepEqual(ended, []);
  ws.deliver('{"t":"bye"}');
  assert.deepEqual(ended, ['对方已断开连接']);
  assert.ok(pc.closed && ws.closed);
});

test('every way the exchange fails, with its text', async () => {
  const cases = [
    // [what the server does after the request, expected text]
    [(ws) => ws.deliver('{"e":"密码错误","t":"err"}'), '密码错误'],
    [(ws) => ws.deliver('{"t":"err"}'), '连接被拒绝'],
    [(ws) => ws.deliver('{"e":"设备不在线","t":"err"}'), '设备不在线'],
    [(ws) => ws.drop(), '信令服务器断开'],
    [(ws) => ws.deliver('<html>'), '信令消息格式错误'],
    [async (ws) => { ws.deliver('{"t":"paired"}'); await settle(); ws.drop(); }, '信令断开，未收到应答'],
    [async (ws) => { ws.deliver('{"t":"paired"}'); await settle(); ws.deliver('{"t":"err","e":"设备正忙"}'); }, '设备正忙'],
  ];
  for (const [act, text] of cases) {
    const w = world();
    const s = serverSession(w);
    const connecting = s.connect();
    await settle();
    await act(w.sockets[0]);
    await assert.rejects(connecting, { message: text });
    assert.ok(w.sockets[0].closed, text);
    assert.ok(w.pcs.every((pc) => pc.closed), text);
  }
  const w = world({ openSocket: false });
  await assert.rejects(serverSession(w).connect(), { message: '连接信令服务器失败' });
});

test('nothing waits for ever: a server that never pairs ends the attempt', async () => {
  const w = world();
  const connecting = serverSession(w).connect();
  await settle();
  w.advance(30000);
  await assert.rejects(connecting, { message: '连接超时' });
  assert.ok(w.sockets[0].closed);
});

test('direct mode: the offer carries the password; a refusal shows its reason', async () => {
  const w = world();
  const s = new Session({ url: 'ws://h:8900/ws', mode: 'direct', pwd: 'lan-pw' }, {}, w);
  const connecting = s.connect();
  await settle();
  const ws = w.sockets[0];
  assert.deepEqual(JSON.parse(ws.sent[0]), { pwd: 'lan-pw', sdp: { sdp: 'v=0 offer a=candidate:1', type: 'offer' }, t: 'sdp' });
  ws.deliver('{"sdp":{"sdp":"v=0 answer","type":"answer"},"t":"sdp"}');
  await connecting;
  assert.deepEqual(w.pcs[0].remote, { type: 'answer', sdp: 'v=0 answer' });

  const w2 = world();
  const refused = new Session({ url: 'ws://h:8900/ws', mode: 'direct', pwd: 'bad' }, {}, w2).connect();
  await settle();
  w2.sockets[0].deliver('{"e":"密码错误","t":"err"}');
  await assert.rejects(refused, { message: '密码错误' });
});

test('the offer waits for gathering, 3 s at most', async () => {
  for (const finishes of [true, false]) {
    const w = world({ gatherDone: false });
    const connecting = new Session({ url: 'ws://h/ws', mode: 'direct', pwd: '' }, {}, w).connect();
    await settle();
    const ws = w.sockets[0];
    assert.equal(ws.sent.length, 0);
    w.advance(1000);
    await settle();
    assert.equal(ws.sent.length, 0);
    if (finishes) w.pcs[0].finishGathering();
    else w.advance(2000);
    await settle();
    assert.equal(JSON.parse(ws.sent[0]).sdp.sdp, finishes ? 'v=0 offer a=candidate:late' : 'v=0 offer');
    ws.deliver('{"sdp":{"sdp":"a","type":"answer"},"t":"sdp"}');
    await connecting;
  }
});

test('the channel: queued texts, pings, round-trip time, a silent host', async () => {
  const w = world();
  const ended = [];
  const seen = [];
  const s = new Session({ url: 'ws://h/ws', mode: 'direct', pwd: '' }, { end: (r) => ended.push(r), control: (m) => seen.push(m), binary: (b) => seen.push(b) }, w);
  const connecting = s.connect();
  await settle();
  w.sockets[0].deliver('{"sdp":{"sdp":"a","type":"answer"},"t":"sdp"}');
  await connecting;
  const ch = w.pcs[0].channel;
  assert.equal(s.send('{"t":"m"}'), true); // before the channel opens: kept
  ch.readyState = 'open';
  ch.onopen();
  assert.deepEqual(ch.sent, ['{"t":"m"}', `{"t":"p","ts":${w.clock}}`]);
  w.clock += 12.5;
  ch.onmessage({ data: '{"t":"p","ts":1000}' });
  assert.equal(s.rttMs, 12.5);
  ch.onmessage({ data: '{"t":"clip","text":"hi"}' });
  const buf = new ArrayBuffer(3);
  ch.onmessage({ data: buf });
  assert.deepEqual(seen, [{ kind: 'clip', text: 'hi' }, buf]);
  w.advance(2000);
  assert.equal(ch.sent.length, 3);
  // The host echoes nothing any more: gone after 8 s of silence.
  w.advance(SILENT_HOST_MS + 2000);
  assert.deepEqual(ended, ['对方已断开连接']);
  assert.equal(s.send('x'), false);
  assert.ok(w.pcs[0].closed);
});

test('a message that comes before connect() resolves reaches the handler with its session', async () => {
  // The channel can open (and the host speak) before the answer's promise is seen: a host that
  // offers a file at once must still get the acceptance.
  const w = world();
  const s = new Session({ url: 'ws://h/ws', mode: 'direct', pwd: '' }, {
    control: (m, session) => { if (m.kind === 'offer') session.send('{"a":"ok","t":"fx"}'); },
  }, w);
  const connecting = s.connect();
  await settle();
  w.sockets[0].deliver('{"sdp":{"sdp":"a","type":"answer"},"t":"sdp"}');
  const ch = w.pcs[0].channel;
  ch.readyState = 'open';
  ch.onopen();
  ch.onmessage({ data: '{"a":"offer","name":"f.bin","size":3,"t":"fx"}' });
  await connecting;
  assert.ok(ch.sent.includes('{"a":"ok","t":"fx"}'));
});

test('closing here runs no end handler; a closed channel ends the session once', async () => {
  const w = world();
  const ended = [];
  const s = new Session({ url: 'ws://h/ws', mode: 'direct', pwd: '' }, { end: (r) => ended.push(r) }, w);
  const c = s.connect();
  await settle();
  w.sockets[0].deliver('{"sdp":{"sdp":"a","type":"answer"},"t":"sdp"}');
  await c;
  s.close();
  w.pcs[0].channel.onclose();
  assert.deepEqual(ended, []);

  const w2 = world();
  const s2 = new Session({ url: 'ws://h/ws', mode: 'direct', pwd: '' }, { end: (r) => ended.push(r) }, w2);
  const c2 = s2.connect();
  await settle();
  w2.sockets[0].deliver('{"sdp":{"sdp":"a","type":"answer"},"t":"sdp"}');
  await c2;
  w2.pcs[0].channel.onclose();
  w2.pcs[0].connectionState = 'failed';
  w2.pcs[0].onconnectionstatechange();
  assert.deepEqual(ended, ['对方已断开连接']);
});

test('codec preferences: H.264 packetization mode 1 only, constrained baseline first', () => {
  assert.deepEqual(h264Preferences([{ mimeType: 'video/VP8' }, { mimeType: 'video/rtx' }]), []);
  const prefs = h264Preferences([
    { mimeType: 'video/H264', sdpFmtpLine: 'packetization-mode=1;profile-level-id=640034' },
    { mimeType: 'video/h264', sdpFmtpLine: 'packetization-mode=1;profile-level-id=42E01F' },
  ]);
  assert.deepEqual(prefs.map((c) => c.sdpFmtpLine.slice(-6)), ['42E01F', '640034']);
});
