// The texts the page writes must be the native controller's, byte for byte; the readers must
// take whatever a server or host sends without throwing.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import * as p from '../src/protocol.js';

test('fractions are written as the native view writes them', () => {
  const cases = [
    [0, '0.0'], [-0, '-0.0'], [1, '1.0'], [0.5, '0.5'], [0.1 + 0.2, '0.30000000000000004'],
    [1e-7, '1e-7'], [123, '123.0'], [-2.5, '-2.5'], [NaN, '0.0'], [Infinity, '0.0'],
    [-Infinity, '0.0'],
  ];
  for (const [v, text] of cases) assert.equal(p.fractionText(v), text, String(v));
  // Whatever is written reads back to the same number.
  for (const v of [0.1, 1 / 3, 2 / 3, 0.999999999, 5e-324]) {
    assert.equal(JSON.parse(p.fractionText(v)), v);
  }
});

test('input messages: members in the fixed order, no spaces', () => {
  const cases = [
    [p.mouseText(0, 0, 'down', 0), '{"t":"m","x":0.0,"y":0.0,"a":"down","b":0}'],
    [p.mouseText(1, 0.25, 'up', 2), '{"t":"m","x":1.0,"y":0.25,"a":"up","b":2}'],
    [p.mouseText(0.5, 0.5, 'move', 0), '{"t":"m","x":0.5,"y":0.5,"a":"move","b":0}'],
    [p.scrollText(-0, -30), '{"t":"s","dx":-0.0,"dy":-30.0}'],
    [p.scrollText(12.5, 0), '{"t":"s","dx":12.5,"dy":0.0}'],
    [p.keyText(56, true, 131072), '{"t":"mk","kc":56,"down":true,"f":131072}'],
    [p.keyText(0, false, 0), '{"t":"mk","kc":0,"down":false,"f":0}'],
    [p.qualityText(1600), '{"t":"quality","w":1600}'],
    [p.pingText(1700000000123.25), '{"t":"p","ts":1700000000123.25}'],
    [p.pingText(1), '{"t":"p","ts":1}'],
    [p.fileOfferText('a.txt', 14001), '{"a":"offer","name":"a.txt","size":14001,"t":"fx"}'],
    [p.fileEndText, '{"t":"fx","a":"end"}'],
    [p.fileAcceptText, '{"a":"ok","t":"fx"}'],
    [p.keyFrameText, '{"t":"kf"}'],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
});

test('numbers the host reads as unsigned are never negative, fractional or out of range', () => {
  assert.equal(p.keyText(70000, true, -5), '{"t":"mk","kc":65535,"down":true,"f":0}');
  assert.equal(p.keyText(12.7, true, 2 ** 40), '{"t":"mk","kc":12,"down":true,"f":4294967295}');
  assert.equal(p.qualityText(1920.5), '{"t":"quality","w":1920}');
  assert.equal(p.mouseText(0, 0, 'down', NaN), '{"t":"m","x":0.0,"y":0.0,"a":"down","b":0}');
  assert.equal(p.pingText(NaN), '{"t":"p","ts":0}');
});

test('texts with any characters stay valid JSON', () => {
  const nasty = 'quote " backslash \\ newline \n tab \t nul \u0000 emoji 😀 中文';
  assert.deepEqual(JSON.parse(p.clipText(nasty)), { t: 'clip', text: nasty });
  assert.deepEqual(JSON.parse(p.fileOfferText(nasty, 3)), { a: 'offer', name: nasty, size: 3, t: 'fx' });
  assert.deepEqual(JSON.parse(p.requestText('123456', nasty, '')), { pwd: nasty, t: 'req', to: '123456', token: '' });
});

test('signaling messages of both modes', () => {
  assert.equal(p.requestText('123456', 'pw', 'tok'), '{"pwd":"pw","t":"req","to":"123456","token":"tok"}');
  assert.equal(p.requestText('1', undefined, null), '{"pwd":"","t":"req","to":"1","token":""}');
  assert.equal(p.descriptionText('v=0\r\n'), '{"sdp":"v=0\\r\\n","t":"sdp"}');
  assert.equal(p.directOfferText('v=0', 'pw'), '{"pwd":"pw","sdp":{"sdp":"v=0","type":"offer"},"t":"sdp"}');
  assert.equal(p.directOfferText('v=0'), '{"sdp":{"sdp":"v=0","type":"offer"},"t":"sdp"}');
});

test('reading signaling frames', () => {
  const cases = [
    ['{"t":"err","e":"密码错误"}', { kind: 'err', reason: '密码错误' }],
    ['{"t":"err"}', { kind: 'err', reason: '连接被拒绝' }],
    ['{"t":"err","e":7}', { kind: 'err', reason: '连接被拒绝' }],
    ['{"id":"654321","t":"paired"}', { kind: 'paired', id: '654321' }],
    ['{"t":"paired"}', { kind: 'paired', id: '?' }],
    ['{"sdp":"v=0","t":"sdp"}', { kind: 'answer', sdp: 'v=0' }],
    ['{"sdp":{"sdp":"v=1","type":"answer"},"t":"sdp"}', { kind: 'answer', sdp: 'v=1' }],
    ['{"sdp":{"type":"answer"},"t":"sdp"}', { kind: 'answer', sdp: '' }],
    ['{"sdp":5,"t":"sdp"}', { kind: 'answer', sdp: '' }],
    ['{"t":"bye"}', { kind: 'bye' }],
    ['{"t":"reg-ok","id":"1"}', { kind: 'other' }],
    ['{}', { kind: 'other' }],
    ['not json', { kind: 'bad' }],
    ['[1,2]', { kind: 'bad' }],
    ['null', { kind: 'bad' }],
    ['"t"', { kind: 'bad' }],
    ['', { kind: 'bad' }],
  ];
  for (const [text, want] of cases) assert.deepEqual(p.readSignal(text), want, text);
  assert.deepEqual(p.readSignal(undefined), { kind: 'bad' });
});

test('reading the host\'s channel messages', () => {
  const cases = [
    ['{"t":"p","ts":1700000000123.25}', { kind: 'echo', ts: 1700000000123.25 }],
    ['{"t":"p"}', { kind: 'echo', ts: 0 }],
    ['{"t":"p","ts":"5"}', { kind: 'echo', ts: 0 }],
    ['{"t":"clip","text":"hi"}', { kind: 'clip', text: 'hi' }],
    ['{"text":"x","t":"clip"}', { kind: 'clip', text: 'x' }],
    ['{"t":"clip"}', { kind: 'other' }],
    ['{"t":"fx","a":"ok"}', { kind: 'accepted' }],
    ['{"a":"offer","name":"../../etc/passwd","size":12,"t":"fx"}', { kind: 'offer', name: 'passwd', size: 12 }],
    ['{"a":"offer","t":"fx"}', { kind: 'offer', name: 'file', size: 0 }],
    ['{"a":"offer","name":"..","size":-1,"t":"fx"}', { kind: 'offer', name: 'file', size: 0 }],
    ['{"a":"offer","name":"a","size":1.5,"t":"fx"}', { kind: 'offer', name: 'a', size: 0 }],
    ['{"a":"offer","name":"c:\\\\x\\\\y.txt","size":2,"t":"fx"}', { kind: 'offer', name: 'y.txt', size: 2 }],
    ['{"t":"fx","a":"end"}', { kind: 'end' }],
    ['{"a":"done","path":"/home/u/Downloads/zarvo-a","t":"fx"}', { kind: 'done', path: '/home/u/Downloads/zarvo-a' }],
    ['{"t":"fx","a":"what"}', { kind: 'other' }],
    ['{"t":"kf"}', { kind: 'other' }],
    ['garbage', { kind: 'other' }],
  ];
  for (const [text, want] of cases) assert.deepEqual(p.readControl(text), want, text);
});

test('file names keep their last component only', () => {
  const cases = [['a.txt', 'a.txt'], ['dir/a.txt', 'a.txt'], ['a/', 'file'], ['', 'file'], ['.', 'file'],
    ['..', 'file'], ['../..', 'file'], ['x\\..', 'file'], ['.hidden', '.hidden'], ['中文 名.txt', '中文 名.txt']];
  for (const [name, want] of cases) assert.equal(p.fileName(name), want, name);
});

test('the signaling socket is the page\'s own origin', () => {
  assert.equal(p.socketUrl({ protocol: 'http:', host: '127.0.0.1:9000' }), 'ws://127.0.0.1:9000/ws');
  assert.equal(p.socketUrl({ protocol: 'https:', host: 'remote.example:443' }), 'wss://remote.example:443/ws');
  assert.equal(p.socketUrl({ protocol: 'http:', host: '[fe80::1]:8900' }), 'ws://[fe80::1]:8900/ws');
});
