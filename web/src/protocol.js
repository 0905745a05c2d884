// The messages the page exchanges with the signaling server, a host's direct-LAN endpoint and a
// host's "ctl" data channel: builders that write exactly what the native controller writes, and
// readers that never throw on what the other side sends.

// ---- numbers ----

// A fraction as the native controller writes it: the shortest decimal that reads back to the same
// double, always with a decimal point or an exponent ("0.0", "0.5", "1.0", "-0.0"). JSON has no
// NaN or infinity: those are written as "0.0" so a bad value never makes a text unreadable.
export function fractionText(v) {
  if (!Number.isFinite(v)) return '0.0';
  if (v === 0) return Object.is(v, -0) ? '-0.0' : '0.0';
  const s = String(v);
  return /[.e]/.test(s) ? s : `${s}.0`;
}

// A non-negative integer in plain decimal; anything else is clamped into range first.
function whole(v, max) {
  const n = Math.trunc(Number(v));
  if (!Number.isFinite(n) || n < 0) return 0;
  return n > max ? max : n;
}

// ---- control channel, page -> host ----

export function mouseText(x, y, action, button) {
  return `{"t":"m","x":${fractionText(x)},"y":${fractionText(y)},"a":"${action}","b":${whole(button, 255)}}`;
}

// dx and dy are already negated, as the host expects them.
export function scrollText(dx, dy) {
  return `{"t":"s","dx":${fractionText(dx)},"dy":${fractionText(dy)}}`;
}

// flags fit in the 32 bits that carry every modifier bit the host applies.
export function keyText(keyCode, down, flags) {
  return `{"t":"mk","kc":${whole(keyCode, 0xffff)},"down":${down ? 'true' : 'false'},"f":${whole(flags, 0xffffffff)}}`;
}

export function qualityText(width) {
  return `{"t":"quality","w":${whole(width, 0xffffffff)}}`;
}

export function clipText(text) {
  return JSON.stringify({ t: 'clip', text: String(text) });
}

// ts: milliseconds since 1970 with fraction; echoed back unchanged by the host.
export function pingText(ts) {
  return `{"t":"p","ts":${Number.isFinite(ts) ? String(ts) : '0'}}`;
}

export const keyFrameText = '{"t":"kf"}';

// File transfer: members in name order, as a general JSON writer puts them.
export function fileOfferText(name, size) {
  return JSON.stringify({ a: 'offer', name: String(name), size: whole(size, Number.MAX_SAFE_INTEGER), t: 'fx' });
}
export const fileEndText = '{"t":"fx","a":"end"}';
export const fileAcceptText = '{"a":"ok","t":"fx"}';

// ---- signaling ----

// Server mode: {"pwd","t":"req","to","token"}.
export function requestText(to, pwd, token) {
  return JSON.stringify({ pwd: String(pwd ?? ''), t: 'req', to: String(to), token: String(token ?? '') });
}

// Server mode, either direction: {"sdp":<text>,"t":"sdp"}.
export function descriptionText(sdp) {
  return JSON.stringify({ sdp: String(sdp), t: 'sdp' });
}

// Direct mode, page -> host: {"pwd"?,"sdp":{"sdp","type":"offer"},"t":"sdp"}.
export function directOfferText(sdp, pwd) {
  const msg = {};
  if (pwd !== undefined && pwd !== null) msg.pwd = String(pwd);
  msg.sdp = { sdp: String(sdp), type: 'offer' };
  msg.t = 'sdp';
  return JSON.stringify(msg);
}

// The JSON object a text holds, or null for anything else (not JSON, an array, a number, ...).
export function readObject(text) {
  if (typeof text !== 'string') return null;
  try {
    const v = JSON.parse(text);
    return v !== null && typeof v === 'object' && !Array.isArray(v) ? v : null;
  } catch {
    return null;
  }
}

function str(obj, key) {
  const v = obj[key];
  return typeof v === 'string' ? v : null;
}

// One frame from the signaling WebSocket, either mode:
//   {kind:'bad'}                  not a JSON object
//   {kind:'err', reason}          refused; reason "连接被拒绝" when `e` is missing
//   {kind:'paired', id}           server mode; id "?" when missing
//   {kind:'answer', sdp}          `sdp` as a string (server mode) or inside an object (direct)
//   {kind:'bye'}                  the other side has gone
//   {kind:'other'}                anything else, skipped
export function readSignal(text) {
  const msg = readObject(text);
  if (!msg) return { kind: 'bad' };
  switch (msg.t) {
    case 'err':
      return { kind: 'err', reason: str(msg, 'e') ?? '连接被拒绝' };
    case 'paired':
      return { kind: 'paired', id: str(msg, 'id') ?? '?' };
    case 'sdp': {
      const inner = msg.sdp;
      if (typeof inner === 'string') return { kind: 'answer', sdp: inner };
      if (inner && typeof inner === 'object' && !Array.isArray(inner)) {
        return { kind: 'answer', sdp: str(inner, 'sdp') ?? '' };
      }
      return { kind: 'answer', sdp: '' };
    }
    case 'bye':
      return { kind: 'bye' };
    default:
      return { kind: 'other' };
  }
}

// ---- control channel, host -> page ----

// One text message from the host:
//   {kind:'echo', ts}             ping echo (ts 0 when missing or not a number)
//   {kind:'clip', text}           the host's clipboard
//   {kind:'accepted'}             the host took the file offer
//   {kind:'offer', name, size}    the host offers a file (name "file", size 0 when unreadable)
//   {kind:'end'}                  the host finished sending a file
//   {kind:'done', path}           the host stored a file the page sent
//   {kind:'other'}                anything else, ignored
export function readControl(text) {
  const msg = readObject(text);
  if (!msg) return { kind: 'other' };
  switch (msg.t) {
    case 'p':
      return { kind: 'echo', ts: typeof msg.ts === 'number' ? msg.ts : 0 };
    case 'clip': {
      const t = str(msg, 'text');
      return t === null ? { kind: 'other' } : { kind: 'clip', text: t };
    }
    case 'fx':
      switch (msg.a) {
        case 'ok':
          return { kind: 'accepted' };
        case 'offer': {
          const size = Number.isSafeInteger(msg.size) && msg.size >= 0 ? msg.size : 0;
          return { kind: 'offer', name: fileName(str(msg, 'name') ?? 'file'), size };
        }
        case 'end':
          return { kind: 'end' };
        case 'done':
          return { kind: 'done', path: str(msg, 'path') ?? '' };
        default:
          return { kind: 'other' };
      }
    default:
      return { kind: 'other' };
  }
}

// The last component of a name a peer offers; "", "." and ".." become "file".
export function fileName(name) {
  const parts = String(name).split(/[/\\]/);
  const last = parts[parts.length - 1];
  return last === '' || last === '.' || last === '..' ? 'file' : last;
}

// ---- addresses ----

// The signaling WebSocket of the page's own server or host: same host and port, "/ws".
export function socketUrl(location) {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  return `${scheme}//${location.host}/ws`;
}
