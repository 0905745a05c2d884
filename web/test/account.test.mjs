// The account API as the page speaks it: forms, answers, the device list.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import * as a from '../src/account.js';

test('the form is checked before anything is sent', () => {
  const cases = [
    // name, password, invite, registering -> text or null
    [' ab', '123456', '', false, a.TEXT_TOO_SHORT],
    ['abc', '12345', '', false, a.TEXT_TOO_SHORT],
    ['abc', '      ', '', false, null],
    ['中文名', '密码密码密码', '', false, null],
    ['abc', '123456', ' \t', true, a.TEXT_NO_INVITE],
    ['abc', '123456', 'INV', true, null],
    ['\tabc ', '123456', '', false, null],
  ];
  for (const [name, pwd, invite, reg, want] of cases) assert.equal(a.checkForm(name, pwd, invite, reg), want, JSON.stringify([name, pwd]));
});

test('failure texts', () => {
  assert.equal(a.failureText(401, { error: '用户名或密码错误' }), '用户名或密码错误');
  assert.equal(a.failureText(500, { error: 5 }), '请求失败（500）');
  assert.equal(a.failureText(0, null), '请求失败（0）');
});

test('device list: online first, then by name, stable; bad bodies are no list', () => {
  const body = { devices: [
    { id: '1', name: 'Beta', online: true },
    { id: '2', name: 'Alpha', online: false },
    { id: '3', name: 'Gamma', online: true, ver: '0.1', last_seen: 5, plat: 'mac' },
    { id: '4', name: 'Beta', online: true },
    { id: 5, name: null, online: 'yes' },
  ] };
  const list = a.readDevices(body);
  assert.deepEqual(list.map((d) => d.id), ['1', '4', '3', '', '2']);
  assert.deepEqual(list[2], { id: '3', name: 'Gamma', plat: 'mac', ver: '0.1', online: true, lastSeen: 5 });
  assert.deepEqual(list[3], { id: '', name: '', plat: '', ver: '', online: false, lastSeen: 0 });
  for (const bad of [null, {}, { devices: {} }, { devices: [1] }, { devices: [null] }, { devices: [[]] }]) {
    assert.equal(a.readDevices(bad), null, JSON.stringify(bad));
  }
  assert.deepEqual(a.readDevices({ devices: [] }), []);
});

// A fetch that answers from a table and records the requests.
function fakeFetch(answers) {
  const calls = [];
  const fn = async (path, init) => {
    calls.push({ path, ...init, body: init.body === undefined ? undefined : JSON.parse(init.body) });
    const r = answers[path];
    if (!r) throw new TypeError('network error');
    return { status: r.status, json: async () => (typeof r.body === 'string' ? JSON.parse(r.body) : r.body) };
  };
  return { fn, calls };
}

class Storage {
  constructor() { this.m = new Map(); }
  getItem(k) { return this.m.has(k) ? this.m.get(k) : null; }
  setItem(k, v) { this.m.set(k, String(v)); }
  removeItem(k) { this.m.delete(k); }
}

test('login keeps the token for the tab; refusals give the server\'s text', async () => {
  const f = fakeFetch({ '/api/user/login': { status: 200, body: { token: 'T1', name: 'alice' } } });
  const acc = new a.Account(f.fn, new Storage());
  assert.equal(await acc.login('  alice ', ' pw with spaces '), null);
  assert.deepEqual(f.calls[0].body, { name: 'alice', password: ' pw with spaces ' });
  assert.equal(f.calls[0].method, 'POST');
  assert.equal(f.calls[0].headers['Content-Type'], 'application/json');
  assert.equal(f.calls[0].credentials, 'omit');
  assert.equal(acc.token, 'T1');
  assert.equal(acc.name, 'alice');

  const refused = new a.Account(fakeFetch({ '/api/user/login': { status: 401, body: { error: '用户名或密码错误' } } }).fn, new Storage());
  assert.equal(await refused.login('alice', 'wrongpw'), '用户名或密码错误');
  assert.equal(refused.token, '');
  const html = new a.Account(fakeFetch({ '/api/user/login': { status: 502, body: '[1]' } }).fn, new Storage());
  assert.equal(await html.login('alice', 'secret'), '请求失败（502）');
  const down = new a.Account(fakeFetch({}).fn, new Storage());
  assert.equal(await down.login('alice', 'secret'), '请求失败（0）');
  // 200 without a token: logged in with an empty token, so nothing is asked for later.
  const odd = new a.Account(fakeFetch({ '/api/user/login': { status: 200, body: {} } }).fn, new Storage());
  assert.equal(await odd.login('alice', 'secret'), null);
  assert.deepEqual(await odd.devices(), {});
});

test('devices: the bearer token, an expired login, other failures keep the list', async () => {
  const s = new Storage();
  s.setItem('zarvo_token', 'T1');
  s.setItem('zarvo_name', 'alice');
  const ok = fakeFetch({ '/api/user/devices': { status: 200, body: { devices: [{ id: '1', name: 'x', online: true }] } } });
  const acc = new a.Account(ok.fn, s);
  assert.deepEqual((await acc.devices()).devices.map((d) => d.id), ['1']);
  assert.equal(ok.calls[0].headers.Authorization, 'Bearer T1');
  assert.equal(ok.calls[0].method, 'GET');

  acc.fetch = fakeFetch({ '/api/user/devices': { status: 500, body: {} } }).fn;
  assert.deepEqual(await acc.devices(), {});
  acc.fetch = fakeFetch({ '/api/user/devices': { status: 200, body: { devices: 'no' } } }).fn;
  assert.deepEqual(await acc.devices(), {});
  assert.equal(acc.token, 'T1');

  acc.fetch = fakeFetch({ '/api/user/devices': { status: 401, body: { error: a.TEXT_EXPIRED } } }).fn;
  assert.deepEqual(await acc.devices(), { expired: true });
  assert.equal(acc.token, '');
  assert.equal(acc.name, '');
});

test('registration sends the trimmed invitation code', async () => {
  const f = fakeFetch({ '/api/user/register': { status: 200, body: {} } });
  const acc = new a.Account(f.fn, new Storage());
  assert.equal(await acc.register('bob ', 'secret1', ' INV-1 '), null);
  assert.deepEqual(f.calls[0].body, { name: 'bob', password: 'secret1', invite: 'INV-1' });
  acc.fetch = fakeFetch({ '/api/user/register': { status: 400, body: { error: '邀请码无效或已被使用' } } }).fn;
  assert.equal(await acc.register('bob', 'secret1', 'x'), '邀请码无效或已被使用');
});
