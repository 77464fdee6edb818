"""A minimal Postgres frontend for what psql cannot be made to send: single
startup-phase packets, a raw startup, simple queries."""
import socket
import struct

def packet(code, body=b""):
    return struct.pack("!II", 8 + len(body), code) + body


SSL_REQUEST = packet(80877103)
GSSENC_REQUEST = packet(80877104)


def startup(**params):
    body = b"".join(k.encode() + b"\0" + v.encode() + b"\0" for k, v in params.items()) + b"\0"
    return packet(196608, body)


def read_message(sock):
    head = recv_exactly(sock, 5)
    kind, n = head[:1], struct.unpack("!I", head[1:])[0]
    return kind, recv_exactly(sock, n - 4)


def recv_exactly(sock, n):
    out = b""
    while len(out) < n:
        chunk = sock.recv(n - len(out))
        if not chunk:
            raise EOFError("closed after %r" % out)
        out += chunk
    return out


def until_ready(sock):
    """The messages up to ReadyForQuery (or the first ErrorResponse)."""
    got = []
    while True:
        kind, body = read_message(sock)
        got.append((kind, body))
        if kind in (b"Z", b"E"):
            return got


def query(sock, sql):
    sock.sendall(b"Q" + struct.pack("!I", 4 + len(sql) + 1) + sql.encode() + b"\0")
    rows = []
    for kind, body in until_ready(sock):
        if kind == b"D":
            n = struct.unpack("!i", body[2:6])[0]
            rows.append(body[6:6 + n].decode())
        if kind == b"E":
            raise AssertionError("query failed: %r" % body)
    return rows


def connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s
