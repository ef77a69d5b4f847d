#!/usr/bin/env python3
"""An IPP printer on loopback that misbehaves in one chosen way, for the converter's tests.

    hostile_ipp_printer.py MODE PORT_FILE

It listens on a free TCP port of 127.0.0.1, writes the port number to PORT_FILE (through
a temporary file and a rename), and answers every request of every connection according
to MODE:

  ok           a small valid Get-Printer-Attributes answer (the fixture's own check)
  stall        reads the request and never answers
  drip         a valid answer, one byte every DRIP_DELAY seconds (default 0.1): each read
               gets a byte long before any time-out, the whole takes minutes
  flood        a valid start, then an endless chunked body of distinct values, as fast as
               the connection takes them
  swarm        as flood, with endless distinct attributes of short names instead: the
               most memory per byte that a decoder of IPP can be made to hold
  huge         announces a 1 GiB body, then sends distinct values as flood does
  truncated    sends the first half of a valid answer (announcing all of it), then closes
  wrong-tags   a complete answer whose attributes carry the wrong value tags (printer-state
               as text, the supply levels as keywords, a collection as an integer)
  garbage      random bytes instead of HTTP, then closes
  request-id   a valid answer to another request id

It runs until it is stopped by a signal. Only the standard library is used.
"""

import os
import random
import socket
import struct
import sys
import threading
import time


def attribute(tag, name, value):
    name = name.encode()
    if isinstance(value, int):
        value = struct.pack(">i", value)
    elif isinstance(value, str):
        value = value.encode()
    return struct.pack(">BH", tag, len(name)) + name + struct.pack(">H", len(value)) + value


def extra_value(tag, value):
    value = value.encode() if isinstance(value, str) else value
    return struct.pack(">BHH", tag, 0, len(value)) + value


def answer_start(request_id):
    return (struct.pack(">BBHI", 2, 0, 0, request_id) + b"\x01" +
            attribute(0x47, "attributes-charset", "utf-8") +
            attribute(0x48, "attributes-natural-language", "en") + b"\x04" +
            attribute(0x23, "printer-state", 3) +
            attribute(0x44, "printer-state-reasons", "none") +
            attribute(0x41, "printer-make-and-model", "Hostile Printer 1"))


def valid_answer(request_id):
    return answer_start(request_id) + b"\x03"


def wrong_tags_answer(request_id):
    return (struct.pack(">BBHI", 2, 0, 0, request_id) + b"\x01" +
            attribute(0x47, "attributes-charset", "utf-8") +
            attribute(0x48, "attributes-natural-language", "en") + b"\x04" +
            attribute(0x41, "printer-state", "idle") +
            attribute(0x21, "printer-state-reasons", 7) +
            attribute(0x44, "marker-levels", "full") + extra_value(0x44, "half") +
            attribute(0x21, "printer-input-tray", 5) +
            attribute(0x23, "printer-supply", 1) +
            attribute(0x41, "printer-impressions-completed", "many") +
            attribute(0x34, "printer-alert", b"") + b"\x37\x00\x00\x00\x00" +
            b"\x03")


def http(status_line, headers, body=b""):
    head = status_line + "\r\n" + "".join(f"{k}: {v}\r\n" for k, v in headers) + "\r\n"
    return head.encode() + body


def read_request(conn):
    """Reads one request's headers and body; returns the IPP request id, or None at the end."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk or len(data) > 1 << 20:
            return None
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    fields = {k.strip().lower(): v.strip() for k, _, v in (l.partition(":") for l in lines[1:])}
    if "content-length" in fields:
        want = int(fields["content-length"])
        while len(body) < want:
            chunk = conn.recv(65536)
            if not chunk:
                return None
            body += chunk
    elif fields.get("transfer-encoding", "").lower() == "chunked":
        while not body.endswith(b"0\r\n\r\n"):
            chunk = conn.recv(65536)
            if not chunk:
                return None
            body += chunk
        # The IPP header is at the start of the first chunk's data.
        body = body.partition(b"\r\n")[2]
    if fields.get("expect", "").lower() == "100-continue":
        pass  # the body has already been read above when the client sent it at once
    return struct.unpack(">I", body[4:8])[0] if len(body) >= 8 else 1


def endless_values(conn, chunked):
    """A printer attribute of endless distinct keyword values."""
    n = 0
    block = attribute(0x44, "media-supported", "m-0")
    while True:
        parts = [block]
        for _ in range(2000):
            n += 1
            parts.append(extra_value(0x44, f"custom_m{n}_{random.randrange(1 << 30)}"))
        block = b"".join(parts)
        conn.sendall(b"%x\r\n" % len(block) + block + b"\r\n" if chunked else block)
        block = b""


def endless_attributes(conn):
    """Endless distinct attributes of three-letter names and empty values, chunked."""
    letters = "abcdefghijklmnopqrstuvwxyz"
    names = (a + b + c for a in letters for b in letters for c in letters)
    while True:
        block = b"".join(attribute(0x44, next(names, "zzz") + str(random.randrange(10)), "")
                         for _ in range(2000))
        conn.sendall(b"%x\r\n" % len(block) + block + b"\r\n")


def serve(conn, mode, delay):
    with conn:
        while True:
            request_id = read_request(conn)
            if request_id is None:
                return
            ipp = [("Content-Type", "application/ipp")]
            if mode == "ok":
                body = valid_answer(request_id)
                conn.sendall(http("HTTP/1.1 200 OK", ipp + [("Content-Length", len(body))], body))
            elif mode == "stall":
                while conn.recv(65536):
                    pass
                return
            elif mode == "drip":
                body = valid_answer(request_id)
                whole = http("HTTP/1.1 200 OK", ipp + [("Content-Length", len(body))], body)
                for k in range(len(whole)):
                    conn.sendall(whole[k:k + 1])
                    time.sleep(delay)
            elif mode == "flood":
                conn.sendall(http("HTTP/1.1 200 OK", ipp + [("Transfer-Encoding", "chunked")]))
                start = answer_start(request_id)
                conn.sendall(b"%x\r\n" % len(start) + start + b"\r\n")
                endless_values(conn, True)
            elif mode == "swarm":
                conn.sendall(http("HTTP/1.1 200 OK", ipp + [("Transfer-Encoding", "chunked")]))
                start = answer_start(request_id)
                conn.sendall(b"%x\r\n" % len(start) + start + b"\r\n")
                endless_attributes(conn)
            elif mode == "huge":
                conn.sendall(http("HTTP/1.1 200 OK", ipp + [("Content-Length", 1 << 30)]))
                conn.sendall(answer_start(request_id))
                endless_values(conn, False)
            elif mode == "truncated":
                body = valid_answer(request_id)
                conn.sendall(http("HTTP/1.1 200 OK", ipp + [("Content-Length", len(body))],
                                  body[:len(body) // 2]))
                return
            elif mode == "wrong-tags":
                body = wrong_tags_answer(request_id)
                conn.sendall(http("HTTP/1.1 200 OK", ipp + [("Content-Length", len(body))], body))
            elif mode == "garbage":
                conn.sendall(os.urandom(4096))
                return
            elif mode == "request-id":
                body = valid_answer(request_id + 1000)
                conn.sendall(http("HTTP/1.1 200 OK", ipp + [("Content-Length", len(body))], body))


def main():
    mode, port_file = sys.argv[1], sys.argv[2]
    delay = float(os.environ.get("DRIP_DELAY", "0.1"))
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    temporary = port_file + ".tmp"
    with open(temporary, "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.replace(temporary, port_file)

    def guarded(conn):
        try:
            serve(conn, mode, delay)
        except OSError:
            pass  # the client gave up: that is what these modes are for

    while True:
        conn, _ = listener.accept()
        threading.Thread(target=guarded, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
