// Files over a data channel: chunking, acceptance, flow control, disconnects; and the receiving
// side's assembly of what the host sends.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import * as f from '../src/files.js';

// A data channel that records what is sent and drains its queue when told to.
class FakeChannel extends EventTarget {
  constructor() {
    super();
    this.readyState = 'open';
    this.bufferedAmount = 0;
    this.bufferedAmountLowThreshold = 0;
    this.sent = [];
    this.onText = () => {};
    this.autoDrain = false; // sends leave nothing queued
  }
  send(data) {
    if (this.readyState !== 'open') throw new Error('InvalidStateError');
    if (typeof data === 'string') {
      this.sent.push(data);
      this.onText(data);
    } else {
      this.sent.push(new Uint8Array(data.buffer, data.byteOffset, data.byteLength).slice());
      if (!this.autoDrain) this.bufferedAmount += data.byteLength;
    }
  }
  drain() {
    this.bufferedAmount = 0;
    this.dispatchEvent(new Event('bufferedamountlow'));
  }
  close() {
    this.readyState = 'closed';
    this.dispatchEvent(new Event('close'));
  }
}

function bytes(n, seed = 7) {
  const b = new Uint8Array(n);
  let x = seed;
  for (let i = 0; i < n; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    b[i] = x >>> 16;
  }
  return b;
}

const file = (data, name) => new File([data], name);

function concat(parts) {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

test('chunk boundaries and the order of offer, chunks and end', async () => {
  for (const size of [0, 1, 13999, 14000, 14001, 28000, 64 * 14000 + 5]) {
    const ch = new FakeChannel();
    ch.autoDrain = true;
    const sender = new f.FileSender(ch);
    ch.onText = (t) => { if (t.includes('"offer"')) queueMicrotask(() => sender.accepted()); };
    const data = bytes(size);
    const progress = [];
    await sender.send(file(data, 'd.bin'), (sent, total) => progress.push([sent, total]));
    assert.equal(ch.sent[0], `{"a":"offer","name":"d.bin","size":${size},"t":"fx"}`);
    assert.equal(ch.sent.at(-1), '{"t":"fx","a":"end"}');
    const chunks = ch.sent.slice(1, -1);
    assert.equal(chunks.length, Math.ceil(size / f.CHUNK_SIZE), `size ${size}`);
    assert.ok(chunks.every((c, i) => c.length === (i < chunks.length - 1 ? f.CHUNK_SIZE : size - i * f.CHUNK_SIZE)));
    assert.deepEqual(concat(chunks), data);
    assert.deepEqual(progress.at(-1), [size, size]);
  }
});

test('no acceptance within 5 s: nothing but the offer is sent', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const ch = new FakeChannel();
  const sender = new f.FileSender(ch);
  const sending = sender.send(file(bytes(100), 'x'));
  t.mock.timers.tick(f.ACCEPT_TIMEOUT_MS - 1);
  await Promise.resolve();
  assert.equal(ch.sent.length, 1);
  t.mock.timers.tick(1);
  await assert.rejects(sending, { message: '对方未接受文件' });
  assert.equal(ch.sent.length, 1);
  // A late acceptance changes nothing.
  sender.accepted();
});

test('flow control waits for the channel to drain; a close fails the transfer', async () => {
  const ch = new FakeChannel();
  const sender = new f.FileSender(ch);
  assert.equal(ch.bufferedAmountLowThreshold, f.LOW_WATER);
  ch.onText = (t) => { if (t.includes('"offer"')) queueMicrotask(() => sender.accepted()); };
  const size = 100 * f.CHUNK_SIZE;
  const sending = sender.send(file(bytes(size), 'big'));
  for (let i = 0; i < 20; i++) await new Promise((r) => setImmediate(r));
  const queued = ch.sent.length - 1;
  // It stopped at the high mark: no more than one chunk beyond it.
  assert.ok(queued * f.CHUNK_SIZE > f.HIGH_WATER && (queued - 1) * f.CHUNK_SIZE <= f.HIGH_WATER, `queued ${queued}`);
  ch.drain();
  for (let i = 0; i < 20; i++) await new Promise((r) => setImmediate(r));
  assert.ok(ch.sent.length - 1 > queued);
  ch.close();
  await assert.rejects(sending, { message: '连接已断开' });
  assert.notEqual(ch.sent.at(-1), '{"t":"fx","a":"end"}');
});

test('a closed channel fails at once', async () => {
  const ch = new FakeChannel();
  ch.readyState = 'closed';
  await assert.rejects(new f.FileSender(ch).send(file(bytes(5), 'x')), { message: '连接已断开' });
});

test('receiving: complete by byte count, replaced offers, stray chunks', () => {
  const got = [];
  const r = new f.FileReceiver((x) => got.push(x));
  r.chunk(bytes(10)); // before any offer: dropped
  r.offer('a.bin', 1000);
  r.chunk(bytes(600, 1));
  assert.equal(got.length, 0);
  r.chunk(bytes(600, 2)); // more than offered: the excess is not part of the file
  assert.equal(got.length, 1);
  assert.equal(got[0].name, 'a.bin');
  assert.equal(got[0].blob.size, 1000);
  r.chunk(bytes(5)); // after completion, without an offer: dropped
  r.end(); // the host's end message: nothing more
  assert.equal(got.length, 1);

  r.offer('old', 100);
  r.chunk(bytes(50));
  r.offer('new', 3); // replaces the unfinished one
  r.chunk(new Uint8Array([1, 2, 3]).buffer);
  assert.deepEqual(got.map((x) => [x.name, x.size]), [['a.bin', 1000], ['new', 3]]);

  r.offer('empty', 0);
  r.chunk(new ArrayBuffer(0));
  assert.equal(got.length, 2);
  r.end(); // a file of 0 bytes is complete at its end message
  assert.deepEqual(got.map((x) => x.name), ['a.bin', 'new', 'empty']);
});

test('received bytes are the sent bytes', async () => {
  const data = bytes(3 * f.CHUNK_SIZE + 17, 3);
  const ch = new FakeChannel();
  ch.autoDrain = true;
  const sender = new f.FileSender(ch);
  ch.onText = (t) => { if (t.includes('"offer"')) queueMicrotask(() => sender.accepted()); };
  await sender.send(file(data, 'round.bin'));
  let out = null;
  const r = new f.FileReceiver((x) => { out = x; });
  r.offer('round.bin', data.length);
  for (const m of ch.sent.slice(1, -1)) r.chunk(m);
  assert.deepEqual(new Uint8Array(await out.blob.arrayBuffer()), data);
});
