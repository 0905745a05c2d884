// The page: login and device list (served by zarvo-server) or the host's direct password (served
// by a host's direct-LAN endpoint), then the session: the host's screen scaled to fit, input,
// clipboard, files, quality, key combinations, full screen, fps and round-trip time.
import { Account, REFRESH_MS, checkForm } from './account.js';
import { FileReceiver, FileSender } from './files.js';
import { COMBOS, KeyTranslator, QUALITIES } from './keys.js';
import { buttonNumber, pointerFraction, wheelDeltas } from './pointer.js';
import {
  clipText,
  fileAcceptText,
  keyText,
  mouseText,
  qualityText,
  scrollText,
  socketUrl,
} from './protocol.js';
import { Session } from './session.js';

const TITLE = document.title;
const site = document.documentElement.dataset.site === 'direct' ? 'direct' : 'server';
const account = new Account(window.fetch.bind(window), window.sessionStorage);

// ---- small DOM helpers (text always as textContent: names come from the server) ----

function h(tag, props = {}, ...children) {
  const el = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (v === undefined || v === null || v === false) continue;
    if (k === 'class') el.className = v;
    else if (k === 'text') el.textContent = v;
    else if (k.startsWith('on')) el.addEventListener(k.slice(2), v);
    else if (k === 'dataset') Object.assign(el.dataset, v);
    else el.setAttribute(k, v === true ? '' : v);
  }
  for (const c of children.flat()) {
    if (c === null || c === undefined || c === false) continue;
    el.append(c instanceof Node ? c : document.createTextNode(String(c)));
  }
  return el;
}

const SVG = 'http://www.w3.org/2000/svg';
// Toolbar symbols, drawn in the text colour.
const ICONS = {
  quality: 'M3 5h10M3 11h10M6 3v4M10 9v4',
  keyboard: 'M2 4h12v8H2zM4 6h1M7 6h1M10 6h1M4 8.5h1M7 8.5h1M10 8.5h1M5 10.5h6',
  full: 'M9 3h4v4M13 3L9 7M7 13H3V9M3 13l4-4',
  folder: 'M2 4h4l1.5 1.5H14v7H2z',
  close: 'M8 2a6 6 0 1 0 0 12A6 6 0 1 0 8 2zM5.5 5.5l5 5M10.5 5.5l-5 5',
  clip: 'M5 3h6v2H5zM4 4H3v10h10V4h-1',
};
function icon(name) {
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('viewBox', '0 0 16 16');
  svg.setAttribute('class', 'icon');
  const p = document.createElementNS(SVG, 'path');
  p.setAttribute('d', ICONS[name]);
  svg.append(p);
  return svg;
}

function fileSize(bytes) {
  if (bytes < 1000) return `${bytes} B`;
  const units = ['kB', 'MB', 'GB', 'TB'];
  let v = bytes;
  let u = -1;
  do {
    v /= 1000;
    u += 1;
  } while (v >= 1000 && u < units.length - 1);
  return `${v.toFixed(1)} ${units[u]}`;
}

function firstChars(s, n) {
  return [...s].slice(0, n).join('');
}

// ---- state ----

const ui = {
  status: '未连接',
  message: '', // account area
  busy: false,
  registering: false,
  devices: [],
  session: null, // {s: Session, label, filesOnly}
  connecting: false,
  // What is typed in the forms, kept across redraws.
  form: { name: '', pwd: '', invite: '', id: '', remotePwd: '', directPwd: '' },
};
let refreshTimer = null;
const root = document.getElementById('app');

function setStatus(text) {
  ui.status = text;
  for (const el of document.querySelectorAll('[data-role=status]')) el.textContent = text;
}

// ---- the start views ----

function render() {
  if (ui.session && !ui.session.filesOnly) return; // the session view stays as it is
  root.replaceChildren(ui.session ? filesView() : site === 'direct' ? directView() : serverView());
}

// A text field bound to ui.form[key].
function field(key, props) {
  const el = h('input', props);
  el.value = ui.form[key];
  el.addEventListener('input', () => {
    ui.form[key] = el.value;
  });
  return el;
}

function brand() {
  return h('header', { class: 'brand' }, h('img', { src: 'icon.svg', alt: '' }), h('h1', { text: 'zar_vo 远程控制' }));
}

function statusLine() {
  return h('p', { class: 'status', dataset: { role: 'status' }, text: ui.status });
}

function directView() {
  const pwd = field('directPwd', { type: 'password', id: 'direct-pwd', placeholder: '对方的直连密码', autocomplete: 'off' });
  const go = h('button', { class: 'primary', id: 'connect', text: ui.connecting ? '连接中…' : '连接', disabled: ui.connecting });
  const form = h('form', { class: 'card', onsubmit: (e) => {
    e.preventDefault();
    connectDirect(pwd.value);
  } },
  h('h2', { text: '连接到这台电脑' }),
  h('p', { class: 'hint', text: `局域网直连 ${location.host}：输入对方显示的直连密码。` }),
  pwd, go, statusLine());
  return h('div', { class: 'start' }, brand(), form);
}

function serverView() {
  return h('div', { class: 'start' }, brand(), account.token ? devicesCard() : loginCard(), manualCard());
}

function loginCard() {
  const name = field('name', { id: 'login-name', placeholder: '用户名', autocomplete: 'username' });
  const pwd = field('pwd', { id: 'login-pwd', type: 'password', placeholder: '密码', autocomplete: 'current-password' });
  const invite = ui.registering ? field('invite', { id: 'login-invite', placeholder: '邀请码' }) : null;
  const submit = h('button', { class: 'primary', id: 'login-submit', text: ui.registering ? '注册' : '登录', disabled: ui.busy });
  const toggle = h('button', { type: 'button', class: 'link', id: 'login-toggle', text: ui.registering ? '已有账号' : '注册新账号', onclick: () => {
    ui.registering = !ui.registering;
    ui.message = '';
    render();
  } });
  const form = h('form', { class: 'card', onsubmit: (e) => {
    e.preventDefault();
    submitLogin(name.value, pwd.value, invite ? invite.value : '');
  } },
  h('h2', { text: '我的设备（登录同一账号免密互连）' }),
  name, pwd, invite, h('div', { class: 'row' }, submit, toggle),
  ui.message ? h('p', { class: ui.message.includes('成功') ? 'message ok' : 'message', id: 'login-message', text: ui.message }) : null);
  return form;
}

async function submitLogin(name, pwd, invite) {
  if (ui.busy) return;
  const bad = checkForm(name, pwd, invite, ui.registering);
  if (bad) {
    ui.message = bad;
    render();
    return;
  }
  ui.busy = true;
  ui.message = ui.registering ? '注册中…' : '登录中…';
  render();
  let err = null;
  if (ui.registering) {
    err = await account.register(name, pwd, invite);
    if (!err) {
      ui.message = '注册成功，自动登录…';
      render();
    }
  }
  if (!err) err = await account.login(name, pwd);
  ui.busy = false;
  ui.message = err ?? '';
  if (!err) {
    ui.registering = false;
    ui.form.pwd = '';
    await refreshDevices();
    startRefresh();
  }
  render();
}

function devicesCard() {
  const list = ui.devices.length
    ? h('ul', { class: 'devices', id: 'devices' }, ui.devices.map(deviceRow))
    : h('p', { class: 'hint', id: 'devices', text: '账号下还没有其他设备：在另一台电脑登录同一账号即可互连' });
  return h('section', { class: 'card' },
    h('div', { class: 'row spread' },
      h('h2', { text: '我的设备（登录同一账号免密互连）' }),
      h('span', { class: 'user', text: account.name })),
    list,
    h('div', { class: 'row spread' },
      h('span', { class: 'hint', text: `共 ${ui.devices.length} 台设备` }),
      h('span', {},
        h('button', { type: 'button', class: 'small', id: 'refresh', text: '刷新设备列表', onclick: () => refreshDevices().then(render) }),
        h('button', { type: 'button', class: 'small', id: 'logout', text: '退出登录', onclick: logout }))),
    ui.message ? h('p', { class: 'message', text: ui.message }) : null);
}

function deviceRow(d) {
  const title = d.name || `设备 ${d.id}`;
  const detail = `${d.id} · ${d.online ? '在线' : '离线'}${d.ver ? ` · v${d.ver}` : ''}`;
  const actions = d.online
    ? [h('button', { class: 'small', dataset: { device: d.id, action: 'control' }, text: '控制', onclick: () => connectDevice(d, false) }),
      h('button', { class: 'small', dataset: { device: d.id, action: 'files' }, text: '传文件', onclick: () => connectDevice(d, true) })]
    : [h('span', { class: 'hint', text: '离线' })];
  return h('li', { class: d.online ? 'online' : 'offline' },
    h('span', { class: 'dot' }),
    h('span', { class: 'device' }, h('strong', { text: title }), h('small', { text: detail })),
    h('span', { class: 'actions' }, actions));
}

function manualCard() {
  const id = field('id', { id: 'remote-id', placeholder: '对方设备 ID（6 位）', autocomplete: 'off' });
  const pwd = field('remotePwd', { id: 'remote-pwd', type: 'password', placeholder: '临时密码或安全密码', autocomplete: 'off' });
  const go = h('button', { class: 'primary', id: 'connect', text: ui.connecting ? '连接中…' : '连接', disabled: ui.connecting });
  return h('form', { class: 'card', onsubmit: (e) => {
    e.preventDefault();
    connectById(id.value, pwd.value, false);
  } },
  h('h2', { text: '手动连接（ID + 密码）' }), id, pwd, go, statusLine(),
  h('p', { class: 'hint', text: '提示：登录同账号后可在上方设备列表一键免密连接。' }));
}

async function refreshDevices() {
  const r = await account.devices();
  if (r.expired) {
    stopRefresh();
    ui.devices = [];
    ui.message = '登录已过期，请重新登录';
  } else if (r.devices) {
    ui.devices = r.devices;
  }
}

function startRefresh() {
  stopRefresh();
  refreshTimer = setInterval(async () => {
    if (!account.token) return;
    await refreshDevices();
    render();
  }, REFRESH_MS);
}

function stopRefresh() {
  if (refreshTimer !== null) clearInterval(refreshTimer);
  refreshTimer = null;
}

function logout() {
  account.logout();
  stopRefresh();
  ui.devices = [];
  ui.message = '';
  render();
}

// ---- connecting ----

function trim(s) {
  return String(s).replace(/^[ \t]+|[ \t]+$/g, '');
}

// The STUN server beside the signaling server (they share one host); a direct-LAN host needs none.
function iceServers() {
  if (site === 'direct') return [];
  const hostName = location.hostname.includes(':') ? `[${location.hostname}]` : location.hostname;
  return [{ urls: `stun:${hostName}:3478` }];
}

function connectById(idText, pwdText, filesOnly) {
  if (ui.session || ui.connecting) {
    setStatus('已有会话进行中，请先断开');
    return;
  }
  const id = trim(idText);
  const pwd = trim(pwdText);
  if (!id || (!pwd && !account.token)) {
    setStatus('请输入设备 ID 和密码（登录同账号后可免密）');
    return;
  }
  start({ mode: 'server', to: id, pwd, token: account.token, video: !filesOnly }, `设备 ${id}`, `连接设备 ${id} …`);
}

function connectDevice(d, filesOnly) {
  connectById(d.id, '', filesOnly);
}

function connectDirect(pwdText) {
  if (ui.session || ui.connecting) return;
  start({ mode: 'direct', pwd: pwdText, video: true }, location.host, `连接 ${location.host} …`);
}

async function start(opts, label, connectingText) {
  ui.connecting = true;
  render();
  setStatus(connectingText);
  const view = opts.video ? sessionView(label) : null;
  const s = new Session({ url: socketUrl(location), iceServers: iceServers(), ...opts }, view ? view.handlers : filesHandlers());
  try {
    await s.connect();
  } catch (e) {
    ui.connecting = false;
    render();
    setStatus(`连接失败：${e.message}`);
    return;
  }
  ui.connecting = false;
  ui.session = { s, label, filesOnly: !opts.video, view, sender: new FileSender(s.channel) };
  if (view) {
    root.replaceChildren(view.el);
    view.start();
  } else {
    render();
  }
  setStatus(opts.video ? `已连接 ${label}` : '已连接（仅文件通道）');
  document.title = `远程控制 · ${label}`;
  startClipboardSync();
  startStats();
}

// Ends the session here (the disconnect button) or after the host left (reason given).
function endSession(reason) {
  const cur = ui.session;
  if (!cur) return;
  ui.session = null;
  cur.s.close();
  cur.view?.stop();
  stopClipboardSync();
  stopStats();
  if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
  document.title = TITLE;
  render();
  setStatus(reason ?? '未连接');
}

// ---- what every session does: messages, files, clipboard, statistics ----

let lastClipText = null;
let clipTimer = null;
let statsTimer = null;
const receiver = new FileReceiver(saveReceived, (p) => showReceive(p));

function controlMessage(msg, session) {
  const cur = ui.session;
  switch (msg.kind) {
    case 'accepted':
      cur?.sender.accepted();
      break;
    case 'clip':
      if (msg.text === lastClipText) break;
      lastClipText = msg.text;
      navigator.clipboard?.writeText(msg.text).catch(() => {});
      setStatus(`收到剪贴板：${firstChars(msg.text, 20)}…`);
      break;
    case 'offer':
      receiver.offer(msg.name, msg.size);
      // To the session the offer came on: a host may offer at once, before the page has
      // taken the session as its current one.
      session.send(fileAcceptText);
      break;
    case 'end':
      receiver.end();
      break;
    case 'done':
      // The host stored a file this page sent; the send queue reports it.
      break;
    default:
      break;
  }
}

function filesHandlers() {
  return {
    control: controlMessage,
    binary: (data) => receiver.chunk(data),
    end: (reason) => endSession(reason),
  };
}

function saveReceived({ name, blob }) {
  const url = URL.createObjectURL(blob);
  const a = h('a', { href: url, download: `zarvo-${name}` });
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
  showReceive(null);
  setStatus(`已接收文件 ${name}`);
}

function showReceive(p) {
  const el = document.getElementById('receive');
  if (!el) return;
  if (!p) {
    el.hidden = true;
    return;
  }
  el.hidden = false;
  el.textContent = `接收中 · ${p.name} · ${fileSize(p.received)} / ${fileSize(p.size)}`;
}

// The clipboard both ways, as the desktop application keeps it: the local clipboard is read once
// a second while the page has the focus (browsers allow nothing else) and sent when it changed.
function startClipboardSync() {
  stopClipboardSync();
  clipTimer = setInterval(async () => {
    const cur = ui.session;
    if (!cur || !document.hasFocus() || !navigator.clipboard?.readText) return;
    let text;
    try {
      text = await navigator.clipboard.readText();
    } catch {
      return; // not granted (yet)
    }
    if (!text || text === lastClipText || ui.session !== cur) return;
    if (cur.s.send(clipText(text))) lastClipText = text;
  }, 1000);
}

function stopClipboardSync() {
  if (clipTimer !== null) clearInterval(clipTimer);
  clipTimer = null;
}

function startStats() {
  stopStats();
  statsTimer = setInterval(() => {
    const cur = ui.session;
    if (!cur) return;
    cur.view?.tick(cur.s.rttMs);
  }, 1000);
}

function stopStats() {
  if (statsTimer !== null) clearInterval(statsTimer);
  statsTimer = null;
}

// ---- sending files (one at a time, a queue behind it) ----

const sendQueue = [];
let sending = false;

function sendFiles(files) {
  const cur = ui.session;
  if (!cur || !files.length) return;
  sendQueue.push(...files);
  if (!sending) runQueue(cur);
}

async function runQueue(cur) {
  sending = true;
  const total = sendQueue.length;
  setStatus(total < 2 ? '发送文件中…' : `发送 ${total} 个文件…`);
  let sent = 0;
  let index = 0;
  let failed = null;
  while (sendQueue.length && ui.session === cur) {
    const file = sendQueue.shift();
    index += 1;
    const count = index + sendQueue.length;
    let last = { t: performance.now(), sent: 0 };
    let speed = 0;
    try {
      await cur.sender.send(file, (done, size) => {
        const now = performance.now();
        if (now - last.t > 250) {
          speed = ((done - last.sent) * 1000) / (now - last.t);
          last = { t: now, sent: done };
        }
        showTransfer({ name: file.name, index, count, sent: done, total: size, speed });
      });
      sent += 1;
    } catch (e) {
      failed = file.name;
      setStatus(`发送失败：${file.name}（${e.message}）`);
      sendQueue.length = 0;
    }
  }
  showTransfer(null);
  sending = false;
  if (!failed && ui.session === cur) setStatus(sent < 2 ? '文件已发送' : `已发送 ${sent} 个文件`);
}

function showTransfer(t) {
  const el = document.getElementById('transfer');
  if (!el) return;
  if (!t) {
    el.hidden = true;
    return;
  }
  el.hidden = false;
  el.querySelector('.title').textContent = `发送中 · ${t.name}`;
  el.querySelector('.index').textContent = t.count < 2 ? '' : `第 ${t.index}/${t.count} 个`;
  el.querySelector('progress').max = Math.max(1, t.total);
  el.querySelector('progress').value = t.sent;
  el.querySelector('.sizes').textContent = `${fileSize(t.sent)} / ${fileSize(t.total)} · ${(t.speed / 1048576).toFixed(1)} MB/s`;
}

function transferPanel() {
  return h('div', { class: 'transfer', id: 'transfer', hidden: true },
    h('div', { class: 'row spread' }, h('span', { class: 'title' }), h('span', { class: 'index' })),
    h('progress', { max: 1, value: 0 }),
    h('span', { class: 'sizes' }));
}

function filePicker() {
  const input = h('input', { type: 'file', multiple: true, id: 'file-input', hidden: true, onchange: () => {
    sendFiles([...input.files]);
    input.value = '';
  } });
  return input;
}

// ---- the files-only session ----

function filesView() {
  const picker = filePicker();
  return h('div', { class: 'start' }, brand(),
    h('section', { class: 'card' },
      h('h2', { text: `文件通道已建立 · ${ui.session.label}` }),
      h('p', { class: 'hint', text: '文件通道不传输画面，选择文件后直接推送到对方下载目录。' }),
      h('div', { class: 'row' },
        h('button', { class: 'primary', id: 'send-files', text: '发送文件…', onclick: () => picker.click() }),
        h('button', { id: 'disconnect', text: '断开', onclick: () => endSession() })),
      picker, transferPanel(), h('p', { class: 'receive', id: 'receive', hidden: true }), statusLine()));
}

// ---- the session view ----

function sessionView(label) {
  const video = h('video', { id: 'video', autoplay: true, playsinline: true });
  video.muted = true;
  const stage = h('div', { class: 'stage', id: 'stage', tabindex: '0' }, video);
  const rtt = h('span', { class: 'rtt', id: 'rtt', text: '0ms' });
  const fps = h('span', { class: 'fps', id: 'fps', text: '0fps' });
  let quality = null;

  const menu = (id, iconName, title, entries, pick) => {
    const list = h('div', { class: 'menu', id: `${id}-menu`, hidden: true });
    const fill = () => list.replaceChildren(...entries.map((e, i) => h('button', {
      type: 'button', dataset: { index: String(i) }, class: e.checked?.() ? 'checked' : null, text: e.text, onclick: () => {
        list.hidden = true;
        pick(e);
        stage.focus();
      } })));
    const btn = h('button', { type: 'button', class: 'bar', id, onclick: (ev) => {
      ev.stopPropagation();
      const open = list.hidden;
      for (const m of document.querySelectorAll('.menu')) m.hidden = true;
      fill();
      list.hidden = !open;
    } }, icon(iconName), title);
    return h('span', { class: 'menu-anchor' }, btn, list);
  };
  const qualityEntries = QUALITIES.map((q) => ({ ...q, checked: () => quality === q.w }));
  const picker = filePicker();
  const bar = h('div', { class: 'toolbar', id: 'toolbar' },
    h('span', { class: 'label', id: 'session-label', text: `远程 · ${label}` }), rtt, fps, h('span', { class: 'divider' }),
    menu('quality', 'quality', '画质', qualityEntries, (q) => {
      quality = q.w;
      send(qualityText(q.w));
    }),
    menu('combo', 'keyboard', '组合键', COMBOS, (c) => sendCombo(c.kc, c.f)),
    h('button', { type: 'button', class: 'bar', id: 'fullscreen', onclick: toggleFullScreen }, icon('full'), '全屏'),
    h('button', { type: 'button', class: 'bar', id: 'send-files', onclick: () => picker.click() }, icon('folder'), '发文件'),
    h('button', { type: 'button', class: 'bar danger', id: 'disconnect', onclick: () => endSession() }, icon('close'), '断开'));
  const el = h('div', { class: 'session', id: 'session' }, stage, bar, picker, transferPanel(),
    h('p', { class: 'receive', id: 'receive', hidden: true }), h('p', { class: 'toast', dataset: { role: 'status' } }));

  const keys = new KeyTranslator();
  const held = new Map(); // code -> mac key, keys down on the host
  let frames = 0;
  let videoCallback = null;
  const listeners = [];

  function send(text) {
    ui.session?.s.send(text);
  }
  function sendKey(kc, down, f) {
    send(keyText(kc, down, f));
  }
  function sendCombo(kc, f) {
    sendKey(kc, true, f);
    setTimeout(() => sendKey(kc, false, f), 50);
  }

  function mouse(e, action, button) {
    const r = stage.getBoundingClientRect();
    const p = pointerFraction(r.width, r.height, video.videoWidth, video.videoHeight, e.clientX - r.left, e.clientY - r.top);
    send(mouseText(p.x, p.y, action, button));
  }

  function on(target, type, fn, opts) {
    target.addEventListener(type, fn, opts);
    listeners.push(() => target.removeEventListener(type, fn, opts));
  }

  function menuOpen() {
    return [...document.querySelectorAll('.menu')].some((m) => !m.hidden);
  }

  function releaseHeld() {
    for (const kc of held.values()) sendKey(kc, false, 0);
    held.clear();
  }

  function countFrame() {
    frames += 1;
    videoCallback = video.requestVideoFrameCallback(countFrame);
  }

  return {
    el,
    handlers: {
      track: (stream) => {
        video.srcObject = stream;
        video.play().catch(() => {});
      },
      control: controlMessage,
      binary: (data) => receiver.chunk(data),
      end: (reason) => endSession(reason),
    },
    start() {
      on(stage, 'pointermove', (e) => {
        for (const ev of e.getCoalescedEvents?.() ?? [e]) mouse(ev, 'move', 0);
      });
      on(stage, 'pointerdown', (e) => {
        stage.focus();
        stage.setPointerCapture(e.pointerId);
        mouse(e, 'down', buttonNumber(e.button));
        e.preventDefault();
      });
      on(stage, 'pointerup', (e) => {
        mouse(e, 'up', buttonNumber(e.button));
        e.preventDefault();
      });
      on(stage, 'contextmenu', (e) => e.preventDefault());
      on(stage, 'auxclick', (e) => e.preventDefault());
      on(stage, 'wheel', (e) => {
        const d = wheelDeltas(e.deltaX, e.deltaY, e.deltaMode, stage.clientHeight);
        send(scrollText(d.dx, d.dy));
        e.preventDefault();
      }, { passive: false });
      on(stage, 'dragover', (e) => e.preventDefault());
      on(stage, 'drop', (e) => {
        e.preventDefault();
        sendFiles([...(e.dataTransfer?.files ?? [])]);
      });
      on(window, 'keydown', (e) => {
        if (menuOpen() || e.target instanceof HTMLInputElement) return;
        const k = keys.translate(e, true);
        if (!k) return;
        e.preventDefault();
        if (k.down) held.set(e.code, k.kc);
        else held.delete(e.code);
        sendKey(k.kc, k.down, k.f);
      });
      on(window, 'keyup', (e) => {
        if (e.target instanceof HTMLInputElement) return;
        const k = keys.translate(e, false);
        if (!k) return;
        e.preventDefault();
        held.delete(e.code);
        sendKey(k.kc, k.down, k.f);
      });
      // Keys still down when the page loses the focus would stay down on the host.
      on(window, 'blur', releaseHeld);
      on(document, 'click', () => {
        for (const m of document.querySelectorAll('.menu')) m.hidden = true;
      });
      on(document, 'fullscreenchange', () => {
        if (!document.fullscreenElement) navigator.keyboard?.unlock?.();
      });
      if (video.requestVideoFrameCallback) videoCallback = video.requestVideoFrameCallback(countFrame);
      stage.focus();
    },
    tick(rttMs) {
      rtt.textContent = `${Math.trunc(Number.isFinite(rttMs) ? rttMs : 0)}ms`;
      fps.textContent = `${frames}fps`;
      frames = 0;
    },
    stop() {
      releaseHeld();
      for (const off of listeners.splice(0)) off();
      if (videoCallback !== null) video.cancelVideoFrameCallback?.(videoCallback);
      video.srcObject = null;
    },
  };
}

async function toggleFullScreen() {
  if (document.fullscreenElement) {
    await document.exitFullscreen().catch(() => {});
    return;
  }
  const el = document.getElementById('session');
  if (!el) return;
  try {
    await el.requestFullscreen({ navigationUI: 'hide' });
    // In full screen the browser lets the page have the keys it would otherwise keep (Esc held
    // down leaves full screen).
    await navigator.keyboard?.lock?.();
  } catch {
    // refused: stays in the window
  }
}

// ---- start ----

if (site === 'server' && account.token) {
  refreshDevices().then(render);
  startRefresh();
}
render();
