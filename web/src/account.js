// The account API of the page's own server: login, registration with an invitation code, the
// account's devices. The same requests and texts as the desktop application.

export const REQUEST_LIMIT_MS = 8000;
export const REFRESH_MS = 15000;

export const TEXT_TOO_SHORT = '用户名 ≥3 位、密码 ≥6 位';
export const TEXT_NO_INVITE = '请输入邀请码';
export const TEXT_EXPIRED = '登录已过期，请重新登录';

// Spaces and tabs at both ends, nothing else (the password is never trimmed).
export function trimBlank(s) {
  return String(s).replace(/^[ \t]+|[ \t]+$/g, '');
}

// The error text of a login or registration form, or null when it may be sent.
export function checkForm(name, pwd, invite, registering) {
  if ([...trimBlank(name)].length < 3 || [...String(pwd)].length < 6) return TEXT_TOO_SHORT;
  if (registering && trimBlank(invite) === '') return TEXT_NO_INVITE;
  return null;
}

// The text of a refused or failed request: the server's "error", else the status.
export function failureText(status, body) {
  if (body && typeof body.error === 'string') return body.error;
  return `请求失败（${status}）`;
}

function readDevice(o) {
  const s = (v) => (typeof v === 'string' ? v : '');
  return {
    id: s(o.id),
    name: s(o.name),
    plat: s(o.plat),
    ver: s(o.ver),
    online: o.online === true,
    lastSeen: typeof o.last_seen === 'number' ? o.last_seen : 0,
  };
}

// The device list of a 200 answer: online devices first, then by name; equal ones keep the
// server's order. null when the body is not such a list.
export function readDevices(body) {
  if (!body || !Array.isArray(body.devices)) return null;
  if (!body.devices.every((d) => d !== null && typeof d === 'object' && !Array.isArray(d))) return null;
  const list = body.devices.map(readDevice);
  return list
    .map((d, i) => ({ d, i }))
    .sort((a, b) => {
      if (a.d.online !== b.d.online) return a.d.online ? -1 : 1;
      if (a.d.name !== b.d.name) return a.d.name < b.d.name ? -1 : 1;
      return a.i - b.i;
    })
    .map((x) => x.d);
}

// One request: {status, body}; status 0 when no HTTP answer came (network error or time limit).
export async function request(fetchFn, method, path, { body, token } = {}) {
  const headers = {};
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  if (token) headers.Authorization = `Bearer ${token}`;
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), REQUEST_LIMIT_MS);
  try {
    const res = await fetchFn(path, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
      cache: 'no-store',
      credentials: 'omit',
      signal: abort.signal,
    });
    let parsed = null;
    try {
      const v = await res.json();
      if (v !== null && typeof v === 'object' && !Array.isArray(v)) parsed = v;
    } catch {
      // not JSON: only the status counts
    }
    return { status: res.status, body: parsed };
  } catch {
    return { status: 0, body: null };
  } finally {
    clearTimeout(timer);
  }
}

// The login kept for this browser tab: the token lives in the tab's session storage (gone when
// the tab closes), never in storage that outlives it.
export class Account {
  constructor(fetchFn, storage) {
    this.fetch = fetchFn;
    this.storage = storage;
  }

  get token() {
    return this.storage?.getItem('zarvo_token') ?? '';
  }
  get name() {
    return this.storage?.getItem('zarvo_name') ?? '';
  }

  // Resolves to null on success, else the text to show.
  async login(name, pwd) {
    const r = await request(this.fetch, 'POST', '/api/user/login', {
      body: { name: trimBlank(name), password: String(pwd) },
    });
    if (r.status !== 200) return failureText(r.status, r.body);
    const s = (v) => (typeof v === 'string' ? v : '');
    this.storage?.setItem('zarvo_token', s(r.body?.token));
    this.storage?.setItem('zarvo_name', s(r.body?.name));
    return null;
  }

  async register(name, pwd, invite) {
    const r = await request(this.fetch, 'POST', '/api/user/register', {
      body: { name: trimBlank(name), password: String(pwd), invite: trimBlank(invite) },
    });
    return r.status === 200 ? null : failureText(r.status, r.body);
  }

  logout() {
    this.storage?.removeItem('zarvo_token');
    this.storage?.removeItem('zarvo_name');
  }

  // {devices} on success, {expired: true} when the token is no longer valid (the login is then
  // forgotten), {} for any other failure (the caller keeps its list).
  async devices() {
    const token = this.token;
    if (!token) return {};
    const r = await request(this.fetch, 'GET', '/api/user/devices', { token });
    if (r.status === 401) {
      this.logout();
      return { expired: true };
    }
    if (r.status !== 200) return {};
    const devices = readDevices(r.body);
    return devices ? { devices } : {};
  }
}
