#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/<harness>/ from cases of the unit tests.

Run it again after adding a case; files are named by content, so reruns change nothing.
Crashing inputs of fixed findings are added to the corpus dirs by hand (named crash-*)."""
import hashlib
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def put(harness, data):
    if isinstance(data, str):
        data = data.encode()
    d = os.path.join(HERE, "corpus", harness)
    os.makedirs(d, exist_ok=True)
    name = hashlib.sha1(data).hexdigest()[:16]
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


EVENTS = [
    '{"t":"m","x":0.25,"y":0.5,"a":"move","b":0}', '{"a":"down","b":2,"t":"m","y":0.1,"x":0.9}',
    '{"t":"m","x":1e-05,"y":5E-1,"a":"move"}', '{"t":"m","x":0,"y":0,"a":"down","b":256}',
    '{"t":"m","x":0,"y":0,"a":"down","b":1.0}', '{"t":"s","dx":-0.0,"dy":3.5}',
    '{"t":"s","dx":1e400}', '{"t":"mk","kc":0,"down":true,"f":1179648}',
    '{"t":"mk","kc":1,"down":true,"f":18446744073709551616}', '{"t":"mk","kc":-0,"down":true}',
    '{"t":"p","ts":1702000000123.456}', '{"t":"clip","text":"剪贴板 \\"x\\"\\n"}',
    '{"t":"clip","text":"a\\u0000b"}', '{"t":"quality","w":1920}', '{"t":"quality","w":1920.5}',
    ' {"t":"kf"} ', '{"t":"kf"} x', '{"t":"fx","a":"ok"}', '{"t":"fx","a":"end"}',
    '{"t":"fx","a":"err","e":"磁盘已满"}', '{"a":"done","path":"/tmp/a.txt","t":"fx"}',
    '{"a":"offer","name":"../../etc/report.txt","size":1000,"t":"fx"}', '{"t":"p"}',
    '{"t":"clip","text":"\xed\xa0\x80"}', '{"t":"clip","text":"\\ud800"}',
]
for e in EVENTS:
    put("control_event", e)

# Host channel: lines of texts, and binary chunks (0x01 marker) after an offer.
put("host_channel", "\n".join(EVENTS[:16]))
put("host_channel", b'{"a":"offer","name":"a.txt","size":3,"t":"fx"}\n\x01abc\n{"t":"fx","a":"end"}')
put("host_channel", b'{"a":"offer","name":"one","size":10,"t":"fx"}\n\x01abcd\n'
    b'{"a":"offer","name":"two","size":2,"t":"fx"}\n\x01xy\n{"t":"fx","a":"end"}')
put("host_channel", b'\x01stray chunk\n{"t":"fx","a":"end"}\n{"t":"quality","w":8000}')
put("host_channel", b'{"a":"offer","name":"..","size":0,"t":"fx"}\n{"t":"fx","a":"end"}')

put("controller_channel", b'{"t":"clip","text":"hi"}\n{"t":"p","ts":1}\n{"t":"fx","a":"ok"}\n'
    b'{"t":"fx","a":"err","e":"no"}\n{"a":"done","path":"/x","t":"fx"}')
put("controller_channel", b'{"a":"offer","name":"x.bin","size":4,"t":"fx"}\n\x01ab\n\x01cd\n\x01ef')
put("controller_channel", b'{"a":"offer","name":"a/../b","size":0,"t":"fx"}\n{"t":"fx","a":"end"}')

SIGNALING = [
    '{"id":"123","pwd":"abc","t":"reg-ok"}', '{"id":"ctl-1","t":"paired"}', '{"e":"密码错误","t":"err"}',
    '{"t":"err","e":{"x":1}}', '{"t":"bye"}', '{"sdp":"v=0\\r\\n","t":"sdp"}',
    '{"pwd":"pw","sdp":{"sdp":"v=0\\r\\n","type":"offer"},"t":"sdp"}',
    '{"sdp":{"sdp":"v=0\\r\\n","type":"answer"},"t":"sdp"}', '{"sdp":"plain","type":"offer","t":"sdp"}',
    '{"name":"我的电脑","plat":"mac","pwd":"","spwd":"s3","t":"reg","token":"tok","uuid":"U-1","ver":"1.2.0"}',
    '{"pwd":"pw\\"","t":"req","to":"123456789","token":""}', '[1,2]', '1e999', '"\\udc00"',
]
for s in SIGNALING:
    put("signaling", s)

# Server signaling: "<conn><text>" lines, "<conn>" alone closes.
REG = '{"name":"pc","plat":"mac","pwd":"","spwd":"","t":"reg","token":"","uuid":"U-1","ver":"1.0"}'
put("server_signaling", "0" + REG + "\n1{\"pwd\":\"x\",\"t\":\"req\",\"to\":\"123456789\",\"token\":\"\"}\n"
    "1{\"sdp\":\"v=0\",\"t\":\"sdp\"}\n0{\"sdp\":\"v=0\",\"t\":\"sdp\"}\n1\n0")
put("server_signaling", "0" + REG + "\n0" + REG + "\n2{\"t\":\"req\",\"to\":\"\"}\n3not json\n2")
put("server_signaling", '0{"t":"reg","uuid":"U-2","spwd":"s3"}\n1{"t":"req","to":"000000000","pwd":"s3"}')
put("server_signaling", '0{"t":"sdp","sdp":"x"}\n0{"t":"bye"}\n0{"t":"reg"}\n0')

HTTP = [
    'POST /api/user/register HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 48\r\n\r\n'
    '{"name":"alice","password":"pw123456","invite":""}',
    'POST /api/user/login HTTP/1.1\r\nHost: x\r\nContent-Length: 38\r\n\r\n{"name":"alice","password":"pw123456"}',
    'GET /api/user/devices HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer abc\r\n\r\n',
    'GET /updates/latest.json HTTP/1.1\r\nHost: x\r\n\r\nGET /updates/z.zip HTTP/1.0\r\n\r\n',
    'GET /updates/..%2fx HTTP/1.1\r\nHost: x\r\n\r\n',
    'POST /logs/upload?v=0.1.0 HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello',
    'POST /logs/upload?v=../../x%0aaddr=1.2.3.4 HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nok',
    'POST /logs/upload?v=1 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n',
    'GET /api/nothing HTTP/1.1\r\nHost: x\r\n\r\n', 'GET /ws HTTP/1.1\r\nHost: x\r\n\r\n',
]
for h in HTTP:
    put("server_http", h)

for s in ["v=0\na=rtpmap:96 VP8/90000\na=rtpmap:102 H264/90000\n", "a=rtpmap:127 h264/90000\n",
          "a=rtpmap:300 H264/90000\na=rtpmap:98 H264/90000\n", "v=0\r\na=rtpmap:109 H264/90000\r\n",
          "a=rtpmap:", "a=rtpmap:x1 H264/90000\n", "a=rtpmap: 96 H264/90000"]:
    put("sdp", s)

for n in ["a/b/c", "dir/", "a/.", "..", ".", "", "a\0b", "\\..\\x", "名字.txt", "/", "//..//"]:
    put("file_name", n)


def packets(*ps):
    out = b""
    for seq, payload in ps:
        out += struct.pack(">HH", seq, len(payload)) + bytes(payload)
    return out


put("depacketizer", packets((1, [0x67, 1, 2]), (2, [0x68, 3]), (3, [0x65, 9, 9, 9])))
put("depacketizer", packets((1, [0x78, 0, 3, 0x67, 1, 2, 0, 2, 0x68, 3])))
put("depacketizer", packets((10, [0x7c, 0x85, 1, 2]), (11, [0x7c, 0x05, 3]), (12, [0x7c, 0x45, 4, 5])))
put("depacketizer", packets((65535, [0x7c, 0x85, 1]), (0, [0x7c, 0x45, 2])))
put("depacketizer", packets((10, [0x7c, 0x85, 1]), (12, [0x7c, 0x45, 3]), (13, [0x41, 8])))
put("depacketizer", packets((1, [0x78, 0, 9, 0x67]), (2, [0x7c]), (3, [])))

sps, pps = bytes([0x67, 1, 2, 3]), bytes([0x68, 4])
units = struct.pack(">I", 3) + bytes([0x65, 1, 2]) + struct.pack(">I", 2) + bytes([0x65, 3])
put("annexb", bytes([1, len(sps), len(pps)]) + sps + pps + units)
put("annexb", bytes([0, 0, 0]) + struct.pack(">I", 1) + b"\x41" + struct.pack(">I", 99) + b"\x41")
put("annexb", bytes([1, 0, 0]) + b"\x00\x00")

for u in ["1.2\n1.2.0", "2\n1.99.99", "1..3\n1.2", "1.3-beta\n1.2", "1.99999999999999999999\n1.0",
          "+2\n1", "https://dl.example.com/zarvo.zip", "http://[::1]/a.zip", "http://172.16.5.5/a.zip",
          "http://172.example.com/a.zip", "http:///a.zip",
          '{"version":"1","url":"u","notes":"n","sha256":"AB","x":1}',
          '{"version":"1.2.1","url":"https://dl.example.com/a.zip","notes":"n","sig":"AAAA"}',
          '{"version":"1","url":"u","notes":"n","sha256":null}', '{"version":1,"url":"u","notes":"n"}']:
    put("updater", u)

for args in [["/usr/bin/zarvo", "--share"], ["zarvo", "--connect", "10.0.0.2", "--pwd", "x", "--port", "9001"],
             ["zarvo", "--connect-id", "123456789", "--server", "ws://h:9000", "--token", "t"],
             ["zarvo", "--port", "+65535"], ["zarvo", "--port", " 1"], ["zarvo", "--sendfile"],
             ["zarvo", "--update", "--port"]]:
    put("launch_config", "\0".join(args))

put("saved_devices", "[General]\nquality_width=1280\nserver_url=ws://127.0.0.1:9000\n"
    "saved_devices=@Invalid()\n")
put("saved_devices", "[General]\nquality_width=-5\nsaved_devices=a, b\n")
