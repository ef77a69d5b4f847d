#!/usr/bin/env python3
"""An SNMP agent on loopback that misbehaves in one chosen way, for the converter's tests.

    hostile_snmp_agent.py MODE PORT_FILE

It binds a UDP socket to a free port of 127.0.0.1, writes the port number to PORT_FILE
(through a temporary file and a rename, so a reader never sees half of it) and answers
every SNMPv1/v2c request it can decode according to MODE:

  stall        answers nothing, not even an SNMPv3 engine discovery
  drip         answers each request just before the client's time-out (DRIP_DELAY seconds,
               default 0.35), one row per column, the walk never ending
  flood        answers each request with a burst of responses to other requests, and keeps
               sending them while it runs
  huge         answers with datagrams of some 60 KB: far more rows than asked for, long
               values, the walk never ending
  truncated    answers with the first half of a valid response
  wrong-tags   answers with bindings whose values carry tags no SNMP type has
  garbage      answers with random bytes
  request-id   answers with a valid response to another request id

It runs until it is stopped by a signal. Only the standard library is used.
"""

import os
import random
import socket
import sys
import threading
import time


def length(n):
    if n < 0x80:
        return bytes([n])
    out = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(out)]) + out


def tlv(tag, body):
    return bytes([tag]) + length(len(body)) + body


def integer(value):
    size = max(1, (value.bit_length() + 8) // 8)
    return tlv(0x02, value.to_bytes(size, "big", signed=True))


def oid(parts):
    body = bytearray([40 * parts[0] + parts[1]])
    for p in parts[2:]:
        chunk = [p & 0x7F]
        p >>= 7
        while p:
            chunk.append(0x80 | (p & 0x7F))
            p >>= 7
        body.extend(reversed(chunk))
    return tlv(0x06, bytes(body))


def read_tlv(data, at):
    """The tag, the body's start and the body's end of the TLV at `at`; raises on a fault."""
    tag = data[at]
    n = data[at + 1]
    at += 2
    if n & 0x80:
        count = n & 0x7F
        if count == 0 or count > 4:
            raise ValueError("length")
        n = int.from_bytes(data[at:at + count], "big")
        at += count
    if at + n > len(data):
        raise ValueError("short")
    return tag, at, at + n


def decode_oid(body):
    parts = [body[0] // 40, body[0] % 40]
    value = 0
    for b in body[1:]:
        value = (value << 7) | (b & 0x7F)
        if not b & 0x80:
            parts.append(value)
            value = 0
    return parts


def decode_request(data):
    """(version, community, pdu tag, request id, non-repeaters, repetitions, names)."""
    _, at, end = read_tlv(data, 0)
    _, vs, ve = read_tlv(data, at)
    version = int.from_bytes(data[vs:ve], "big")
    if version not in (0, 1):
        raise ValueError("not v1/v2c")
    _, cs, ce = read_tlv(data, ve)
    community = data[cs:ce]
    pdu, ps, pe = read_tlv(data, ce)
    fields = []
    at = ps
    for _ in range(3):
        _, s, e = read_tlv(data, at)
        fields.append(int.from_bytes(data[s:e], "big", signed=True))
        at = e
    _, ls, le = read_tlv(data, at)
    names = []
    at = ls
    while at < le:
        _, bs, be = read_tlv(data, at)
        _, os_, oe = read_tlv(data, bs)
        names.append(decode_oid(data[os_:oe]))
        at = be
    return version, community, pdu, fields[0], fields[1], fields[2], names


def response(version, community, request_id, bindings, value_tag=0x02):
    vbs = b"".join(tlv(0x30, oid(name) + value) for name, value in bindings)
    pdu = tlv(0xA2, integer(request_id) + integer(0) + integer(0) + tlv(0x30, vbs))
    return tlv(0x30, integer(version) + tlv(0x04, community) + pdu)


def walk_rows(pdu, non_repeaters, repetitions, names, value, most_bytes=None):
    """Bindings that advance every name of the request: scalars get one row, columns as
    many rows as asked for (or as fit in most_bytes), each a longer name under the last."""
    scalars = names[:non_repeaters] if pdu == 0xA5 else []
    columns = names[non_repeaters:] if pdu == 0xA5 else names
    out = [(n + [1], value) for n in scalars]
    reps = repetitions if pdu == 0xA5 else 1
    size = 0
    rep = 1
    while True:
        for n in columns:
            if most_bytes is not None and size + len(n) + rep + len(value) + 8 > most_bytes:
                return out
            out.append((n + [1] * rep, value))
            size += len(n) + rep + len(value) + 8
        rep += 1
        if most_bytes is None:
            if rep > max(1, reps):
                break
        elif size > most_bytes or rep > 64:
            break
    return out


def main():
    mode, port_file = sys.argv[1], sys.argv[2]
    delay = float(os.environ.get("DRIP_DELAY", "0.35"))
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    temporary = port_file + ".tmp"
    with open(temporary, "w") as f:
        f.write(str(sock.getsockname()[1]))
    os.replace(temporary, port_file)
    lock = threading.Lock()
    last = {}

    def flood():
        while True:
            with lock:
                target = last.get("peer")
                template = last.get("template")
            if target is not None:
                for _ in range(20):
                    try:
                        sock.sendto(template(random.randrange(1, 1 << 30)), target)
                    except OSError:
                        pass
            time.sleep(0.005)

    if mode == "flood":
        threading.Thread(target=flood, daemon=True).start()

    while True:
        data, peer = sock.recvfrom(65535)
        if mode == "stall":
            continue
        try:
            version, community, pdu, request_id, nonrep, reps, names = decode_request(data)
        except (ValueError, IndexError):
            continue  # SNMPv3 discoveries and anything else undecodable go unanswered
        one = integer(1)
        if mode == "drip":
            time.sleep(delay)
            sock.sendto(response(version, community, request_id,
                                 walk_rows(pdu, nonrep, 1, names, one)), peer)
        elif mode == "flood":
            def template(rid, v=version, c=community, n=names):
                return response(v, c, rid, [(x, one) for x in n])
            with lock:
                last["peer"] = peer
                last["template"] = template
            for _ in range(200):
                sock.sendto(template(request_id + random.randrange(1, 1 << 20)), peer)
        elif mode == "huge":
            long_text = tlv(0x04, b"H" * 200)
            sock.sendto(response(version, community, request_id,
                                 walk_rows(pdu, nonrep, reps, names, long_text, 56000)), peer)
        elif mode == "truncated":
            whole = response(version, community, request_id, walk_rows(pdu, nonrep, reps, names, one))
            sock.sendto(whole[: len(whole) // 2], peer)
        elif mode == "wrong-tags":
            odd = tlv(0x5F, b"\x01\x02")
            sock.sendto(response(version, community, request_id,
                                 walk_rows(pdu, nonrep, reps, names, odd)), peer)
        elif mode == "garbage":
            sock.sendto(os.urandom(random.randrange(1, 1400)), peer)
        elif mode == "request-id":
            sock.sendto(response(version, community, request_id + 7,
                                 walk_rows(pdu, nonrep, reps, names, one)), peer)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
