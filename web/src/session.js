// One controller session, as the native controller runs it: the signaling exchange (server mode
// by device ID, or direct mode with the host's direct password), a peer connection that offers
// the "ctl" data channel and one receive-only H.264 video transceiver, non-trickle ICE (the offer
// goes out once candidate gathering is done, after about 3 s at most), then pings every 2 s.
import {
  descriptionText,
  directOfferText,
  pingText,
  readControl,
  readSignal,
  requestText,
} from './protocol.js';

export const PING_INTERVAL_MS = 2000;
// A host whose channel stays silent this long (no ping echo) is gone.
export const SILENT_HOST_MS = 8000;
export const GATHER_LIMIT_MS = 3000;
// Nothing in the exchange waits for ever: a server that never pairs, a host that never answers
// or a connection that never comes up ends the attempt.
export const CONNECT_LIMIT_MS = 30000;

export const TEXT_SIGNAL_FAILED = '连接信令服务器失败';
export const TEXT_SIGNAL_GONE = '信令服务器断开';
export const TEXT_NO_ANSWER = '信令断开，未收到应答';
export const TEXT_BAD_SIGNAL = '信令消息格式错误';
export const TEXT_TIMEOUT = '连接超时';
export const TEXT_PEER_GONE = '对方已断开连接';

// Wall clock in milliseconds since 1970, with fraction (what a ping carries).
export function nowMs() {
  return performance.timeOrigin + performance.now();
}

// The H.264 formats the host can send, constrained baseline (42e01f) first: the offer names only
// these, so the host never has to pick among codecs it cannot encode. Retransmission entries are
// kept so a host that supports it can negotiate it.
export function h264Preferences(codecs) {
  const h264 = codecs.filter(
    (c) => /^video\/h264$/i.test(c.mimeType) && /packetization-mode=1/.test(c.sdpFmtpLine || ''),
  );
  const rank = (c) => (/profile-level-id=42e01f/i.test(c.sdpFmtpLine || '') ? 0 : 1);
  h264.sort((a, b) => rank(a) - rank(b));
  const rtx = codecs.filter((c) => /^video\/rtx$/i.test(c.mimeType));
  return h264.length ? [...h264, ...rtx] : [];
}

// opts: {url, mode: 'server' | 'direct', to, pwd, token, video, iceServers}
// handlers (all optional): track(stream), open(), control(msg) for every readControl result but
// the ping echo, binary(ArrayBuffer), end(reason) once when the host is gone.
// deps: {WebSocket, RTCPeerConnection, RTCRtpReceiver, MediaStream, setTimeout, clearTimeout,
// setInterval, clearInterval, now} (tests pass fakes; now defaults to nowMs).
export class Session {
  constructor(opts, handlers = {}, deps = globalThis) {
    this.opts = { video: true, iceServers: [], ...opts };
    this.handlers = handlers;
    this.deps = deps;
    this.now = deps.now ?? nowMs;
    this.ws = null;
    this.pc = null;
    this.channel = null;
    this.rttMs = 0;
    this.closed = false;
    this.lastEcho = 0;
    this.pingTimer = null;
    this.pending = []; // texts sent before the channel opened
  }

  // Runs the exchange; resolves once the host's answer is applied, rejects with an Error whose
  // message is the text to show.
  async connect() {
    const limit = new Promise((_, reject) => {
      this.limitTimer = this.deps.setTimeout(() => reject(new Error(TEXT_TIMEOUT)), CONNECT_LIMIT_MS);
    });
    try {
      await Promise.race([this.#exchange(), limit]);
    } catch (e) {
      this.close();
      throw e;
    } finally {
      this.deps.clearTimeout(this.limitTimer);
    }
  }

  async #exchange() {
    const { mode } = this.opts;
    const ws = await this.#openSocket();
    if (mode === 'server') {
      ws.send(requestText(this.opts.to, this.opts.pwd, this.opts.token));
      await this.#nextSignal((s) => {
        if (s.kind === 'err') throw new Error(s.reason);
        if (s.kind === 'bad') throw new Error(TEXT_BAD_SIGNAL);
        return s.kind === 'paired';
      }, TEXT_SIGNAL_GONE);
    }
    const pc = this.#preparePc();
    const offer = await pc.createOffer();
    await pc.setLocalDescription(offer);
    await this.#gathered(pc);
    const sdp = pc.localDescription.sdp;
    ws.send(mode === 'server' ? descriptionText(sdp) : directOfferText(sdp, this.opts.pwd ?? ''));
    let answer = '';
    await this.#nextSignal((s) => {
      // A direct host refuses a wrong password with the server's refusal message.
      if (s.kind === 'err') throw new Error(s.reason);
      if (s.kind === 'bad') throw new Error(TEXT_BAD_SIGNAL);
      if (s.kind !== 'answer') return false;
      answer = s.sdp;
      return true;
    }, TEXT_NO_ANSWER);
    await pc.setRemoteDescription({ type: 'answer', sdp: answer });
    // From here on the socket is only watched for the host leaving.
    ws.onmessage = (ev) => {
      if (readSignal(ev.data).kind === 'bye') this.#end(TEXT_PEER_GONE);
    };
    ws.onclose = null;
  }

  #openSocket() {
    return new Promise((resolve, reject) => {
      let ws;
      try {
        ws = new this.deps.WebSocket(this.opts.url);
      } catch {
        reject(new Error(TEXT_SIGNAL_FAILED));
        return;
      }
      this.ws = ws;
      this.inbox = [];
      this.waiter = null;
      ws.onopen = () => resolve(ws);
      ws.onerror = () => {};
      ws.onclose = () => {
        reject(new Error(TEXT_SIGNAL_FAILED));
        this.socketClosed = true;
        if (this.waiter) this.waiter();
      };
      ws.onmessage = (ev) => {
        this.inbox.push(typeof ev.data === 'string' ? ev.data : null);
        if (this.waiter) this.waiter();
      };
    });
  }

  // Reads signaling frames until `accept` returns true for one; binary frames are skipped. Fails
  // with `gone` when the socket closes first.
  async #nextSignal(accept, gone) {
    for (;;) {
      while (this.inbox.length) {
        const text = this.inbox.shift();
        if (text === null) continue;
        if (accept(readSignal(text))) return;
      }
      if (this.socketClosed || this.closed) throw new Error(gone);
      await new Promise((resolve) => {
        this.waiter = resolve;
      });
      this.waiter = null;
    }
  }

  #gathered(pc) {
    if (pc.iceGatheringState === 'complete') return Promise.resolve();
    return new Promise((resolve) => {
      let timer = null;
      const check = () => {
        if (timer !== null && pc.iceGatheringState !== 'complete') return;
        this.deps.clearTimeout(timer);
        pc.removeEventListener('icegatheringstatechange', check);
        resolve();
      };
      pc.addEventListener('icegatheringstatechange', check);
      timer = this.deps.setTimeout(() => {
        timer = null;
        check();
      }, GATHER_LIMIT_MS);
    });
  }

  #preparePc() {
    const pc = new this.deps.RTCPeerConnection({
      iceServers: this.opts.iceServers,
      bundlePolicy: 'max-bundle',
    });
    this.pc = pc;
    const ch = pc.createDataChannel('ctl');
    ch.binaryType = 'arraybuffer';
    this.channel = ch;
    ch.onopen = () => {
      this.lastEcho = this.now();
      for (const t of this.pending.splice(0)) ch.send(t);
      this.#ping();
      this.pingTimer = this.deps.setInterval(() => this.#ping(), PING_INTERVAL_MS);
      this.handlers.open?.();
    };
    ch.onclose = () => this.#end(TEXT_PEER_GONE);
    ch.onmessage = (ev) => {
      if (typeof ev.data !== 'string') {
        this.handlers.binary?.(ev.data);
        return;
      }
      const msg = readControl(ev.data);
      if (msg.kind === 'echo') {
        this.lastEcho = this.now();
        this.rttMs = Math.max(0, this.lastEcho - msg.ts);
        return;
      }
      // The session goes along: a message can arrive before connect() has resolved (the
      // channel may open first), and an answer to it must still reach this host.
      this.handlers.control?.(msg, this);
    };
    if (this.opts.video) {
      const tr = pc.addTransceiver('video', { direction: 'recvonly' });
      const caps = this.deps.RTCRtpReceiver?.getCapabilities?.('video');
      const prefs = caps ? h264Preferences(caps.codecs) : [];
      if (prefs.length && tr.setCodecPreferences) {
        try {
          tr.setCodecPreferences(prefs);
        } catch {
          // Keep the browser's own list: the host picks H.264 from it.
        }
      }
    }
    pc.ontrack = (ev) => {
      // Show each picture as soon as it is decoded: no extra playout delay.
      if ('jitterBufferTarget' in ev.receiver) ev.receiver.jitterBufferTarget = 0;
      const stream = ev.streams[0] ?? new this.deps.MediaStream([ev.track]);
      this.handlers.track?.(stream);
    };
    pc.onconnectionstatechange = () => {
      if (pc.connectionState === 'failed' || pc.connectionState === 'closed') this.#end(TEXT_PEER_GONE);
    };
    return pc;
  }

  #ping() {
    if (this.closed || !this.channel || this.channel.readyState !== 'open') return;
    if (this.now() - this.lastEcho > SILENT_HOST_MS) {
      this.#end(TEXT_PEER_GONE);
      return;
    }
    try {
      this.channel.send(pingText(this.now()));
    } catch {
      // The next round finds the channel closed or the host silent.
    }
  }

  // Sends one text on the channel (queued until the channel opens). False once the session ended.
  send(text) {
    if (this.closed) return false;
    const ch = this.channel;
    if (!ch || ch.readyState === 'connecting') {
      if (this.pending.length < 256) this.pending.push(text);
      return true;
    }
    if (ch.readyState !== 'open') return false;
    try {
      ch.send(text);
      return true;
    } catch {
      return false;
    }
  }

  #end(reason) {
    if (this.closed) return;
    this.close();
    this.handlers.end?.(reason);
  }

  // Ends the session here: channel, peer connection and signaling socket. No end handler runs.
  close() {
    if (this.closed) return;
    this.closed = true;
    if (this.pingTimer !== null) this.deps.clearInterval(this.pingTimer);
    if (this.waiter) this.waiter();
    for (const c of [this.channel, this.pc, this.ws]) {
      if (!c) continue;
      try {
        c.close();
      } catch {
        // already closed
      }
    }
  }
}
