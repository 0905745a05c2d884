#!/usr/bin/python3
"""A controller built on aiortc, a WebRTC stack nobody here wrote, run against our host's
direct-LAN endpoint. It makes its own offer and sends it unchanged, then goes through what a
controller does in a session and prints one JSON object with what it saw (the test that runs it
checks the values, and the host's side of each step).

usage: aiortc_peer.py PORT PASSWORD FILE_SIZE
"""
import asyncio
import json
import sys
import time

import aioice.ice
import websockets
from aiortc import RTCConfiguration, RTCPeerConnection, RTCSessionDescription

# aioice never gathers on 127.0.0.1; the test runs on loopback only, so that is the one address
# it may use. Only the choice of address changes: the offer stays aiortc's own.
aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"] if use_ipv4 else []

STEP_TIMEOUT = 20  # seconds for any one step
CHUNK = 14000


def file_bytes(size):
    return bytes((i * 7 + 3) % 251 for i in range(size))


async def offer_text(pc, pwd):
    await pc.setLocalDescription(await pc.createOffer())  # gathers every candidate first
    msg = {"t": "sdp", "sdp": {"type": "offer", "sdp": pc.localDescription.sdp}}
    if pwd is not None:
        msg["pwd"] = pwd
    return json.dumps(msg)


async def refused_reason(url):
    """Offers with a wrong password; returns the host's reason."""
    pc = RTCPeerConnection(RTCConfiguration(iceServers=[]))
    pc.createDataChannel("ctl")
    try:
        async with websockets.connect(url) as ws:
            await ws.send(await offer_text(pc, "not-the-password"))
            reply = json.loads(await asyncio.wait_for(ws.recv(), STEP_TIMEOUT))
            return reply.get("e") if reply.get("t") == "err" else "unexpected: %r" % reply
    finally:
        await pc.close()


class Video:
    """Frames of the host's track: the latest one, and arrival times."""

    def __init__(self):
        self.frames = []  # (monotonic time, width, height)
        self.latest = None
        self.changed = asyncio.Event()

    async def consume(self, track):
        while True:
            try:
                frame = await track.recv()
            except Exception:
                return
            self.frames.append((time.monotonic(), frame.width, frame.height))
            self.latest = frame
            self.changed.set()

    async def wait(self, pred):
        async def loop():
            while not (self.latest is not None and pred(self.latest)):
                self.changed.clear()
                await self.changed.wait()
        await asyncio.wait_for(loop(), STEP_TIMEOUT)
        return self.latest


def bar_centres(frame):
    """(R, G, B) at the middle of every 40-pixel bar along one row well below the time stamp."""
    rgb = frame.to_ndarray(format="rgb24")
    y = frame.height * 3 // 4
    return [[int(c) for c in rgb[y, x]] for x in range(20, frame.width - 19, 40)]


async def session(url, pwd, file_size):
    report = {}
    pc = RTCPeerConnection(RTCConfiguration(iceServers=[]))
    channel = pc.createDataChannel("ctl")
    pc.addTransceiver("video", direction="recvonly")
    video = Video()
    tasks = []

    @pc.on("track")
    def on_track(track):
        if track.kind == "video":
            tasks.append(asyncio.ensure_future(video.consume(track)))

    texts = asyncio.Queue()
    opened = asyncio.Event()
    channel.on("open", opened.set)
    channel.on("message", lambda m: texts.put_nowait(m) if isinstance(m, str) else None)

    async def next_text(pred):
        while True:
            t = await asyncio.wait_for(texts.get(), STEP_TIMEOUT)
            if pred(t):
                return t

    async with websockets.connect(url) as ws:
        await ws.send(await offer_text(pc, pwd))
        while True:
            msg = json.loads(await asyncio.wait_for(ws.recv(), STEP_TIMEOUT))
            if msg.get("t") == "err":
                report["answer_error"] = msg.get("e")
                return report
            if msg.get("t") == "sdp":
                break
        await pc.setRemoteDescription(RTCSessionDescription(**msg["sdp"]))
        await asyncio.wait_for(opened.wait(), STEP_TIMEOUT)

        # Ping: the echo carries our number back exactly.
        channel.send('{"t":"p","ts":1234.5}')
        report["ping_echo"] = await next_text(lambda t: '"p"' in t)

        # Video: size, pixel format, bar colours, and the rate over 3 seconds.
        first = await video.wait(lambda f: True)
        report["first_size"] = [first.width, first.height]
        await asyncio.sleep(1)  # past the first pictures
        frame = video.latest
        report["format"] = frame.format.name
        report["colours"] = bar_centres(frame)
        start = time.monotonic()
        await asyncio.sleep(3)
        n = sum(1 for t, _, _ in video.frames if t >= start)
        report["fps"] = n / (time.monotonic() - start)

        # Quality: a narrower limit makes the pictures narrower.
        channel.send('{"t":"quality","w":640}')
        smaller = await video.wait(lambda f: f.width == 640)
        report["quality_size"] = [smaller.width, smaller.height]

        # A file: offer, acceptance, chunks, end.
        data = file_bytes(file_size)
        channel.send(json.dumps({"a": "offer", "name": "from-aiortc.bin", "size": len(data),
                                 "t": "fx"}))
        report["file_reply"] = json.loads(await next_text(lambda t: '"fx"' in t)).get("a")
        for i in range(0, len(data), CHUNK):
            channel.send(data[i:i + CHUNK])
            while channel.bufferedAmount > 1 << 20:
                await asyncio.sleep(0.01)
        channel.send('{"t":"fx","a":"end"}')

        # The mouse: a move; the echo of the ping behind it shows the host has handled it.
        channel.send('{"t":"m","x":0.25,"y":0.75,"a":"move","b":0}')
        channel.send('{"t":"p","ts":2}')
        report["after_mouse"] = await next_text(lambda t: '"ts":2' in t)
    for t in tasks:
        t.cancel()
    await pc.close()
    return report


async def main():
    port, pwd, file_size = sys.argv[1], sys.argv[2], int(sys.argv[3])
    url = "ws://127.0.0.1:%s/ws" % port
    report = {"refused": await refused_reason(url)}
    report.update(await session(url, pwd, file_size))
    print(json.dumps(report), flush=True)


if __name__ == "__main__":
    asyncio.run(main())
