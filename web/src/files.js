// Files over the "ctl" data channel, both ways: an offer, the other side's acceptance, the bytes
// as binary messages of at most 14000 bytes, an end message.
import { fileEndText, fileOfferText } from './protocol.js';

export const CHUNK_SIZE = 14000;
export const ACCEPT_TIMEOUT_MS = 5000;
// Flow control: the channel's queue is kept between these marks. Input and pings share the
// channel and wait behind whatever is queued, so the high mark is kept small: at the tens of
// MB/s a local connection carries it is a few milliseconds of data.
export const HIGH_WATER = 256 * 1024;
export const LOW_WATER = 64 * 1024;
// The file is read in blocks of this many chunks.
const CHUNKS_PER_READ = 64;

export const TEXT_NOT_ACCEPTED = '对方未接受文件';
export const TEXT_DISCONNECTED = '连接已断开';

// Sends one file at a time over a data channel (an RTCDataChannel or anything with its send,
// readyState, bufferedAmount, bufferedAmountLowThreshold and events).
export class FileSender {
  constructor(channel) {
    this.channel = channel;
    this.onAccepted = null; // set while an offer waits
    channel.bufferedAmountLowThreshold = LOW_WATER;
  }

  // The host's acceptance ({"t":"fx","a":"ok"}) arrived.
  accepted() {
    if (this.onAccepted) this.onAccepted();
  }

  // Sends `file` (a Blob with a name); progress(sent, total) after every block handed to the
  // channel. Resolves when the end message is queued; rejects with an Error whose message is the
  // text to show.
  async send(file, progress = () => {}) {
    const ch = this.channel;
    const name = file.name || 'file';
    const size = file.size;
    this.#ensureOpen();
    const accepted = new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.onAccepted = null;
        reject(new Error(TEXT_NOT_ACCEPTED));
      }, ACCEPT_TIMEOUT_MS);
      this.onAccepted = () => {
        clearTimeout(timer);
        this.onAccepted = null;
        resolve();
      };
    });
    ch.send(fileOfferText(name, size));
    await accepted;
    progress(0, size);
    let sent = 0;
    while (sent < size) {
      const block = new Uint8Array(
        await file.slice(sent, Math.min(size, sent + CHUNK_SIZE * CHUNKS_PER_READ)).arrayBuffer(),
      );
      for (let at = 0; at < block.length; at += CHUNK_SIZE) {
        await this.#room();
        // A copy of its own per message: the channel may keep the buffer until it is sent.
        ch.send(block.slice(at, Math.min(block.length, at + CHUNK_SIZE)));
      }
      sent += block.length;
      progress(sent, size);
    }
    this.#ensureOpen();
    ch.send(fileEndText);
  }

  #ensureOpen() {
    if (this.channel.readyState !== 'open') throw new Error(TEXT_DISCONNECTED);
  }

  // Waits until the channel's queue is below the high mark; fails when the channel closes.
  async #room() {
    const ch = this.channel;
    this.#ensureOpen();
    if (ch.bufferedAmount <= HIGH_WATER) return;
    await new Promise((resolve, reject) => {
      const done = () => {
        ch.removeEventListener('bufferedamountlow', done);
        ch.removeEventListener('close', done);
        if (ch.readyState === 'open') resolve();
        else reject(new Error(TEXT_DISCONNECTED));
      };
      ch.addEventListener('bufferedamountlow', done);
      ch.addEventListener('close', done);
    });
  }
}

// Receives the files the host offers: collects the chunks of the latest offer and hands over the
// whole file once the offered number of bytes has arrived (a file of 0 bytes at the end message).
// A new offer replaces an unfinished one; chunks without an offer are dropped.
export class FileReceiver {
  // done({name, size, blob}) for every complete file; progress({name, received, size}).
  constructor(done, progress = () => {}) {
    this.done = done;
    this.progress = progress;
    this.current = null;
  }

  offer(name, size) {
    this.current = { name, size, received: 0, parts: [] };
    this.progress({ name, received: 0, size });
  }

  // One binary message (an ArrayBuffer or a view).
  chunk(data) {
    const c = this.current;
    if (!c) return;
    const bytes = data instanceof ArrayBuffer ? new Uint8Array(data) : data;
    const room = c.size - c.received;
    const take = bytes.byteLength > room ? bytes.subarray(0, room) : bytes;
    if (take.byteLength > 0) {
      c.parts.push(take);
      c.received += take.byteLength;
      this.progress({ name: c.name, received: c.received, size: c.size });
    }
    if (c.received >= c.size && c.size > 0) this.#finish();
  }

  // The sender's end message.
  end() {
    const c = this.current;
    if (c && c.received === c.size) this.#finish();
  }

  #finish() {
    const c = this.current;
    this.current = null;
    this.done({ name: c.name, size: c.size, blob: new Blob(c.parts) });
  }
}
